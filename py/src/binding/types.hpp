// Package classes: heap types that each wrap one C++ value.
//
// An instance is a Box<T>: the object header, a borrow counter and the
// value, built in exactly one place (wrap) and destroyed in exactly one
// place (dealloc). Every class object is created once per process, the
// first time it is needed, with the package's fixed flags: not subclassable,
// no instance dict, no weak references, immutable; classes without a
// constructor cannot be instantiated from Python.
#pragma once

#include <Python.h>

#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "py/src/binding/args.hpp"
#include "py/src/binding/borrow.hpp"
#include "py/src/binding/errors.hpp"
#include "py/src/binding/ref.hpp"

namespace kavrel::py {

template <class T>
struct Box {
  PyObject_HEAD
  BorrowFlag borrow;
  T value;
};

/// The vectorcall-style C signature of functions and methods.
using FastcallFn = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames);

/// A method or static method: its parameter table, entry and doc body.
struct MethodSpec {
  const Signature* sig;
  FastcallFn entry;
  const char* doc;  // nullptr: no docstring
  bool is_static = false;
};

/// How Python makes an instance; a class without one cannot be instantiated.
struct Constructor {
  const Signature* sig = nullptr;
  newfunc tp_new = nullptr;
};

struct PropertySpec {
  const char* name;
  getter get;
  const char* doc;
};

/// Hook run once on a fresh class object (enumerations add their members).
using ClassFinisher = void (*)(PyTypeObject*);

struct ClassSpec {
  const char* name;               // "kavrel.core.EdgeStore"
  const char* doc;                // body after the text signature; nullptr: no doc
  Constructor constructor = {};
  std::span<const MethodSpec> methods = {};
  std::span<const PropertySpec> properties = {};
  std::span<const PyType_Slot> slots = {};  // further slots: __len__, __repr__, ...
  ClassFinisher finish = nullptr;
};

/// Bound classes specialise this with `static const ClassSpec& spec();`.
template <class T>
struct ClassTraits;

PyTypeObject* create_class(const ClassSpec& spec, std::size_t basicsize, destructor dealloc);

template <class T>
void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<Box<T>*>(self)->value.~T();
  type->tp_free(self);
  Py_DECREF(type);  // heap-type instances own a reference to their type
}

/// The class object of T, created on first use.
template <class T>
PyTypeObject* class_object() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    PyTypeObject* made = create_class(ClassTraits<T>::spec(), sizeof(Box<T>), &dealloc<T>);
    if (type == nullptr) type = made;  // a racing creator may have won; keep the first
  }
  return type;
}

/// A new instance of T's class owning `value`.
template <class T>
Ref wrap(T value) {
  static_assert(std::is_nothrow_move_constructible_v<T>);
  PyTypeObject* type = class_object<T>();
  Ref object = check(type->tp_alloc(type, 0));
  auto* box = reinterpret_cast<Box<T>*>(object.get());
  new (&box->borrow) BorrowFlag();
  new (&box->value) T(std::move(value));
  return object;
}

template <class T>
Box<T>* box_of(PyObject* object) {
  return reinterpret_cast<Box<T>*>(object);
}

/// The class check: the object's type is T's class (or derived from it).
template <class T>
bool is_instance(PyObject* object) {
  return PyObject_TypeCheck(object, class_object<T>());
}

[[noreturn]] void raise_not_instance_of_class(PyObject* object, PyTypeObject* type);

/// A shared borrow of a package object's value for the current call.
template <class T>
class Shared {
 public:
  explicit Shared(PyObject* object) : guard_(box_of<T>(object)->borrow), box_(box_of<T>(object)) {}
  const T& operator*() const noexcept { return box_->value; }
  const T* operator->() const noexcept { return &box_->value; }

 private:
  SharedBorrow guard_;
  Box<T>* box_;
};

/// An exclusive borrow of a package object's value for the current call.
template <class T>
class Exclusive {
 public:
  explicit Exclusive(PyObject* object)
      : guard_(box_of<T>(object)->borrow), box_(box_of<T>(object)) {}
  T& operator*() const noexcept { return box_->value; }
  T* operator->() const noexcept { return &box_->value; }

 private:
  ExclusiveBorrow guard_;
  Box<T>* box_;
};

/// Class check, then a shared borrow: for arguments that must be objects of
/// a package class. A refused borrow raises its RuntimeError unchanged.
template <class T>
Shared<T> borrow_arg(PyObject* object) {
  if (!is_instance<T>(object)) raise_not_instance_of_class(object, class_object<T>());
  return Shared<T>(object);
}

/// borrow_arg for a parameter of a call, wrapping a TypeError with the
/// parameter name as any other conversion does.
template <class T, const Signature& S>
Shared<T> borrow_param(const Args<S>& args, std::type_identity_t<ParamName<S>> param) {
  PyObject* object = args.raw(param);
  if (!is_instance<T>(object)) {
    try {
      raise_not_instance_of_class(object, class_object<T>());
    } catch (const PyErrAlreadySet&) {
      BoundArgs::rewrap_type_error(args.name(param));
      throw;
    }
  }
  return Shared<T>(object);
}

}  // namespace kavrel::py
