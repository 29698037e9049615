// The text of one module's .pyi file, rendered from the type-stub records.
#pragma once

#include <string>
#include <vector>

#include "py/src/binding/stubs.hpp"

namespace kavrel::stubgen {

/// What one module holds, each kind in load order.
struct ModuleContent {
  std::vector<const py::stubs::EnumStub*> enums;
  std::vector<const py::stubs::ClassStub*> classes;
  std::vector<const py::stubs::FunctionStub*> functions;
  std::vector<std::string> submodules;  // short names: "core", "protein"
};

/// Finds the methods record of a class; nullptr when it has none.
using MethodsLookup = const py::stubs::MethodsStub* (*)(py::stubs::ClassIdentity);

/// The stub of module `name`. Throws std::runtime_error naming the callable
/// when a parameter, result or property has no type: a stub would have to
/// guess it.
std::string module_stub(const std::string& name, const ModuleContent& content,
                        MethodsLookup methods_of_class);

}  // namespace kavrel::stubgen
