// The value formatter of the type stubs: the text of a parameter default.
//
// A default becomes the Python object that a call leaving it out gets, and
// the interpreter renders that object, so a stub shows a default as Python
// does. The formatter starts an embedded interpreter when none is running
// (a stub generator is a plain executable) and then imports the package,
// linked into the same executable, to reach enumeration members.
#pragma once

#include <Python.h>

#include <string>

#include "py/src/binding/signature.hpp"

namespace kavrel::py::stubs {

/// Starts an embedded interpreter, with the package linked into this
/// executable importable as "kavrel", unless one is running already.
void ensure_interpreter();

/// The text of a default: "None", "True", "0", "0.5", "CoverageMode.Sat"...
std::string default_text(const Default& fallback);

/// The module that defines the default's type; "" for built-in types.
std::string default_module(const Default& fallback);

/// float("inf"), -float("inf") or float("nan") for infinite and NaN floats;
/// else the repr when the value's type is built in, or when evaluating the
/// repr with only the type's name in scope gives back an equal value; else
/// "...", which a stub reads as "some default".
std::string format_value(PyObject* value);

}  // namespace kavrel::py::stubs
