// The core kernel inside a kavrel kernel object.
//
// The worker builds the kernel by calling kavrel's own class with the
// caller's arguments, so kavrel checks them and raises its own errors; this
// extension then copies the core kernel out of the object. That read relies
// on the object's layout (a Box of the class's value type, whose member
// `kernel` is the core kernel), which is safe only because this extension is
// built from the same sources and in the same build as kavrel, and only for
// an object whose type IS kavrel's class: the check is by identity, not by
// name or subclass.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "py/src/binding/types.hpp"
#include "py/src/kernels/mod.hpp"
#include "python_errors.hpp"

namespace kavrel::cluster {

/// True when `object`'s type is exactly kavrel's class of Wrapper, looked
/// up by the full name the class is registered under ("module.Class").
template <class Wrapper>
bool is_kavrel_object(PyObject* object) {
  const std::string_view full_name = py::ClassTraits<Wrapper>::name;
  const std::size_t dot = full_name.rfind('.');
  const Ref module = require(PyImport_ImportModule(std::string(full_name.substr(0, dot)).c_str()));
  const Ref type = require(PyObject_GetAttrString(module.get(), std::string(full_name.substr(dot + 1)).c_str()));
  return reinterpret_cast<PyObject*>(Py_TYPE(object)) == type.get();
}

/// Runs `fn.template operator()<Item>(kernel)` with a copy of the core
/// kernel of `object` and the item type of its class; TypeError when the
/// object is not one of kavrel's kernel objects. The caller keeps `object`
/// alive while fn runs (aligner copies share its matrix).
template <class Fn>
Ref with_core_kernel(PyObject* object, Fn&& fn) {
  for (std::size_t i = 0; i < py::KernelClasses::kSize; ++i) {
    Ref out = py::KernelClasses::visit(i, [&]<class Wrapper>() -> Ref {
      if (!is_kavrel_object<Wrapper>(object)) return Ref();
      const py::KernelOf<Wrapper> kernel = py::box_of<Wrapper>(object)->value.kernel;
      return fn.template operator()<typename Wrapper::Item>(kernel);
    });
    if (out) return out;
  }
  raise(PyExc_TypeError, std::string("expected a kavrel kernel object, got '") +
                             Py_TYPE(object)->tp_name + "'");
}

}  // namespace kavrel::cluster
