/*
 * Creates the heap type of a package class from its ClassSpec through PyType_FromSpec. The method
 * and property tables and the rendered docstrings that the class object points into go into
 * process-lifetime deques, which never move what they hold. Also frees instances whose value was
 * never constructed, and raises the error for an argument of the wrong class.
 */
#include "py/src/binding/types.hpp"

#include <deque>
#include <string>
#include <vector>

#include "py/src/binding/convert.hpp"

namespace kavrel::py {

namespace {

// Docstrings and tables that class objects point into live as long as the
// process, like the class objects themselves. A deque never moves what it
// holds, and each entry stays reachable, so leak checkers do not report it.
template <class T>
std::deque<T>& storage() {
  // One deque per element type, made on first use.
  static std::deque<T> kept;
  return kept;
}

const char* keep(std::string text) {
  // The returned pointer stays valid because emplace_back on a deque never moves the strings
  // already stored.
  return storage<std::string>().emplace_back(std::move(text)).c_str();
}

}  // namespace

namespace detail {

void free_unconstructed(PyObject* object) noexcept {
  PyTypeObject* type = Py_TYPE(object);
  // The instance holds a reference to its heap type. Stealing it into a Ref drops that reference
  // after tp_free runs, as dealloc does.
  const Ref type_reference = Ref::steal(reinterpret_cast<PyObject*>(type));
  type->tp_free(object);
}

}  // namespace detail

void raise_not_instance_of_class(PyObject* object, PyTypeObject* type) {
  raise_not_instance(object, std::string(short_name(type->tp_name)).c_str());
}

PyTypeObject* create_class(const ClassSpec& spec, std::size_t basicsize, destructor dealloc) {
  // The vector is placed in storage first and filled in place, so the methods->data() taken below
  // stays valid for the class's life.
  auto* methods = &storage<std::vector<PyMethodDef>>().emplace_back();
  for (const MethodSpec& m : spec.methods) {
    const char* doc = nullptr;
    // A method without a doc body gets no docstring at all. The third argument is true for
    // instance methods only.
    if (m.doc != nullptr) doc = keep(render_docstring(*m.sig, m.sig->name, !m.is_static, m.doc));
    methods->push_back(PyMethodDef{
        m.sig->name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m.entry)),
        METH_FASTCALL | METH_KEYWORDS | (m.is_static ? METH_STATIC : 0), doc});
  }
  // The zeroed entry ends the table.
  methods->push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});

  auto* getset = &storage<std::vector<PyGetSetDef>>().emplace_back();
  for (const PropertySpec& p : spec.properties) {
    // Each property gets a getter and no setter.
    getset->push_back(PyGetSetDef{p.name, p.get, nullptr, p.doc, nullptr});
  }
  getset->push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});

  std::vector<PyType_Slot> slots;
  // The class's own slots come first, then the slots every class gets.
  for (const SlotSpec& s : spec.slots) slots.push_back(s.slot);
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
  slots.push_back({Py_tp_methods, methods->data()});
  slots.push_back({Py_tp_getset, getset->data()});
  const Signature* constructor = spec.constructor.sig;
  if (constructor != nullptr) {
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.constructor.tp_new)});
  }
  if (spec.doc != nullptr) {
    // With a constructor, the docstring is rendered from the constructor's signature under the
    // class's short name.
    std::string doc = constructor != nullptr
                          ? render_docstring(*constructor, short_name(spec.name), false, spec.doc)
                          : std::string(spec.doc);
    slots.push_back({Py_tp_doc, const_cast<char*>(keep(std::move(doc)))});
  }
  slots.push_back({0, nullptr});

  unsigned flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
  // Without a tp_new, Python refuses to make instances of the class.
  if (constructor == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec type_spec{spec.name, static_cast<int>(basicsize), 0, flags, slots.data()};
  // release hands the new reference to the returned class object, which the caller keeps.
  auto* type = reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(&type_spec)).release());
  if (spec.finish != nullptr) spec.finish(type);
  return type;
}

}  // namespace kavrel::py
