/*
 * Out-of-line helpers for from_python and to_python: integer reads through __index__, float reads
 * and narrowing to float, bool and str checks, taking a sequence as a tuple, and the TypeError
 * texts for wrong types. A failure either keeps the error a C API call set and throws it, or sets
 * a new one through raise.
 */
#include "py/src/binding/convert.hpp"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace kavrel::py {

namespace {

// Prefers the type's short name; if that or its UTF-8 form fails, the error is cleared so that it
// does not replace the TypeError being built, and tp_name is used instead.
std::string type_name(PyObject* object) {
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(object)));
  if (!name) {
    PyErr_Clear();
    return Py_TYPE(object)->tp_name;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (text == nullptr) {
    PyErr_Clear();
    return Py_TYPE(object)->tp_name;
  }
  return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace

void raise_not_instance(PyObject* object, const char* expected) {
  if (object == Py_None) {
    raise(PyExc_TypeError, std::string("'None' is not an instance of '") + expected + "'");
  }
  raise(PyExc_TypeError,
        "'" + type_name(object) + "' object is not an instance of '" + expected + "'");
}

void raise_str_for_list() {
  raise(PyExc_TypeError, "a 'str' cannot be converted to a list; pass a list of items");
}

namespace detail {

void raise_tuple_length(std::size_t expected, Py_ssize_t got) {
  raise(PyExc_TypeError, "expected tuple of length " + std::to_string(expected) +
                             ", but got tuple of length " + std::to_string(got));
}

}  // namespace detail

// PyNumber_Index accepts any object with __index__ and refuses floats; a negative value makes
// PyLong_AsUnsignedLongLong raise OverflowError.
std::uint64_t to_u64(PyObject* object) {
  Ref index = check(PyNumber_Index(object));
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // The all-ones result is also a valid value, so only an error that is set makes it a failure.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_error_already_set();
  return value;
}

std::int64_t to_i64(PyObject* object) {
  Ref index = check(PyNumber_Index(object));
  const long long value = PyLong_AsLongLong(index.get());
  if (value == -1 && PyErr_Occurred()) throw_error_already_set();
  return value;
}

// long may be 64 bits wide, so 2**31 can pass PyLong_AsLong and still be refused by the range
// check here.
std::int32_t to_i32(PyObject* object) {
  Ref index = check(PyNumber_Index(object));
  const long value = PyLong_AsLong(index.get());
  if (value == -1 && PyErr_Occurred()) throw_error_already_set();
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  return static_cast<std::int32_t>(value);
}

double to_f64(PyObject* object) {
  const double value = PyFloat_AsDouble(object);
  // -1.0 is a valid float, so only an error that is set makes it a failure.
  if (value == -1.0 && PyErr_Occurred()) throw_error_already_set();
  return value;
}

float narrow_to_f32(double value) noexcept {
  // Round to nearest; beyond the f32 range the result is an infinity. The
  // explicit branch keeps the out-of-range cast (undefined in C++) out.
  constexpr double kMax = FLT_MAX;
  // FLT_MAX lies in the binade [2^127, 2^128) with 24-bit precision, so values there are spaced
  // 2^104 apart, and half of that is 2^103. A value below FLT_MAX + 2^103 rounds down to FLT_MAX,
  // and a value at or above it becomes infinity; the exact tie goes to infinity, as round-to-even
  // does. NaN and infinities go to the plain cast.
  constexpr double kHalfUlpAboveMax = 0x1p103;  // half of the top binade's spacing
  if (std::isfinite(value) && std::fabs(value) > kMax) {
    const float big = std::fabs(value) >= kMax + kHalfUlpAboveMax
                          ? std::numeric_limits<float>::infinity()
                          : FLT_MAX;
    return value < 0 ? -big : big;
  }
  return static_cast<float>(value);
}

bool is_numpy_bool(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  // NumPy's scalar types are static types named "numpy.bool_" (1.x) or
  // "numpy.bool" (2.x); their module and name are both in tp_name.
  return std::strcmp(type->tp_name, "numpy.bool_") == 0 ||
         std::strcmp(type->tp_name, "numpy.bool") == 0;
}

bool to_bool(PyObject* object) {
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  // Only True, False and NumPy bool scalars are accepted; an int such as 1 is refused.
  if (is_numpy_bool(object)) {
    const int truth = PyObject_IsTrue(object);
    check_status(truth);
    return truth != 0;
  }
  raise_not_instance(object, "bool");
}

std::string_view to_utf8(PyObject* object) {
  // The pointer is the str's own UTF-8 buffer, so no copy is made.
  if (!PyUnicode_Check(object)) raise_not_instance(object, "str");
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (text == nullptr) throw_error_already_set();
  return {text, static_cast<std::size_t>(size)};
}

Ref as_sequence(PyObject* object) {
  if (PyUnicode_Check(object)) raise_str_for_list();
  if (!PySequence_Check(object)) raise_not_instance(object, "Sequence");
  // A tuple of our own, never the caller's list: item conversions may run
  // Python code (__index__, __float__) that changes the list while we walk it.
  return check(PySequence_Tuple(object));
}

std::uint64_t python_length(PyObject* object) {
  const Py_ssize_t n = PyObject_Length(object);
  if (n < 0) throw_error_already_set();
  return static_cast<std::uint64_t>(n);
}

Ref to_python_u64(std::uint64_t value) { return check(PyLong_FromUnsignedLongLong(value)); }
Ref to_python_f64(double value) { return check(PyFloat_FromDouble(value)); }
Ref to_python_bool(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
Ref to_python_str(std::string_view text) {
  return check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

}  // namespace kavrel::py
