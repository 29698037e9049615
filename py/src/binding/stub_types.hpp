// The Python types that type stubs write, named in the parameter tables.
//
// A table names a type by a tag, hint::of<hint::List<hint::Int>>, which is
// a TypeFn: nothing is computed until a stub generator calls it. A package
// class is named by its C++ value type, hint::Class<EdgeStore>, and its
// text comes from the class's own registration, "kavrel.core.EdgeStore".
#pragma once

#include <string>
#include <vector>

#include "py/src/binding/signature.hpp"
#include "py/src/binding/types.hpp"

namespace kavrel::py {

struct TypeText {
  std::string text;                  // "list[tuple[int, float]]", "kavrel.core.EdgeStore"
  std::vector<std::string> modules;  // what the text needs imported: "typing", "kavrel.core"
};

namespace hint {

struct Int {};
struct Float {};
struct Bool {};
struct Str {};
struct None {};
struct Dict {};
struct Any {};  // parameters read as any object, *args and **kwargs
template <class T>
struct List {};
template <class... T>
struct Tuple {};
template <class T>
struct Optional {};
template <class T>
struct Iterator {};
struct BoolArray {};  // a one-dimensional NumPy array of bools
struct F32Array {};   // a one-dimensional NumPy array of float32
/// A package class or enumeration, by the C++ type its ClassTraits bind.
template <class T>
struct Class {};

/// The tag's text: one specialisation per tag.
template <class T>
struct Text;

/// "head[a, b]" with the modules of the items and of the head.
TypeText generic(const char* head, std::vector<TypeText> items, const char* module = nullptr);
TypeText plain(const char* text, const char* module = nullptr);
/// "numpy.typing.NDArray[scalar]".
TypeText ndarray(const char* scalar);
/// A package class by its dotted name: "kavrel.core.EdgeStore", needing "kavrel.core".
TypeText package_class(const char* dotted_name);

/// "head[T...]" with the modules of the items and of the head.
template <class... T>
TypeText generic_of(const char* head, const char* module = nullptr) {
  return generic(head, {Text<T>::get()...}, module);
}

// One line per tag, as a table.
// clang-format off
template <> struct Text<Int> { static TypeText get() { return plain("int"); } };
template <> struct Text<Float> { static TypeText get() { return plain("float"); } };
template <> struct Text<Bool> { static TypeText get() { return plain("bool"); } };
template <> struct Text<Str> { static TypeText get() { return plain("str"); } };
template <> struct Text<None> { static TypeText get() { return plain("None"); } };
template <> struct Text<Dict> { static TypeText get() { return plain("dict"); } };
template <> struct Text<Any> { static TypeText get() { return plain("typing.Any", "typing"); } };
template <> struct Text<BoolArray> { static TypeText get() { return ndarray("numpy.bool_"); } };
template <> struct Text<F32Array> { static TypeText get() { return ndarray("numpy.float32"); } };
template <class T> struct Text<List<T>> { static TypeText get() { return generic_of<T>("list"); } };
template <class... T> struct Text<Tuple<T...>> {
  static TypeText get() { return generic_of<T...>("tuple"); }
};
template <class T> struct Text<Optional<T>> {
  static TypeText get() { return generic_of<T>("typing.Optional", "typing"); }
};
template <class T> struct Text<Iterator<T>> {
  static TypeText get() { return generic_of<T>("typing.Iterator", "typing"); }
};
template <class T> struct Text<Class<T>> {
  static TypeText get() { return package_class(ClassTraits<T>::spec().name); }
};
// clang-format on

/// The TypeFn of a tag, for Param::annotation, Signature::returns and
/// PropertySpec::annotation.
template <class T>
inline constexpr TypeFn of = &Text<T>::get;

}  // namespace hint
}  // namespace kavrel::py
