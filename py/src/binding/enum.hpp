// The one pattern behind every Python enumeration of the package.
//
// A bound C++ enumeration E (underlying type std::uint8_t) specialises
// EnumTraits<E> with its dotted class name, its docstring (or nullptr) and
// its members in declaration order, made from the enumeration's own member
// list (src/utils/enum_list.hpp):
//   template <> struct EnumTraits<Colour> {
//     using Enum = Colour;
//     static constexpr const char* name = "kavrel.core.Colour";
//     static constexpr const char* doc = nullptr;
//     static constexpr EnumMember members[] = {KAVREL_COLOURS(KAVREL_ENUM_MEMBER)};
//   };
// The class then gets:
// - one cached member object per value, stored as a class attribute and
//   returned by every conversion of that value, so `is` holds;
// - repr/str "Name.Member", int(), == and != against members of the same
//   enumeration and against ints, NotImplemented for everything else;
// - no hash and no constructor.
#pragma once

#include <Python.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "py/src/binding/convert.hpp"
#include "py/src/binding/entry.hpp"
#include "py/src/binding/types.hpp"

namespace kavrel::py {

struct EnumMember {
  const char* name;
  std::uint8_t value;
};

/// The member-table entry of one entry of a member list, in an EnumTraits
/// that declares `using Enum`.
#define KAVREL_ENUM_MEMBER(name, ...) \
  ::kavrel::py::EnumMember{#name, static_cast<std::uint8_t>(Enum::name)},

namespace detail {

// Member objects by value; filled once when the class is created.
template <BoundEnum E>
std::vector<Ref>& enum_members() {
  static std::vector<Ref> members;
  return members;
}

template <BoundEnum E>
constexpr const char* member_name(E value) {
  for (const EnumMember& m : EnumTraits<E>::members) {
    if (m.value == static_cast<std::uint8_t>(value)) return m.name;
  }
  return "?";
}

template <BoundEnum E>
Ref enum_repr(PyObject* self) {
  Shared<E> value(self);
  return to_python_str(std::string(short_name(EnumTraits<E>::name)) + "." + member_name(*value));
}

template <BoundEnum E>
Ref enum_int(PyObject* self) {
  Shared<E> value(self);
  return to_python_u64(static_cast<std::uint8_t>(*value));
}

/// Value of `other` for comparison, when it is an int or has __index__.
bool comparable_int(PyObject* other, long long& out) noexcept;

Ref not_implemented();

// == and != against members of the same enumeration and against ints;
// NotImplemented for everything else. Members hold no borrow counter
// (nothing borrows them exclusively), so reading one cannot be refused.
template <BoundEnum E>
Ref enum_compare(PyObject* self, PyObject* other, int op) {
  if (!is_instance<E>(self) || (op != Py_EQ && op != Py_NE)) return not_implemented();
  const long long mine = static_cast<std::uint8_t>(*Shared<E>(self));
  long long theirs = 0;
  if (is_instance<E>(other)) {
    theirs = static_cast<std::uint8_t>(*Shared<E>(other));
  } else if (!comparable_int(other, theirs)) {
    return not_implemented();
  }
  return to_python_bool((mine == theirs) == (op == Py_EQ));
}

void add_class_attribute(PyTypeObject* type, const char* name, PyObject* value);

template <BoundEnum E>
void enum_finish(PyTypeObject* type) {
  auto& members = enum_members<E>();
  for (const EnumMember& m : EnumTraits<E>::members) {
    Ref object = construct_in<E>(type, static_cast<E>(m.value));
    add_class_attribute(type, m.name, object.get());
    if (members.size() <= m.value) members.resize(m.value + 1u);
    members[m.value] = std::move(object);
  }
}

}  // namespace detail

/// A parameter default that is a member of a bound enumeration.
template <BoundEnum E>
constexpr Default member_default(E value) {
  return Default::member(static_cast<std::uint8_t>(value), EnumTraits<E>::name,
                         detail::member_name(value));
}

template <BoundEnum E>
struct ClassTraits<E> {
  static const ClassSpec& spec() {
    // Enumeration stubs write these methods themselves (py/stubgen/module_stub.cpp).
    static const SlotSpec slots[] = {
        {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&detail::enum_repr<E>>)}},
        {{Py_tp_str, reinterpret_cast<void*>(&unary_entry<&detail::enum_repr<E>>)}},
        {{Py_nb_int, reinterpret_cast<void*>(&unary_entry<&detail::enum_int<E>>)}},
        {{Py_tp_richcompare, reinterpret_cast<void*>(&compare_entry<&detail::enum_compare<E>>)}},
        {{Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)}},
    };
    static const ClassSpec spec{EnumTraits<E>::name, EnumTraits<E>::doc, {}, {}, {},
                                slots, &detail::enum_finish<E>};
    return spec;
  }
};

template <BoundEnum E>
E enum_from_python(PyObject* object) {
  if (!is_instance<E>(object)) raise_not_instance_of_class(object, class_object<E>());
  Shared<E> value(object);
  return *value;
}

template <BoundEnum E>
Ref enum_to_python(E value) {
  class_object<E>();  // members are made with the class
  const auto& members = detail::enum_members<E>();
  const auto index = static_cast<std::uint8_t>(value);
  if (index >= members.size() || !members[index]) {
    raise(PyExc_ValueError, "no member with value " + std::to_string(index));
  }
  return members[index];
}

}  // namespace kavrel::py
