// Error translation at the boundary between Python and the core.
//
// Inside the binding layer a Python exception that is already set travels
// as the C++ exception PyErrAlreadySet. Every Python-callable entry point
// runs under one guard that turns, in one place:
// - PyErrAlreadySet into "return the error value" (the exception stays set);
// - interrupt::Interrupted likewise: a signal handler's exception (Ctrl-C's
//   KeyboardInterrupt) is already set, see interrupt.hpp;
// - kavrel::Fault (and any other C++ exception) into the internal-fault
//   exception, after a one-line report on stderr;
// - std::bad_alloc into MemoryError.
#pragma once

#include <Python.h>

#include <string>
#include <utility>

#include "py/src/binding/ref.hpp"
#include "utils/result.hpp"

namespace kavrel::py {

/// Thrown when a Python exception is set and the call must unwind.
struct PyErrAlreadySet {};

[[noreturn]] void throw_error_already_set();

/// Sets `type(message)` (one argument) and unwinds.
[[noreturn]] void raise(PyObject* type, const std::string& message);

/// Steals a new reference from a C API call; unwinds if it is null.
inline Ref check(PyObject* object) {
  if (object == nullptr) throw_error_already_set();
  return Ref::steal(object);
}

/// Unwinds if a C API call returned its failure value.
inline void check_status(int status) {
  if (status < 0) throw_error_already_set();
}

/// The value of `result`, or raises `type` with the error's text.
template <class T>
T unwrap(Result<T>&& result, PyObject* type) {
  if (!result) raise(type, result.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

/// The internal-fault exception class, derived directly from BaseException.
PyObject* internal_fault_type();

/// Converts the exception in flight into a Python exception (see above).
void translate_current_exception() noexcept;

/// Runs `body` and returns its result, or `error_value` with a Python
/// exception set when it fails in any way.
template <class R, class Body>
R guard(R error_value, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    translate_current_exception();
    return error_value;
  }
}

/// guard() for bodies returning an owning Ref; hands the reference to CPython.
template <class Body>
PyObject* guard_object(Body&& body) noexcept {
  return guard<PyObject*>(nullptr, [&] { return std::forward<Body>(body)().release(); });
}

}  // namespace kavrel::py
