#include "py/src/binding/enum.hpp"

namespace kavrel::py::detail {

bool comparable_int(PyObject* other, long long& out) noexcept {
  const Ref index = Ref::steal(PyNumber_Index(other));
  if (!index) {
    PyErr_Clear();
    return false;
  }
  out = PyLong_AsLongLong(index.get());
  if (out == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

Ref not_implemented() { return Ref::borrow(Py_NotImplemented); }

void add_class_attribute(PyTypeObject* type, const char* name, PyObject* value) {
  // Immutable types refuse setattr; the class dict is filled directly while
  // the class is being made, then the attribute cache is invalidated.
  check_status(PyDict_SetItemString(type->tp_dict, name, value));
  PyType_Modified(type);
}

}  // namespace kavrel::py::detail
