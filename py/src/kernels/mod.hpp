// The Python enumeration KernelVariant (kernels/variant.hpp), through which
// callers choose the item type and kernel of a search, the kernel class each
// variant stands for (KernelClasses), from which the classes are also added
// to their Python modules, and the kernel dispatch: the only place where the
// runtime variant becomes a compile-time (item, kernel) pair.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "py/src/binding/enum.hpp"
#include "py/src/binding/errors.hpp"
#include "py/src/binding/module.hpp"
#include "py/src/binding/types.hpp"
#include "py/src/kernels/molecules/tanimoto.hpp"
#include "py/src/kernels/proteins/parasail.hpp"
#include "py/src/kernels/variant.hpp"
#include "utils/fault.hpp"

namespace kavrel::py {

template <>
struct EnumTraits<KernelVariant> {
  using Enum = KernelVariant;
  static constexpr const char* name = "kavrel.kernels.KernelVariant";
  static constexpr const char* doc = nullptr;
  static constexpr EnumMember members[] = {KAVREL_KERNEL_VARIANTS(KAVREL_ENUM_MEMBER)};
};

/// Complete only when Class stands for Variant (Class::variant), so that
/// the check of KernelClasses fails with the variant and the class of a
/// wrong position in its error; Class is void where a variant has no class.
template <KernelVariant Variant, class Class>
struct wrong_kernel_class_for;
template <KernelVariant Variant, class Class>
  requires(Class::variant == Variant)
struct wrong_kernel_class_for<Variant, Class> {};

/// The Python module of a kernel class: its ClassTraits name up to the last
/// dot ("kavrel.kernels.molecules" for "kavrel.kernels.molecules.TanimotoBit").
template <class Class>
consteval std::string_view module_of_kernel_class() {
  const std::string_view name = ClassTraits<Class>::name;
  return name.substr(0, name.rfind('.'));
}

/// Complete only when Class lives in one of Modules, so that the check of
/// KernelClasses fails with the class in its error when no module's step
/// adds it.
template <class Class, const char*... Modules>
struct kernel_class_in_no_registering_module;
template <class Class, const char*... Modules>
  requires((module_of_kernel_class<Class>() == std::string_view(Modules)) || ...)
struct kernel_class_in_no_registering_module<Class, Modules...> {};

/// An ordered list of kernel classes (value types of the Python classes,
/// each with its item type as Item, its core kernel as member `kernel`, the
/// KernelVariant it stands for as `variant`, and its full Python name as
/// ClassTraits<Class>::name).
template <class... Classes>
struct KernelClassList {
  static constexpr std::size_t kSize = sizeof...(Classes);

  /// The class at position I, or void past the end.
  template <std::size_t I>
  static constexpr auto class_at() {
    if constexpr (I < kSize) return std::type_identity<std::tuple_element_t<I, std::tuple<Classes...>>>{};
    else return std::type_identity<void>{};
  }
  template <std::size_t I>
  using ClassAt = typename decltype(class_at<I>())::type;

  /// True when the class at every position i stands for KernelVariant(i),
  /// for each of the enumeration's VariantCount values and no more; else a
  /// compile error naming the first wrong position as
  /// wrong_kernel_class_for<variant, class>.
  template <std::size_t VariantCount>
  static consteval bool in_variant_order() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (sizeof(wrong_kernel_class_for<KernelVariant(I), ClassAt<I>>) && ...);
    }(std::make_index_sequence<std::max(kSize, VariantCount)>{});
  }

  /// Adds to `module`, the Python module named Module, every class of the
  /// list that lives there, in the list's order.
  template <const char* Module>
  static void add_classes_of(PyObject* module) {
    ([&] {
      if constexpr (module_of_kernel_class<Classes>() == std::string_view(Module)) {
        add_class<Classes>(module);
      }
    }(), ...);
  }

  /// True when every class lives in one of Modules, the modules whose steps
  /// call add_classes_of; else a compile error naming the first class
  /// outside them as kernel_class_in_no_registering_module<class, ...>.
  template <const char*... Modules>
  static consteval bool added_by() {
    return (sizeof(kernel_class_in_no_registering_module<Classes, Modules...>) && ...);
  }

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
/// value i stands for the i-th class's item type and kernel. with_kernel,
/// every type made per variant (HNSWStateVariant) and the classes' places in
/// their Python modules (module.cpp) come from this list.
using KernelClasses =
    KernelClassList<GlobalAlignerObject, LocalAlignerObject, TanimotoBitObject, TanimotoRealObject>;
// Guards the positions: a class swapped, missing or extra fails to compile here.
static_assert(KernelClasses::in_variant_order<std::size(EnumTraits<KernelVariant>::members)>());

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
