#include "py/src/binding/enum.hpp"

namespace kavrel::py::detail {

bool comparable_int(PyObject* other, long long& out) noexcept {
  PyObject* index = PyNumber_Index(other);
  if (index == nullptr) {
    PyErr_Clear();
    return false;
  }
  out = PyLong_AsLongLong(index);
  Py_DECREF(index);
  if (out == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

PyObject* compare_result(bool equal, int op) noexcept {
  const bool result = op == Py_EQ ? equal : !equal;
  return Py_NewRef(result ? Py_True : Py_False);
}

void add_class_attribute(PyTypeObject* type, const char* name, PyObject* value) {
  // Immutable types refuse setattr; the class dict is filled directly while
  // the class is being made, then the attribute cache is invalidated.
  check_status(PyDict_SetItemString(type->tp_dict, name, value));
  PyType_Modified(type);
}

}  // namespace kavrel::py::detail
