// kavrel_stubgen OUTPUT_DIR: writes the package's type stubs under
// OUTPUT_DIR/kavrel/ (an __init__.pyi per package, a .pyi per leaf module,
// and the py.typed marker last), from the type-stub records that this
// executable registered when it was loaded: the same records, built from
// the same sources, as the extension module's. With OUTPUT_DIR on
// PYTHONPATH next to the module, mypy and pyright find them.
#include <Python.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <ranges>
#include <set>
#include <stdexcept>
#include <string>

#include "py/src/binding/errors.hpp"
#include "py/stubgen/module_stub.hpp"

namespace kavrel::stubgen {
namespace {

namespace fs = std::filesystem;
using namespace py::stubs;

// Records in load order: the registries hold them newest first.
template <class Record>
std::vector<const Record*> in_load_order() {
  auto records = registry<Record>.records();
  std::ranges::reverse(records);
  return records;
}

std::string parent_of(const std::string& module) {
  const std::size_t dot = module.rfind('.');
  return dot == std::string::npos ? std::string() : module.substr(0, dot);
}

// Every module that holds a record, with its parent packages.
std::map<std::string, ModuleContent> collect_modules() {
  std::map<std::string, ModuleContent> modules;
  for (const EnumStub* e : in_load_order<EnumStub>()) {
    modules[std::string(module_of(e->identity))].enums.push_back(e);
  }
  for (const ClassStub* c : in_load_order<ClassStub>()) {
    modules[std::string(module_of(c->identity))].classes.push_back(c);
  }
  for (const FunctionStub* f : in_load_order<FunctionStub>()) {
    modules[std::string(module_of(*f))].functions.push_back(f);
  }
  std::set<std::string> names;
  for (const auto& [name, content] : modules) {
    for (std::string m = name; !m.empty(); m = parent_of(m)) names.insert(m);
  }
  for (const std::string& name : names) {
    modules[name];  // packages without records of their own
    if (const std::string parent = parent_of(name); !parent.empty()) {
      modules[parent].submodules.push_back(name.substr(parent.size() + 1));
    }
  }
  return modules;
}

const MethodsStub* methods_record(ClassIdentity identity) {
  for (const MethodsStub* m : registry<MethodsStub>.records()) {
    if (m->identity == identity) return m;
  }
  return nullptr;
}

// kavrel.kernels.protein: kavrel/kernels/protein/__init__.pyi as it has
// submodules, kavrel/core.pyi otherwise.
fs::path stub_path(const fs::path& root, const std::string& module, bool package) {
  fs::path path = root;
  for (const auto part : std::views::split(module, '.')) path /= std::string_view(part);
  return package ? path / "__init__.pyi" : path.replace_extension(".pyi");
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void write_stubs(const fs::path& root) {
  fs::remove_all(root / "kavrel");  // no stub of a module that no longer exists
  for (const auto& [name, content] : collect_modules()) {
    write_file(stub_path(root, name, !content.submodules.empty()),
               module_stub(name, content, &methods_record));
  }
  write_file(root / "kavrel" / "py.typed", "");
}

}  // namespace
}  // namespace kavrel::stubgen

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kavrel_stubgen OUTPUT_DIR\n";
    return 2;
  }
  try {
    kavrel::stubgen::write_stubs(argv[1]);
  } catch (const kavrel::py::PyErrAlreadySet&) {
    PyErr_Print();
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "kavrel_stubgen: " << e.what() << "\n";
    return 1;
  }
  if (Py_IsInitialized() && Py_FinalizeEx() < 0) return 1;
  return 0;
}
