/*
 * Binds a call's arguments to the parameter slots of a Signature in four ordered steps:
 * positionals, then keywords by name, then the check for missing required parameters, then the
 * empty *args and **kwargs defaults. Surplus positionals go to a new tuple and unknown keywords to
 * a new dict, and only where the signature accepts them. The out-of-line error builders raise
 * TypeError with a message naming the callable. rewrap_type_error is used by BoundArgs::convert to
 * put the argument's name on a conversion's TypeError.
 */
#include "py/src/binding/args.hpp"

#include <string>
#include <vector>

#include "utils/fault.hpp"

namespace kavrel::py {

namespace {

// Gives "Cls.name()" when sig.cls is set, otherwise "name()".
std::string full_name(const Signature& sig) {
  std::string name = sig.cls ? std::string(sig.cls) + "." + sig.name : std::string(sig.name);
  return name + "()";
}

// bind and raise_too_many both treat the first n params as the positional ones, so kw_only params
// must follow every positional one in sig.params.
std::size_t positional_count(const Signature& sig) {
  std::size_t n = 0;
  for (const Param& p : sig.params) n += p.kw_only ? 0 : 1;
  return n;
}

// Error builders stay out of line: they run only on the failure path.
[[noreturn]] __attribute__((noinline, cold)) void raise_too_many(const Signature& sig,
                                                                 Py_ssize_t given) {
  // With a required, b and c defaulted, and 4 given, this yields "f() takes from 1 to 3 positional
  // arguments but 4 were given".
  std::size_t required = 0;
  const std::size_t positional = positional_count(sig);
  for (std::size_t i = 0; i < positional; ++i) {
    if (sig.params[i].fallback.kind == Default::Kind::Required) ++required;
  }
  std::string text = full_name(sig) + " takes ";
  if (required < positional) {
    text += "from " + std::to_string(required) + " to " + std::to_string(positional);
  } else {
    text += std::to_string(positional);
  }
  text += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") +
          " given";
  raise(PyExc_TypeError, text);
}

// One name gives "'a'", two give "'a' and 'b'", three give "'a', 'b', and 'c'": for three or more
// names the separator is ", ", and "and " comes before the last name.
[[noreturn]] __attribute__((noinline, cold)) void raise_missing(
    const Signature& sig, const std::vector<const char*>& names, bool keyword) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += names.size() > 2 ? ", " : " ";
    if (i > 0 && i + 1 == names.size()) list += "and ";
    list += "'" + std::string(names[i]) + "'";
  }
  raise(PyExc_TypeError, full_name(sig) + " missing " + std::to_string(names.size()) +
                             " required " + (keyword ? "keyword" : "positional") +
                             (names.size() == 1 ? " argument" : " arguments") + ": " + list);
}

[[noreturn]] __attribute__((noinline, cold)) void raise_keyword(const Signature& sig,
                                                                const char* what,
                                                                PyObject* name) {
  Py_ssize_t size = 0;
  // If the name cannot be encoded, the error from that step is raised instead of the TypeError.
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (text == nullptr) throw_error_already_set();
  raise(PyExc_TypeError, full_name(sig) + " " + what + " '" +
                             std::string(text, static_cast<std::size_t>(size)) + "'");
}

// Index of the parameter named `name`, or -1.
Py_ssize_t find_param(const Signature& sig, PyObject* name) {
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (PyUnicode_CompareWithASCIIString(name, sig.params[i].name) == 0) {
      return static_cast<Py_ssize_t>(i);
    }
  }
  return -1;
}

}  // namespace

BoundArgs bind(const Signature& sig, const CallArgs& call) {
  // The slots are a fixed array of kMaxParams entries, so a longer signature cannot be bound at
  // all.
  if (sig.params.size() > BoundArgs::kMaxParams) fault("too many parameters in a signature");
  BoundArgs bound(sig);
  const std::size_t positional = positional_count(sig);
  const auto given = static_cast<std::size_t>(call.npositional);

  // 1. Positional arguments, surplus to *args.
  for (std::size_t i = 0; i < given && i < positional; ++i) bound.slots_[i] = call.positional[i];
  if (given > positional) {
    if (!sig.var_args) raise_too_many(sig, call.npositional);
    // PyTuple_SET_ITEM steals a reference, so each borrowed argument is wrapped and released to
    // give the tuple its own reference.
    bound.var_args_ = check(PyTuple_New(static_cast<Py_ssize_t>(given - positional)));
    for (std::size_t i = positional; i < given; ++i) {
      PyTuple_SET_ITEM(bound.var_args_.get(), static_cast<Py_ssize_t>(i - positional),
                       Ref::borrow(call.positional[i]).release());
    }
  }

  // 2. Keywords, unknown ones to **kwargs.
  auto take_keyword = [&](PyObject* name, PyObject* value) {
    const Py_ssize_t index = find_param(sig, name);
    if (index >= 0) {
      // The slot is already filled by a positional argument or by an earlier keyword, for example
      // f(1, a=2) with a as the first parameter.
      if (bound.slots_[static_cast<std::size_t>(index)] != nullptr) {
        raise_keyword(sig, "got multiple values for argument", name);
      }
      bound.slots_[static_cast<std::size_t>(index)] = value;
      return;
    }
    if (!sig.var_kwargs) raise_keyword(sig, "got an unexpected keyword argument", name);
    // The dict is created on the first unknown keyword; step 4 creates an empty one if there was
    // none.
    if (!bound.var_kwargs_) bound.var_kwargs_ = check(PyDict_New());
    check_status(PyDict_SetItem(bound.var_kwargs_.get(), name, value));
  };
  if (call.kwnames != nullptr) {
    // In vectorcall the keyword values follow the positionals in the same array, so value i is at
    // positional[npositional + i].
    const Py_ssize_t n = PyTuple_GET_SIZE(call.kwnames);
    for (Py_ssize_t i = 0; i < n; ++i) {
      take_keyword(PyTuple_GET_ITEM(call.kwnames, i), call.positional[call.npositional + i]);
    }
  } else if (call.kwdict != nullptr) {
    Py_ssize_t pos = 0;
    PyObject *name, *value;
    while (PyDict_Next(call.kwdict, &pos, &name, &value)) take_keyword(name, value);
  }

  // 3. Required parameters still missing: positional ones first.
  for (bool keyword : {false, true}) {
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < sig.params.size(); ++i) {
      const Param& p = sig.params[i];
      if (p.kw_only == keyword && p.fallback.kind == Default::Kind::Required &&
          bound.slots_[i] == nullptr) {
        missing.push_back(p.name);
      }
    }
    if (!missing.empty()) raise_missing(sig, missing, keyword);
  }

  // 4. *args and **kwargs exist even when nothing was left over.
  if (sig.var_args && !bound.var_args_) bound.var_args_ = check(PyTuple_New(0));
  if (sig.var_kwargs && !bound.var_kwargs_) bound.var_kwargs_ = check(PyDict_New());
  return bound;
}

// Any pending error that is not a TypeError is left unchanged.
void BoundArgs::rewrap_type_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalising makes value an exception instance, which the traceback, str() and cause calls
  // below need.
  PyErr_NormalizeException(&type, &value, &traceback);
  // These Refs own the fetched references, so each early return drops them and leaves only the
  // newer error set.
  const Ref owned_type = Ref::steal(type);
  const Ref owned_traceback = Ref::steal(traceback);
  Ref cause = Ref::steal(value);
  // The traceback is put back on the original exception so that it is still there once that
  // exception becomes the new error's __cause__.
  if (traceback != nullptr) PyException_SetTraceback(cause.get(), traceback);
  Ref message = Ref::steal(PyObject_Str(cause.get()));
  if (!message) return;  // an error is set; it replaces the original
  // For example, "'str' object is not an instance of 'int'" on parameter k becomes "argument 'k':
  // 'str' object is not an instance of 'int'".
  Ref text = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", name, message.get()));
  if (!text) return;
  Ref wrapped = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, text.get()));
  if (!wrapped) return;
  PyException_SetCause(wrapped.get(), cause.release());  // steals the cause
  PyErr_SetObject(PyExc_TypeError, wrapped.get());
}

}  // namespace kavrel::py
