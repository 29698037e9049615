// Owning handle of a Python object reference.
//
// A Ref owns exactly one reference (or none). It is made only by
// Ref::steal (take over a new reference an API returned) or Ref::borrow
// (add a reference now), and drops its reference in its destructor. Raw
// PyObject* values in this layer are borrowed and are never decref'd by hand.
#pragma once

#include <Python.h>

#include <utility>

namespace kavrel::py {

class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref& other) noexcept : object_(other.object_) { Py_XINCREF(object_); }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    // The old value is released only after the swap, so a destructor that
    // re-enters Python never sees this handle half-assigned.
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { Py_XDECREF(object_); }

  static Ref steal(PyObject* object) noexcept { return Ref(object); }
  static Ref borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
  }

  PyObject* get() const noexcept { return object_; }
  /// Hands the reference to the caller (usually back to CPython).
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace kavrel::py
