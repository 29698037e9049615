// Building the module tree: adding classes, functions and submodules to a
// module, each name also appended to the module's __all__.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>

#include "py/src/binding/entry.hpp"
#include "py/src/binding/ref.hpp"
#include "py/src/binding/types.hpp"

namespace kavrel::py {

/// A module definition as every module of the package has it: the full
/// dotted name, an empty docstring, no state and no method table, and one
/// slot, the execution step `exec`.
constexpr PyModuleDef module_def(const char* name, PyModuleDef_Slot* slots) {
  return PyModuleDef{PyModuleDef_HEAD_INIT, name, "", 0, nullptr, slots, nullptr, nullptr, nullptr};
}

/// A submodule's definition with its one-time module cell and the id of
/// the interpreter that first created it (-1: not yet used).
struct SubmoduleDef {
  PyModuleDef def;
  PyObject* module = nullptr;  // created once per process, never freed
  std::atomic<std::int64_t> interpreter{-1};
};

/// The one definition of the submodule called `Name`, whose execution step
/// runs `Exec` under the guard; made on first use.
template <const char* Name, StatusBody Exec>
SubmoduleDef& submodule() {
  static PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_entry<Exec>)},
                                     {0, nullptr}};
  static SubmoduleDef def{module_def(Name, slots)};
  return def;
}

/// Appends `name` to the module's __all__ (made first if missing), then sets
/// the attribute.
void add_object(PyObject* module, const char* name, PyObject* object);

template <class T>
void add_class(PyObject* module) {
  PyTypeObject* type = class_object<T>();
  Ref name = check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
  const char* text = PyUnicode_AsUTF8(name.get());
  if (text == nullptr) throw_error_already_set();
  add_object(module, text, reinterpret_cast<PyObject*>(type));
}

/// Adds the function to `module`, which must be the module its FunctionSpec
/// names (a fault otherwise: the stubs and __module__ follow the
/// FunctionSpec).
void add_function(PyObject* module, const FunctionSpec& spec);

/// Creates the submodule on first use (running its execution step), checks
/// that it is used by one interpreter only, and adds it under the text
/// after the last "." of its __name__.
void add_submodule(PyObject* module, SubmoduleDef& sub);

/// Stores under the submodule's full name in `modules` (sys.modules) the
/// object reached from `root` through the attributes its name spells
/// ("kavrel.kernels.protein": root.kernels.protein).
void register_in_sys_modules(PyObject* modules, PyObject* root, const SubmoduleDef& sub);

}  // namespace kavrel::py
