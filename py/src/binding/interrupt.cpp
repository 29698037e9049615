#include "py/src/binding/interrupt.hpp"

#include <Python.h>

#include "utils/interrupt.hpp"

namespace kavrel::py {
namespace {

bool signal_handler_raised() noexcept {
  // Defensive: a thread without the interpreter lock must never run Python.
  if (PyGILState_Check() == 0) return false;
  return PyErr_CheckSignals() != 0;
}

}  // namespace

void install_interrupt_poll() noexcept { interrupt::set_poll(&signal_handler_raised); }

}  // namespace kavrel::py
