// Declarative parameter tables and the one argument binder.
//
// Each Python callable declares its parameters once, as a constexpr
// Signature. The same table drives binding (with every binding error
// message), the defaults of absent arguments, and the text signature at
// the head of the docstring, so the three cannot drift apart.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "py/src/binding/convert.hpp"
#include "py/src/binding/errors.hpp"
#include "py/src/binding/ref.hpp"
#include "utils/fault.hpp"

namespace kavrel::py {

/// Default value of a parameter, as both a C++ value and signature text.
struct Default {
  enum class Kind : std::uint8_t { Required, None, Bool, Int, Float, Member };
  Kind kind = Kind::Required;
  double number = 0;

  static constexpr Default required() { return {}; }
  static constexpr Default none() { return {Kind::None, 0}; }
  static constexpr Default boolean(bool v) { return {Kind::Bool, v ? 1.0 : 0.0}; }
  static constexpr Default integer(std::int64_t v) { return {Kind::Int, static_cast<double>(v)}; }
  static constexpr Default real(double v) { return {Kind::Float, v}; }
  /// An enumeration member by value; shown as "..." in signatures.
  static constexpr Default member(std::uint8_t v) { return {Kind::Member, static_cast<double>(v)}; }
};

struct Param {
  const char* name;
  Default fallback = Default::required();
  bool kw_only = false;
};

struct Signature {
  const char* cls;   // class name for methods and slots, nullptr for functions
  const char* name;  // "__new__", "call", "exact_edges", ...
  std::span<const Param> params;
  bool var_args = false;
  bool var_kwargs = false;
};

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

/// Docstring head: "name(a, b=1, *args, c=None, **kwargs)\n--\n\n".
/// `shown_name` is the class name for constructors; `self` adds "$self".
std::string text_signature(const Signature& sig, const char* shown_name, bool self);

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

/// Arguments bound to parameters. Values are borrowed from the call.
class BoundArgs {
 public:
  static constexpr std::size_t kMaxParams = 24;

  BoundArgs(const Signature& sig) : sig_(sig) {}

  bool present(std::size_t i) const { return slots_[i] != nullptr; }
  const char* name(std::size_t i) const { return sig_.params[i].name; }
  PyObject* raw(std::size_t i) const { return slots_[i]; }

  /// Parameter i converted to T, or its default when absent. A TypeError
  /// from the conversion is re-raised as "argument 'name': ..." with the
  /// original as its cause; other errors pass unchanged.
  template <class T>
  T get(std::size_t i) const {
    if (!present(i)) return from_default<T>(sig_.params[i].fallback);
    return convert(i, [](PyObject* object) { return from_python<T>(object); });
  }

  /// Runs a custom conversion `f(object)` of parameter i (present) with the
  /// same TypeError wrapping as get().
  template <class F>
  auto convert(std::size_t i, F&& f) const {
    try {
      return std::forward<F>(f)(slots_[i]);
    } catch (const PyErrAlreadySet&) {
      rewrap_type_error(sig_.params[i].name);
      throw;
    }
  }

  /// The surplus positional arguments as a tuple, and the unknown keywords
  /// as a dict (both empty when nothing was left over).
  PyObject* var_args() const { return var_args_.get(); }
  PyObject* var_kwargs() const { return var_kwargs_.get(); }

  /// Replaces a pending TypeError by "argument 'name': ..." caused by it.
  static void rewrap_type_error(const char* name);

 private:
  friend BoundArgs bind(const Signature& sig, const CallArgs& call);

  const Signature& sig_;
  std::array<PyObject*, kMaxParams> slots_{};
  Ref var_args_;
  Ref var_kwargs_;
};

/// Binds call arguments to the parameters of `sig`, raising TypeError with
/// the binding messages on any mismatch.
BoundArgs bind(const Signature& sig, const CallArgs& call);

}  // namespace kavrel::py
