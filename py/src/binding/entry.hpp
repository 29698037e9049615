// Guarded entry points for every calling convention the package uses.
//
// A binding writes a plain body that returns an owning Ref (or a length,
// a status) and may throw; these templates wrap it in guard(), so that no
// function, method, slot or module step can forget the error translation.
#pragma once

#include <Python.h>

#include "py/src/binding/args.hpp"
#include "py/src/binding/errors.hpp"
#include "py/src/binding/ref.hpp"
#include "py/src/binding/types.hpp"

namespace kavrel::py {

using Body = Ref (*)(PyObject* self, const CallArgs& args);
using NewBody = Ref (*)(const CallArgs& args);
using UnaryBody = Ref (*)(PyObject* self);
using BinaryBody = Ref (*)(PyObject* self, PyObject* other);
using LengthBody = Py_ssize_t (*)(PyObject* self);
using StatusBody = void (*)(PyObject* module);

/// Functions, methods and static methods (vectorcall convention).
template <Body F>
PyObject* entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard_object([&] { return F(self, CallArgs::vector(args, nargs, kwnames)); });
}

/// Constructors (tp_new).
template <NewBody F>
PyObject* new_entry(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guard_object([&] { return F(CallArgs::tuple(args, kwargs)); });
}

/// Callable objects (tp_call).
template <Body F>
PyObject* call_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard_object([&] { return F(self, CallArgs::tuple(args, kwargs)); });
}

/// __repr__, __str__, __iter__, __next__, __int__. A __next__ body returns
/// an empty Ref with no error set to end the iteration.
template <UnaryBody F>
PyObject* unary_entry(PyObject* self) {
  return guard_object([&] { return F(self); });
}

/// __getitem__.
template <BinaryBody F>
PyObject* binary_entry(PyObject* self, PyObject* other) {
  return guard_object([&] { return F(self, other); });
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

/// A module-level function: its table entry (see module.cpp).
struct FunctionSpec {
  const Signature* sig;
  FastcallFn entry;
  const char* doc;
};

}  // namespace kavrel::py
