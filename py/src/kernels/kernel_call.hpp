// The Python `call(a, b)` method and `__call__` slot of every kernel class,
// written once.
//
// A kernel class wraps one core kernel; its two arguments are read as items
// of the class's item type (Wrapper::Item) by ItemArg<Item> (text for
// proteins, fingerprint objects for Tanimoto), then the core kernel's call()
// gives the f32 result.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "py/src/binding/args.hpp"
#include "py/src/binding/convert.hpp"
#include "py/src/binding/entry.hpp"
#include "py/src/binding/stub_types.hpp"
#include "py/src/binding/types.hpp"
#include "py/src/utils/fingerprints.hpp"

namespace kavrel::py {

/// How a kernel argument is read; specialised per item type.
template <class Item>
struct ItemArg;

template <>
struct ItemArg<std::string> {
  /// A view of the str's UTF-8 bytes, valid for the call.
  template <const Signature& S>
  static std::string_view get(const Args<S>& args, std::type_identity_t<ParamName<S>> param) {
    return args.template get<std::string_view>(param);
  }
  static std::string_view view(std::string_view text) { return text; }
};

/// Fingerprints are package objects, borrowed for the call.
template <class Fp>
struct FingerprintArg {
  template <const Signature& S>
  static Shared<Fp> get(const Args<S>& args, std::type_identity_t<ParamName<S>> param) {
    return borrow_param<Fp>(args, param);
  }
  static const Fp& view(const Shared<Fp>& fp) { return *fp; }
};
template <>
struct ItemArg<BitFingerprint> : FingerprintArg<BitFingerprint> {};
template <>
struct ItemArg<RealFingerprint> : FingerprintArg<RealFingerprint> {};

/// The `call` method and `__call__` slot of the kernel class named `Cls`,
/// whose value type `Wrapper` holds the core kernel in a member `kernel`;
/// `Items` names the two item parameters, the reference or first item first.
template <class Wrapper, const char* Cls, const Param (&Items)[2]>
class KernelCall {
  using Item = typename Wrapper::Item;

 public:
  static constexpr Signature kCall{Cls, "call", Items, hint::of<hint::Float>};
  static constexpr Signature kDunderCall{Cls, "__call__", Items, hint::of<hint::Float>};

  static constexpr MethodSpec method(const char* doc) { return py::method<kCall, &body<kCall>>(doc); }
  static SlotSpec slot() { return {call_slot<kDunderCall, &body<kDunderCall>>(), &kDunderCall}; }

 private:
  template <const Signature& S>
  static Ref body(PyObject* self, const Args<S>& args) {
    Shared<Wrapper> wrapper(self);
    auto a = ItemArg<Item>::get(args, Items[0].name);
    auto b = ItemArg<Item>::get(args, Items[1].name);
    const float distance = wrapper->kernel.call(ItemArg<Item>::view(a), ItemArg<Item>::view(b));
    return to_python(static_cast<double>(distance));
  }
};

}  // namespace kavrel::py
