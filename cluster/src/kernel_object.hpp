// The core kernel inside a kavrel kernel object.
//
// The worker builds the kernel by calling kavrel's own class with the
// caller's arguments, so kavrel checks them and raises its own errors; this
// extension then copies the core kernel out of the object, whose layout is
// a Box of the class's value type with the core kernel as its member
// `kernel` (see kavrel_class.hpp for why that read is safe).
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>

#include "kavrel_class.hpp"
#include "py/src/binding/types.hpp"
#include "py/src/kernels/mod.hpp"
#include "python_errors.hpp"

namespace kavrel::cluster {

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
