// The few Python helpers of the block-search extension: a C++ exception that
// means "a Python error is set", an owning check of API results, and the
// guard that turns every C++ exception into a Python one at the entry points.
//
// The extension runs on Dask workers, which report an exception of a task to
// the client by pickling it. A kernel fault is therefore raised as an
// ordinary RuntimeError carrying the fault's text and source place, not as
// kavrel's internal-fault class, which derives from BaseException and cannot
// be looked up by its name on the client.
#pragma once

#include <Python.h>

#include <new>
#include <string>

#include "py/src/binding/ref.hpp"
#include "utils/fault.hpp"

namespace kavrel::cluster {

using py::Ref;

/// Thrown when a Python error is already set.
struct PythonError {};

/// Owns a new reference an API call returned; a null one means its error is set.
inline Ref require(PyObject* object) {
  if (object == nullptr) throw PythonError{};
  return Ref::steal(object);
}

[[noreturn]] inline void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw PythonError{};
}

/// Runs an entry point's body; any C++ exception becomes a Python error and
/// a null result.
template <class Body>
PyObject* guard(Body&& body) noexcept {
  try {
    return body().release();
  } catch (const PythonError&) {
  } catch (const Fault& fault) {
    const std::string text = std::string("kavrel internal fault at ") + fault.where().file_name() + ":" +
                             std::to_string(fault.where().line()) + ": " + fault.message();
    PyErr_SetString(PyExc_RuntimeError, text.c_str());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
  }
  return nullptr;
}

/// Releases the interpreter lock for its lifetime, so that the worker's
/// event loop (heartbeats, data transfers) runs while a block is searched.
class WithoutGil {
 public:
  WithoutGil() noexcept : state_(PyEval_SaveThread()) {}
  ~WithoutGil() { PyEval_RestoreThread(state_); }
  WithoutGil(const WithoutGil&) = delete;
  WithoutGil& operator=(const WithoutGil&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace kavrel::cluster
