// The Python `call(a, b)` / `__call__` of every kernel class, written once.
//
// A kernel class wraps one core kernel; its two arguments are read as items
// of the kernel's item type by ItemArg<Item> (text for proteins, fingerprint
// objects for Tanimoto), then the core kernel's call() gives the f32 result.
#pragma once

#include <string>
#include <string_view>

#include "py/src/binding/args.hpp"
#include "py/src/binding/convert.hpp"
#include "py/src/binding/types.hpp"
#include "py/src/utils/fingerprints.hpp"

namespace kavrel::py {

/// How a kernel argument is read; specialised per item type.
template <class Item>
struct ItemArg;

template <>
struct ItemArg<std::string> {
  /// A view of the str's UTF-8 bytes, valid for the call.
  static std::string_view get(const BoundArgs& args, std::size_t i) {
    return args.get<std::string_view>(i);
  }
  static std::string_view view(std::string_view text) { return text; }
};

/// Fingerprints are package objects, borrowed for the call.
template <class Fp>
struct FingerprintArg {
  static Shared<Fp> get(const BoundArgs& args, std::size_t i) { return borrow_param<Fp>(args, i); }
  static const Fp& view(const Shared<Fp>& fp) { return *fp; }
};
template <>
struct ItemArg<BitFingerprint> : FingerprintArg<BitFingerprint> {};
template <>
struct ItemArg<RealFingerprint> : FingerprintArg<RealFingerprint> {};

/// `Wrapper` is the Python class's value type, holding the core kernel in a
/// member `kernel`; `Sig` is the two-parameter signature of the method.
template <class Wrapper, class Item, const Signature& Sig>
Ref kernel_call(PyObject* self, const CallArgs& call) {
  BoundArgs args = bind(Sig, call);
  Shared<Wrapper> wrapper(self);
  auto a = ItemArg<Item>::get(args, 0);
  auto b = ItemArg<Item>::get(args, 1);
  const float distance = wrapper->kernel.call(ItemArg<Item>::view(a), ItemArg<Item>::view(b));
  return to_python(static_cast<double>(distance));
}

}  // namespace kavrel::py
