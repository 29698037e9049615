/*
 * Turns errors into Python exceptions at the boundary. raise() and throw_error_already_set()
 * unwind with PyErrAlreadySet once an exception is set. translate_current_exception(), called from
 * a catch handler, rethrows the exception in flight to classify it and leaves one Python exception
 * set for it. Faults and other C++ exceptions are first reported on stderr, then become the
 * internal-fault class, which is created on first use.
 */
#include "py/src/binding/errors.hpp"

#include <cstdio>
#include <new>

#include "utils/fault.hpp"
#include "utils/interrupt.hpp"

namespace kavrel::py {

void throw_error_already_set() { throw PyErrAlreadySet{}; }

void raise(PyObject* type, const std::string& message) {
  Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(),
                                                    static_cast<Py_ssize_t>(message.size())));
  // If building the message string fails, its own MemoryError is already set, so the call still
  // unwinds with an exception in place.
  if (text) PyErr_SetObject(type, text.get());
  throw_error_already_set();
}

PyObject* internal_fault_type() {
  // Created once per process; the GIL serialises the first creation.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "kavrel.InternalFault",
      "A broken precondition or internal fault inside kavrel.\n\n"
      "Derived from BaseException so that handlers for Exception do not hide it.",
      PyExc_BaseException, nullptr);
  return type;
}

namespace {

void report_fault(const char* message, const char* file, unsigned line, const char* function) {
  std::fprintf(stderr, "kavrel: internal fault at %s:%u in %s: %s\n", file, line, function,
               message);
  std::fflush(stderr);
}

void set_internal_fault(const char* message) {
  PyObject* type = internal_fault_type();
  if (type == nullptr) return;  // creating the class failed; its error is set
  // An empty what() text would give a blank exception, so a fixed message takes its place.
  PyErr_SetString(type, *message != '\0' ? message : "internal fault without a message");
}

}  // namespace

void translate_current_exception() noexcept {
  try {
    // Rethrowing is how the exception in flight is classified, so this must run inside a catch
    // handler, as guard() does; with no exception in flight, `throw;` calls std::terminate.
    throw;
  } catch (const PyErrAlreadySet&) {
    if (!PyErr_Occurred()) set_internal_fault("an error was signalled without a Python exception");
  } catch (const interrupt::Interrupted&) {
    // A signal handler raised while the core waited; its exception is set.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
  } catch (const Fault& fault) {
    report_fault(fault.what(), fault.where().file_name(), fault.where().line(),
                 fault.where().function_name());
    set_internal_fault(fault.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    report_fault(e.what(), "<unknown>", 0, "<unknown>");
    set_internal_fault(e.what());
  } catch (...) {
    report_fault("unknown exception", "<unknown>", 0, "<unknown>");
    set_internal_fault("internal fault without a message");
  }
}

}  // namespace kavrel::py
