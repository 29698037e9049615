// The one argument binder, and the bound arguments a body reads by name.
//
// The entry templates (entry.hpp) bind every call from the Signature that
// the registration names, so a body receives Args<S> and never binds or
// counts positions itself: args.get<float>("proximity_threshold").
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "py/src/binding/convert.hpp"
#include "py/src/binding/errors.hpp"
#include "py/src/binding/ref.hpp"
#include "py/src/binding/signature.hpp"
#include "utils/fault.hpp"

namespace kavrel::py {

/// The C++ value of a default; only called for parameters that have one.
template <class T>
T from_default(const Default& d) {
  if constexpr (is_optional_v<T>) {
    if (d.kind == Default::Kind::None) return std::nullopt;
    return from_default<typename T::value_type>(d);
  } else if constexpr (std::is_same_v<T, bool>) {
    return d.number != 0;
  } else if constexpr (std::is_enum_v<T> || std::is_arithmetic_v<T>) {
    return static_cast<T>(d.number);
  } else if constexpr (std::is_same_v<T, PyObject*>) {
    return Py_None;
  } else {
    // Parameters of such types are required; bind() never leaves them absent.
    fault("a required parameter was left unbound");
  }
}

/// Call arguments in either calling convention, borrowed for the call.
struct CallArgs {
  PyObject* const* positional = nullptr;
  Py_ssize_t npositional = 0;
  PyObject* kwnames = nullptr;  // vectorcall: names; values follow positional
  PyObject* kwdict = nullptr;   // tp_new / tp_call: a dict

  static CallArgs vector(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return {args, PyVectorcall_NARGS(static_cast<size_t>(nargs)), kwnames, nullptr};
  }
  static CallArgs tuple(PyObject* args, PyObject* kwargs) {
    return {args ? &PyTuple_GET_ITEM(args, 0) : nullptr, args ? PyTuple_GET_SIZE(args) : 0,
            nullptr, kwargs};
  }
};

/// Arguments bound to the parameters of a signature, by position. Values
/// are borrowed from the call. Bodies read them through Args<S>, by name.
class BoundArgs {
 public:
  static constexpr std::size_t kMaxParams = 24;

  /// The surplus positional arguments as a tuple, and the unknown keywords
  /// as a dict (both empty when nothing was left over).
  PyObject* var_args() const { return var_args_.get(); }
  PyObject* var_kwargs() const { return var_kwargs_.get(); }

  /// Replaces a pending TypeError by "argument 'name': ..." caused by it.
  static void rewrap_type_error(const char* name);

 protected:
  explicit BoundArgs(const Signature& sig) : sig_(&sig) {}

  bool present(std::size_t i) const { return slots_[i] != nullptr; }
  const char* name(std::size_t i) const { return sig_->params[i].name; }
  PyObject* raw(std::size_t i) const { return slots_[i]; }

  template <class T>
  T get(std::size_t i) const {
    if (!present(i)) return from_default<T>(sig_->params[i].fallback);
    return convert(i, [](PyObject* object) { return from_python<T>(object); });
  }

  template <class F>
  auto convert(std::size_t i, F&& f) const {
    try {
      return std::forward<F>(f)(slots_[i]);
    } catch (const PyErrAlreadySet&) {
      rewrap_type_error(sig_->params[i].name);
      throw;
    }
  }

 private:
  friend BoundArgs bind(const Signature& sig, const CallArgs& call);

  const Signature* sig_;
  std::array<PyObject*, kMaxParams> slots_{};
  Ref var_args_;
  Ref var_kwargs_;
};

/// Binds call arguments to the parameters of `sig`, raising TypeError with
/// the binding messages on any mismatch.
BoundArgs bind(const Signature& sig, const CallArgs& call);

/// The arguments of a call to the callable that S describes.
template <const Signature& S>
class Args : public BoundArgs {
  static_assert(S.params.size() <= kMaxParams, "more parameters than a call can bind");

 public:
  using Name = ParamName<S>;

  explicit Args(const CallArgs& call) : BoundArgs(bind(S, call)) {}

  /// Whether the caller gave the parameter (rather than its default).
  bool present(Name p) const { return BoundArgs::present(p.index); }
  const char* name(Name p) const { return BoundArgs::name(p.index); }

  /// An untyped parameter as the caller gave it; nullptr when absent.
  PyObject* raw(Name p) const { return BoundArgs::raw(p.index); }

  /// The parameter converted to T, or its default when absent. A TypeError
  /// from the conversion is re-raised as "argument 'name': ..." with the
  /// original as its cause; other errors pass unchanged.
  template <class T>
  T get(Name p) const {
    return BoundArgs::get<T>(p.index);
  }

  /// Runs a custom conversion `f(object)` of a given parameter with the same
  /// TypeError wrapping as get().
  template <class F>
  auto convert(Name p, F&& f) const {
    return BoundArgs::convert(p.index, std::forward<F>(f));
  }
};

}  // namespace kavrel::py
