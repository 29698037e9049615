// kavrel's Python class of a bound C++ type, found by the full name the class
// is registered under ("module.Class", ClassTraits<T>::name).
//
// This extension reads and makes instances of kavrel's classes through the
// binding layer's instance layout (a Box of the value type). That is safe
// only because the extension is built from the same sources and in the same
// build as kavrel, and only for objects whose type IS kavrel's class: the
// check is by identity, not by name or subclass.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "py/src/binding/types.hpp"
#include "python_errors.hpp"

namespace kavrel::cluster {

/// kavrel's class of T (a new reference), imported from its module.
template <class T>
Ref kavrel_class() {
  const std::string_view full_name = py::ClassTraits<T>::name;
  const std::size_t dot = full_name.rfind('.');
  const Ref module = require(PyImport_ImportModule(std::string(full_name.substr(0, dot)).c_str()));
  return require(PyObject_GetAttrString(module.get(), std::string(full_name.substr(dot + 1)).c_str()));
}

/// True when `object`'s type is exactly kavrel's class of T.
template <class T>
bool is_kavrel_object(PyObject* object) {
  return reinterpret_cast<PyObject*>(Py_TYPE(object)) == kavrel_class<T>().get();
}

}  // namespace kavrel::cluster
