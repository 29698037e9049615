/*
 * Builds the module tree. Every name goes through add_object, which keeps a module's __all__ list
 * in step with its attributes. Functions get PyMethodDef records and rendered docstrings held in
 * deques for the life of the process. Submodules are created once per process from their
 * SubmoduleDef and tied to the first interpreter that uses them. They are later published in
 * sys.modules by walking attribute chains from the root.
 */
#include "py/src/binding/module.hpp"

#include <deque>
#include <string>
#include <string_view>

namespace kavrel::py {

void add_object(PyObject* module, const char* name, PyObject* object) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // A missing __all__ is the only lookup failure tolerated; any other error unwinds.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error_already_set();
    PyErr_Clear();
    all = check(PyList_New(0));
    check_status(PyObject_SetAttrString(module, "__all__", all.get()));
  }
  Ref text = check(PyUnicode_FromString(name));
  check_status(PyList_Append(all.get(), text.get()));
  check_status(PyObject_SetAttr(module, text.get(), object));
}

void add_function(PyObject* module, const FunctionSpec& spec) {
  Ref module_name = check(PyModule_GetNameObject(module));
  if (PyUnicode_CompareWithASCIIString(module_name.get(), spec.module) != 0) {
    fault(std::string(spec.sig->name) + " belongs to " + spec.module + ", not to " +
          PyUnicode_AsUTF8(module_name.get()));
  }
  // Method records must outlive the function objects: keep them for the
  // life of the process, like the functions themselves.
  static std::deque<PyMethodDef> records;
  // std::deque does not move its elements when appended to, so &record and the doc pointer handed
  // to CPython stay valid as more functions are added.
  static std::deque<std::string> docs;
  const std::string& doc =
      docs.emplace_back(render_docstring(*spec.sig, spec.sig->name, false, spec.doc));
  PyMethodDef& record = records.emplace_back(PyMethodDef{
      spec.sig->name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(spec.entry)),
      METH_FASTCALL | METH_KEYWORDS, doc.c_str()});
  // module_name is passed as the function's __module__.
  Ref function = check(PyCFunction_NewEx(&record, module, module_name.get()));
  add_object(module, spec.sig->name, function.get());
}

namespace {

Ref obtain_submodule(SubmoduleDef& sub) {
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) throw_error_already_set();
  std::int64_t expected = -1;
  // compare_exchange_strong claims an unused cell for this interpreter. If it fails, `expected`
  // holds the owner's id, and only a different id is refused, so importing again in the same
  // interpreter passes.
  if (!sub.interpreter.compare_exchange_strong(expected, id) && expected != id) {
    raise(PyExc_ImportError,
          std::string("kavrel's modules do not support sub-interpreters: ") + sub.def.m_name +
              " is already in use by another interpreter of this process");
  }
  if (sub.module == nullptr) {
    // A types.SimpleNamespace with just a name attribute is the spec given to
    // PyModule_FromDefAndSpec; PyModuleDef_Init must run on the def before it is used.
    Ref types = check(PyImport_ImportModule("types"));
    Ref namespace_type = check(PyObject_GetAttrString(types.get(), "SimpleNamespace"));
    Ref kwargs = check(PyDict_New());
    Ref name = check(PyUnicode_FromString(sub.def.m_name));
    check_status(PyDict_SetItemString(kwargs.get(), "name", name.get()));
    Ref no_args = check(PyTuple_New(0));
    Ref spec = check(PyObject_Call(namespace_type.get(), no_args.get(), kwargs.get()));
    PyModuleDef_Init(&sub.def);
    Ref module = check(PyModule_FromDefAndSpec(&sub.def, spec.get()));
    check_status(PyModule_ExecDef(module.get(), &sub.def));
    // Checked again after the execution step: if sub.module was set meanwhile, the module stored
    // first is kept, and this one is released when its Ref goes out of scope.
    if (sub.module == nullptr) sub.module = module.release();
  }
  // The cell keeps its own reference for the process, so callers get a new one.
  return Ref::borrow(sub.module);
}

}  // namespace

void add_submodule(PyObject* module, SubmoduleDef& sub) {
  Ref child = obtain_submodule(sub);
  Ref name = check(PyObject_GetAttrString(child.get(), "__name__"));
  const char* text = PyUnicode_AsUTF8(name.get());
  if (text == nullptr) throw_error_already_set();
  // A submodule named kavrel.kernels.protein is added as protein.
  add_object(module, std::string(short_name(text)).c_str(), child.get());
}

void register_in_sys_modules(PyObject* modules, PyObject* root, const SubmoduleDef& sub) {
  std::string_view rest = sub.def.m_name;
  // For kavrel.kernels.protein, rest becomes kernels.protein. A name without a dot gives npos + 1
  // = 0, so nothing is removed.
  rest.remove_prefix(rest.find('.') + 1);  // the root's own name
  Ref object = Ref::borrow(root);
  while (!rest.empty()) {
    const std::size_t dot = rest.find('.');
    const std::string attribute(rest.substr(0, dot));
    // Each getattr returns a new reference that replaces the previous one in object, walking
    // root.kernels and then .protein.
    object = check(PyObject_GetAttrString(object.get(), attribute.c_str()));
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  // The object found by the walk is stored, not sub.module, so sys.modules matches what attribute
  // access from the root gives.
  check_status(PyDict_SetItemString(modules, sub.def.m_name, object.get()));
}

}  // namespace kavrel::py
