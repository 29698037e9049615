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
#include <type_traits>

#include "py/src/binding/types.hpp"
#include "py/src/kernels/mod.hpp"
#include "python_errors.hpp"

namespace kavrel::cluster {

/// Where kavrel registers a Python class: module and class name.
struct KavrelClassName {
  const char* module;
  const char* name;
};

template <class>
inline constexpr bool kNoKavrelClassName = false;

/// The Python class of each kernel value type. A kernel class added to
/// KernelClasses without a name here fails to compile.
template <class Wrapper>
constexpr KavrelClassName kavrel_class_name() {
  constexpr const char* proteins = "kavrel.kernels.protein.sequence";
  constexpr const char* molecules = "kavrel.kernels.molecules";
  if constexpr (std::is_same_v<Wrapper, py::GlobalAlignerObject>) return {proteins, "GlobalAligner"};
  else if constexpr (std::is_same_v<Wrapper, py::LocalAlignerObject>) return {proteins, "LocalAligner"};
  else if constexpr (std::is_same_v<Wrapper, py::TanimotoBitObject>) return {molecules, "TanimotoBit"};
  else if constexpr (std::is_same_v<Wrapper, py::TanimotoRealObject>) return {molecules, "TanimotoReal"};
  else static_assert(kNoKavrelClassName<Wrapper>, "name the Python class of this kernel value type");
}

/// True when `object`'s type is exactly kavrel's class of Wrapper.
template <class Wrapper>
bool is_kavrel_object(PyObject* object) {
  constexpr KavrelClassName where = kavrel_class_name<Wrapper>();
  const Ref module = require(PyImport_ImportModule(where.module));
  const Ref type = require(PyObject_GetAttrString(module.get(), where.name));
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
