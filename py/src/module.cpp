#include <Python.h>

static PyModuleDef kavrel_root = {PyModuleDef_HEAD_INIT, "kavrel", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_kavrel() {
  return PyModuleDef_Init(&kavrel_root);
}
