// Conversions between Python objects and C++ values.
//
// from_python<T> follows the package's conversion rules exactly (integers
// through __index__, bools only as True/False or NumPy bool scalars, lists
// refusing str, ...). Every failure sets a Python exception and throws
// PyErrAlreadySet. to_python<T> makes a new object.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "py/src/binding/errors.hpp"
#include "py/src/binding/ref.hpp"

namespace kavrel::py {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> inline constexpr bool is_optional_v = is_optional<T>::value;

template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};
template <class T> struct is_tuple : std::false_type {};
template <class... Ts> struct is_tuple<std::tuple<Ts...>> : std::true_type {};

/// Enumerations bound to Python specialise this (see enum.hpp).
template <class E> struct EnumTraits;
template <class E> concept BoundEnum = std::is_enum_v<E> && requires { EnumTraits<E>::name; };

/// The type-check error: "'{type}' object is not an instance of '{expected}'".
[[noreturn]] void raise_not_instance(PyObject* object, const char* expected);
/// The refusal of a str where a list is expected.
[[noreturn]] void raise_str_for_list();

std::uint64_t to_u64(PyObject* object);
std::int64_t to_i64(PyObject* object);
std::int32_t to_i32(PyObject* object);
double to_f64(PyObject* object);
float narrow_to_f32(double value) noexcept;
bool to_bool(PyObject* object);
/// UTF-8 view of a str, valid while the object lives.
std::string_view to_utf8(PyObject* object);
/// True for a NumPy boolean scalar (type "bool_" or "bool" of module "numpy").
bool is_numpy_bool(PyObject* object);

/// Checks `object` for a list parameter (str refused, then the Sequence
/// check) and returns it as a list or tuple to index.
Ref as_sequence(PyObject* object);

/// len(obj) as the host computes it; its error passes unchanged.
std::uint64_t python_length(PyObject* object);

template <BoundEnum E> E enum_from_python(PyObject* object);
template <BoundEnum E> Ref enum_to_python(E value);

template <class T>
T from_python(PyObject* object);

namespace detail {

template <class Tuple, std::size_t... I>
Tuple tuple_from(PyObject* object, std::index_sequence<I...>) {
  return Tuple{from_python<std::tuple_element_t<I, Tuple>>(PyTuple_GET_ITEM(object, I))...};
}

[[noreturn]] void raise_tuple_length(std::size_t expected, Py_ssize_t got);

}  // namespace detail

template <class T>
T from_python(PyObject* object) {
  if constexpr (std::is_same_v<T, PyObject*>) {
    return object;  // untyped: taken as it is
  } else if constexpr (std::is_same_v<T, bool>) {
    return to_bool(object);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return to_u64(object);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return to_i64(object);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return to_i32(object);
  } else if constexpr (std::is_same_v<T, double>) {
    return to_f64(object);
  } else if constexpr (std::is_same_v<T, float>) {
    return narrow_to_f32(to_f64(object));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string(to_utf8(object));
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    return to_utf8(object);
  } else if constexpr (BoundEnum<T>) {
    return enum_from_python<T>(object);
  } else if constexpr (is_optional_v<T>) {
    if (object == Py_None) return std::nullopt;
    return from_python<typename T::value_type>(object);
  } else if constexpr (is_vector<T>::value) {
    Ref sequence = as_sequence(object);
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.get());
    PyObject** items = PySequence_Fast_ITEMS(sequence.get());
    T result;
    result.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      result.push_back(from_python<typename T::value_type>(items[i]));
    }
    return result;
  } else if constexpr (is_tuple<T>::value) {
    if (!PyTuple_Check(object)) raise_not_instance(object, "tuple");
    constexpr std::size_t n = std::tuple_size_v<T>;
    if (PyTuple_GET_SIZE(object) != static_cast<Py_ssize_t>(n)) {
      detail::raise_tuple_length(n, PyTuple_GET_SIZE(object));
    }
    return detail::tuple_from<T>(object, std::make_index_sequence<n>{});
  } else {
    static_assert(sizeof(T) == 0, "no conversion from Python for this type");
  }
}

/// A new list of `n` items, item i being `make(i)` (an owning Ref).
template <class Make>
Ref list_of(std::size_t n, Make&& make) {
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(n)));
  for (std::size_t i = 0; i < n; ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), make(i).release());
  }
  return list;
}

Ref to_python_u64(std::uint64_t value);
Ref to_python_f64(double value);
Ref to_python_bool(bool value);
Ref to_python_str(std::string_view text);

template <class T>
Ref to_python(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return to_python_bool(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return to_python_u64(value);
  } else if constexpr (std::is_integral_v<T>) {
    return check(PyLong_FromLongLong(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return to_python_f64(static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return to_python_str(value);
  } else if constexpr (BoundEnum<T>) {
    return enum_to_python<T>(value);
  } else if constexpr (is_optional_v<T>) {
    if (!value) return Ref::borrow(Py_None);
    return to_python(*value);
  } else if constexpr (is_vector<T>::value) {
    return list_of(value.size(), [&](std::size_t i) { return to_python(value[i]); });
  } else if constexpr (is_tuple<T>::value || requires { std::tuple_size<T>::value; }) {
    return std::apply(
        [](const auto&... items) {
          Ref tuple = check(PyTuple_New(static_cast<Py_ssize_t>(sizeof...(items))));
          Py_ssize_t i = 0;
          ((PyTuple_SET_ITEM(tuple.get(), i++, to_python(items).release())), ...);
          return tuple;
        },
        value);
  } else {
    static_assert(sizeof(T) == 0, "no conversion to Python for this type");
  }
}

}  // namespace kavrel::py
