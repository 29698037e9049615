/*
 * Turns a parameter default into stub text by building the Python object that a call leaving the
 * parameter out would get, then letting the interpreter render it. default_text builds the object
 * in default_object and renders it in format_value. Before that it starts the interpreter unless
 * the default is None. Enumeration members are found by importing their module, so the interpreter
 * must be running, with the package registered, before default_object runs. default_module names
 * the module that a member default's text needs imported.
 */
#include "py/src/binding/stub_format.hpp"

#include <cmath>
#include <string_view>

#include "py/src/binding/convert.hpp"
#include "py/src/binding/errors.hpp"
#include "py/src/binding/ref.hpp"
#include "utils/fault.hpp"

// Declared so the package can be registered as a built-in module before the interpreter starts.
extern "C" PyObject* PyInit_kavrel();

namespace kavrel::py::stubs {
namespace {

std::string text_of(PyObject* object) {
  Ref repr = check(PyObject_Repr(object));
  return std::string(to_utf8(repr.get()));
}

bool builtin_type(PyTypeObject* type) {
  Ref module = check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  // A __module__ that is not a str counts as not built in, and the short-circuit keeps it away
  // from to_utf8.
  return PyUnicode_Check(module.get()) && to_utf8(module.get()) == "builtins";
}

// Whether evaluating `text` with nothing but the value's type in scope
// gives back a value equal to `value`: then the text means the value.
bool evaluates_back(const std::string& text, PyObject* value) {
  Ref scope = check(PyDict_New());
  // An empty __builtins__ lets the evaluation reach no built-in name, so only the type bound below
  // can resolve.
  Ref no_builtins = check(PyDict_New());
  check_status(PyDict_SetItemString(scope.get(), "__builtins__", no_builtins.get()));
  PyTypeObject* type = Py_TYPE(value);
  // Bound under its short name, so text that names the type as "CoverageMode" rather than
  // "kavrel.core.CoverageMode" still evaluates.
  check_status(PyDict_SetItemString(scope.get(), std::string(short_name(type->tp_name)).c_str(),
                                    reinterpret_cast<PyObject*>(type)));
  Ref result = Ref::steal(PyRun_String(text.c_str(), Py_eval_input, scope.get(), scope.get()));
  // A failed evaluation, such as a syntax error or an unknown name, means the text does not stand
  // for the value. The error is cleared so the caller sees none.
  if (!result) {
    PyErr_Clear();
    return false;
  }
  const int equal = PyObject_RichCompareBool(result.get(), value, Py_EQ);
  // A comparison that raises counts as unequal.
  if (equal < 0) PyErr_Clear();
  return equal == 1;
}

// The member object of an enumeration default, from the imported package.
Ref member_object(const Default& fallback) {
  const std::string_view dotted = fallback.enum_name;
  const std::string module_name(dotted.substr(0, dotted.rfind('.')));
  Ref module = check(PyImport_ImportModule(module_name.c_str()));
  Ref enumeration =
      check(PyObject_GetAttrString(module.get(), std::string(short_name(dotted)).c_str()));
  return check(PyObject_GetAttrString(enumeration.get(), fallback.member_name));
}

Ref default_object(const Default& fallback) {
  switch (fallback.kind) {
    case Default::Kind::None:
      return Ref::borrow(Py_None);
    case Default::Kind::Bool:
      // Any nonzero number gives True.
      return Ref::borrow(fallback.number != 0 ? Py_True : Py_False);
    case Default::Kind::Int:
      return check(PyLong_FromLongLong(static_cast<long long>(fallback.number)));
    case Default::Kind::Float:
      return check(PyFloat_FromDouble(fallback.number));
    case Default::Kind::Member:
      return member_object(fallback);
    case Default::Kind::Required:
      break;
  }
  // Reached only for Kind::Required, which has no value. args_of gives required parameters a null
  // fallback, so they do not come here through it.
  fault("a required parameter has no default to format");
}

}  // namespace

void ensure_interpreter() {
  // Each non-None default calls this, so after the first start it returns at once.
  if (Py_IsInitialized()) return;
  // The inittab entry must be added before Py_InitializeEx, so that importing "kavrel" reaches the
  // linked-in PyInit_kavrel.
  if (PyImport_AppendInittab("kavrel", &PyInit_kavrel) != 0) fault("cannot register kavrel");
  // The argument 0 skips installing Python's signal handlers.
  Py_InitializeEx(0);
}

std::string format_value(PyObject* value) {
  // Infinity and NaN are handled first because their reprs, inf and nan, evaluate to nothing in
  // Python, while float("inf") does.
  if (PyFloat_Check(value)) {
    const double v = PyFloat_AS_DOUBLE(value);
    if (std::isnan(v)) return "float(\"nan\")";
    if (std::isinf(v)) return v > 0 ? "float(\"inf\")" : "-float(\"inf\")";
  }
  std::string text = text_of(value);
  // The reprs of built-in types are kept unchecked. Other types keep their repr only when it
  // evaluates back to an equal value; otherwise "..." stands for the default.
  if (builtin_type(Py_TYPE(value)) || evaluates_back(text, value)) return text;
  return "...";
}

std::string default_text(const Default& fallback) {
  // None needs no interpreter: it is the same text in every stub.
  if (fallback.kind == Default::Kind::None) return "None";
  ensure_interpreter();
  Ref object = default_object(fallback);
  return format_value(object.get());
}

std::string default_module(const Default& fallback) {
  // Only member defaults name a package type; every other kind renders with built-in values and
  // needs no import.
  if (fallback.kind != Default::Kind::Member) return {};
  const std::string_view dotted = fallback.enum_name;
  return std::string(dotted.substr(0, dotted.rfind('.')));
}

}  // namespace kavrel::py::stubs
