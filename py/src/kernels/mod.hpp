// KernelVariant, the Python enumeration through which callers choose the
// item type and kernel of a search, the kernel class each variant stands for
// (KernelClasses), and the kernel dispatch: the only place where the runtime
// variant becomes a compile-time (item, kernel) pair.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "py/src/binding/enum.hpp"
#include "py/src/binding/errors.hpp"
#include "py/src/binding/types.hpp"
#include "py/src/kernels/molecules/mod.hpp"
#include "py/src/kernels/protein/sequence.hpp"
#include "utils/enum_list.hpp"
#include "utils/fault.hpp"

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

/// An ordered list of kernel classes (value types of the Python classes,
/// each with its item type as Item and its core kernel as member `kernel`).
template <class... Classes>
struct KernelClassList {
  static constexpr std::size_t kSize = sizeof...(Classes);

  /// Alias<Classes...>, for a type made per class in the list's order.
  template <template <class...> class Alias>
  using Apply = Alias<Classes...>;

  /// fn.template operator()<Class>() for the class at `index`; faults
  /// when the list has no such position.
  template <class Fn>
  static Ref visit(std::size_t index, Fn&& fn) {
    if (index >= kSize) fault("no kernel class at position " + std::to_string(index));
    Ref out;
    std::size_t at = 0;
    ([&] {
      if (at++ == index) out = fn.template operator()<Classes>();
    }(), ...);
    return out;
  }
};

/// The kernel class of every variant, in KernelVariant order: the variant of
/// value i stands for the i-th class's item type and kernel. with_kernel and
/// every type made per variant (HNSWStateVariant) come from this list.
using KernelClasses =
    KernelClassList<GlobalAlignerObject, LocalAlignerObject, TanimotoBitObject, TanimotoRealObject>;
static_assert(KernelClasses::kSize == std::size(EnumTraits<KernelVariant>::members),
              "one kernel class per KernelVariant member");

/// The core kernel of a kernel class.
template <class Class>
using KernelOf = decltype(Class::kernel);

namespace detail {

/// Calls the kernel class with the caller's extra arguments, exactly as
/// `Class(*args, **kwargs)` would, keeps the new object borrowed while `fn`
/// runs, and hands `fn` a copy of its core kernel.
template <class Wrapper, class Fn>
Ref with_kernel_class(PyObject* args, PyObject* kwargs, Fn& fn) {
  auto* type = reinterpret_cast<PyObject*>(class_object<Wrapper>());
  Ref object = check(PyObject_Call(type, args, kwargs));
  if (!is_instance<Wrapper>(object.get())) {
    raise_not_instance_of_class(object.get(), class_object<Wrapper>());
  }
  Shared<Wrapper> held(object.get());
  const KernelOf<Wrapper> kernel = held->kernel;
  return fn.template operator()<typename Wrapper::Item>(kernel);
}

}  // namespace detail

/// Builds the kernel of `variant` from the extra arguments (a tuple and a
/// dict) and runs `fn.template operator()<Item>(const Kernel&)` with the
/// item type of the variant. Errors of the kernel class pass unchanged.
template <class Fn>
Ref with_kernel(KernelVariant variant, PyObject* args, PyObject* kwargs, Fn&& fn) {
  return KernelClasses::visit(static_cast<std::size_t>(variant), [&]<class Wrapper>() {
    return detail::with_kernel_class<Wrapper>(args, kwargs, fn);
  });
}

}  // namespace kavrel::py
