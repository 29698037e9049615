/*
 * Registers the stub of the KernelVariant enumeration with KAVREL_STUB, and nothing more.
 */
#include "py/src/kernels/mod.hpp"

#include "py/src/binding/stubs.hpp"

namespace kavrel::py {

namespace {
KAVREL_STUB(27, stubs::enum_stub<KernelVariant>());
}  // namespace

}  // namespace kavrel::py
