// A Python object's bytes through the buffer protocol, held for the view's
// lifetime and released on destruction.
#pragma once

#include <Python.h>

#include <cstddef>
#include <span>

#include "python_errors.hpp"

namespace kavrel::cluster {

class BufferView {
 public:
  /// Any C-contiguous buffer; the error of the object's buffer protocol
  /// when it has none.
  explicit BufferView(PyObject* object) {
    if (PyObject_GetBuffer(object, &view_, PyBUF_C_CONTIGUOUS) != 0) throw PythonError{};
  }
  ~BufferView() { PyBuffer_Release(&view_); }
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;

  std::span<const char> bytes() const noexcept {
    return {static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

}  // namespace kavrel::cluster
