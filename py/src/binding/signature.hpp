// What a Python callable declares about its parameters, once.
//
// A Signature names the callable and lists its Params in declaration order.
// The binder (args.hpp) binds every call from it and writes every binding
// error message; the text signature at the head of the docstring and the
// parameter lines of the docstring body are rendered from it; the type-stub
// records (stubs.hpp) read it too, so a stub shows exactly the names, kinds
// and defaults that calls are bound with. Beside them the table holds the
// Python types a stub writes (stub_types.hpp). Tables are constexpr, so a
// body finds a parameter by name at compile time (ParamName), and two
// callables that share settings share one table (compose).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavrel::py {

/// A Python type as a stub writes it, with the modules the text needs; made
/// by hint::of<...> (stub_types.hpp) when a stub generator asks for it.
struct TypeText;
using TypeFn = TypeText (*)();

/// The last component of a dotted name: "EdgeStore" of "kavrel.core.EdgeStore".
constexpr std::string_view short_name(std::string_view dotted) {
  return dotted.substr(dotted.rfind('.') + 1);  // npos + 1 is 0: the whole name
}

/// Default value of a parameter: the C++ value, and what shows it in text.
struct Default {
  enum class Kind : std::uint8_t { Required, None, Bool, Int, Float, Member };
  Kind kind = Kind::Required;
  double number = 0;
  const char* enum_name = nullptr;    // Member: the enumeration's dotted class name
  const char* member_name = nullptr;  // Member: the member's name

  static constexpr Default required() { return {}; }
  static constexpr Default none() { return {Kind::None}; }
  static constexpr Default boolean(bool v) { return {Kind::Bool, v ? 1.0 : 0.0}; }
  static constexpr Default integer(std::int64_t v) { return {Kind::Int, static_cast<double>(v)}; }
  static constexpr Default real(double v) { return {Kind::Float, v}; }
  /// An enumeration member by value; made by member_default() (enum.hpp).
  static constexpr Default member(std::uint8_t v, const char* enum_name, const char* member_name) {
    return {Kind::Member, static_cast<double>(v), enum_name, member_name};
  }
};

struct Param {
  const char* name;
  Default fallback = Default::required();
  const char* type = nullptr;  // as docstrings show it: "int", "float", "sequence", "KernelVariant"
  const char* doc = nullptr;   // one line: what the parameter is for
  // The Python type a stub writes (hint::Any for "any object"); the stub
  // generator stops at a parameter that names none rather than guess it.
  TypeFn annotation = nullptr;
  bool kw_only = false;
};

/// Reached only when a name is missing from a signature; being neither
/// constexpr nor defined, it makes such a lookup fail to compile.
void parameter_name_not_in_signature();

struct Signature {
  const char* cls;   // class name for methods and slots, nullptr for functions
  const char* name;  // "__new__", "call", "exact_edges", ...
  std::span<const Param> params;
  TypeFn returns = nullptr;  // the result type a stub writes; constructors return their class
  bool var_args = false;
  bool var_kwargs = false;

  /// Position of the parameter called `param`.
  constexpr std::size_t index_of(std::string_view param) const {
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (param == params[i].name) return i;
    }
    parameter_name_not_in_signature();
    return params.size();
  }
};

/// A parameter of S as a body names it: args.get<bool>("weighted"). The name
/// is looked up when the body compiles, so a misspelt one is a compile error
/// and reading it costs nothing at run time.
template <const Signature& S>
struct ParamName {
  consteval ParamName(const char* name) : index(S.index_of(name)) {}  // NOLINT: implicit on purpose
  std::size_t index;
};

namespace detail {

template <std::size_t P, std::size_t K>
constexpr std::array<Param, P + K> compose(std::span<const Param, P> positional,
                                           std::span<const Param, K> keyword) {
  std::array<Param, P + K> out{};
  for (std::size_t i = 0; i < P; ++i) out[i] = positional[i];
  for (std::size_t i = 0; i < K; ++i) {
    out[P + i] = keyword[i];
    out[P + i].kw_only = true;
  }
  return out;
}

}  // namespace detail

/// A parameter table of `positional` (positional-or-keyword) followed by
/// `keyword` made keyword-only: how a callable with *args takes the same
/// settings that another callable takes by position. Either table is an
/// array of Param of fixed size, built-in or std::array.
template <class Positional, class Keyword>
constexpr auto compose(const Positional& positional, const Keyword& keyword) {
  return detail::compose(std::span(positional), std::span(keyword));
}

/// Docstring head: "name(a, b=1, *args, c=None, **kwargs)\n--\n\n".
/// `shown_name` is the class name for constructors; `self` adds "$self".
std::string text_signature(const Signature& sig, std::string_view shown_name, bool self);

/// "Parameters:" and one line per parameter, "    name (type, default x):
/// doc", wrapped to 79 columns with continuation lines indented by 8.
std::string parameter_docs(const Signature& sig);

/// `body` with the line "{parameters}" replaced by parameter_docs(sig): the
/// docstring after its text signature. A null body gives "".
std::string docstring_body(const Signature& sig, const char* body);

/// The docstring of a callable: its text signature, then docstring_body().
/// A null body gives only the text signature.
std::string render_docstring(const Signature& sig, std::string_view shown_name, bool self,
                             const char* body);

}  // namespace kavrel::py
