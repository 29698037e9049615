// KernelVariant, the Python enumeration through which callers choose the
// item type and kernel of a search, and the kernel dispatch: the only place
// where the runtime variant becomes a compile-time (item, kernel) pair.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>

#include "py/src/binding/enum.hpp"
#include "py/src/binding/errors.hpp"
#include "py/src/binding/types.hpp"
#include "py/src/kernels/molecules/mod.hpp"
#include "py/src/kernels/protein/sequence.hpp"
#include "utils/enum_list.hpp"
#include "utils/fingerprints.hpp"

namespace kavrel::py {

#define KAVREL_KERNEL_VARIANTS(X) \
  X(ProteinGlobal, 0) X(ProteinLocal, 1) X(TanimotoBit, 2) X(TanimotoReal, 3)
enum class KernelVariant : std::uint8_t { KAVREL_KERNEL_VARIANTS(KAVREL_ENUMERATOR) };

template <>
struct EnumTraits<KernelVariant> {
  using Enum = KernelVariant;
  static constexpr const char* name = "kavrel.kernels.KernelVariant";
  static constexpr const char* doc = nullptr;
  static constexpr EnumMember members[] = {KAVREL_KERNEL_VARIANTS(KAVREL_ENUM_MEMBER)};
};

namespace detail {

/// Calls the kernel class with the caller's extra arguments, exactly as
/// `Class(*args, **kwargs)` would, keeps the new object borrowed while `fn`
/// runs, and hands `fn` a copy of its core kernel.
template <class Wrapper, class Item, class Fn>
Ref with_kernel_class(PyObject* args, PyObject* kwargs, Fn& fn) {
  auto* type = reinterpret_cast<PyObject*>(class_object<Wrapper>());
  Ref object = check(PyObject_Call(type, args, kwargs));
  if (!is_instance<Wrapper>(object.get())) {
    raise_not_instance_of_class(object.get(), class_object<Wrapper>());
  }
  Shared<Wrapper> held(object.get());
  const auto kernel = held->kernel;
  return fn.template operator()<Item>(kernel);
}

}  // namespace detail

/// Builds the kernel of `variant` from the extra arguments (a tuple and a
/// dict) and runs `fn.template operator()<Item>(const Kernel&)` with the
/// item type of the variant. Errors of the kernel class pass unchanged.
template <class Fn>
Ref with_kernel(KernelVariant variant, PyObject* args, PyObject* kwargs, Fn&& fn) {
  switch (variant) {
    case KernelVariant::ProteinLocal:
      return detail::with_kernel_class<LocalAlignerObject, std::string>(args, kwargs, fn);
    case KernelVariant::TanimotoBit:
      return detail::with_kernel_class<TanimotoBitObject, BitFingerprint>(args, kwargs, fn);
    case KernelVariant::TanimotoReal:
      return detail::with_kernel_class<TanimotoRealObject, RealFingerprint>(args, kwargs, fn);
    case KernelVariant::ProteinGlobal:
      break;
  }
  return detail::with_kernel_class<GlobalAlignerObject, std::string>(args, kwargs, fn);
}

/// len(obj) as the host computes it; its error passes unchanged.
std::uint64_t python_length(PyObject* object);

}  // namespace kavrel::py
