// Guarded entry points for every calling convention the package uses, and
// the registration records made from them.
//
// A binding writes a plain body that returns an owning Ref (or a length)
// and may throw. A callable's body takes Args<S> already bound from its
// Signature S; the registration names S once, through function<S, body>,
// method<S, body>, constructor<S, body> or call_slot<S, body>, which pair
// the table with an entry that binds from it. Every entry runs its body
// under guard(), so no function, method, slot or module step can forget the
// error translation.
#pragma once

#include <Python.h>

#include "py/src/binding/args.hpp"
#include "py/src/binding/errors.hpp"
#include "py/src/binding/ref.hpp"
#include "py/src/binding/types.hpp"

namespace kavrel::py {

template <const Signature& S>
using Body = Ref (*)(PyObject* self, const Args<S>& args);
template <const Signature& S>
using NewBody = Ref (*)(const Args<S>& args);
using UnaryBody = Ref (*)(PyObject* self);
using BinaryBody = Ref (*)(PyObject* self, PyObject* other);
using CompareBody = Ref (*)(PyObject* self, PyObject* other, int op);
using LengthBody = Py_ssize_t (*)(PyObject* self);
using StatusBody = void (*)(PyObject* module);

/// Functions, methods and static methods (vectorcall convention).
template <const Signature& S, Body<S> F>
PyObject* entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard_object([&] { return F(self, Args<S>(CallArgs::vector(args, nargs, kwnames))); });
}

/// Constructors (tp_new).
template <const Signature& S, NewBody<S> F>
PyObject* new_entry(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guard_object([&] { return F(Args<S>(CallArgs::tuple(args, kwargs))); });
}

/// Callable objects (tp_call).
template <const Signature& S, Body<S> F>
PyObject* call_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard_object([&] { return F(self, Args<S>(CallArgs::tuple(args, kwargs))); });
}

/// __repr__, __str__, __iter__, __next__, __int__. A __next__ body returns
/// an empty Ref with no error set to end the iteration.
template <UnaryBody F>
PyObject* unary_entry(PyObject* self) {
  return guard_object([&] { return F(self); });
}

/// A __str__ or __repr__ body: `Text` of the object's value, under a
/// shared borrow.
template <class T, auto Text>
Ref text_of(PyObject* self) {
  Shared<T> value(self);
  return to_python_str(Text(*value));
}

/// __getitem__.
template <BinaryBody F>
PyObject* binary_entry(PyObject* self, PyObject* other) {
  return guard_object([&] { return F(self, other); });
}

/// Rich comparison.
template <CompareBody F>
PyObject* compare_entry(PyObject* self, PyObject* other, int op) {
  return guard_object([&] { return F(self, other, op); });
}

/// __len__.
template <LengthBody F>
Py_ssize_t length_entry(PyObject* self) {
  return guard<Py_ssize_t>(-1, [&] { return F(self); });
}

/// Property getters.
template <UnaryBody F>
PyObject* getter_entry(PyObject* self, void*) {
  return guard_object([&] { return F(self); });
}

/// Module execution steps.
template <StatusBody F>
int exec_entry(PyObject* module) {
  return guard<int>(-1, [&] {
    F(module);
    return 0;
  });
}

/// A module-level function: its table entry and its module (see module.hpp).
struct FunctionSpec {
  const Signature* sig;
  FastcallFn entry;
  const char* module;  // "kavrel.core": where the module tree adds it; its stub's module
  const char* doc;
};

/// The registration of a module function of `module` whose body reads Args<S>.
template <const Signature& S, Body<S> F>
constexpr FunctionSpec function(const char* module, const char* doc) {
  return {&S, &entry<S, F>, module, doc};
}

/// The registration of a method whose body reads Args<S>.
template <const Signature& S, Body<S> F>
constexpr MethodSpec method(const char* doc) {
  return {&S, &entry<S, F>, doc};
}

/// The registration of a static method whose body reads Args<S>.
template <const Signature& S, Body<S> F>
constexpr MethodSpec static_method(const char* doc) {
  return {&S, &entry<S, F>, doc, true};
}

/// The constructor of a class (ClassSpec::constructor).
template <const Signature& S, NewBody<S> F>
constexpr Constructor constructor() {
  return {&S, &new_entry<S, F>};
}

/// The __call__ slot of a callable class.
template <const Signature& S, Body<S> F>
PyType_Slot call_slot() {
  return {Py_tp_call, reinterpret_cast<void*>(&call_entry<S, F>)};
}

}  // namespace kavrel::py
