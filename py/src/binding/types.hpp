// Package classes: heap types that each wrap one C++ value.
//
// An instance is a Box<T>: the object header, a borrow counter (only for
// classes that are ever borrowed exclusively) and the value, built in exactly
// one place (construct_in) and destroyed in exactly one place (dealloc).
// Every class object is created once per process, the first time it is
// needed, with the package's fixed flags: not subclassable, no instance
// dict, no weak references, immutable; classes without a constructor cannot
// be instantiated from Python.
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
  TypeFn annotation = nullptr;  // the property's type as a stub writes it
};

/// A type slot (__len__, __repr__, ...) and the special method it implements
/// as type stubs show it (stubs.hpp); nullptr where stubs show none: a
/// second slot of one method (sq_length beside mp_length), an iterator's
/// slots, an enumeration's.
struct SlotSpec {
  PyType_Slot slot;
  const Signature* stub = nullptr;
};

/// Hook run once on a fresh class object (enumerations add their members).
using ClassFinisher = void (*)(PyTypeObject*);

struct ClassSpec {
  const char* name;               // "kavrel.core.EdgeStore"
  const char* doc;                // body after the text signature; nullptr: no doc
  Constructor constructor = {};
  std::span<const MethodSpec> methods = {};
  std::span<const PropertySpec> properties = {};
  std::span<const SlotSpec> slots = {};  // further slots: __len__, __repr__, ...
  ClassFinisher finish = nullptr;
};

/// Bound classes specialise this with `static const ClassSpec& spec();`,
/// and with `static constexpr bool kExclusiveBorrow = true;` when one of
/// their methods takes an instance exclusively.
template <class T>
struct ClassTraits;

/// Instances of such classes carry a borrow counter; others need none, as
/// nothing can hold them exclusively, so a shared borrow always succeeds.
template <class T>
concept BorrowedExclusively = requires { requires ClassTraits<T>::kExclusiveBorrow; };

/// An instance: the object header, the borrow counter where the class has
/// one, and the C++ value.
template <class T, bool = BorrowedExclusively<T>>
struct Box {
  PyObject_HEAD
  T value;
};
template <class T>
struct Box<T, true> {
  PyObject_HEAD
  BorrowFlag borrow;
  T value;
};

template <class T>
Box<T>* box_of(PyObject* object) {
  return reinterpret_cast<Box<T>*>(object);
}

PyTypeObject* create_class(const ClassSpec& spec, std::size_t basicsize, destructor dealloc);

/// The one place an instance's value is destroyed.
template <class T>
void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Heap-type instances own a reference to their type, dropped last.
  const Ref type_reference = Ref::steal(reinterpret_cast<PyObject*>(type));
  box_of<T>(self)->value.~T();
  type->tp_free(self);
}

/// The class object of T, created on first use and kept for the life of the
/// process. Callers hold the interpreter lock, and importing the package
/// makes every class (module.cpp) before other code can reach it, so one
/// call makes each class; a call whose creation fails leaves it to the next.
template <class T>
PyTypeObject* class_object() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = create_class(ClassTraits<T>::spec(), sizeof(Box<T>), &dealloc<T>);
  return type;
}

namespace detail {

/// Frees an instance whose value was never made: no destructor runs.
void free_unconstructed(PyObject* object) noexcept;

}  // namespace detail

/// The one place an instance's value is made: a new instance of `type` (T's
/// class) whose value is constructed in place from `args`, with its borrow
/// counter free. When the allocation fails its error is raised; when the
/// constructor throws, the instance is freed without a destructor and the
/// exception passes on.
template <class T, class... A>
Ref construct_in(PyTypeObject* type, A&&... args) {
  Ref object = check(type->tp_alloc(type, 0));
  auto* box = box_of<T>(object.get());
  try {
    if constexpr (BorrowedExclusively<T>) new (&box->borrow) BorrowFlag();
    new (&box->value) T(std::forward<A>(args)...);
  } catch (...) {
    detail::free_unconstructed(object.release());
    throw;
  }
  return object;
}

/// A new instance of T's class, its value constructed in place: the path
/// for values that cannot move, such as a state that owns its locks.
template <class T, class... A>
Ref emplace(A&&... args) {
  return construct_in<T>(class_object<T>(), std::forward<A>(args)...);
}

/// A new instance of T's class owning `value`.
template <class T>
Ref wrap(T value) {
  return emplace<T>(std::move(value));
}

/// The class check: the object's type is T's class (or derived from it).
template <class T>
bool is_instance(PyObject* object) {
  return PyObject_TypeCheck(object, class_object<T>());
}

[[noreturn]] void raise_not_instance_of_class(PyObject* object, PyTypeObject* type);

namespace detail {

/// Holds the shared borrow of a Box for as long as it lives; a class that
/// is never borrowed exclusively has no counter, and nothing to hold.
template <class T, bool = BorrowedExclusively<T>>
struct SharedGuard {
  explicit SharedGuard(Box<T>*) noexcept {}
};
template <class T>
struct SharedGuard<T, true> : SharedBorrow {
  explicit SharedGuard(Box<T>* box) : SharedBorrow(box->borrow) {}
};

}  // namespace detail

/// A shared borrow of a package object's value for the current call.
template <class T>
class Shared {
 public:
  explicit Shared(PyObject* object) : box_(box_of<T>(object)), guard_(box_) {}
  const T& operator*() const noexcept { return box_->value; }
  const T* operator->() const noexcept { return &box_->value; }

 private:
  Box<T>* box_;
  [[no_unique_address]] detail::SharedGuard<T> guard_;
};

/// An exclusive borrow of a package object's value for the current call.
template <class T>
class Exclusive {
  static_assert(BorrowedExclusively<T>, "declare kExclusiveBorrow in the class's ClassTraits");

 public:
  explicit Exclusive(PyObject* object) : box_(box_of<T>(object)), guard_(box_->borrow) {}
  T& operator*() const noexcept { return box_->value; }
  T* operator->() const noexcept { return &box_->value; }

 private:
  Box<T>* box_;
  ExclusiveBorrow guard_;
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
