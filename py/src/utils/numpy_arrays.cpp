#include "py/src/utils/numpy_arrays.hpp"

#include <cstring>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL kavrel_numpy_api
#include <numpy/arrayobject.h>

#include "py/src/binding/errors.hpp"
#include "utils/fault.hpp"

namespace kavrel::py {
namespace {

// NumPy's function table is loaded on first use, not at import, so that the
// package imports without NumPy and only the array exports need it.
void require_numpy() {
  static bool loaded = false;
  if (loaded) return;
  if (_import_array() < 0) {
    PyErr_Clear();
    fault("Failed to access NumPy array API capsule");
  }
  loaded = true;
}

Ref new_array(std::size_t n, int type) {
  require_numpy();
  npy_intp dims[1] = {static_cast<npy_intp>(n)};
  return check(PyArray_SimpleNew(1, dims, type));
}

}  // namespace

Ref new_bool_array(std::span<const std::uint64_t> words, std::size_t n) {
  Ref array = new_array(n, NPY_BOOL);
  auto* data = static_cast<npy_bool*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
  for (std::size_t i = 0; i < n; ++i) {
    data[i] = static_cast<npy_bool>((words[i / 64] >> (i % 64)) & 1U);
  }
  return array;
}

Ref new_f32_array(std::span<const float> values) {
  Ref array = new_array(values.size(), NPY_FLOAT32);
  if (!values.empty()) {
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), values.data(),
                values.size_bytes());
  }
  return array;
}

}  // namespace kavrel::py
