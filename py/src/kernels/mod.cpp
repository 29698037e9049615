#include "py/src/kernels/mod.hpp"

#include "py/src/binding/stubs.hpp"

namespace kavrel::py {

std::uint64_t python_length(PyObject* object) {
  const Py_ssize_t n = PyObject_Length(object);
  if (n < 0) throw_error_already_set();
  return static_cast<std::uint64_t>(n);
}

namespace {
KAVREL_STUB(27, stubs::enum_stub<KernelVariant>());
}  // namespace

}  // namespace kavrel::py
