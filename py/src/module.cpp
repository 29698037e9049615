// The package's module tree: the root `kavrel` and its six submodules.
//
// PyInit_kavrel only hands the root definition to the interpreter
// (multi-phase initialisation). The root's execution step creates the
// submodules, each of which registers its classes and functions in a fixed
// order, and finally records the submodules in sys.modules so that dotted
// imports work. Submodules are created once per process.
#include <Python.h>

#include "py/src/binding/entry.hpp"
#include "py/src/binding/module.hpp"
#include "py/src/core/edge_store.hpp"
#include "py/src/core/exact.hpp"
#include "py/src/core/functional.hpp"
#include "py/src/core/leiden.hpp"
#include "py/src/utils/fingerprints.hpp"
#include "py/src/utils/functions.hpp"
#include "py/src/kernels/mod.hpp"
#include "py/src/kernels/molecules/mod.hpp"
#include "py/src/kernels/protein/sequence.hpp"

namespace kavrel::py {
namespace {

void exec_core(PyObject* module) {
  add_function(module, kExactEdges);
  add_function(module, kExactNearestNeighbors);
  add_class<CsrGraph>(module);
  add_class<EdgeStore>(module);
  add_class<EdgeStoreIterState>(module);
  add_function(module, kPartition);
  add_function(module, kFindComponents);
}

void exec_utils(PyObject* module) {
  add_class<BitFingerprint>(module);
  add_class<RealFingerprint>(module);
  add_function(module, kReadFasta);
  add_function(module, kLargestCluster);
}

void exec_molecules(PyObject* module) {
  add_class<TanimotoBitObject>(module);
  add_class<TanimotoRealObject>(module);
}

void exec_sequence(PyObject* module) {
  add_class<GlobalAlignerObject>(module);
  add_class<LocalAlignerObject>(module);
  add_class<BundledMatrix>(module);
  add_class<GlobalIdentityMode>(module);
  add_class<VectorizationStrategy>(module);
  add_class<DatatypeWidth>(module);
  add_class<CoverageMode>(module);
  add_class<LocalIdentityMode>(module);
}

PyModuleDef_Slot core_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_entry<&exec_core>)},
                                 {0, nullptr}};
PyModuleDef_Slot utils_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_entry<&exec_utils>)}, {0, nullptr}};
PyModuleDef_Slot molecules_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_entry<&exec_molecules>)}, {0, nullptr}};
PyModuleDef_Slot sequence_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_entry<&exec_sequence>)}, {0, nullptr}};

constexpr PyModuleDef make_def(const char* name, PyModuleDef_Slot* slots) {
  return PyModuleDef{PyModuleDef_HEAD_INIT, name, "", 0, nullptr, slots, nullptr, nullptr, nullptr};
}

SubmoduleDef core_def{make_def("kavrel.core", core_slots)};
SubmoduleDef utils_def{make_def("kavrel.utils", utils_slots)};
SubmoduleDef molecules_def{make_def("kavrel.kernels.molecules", molecules_slots)};
SubmoduleDef sequence_def{make_def("kavrel.kernels.protein.sequence", sequence_slots)};

void exec_protein(PyObject* module) { add_submodule(module, sequence_def); }

PyModuleDef_Slot protein_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_entry<&exec_protein>)}, {0, nullptr}};
SubmoduleDef protein_def{make_def("kavrel.kernels.protein", protein_slots)};

void exec_kernels(PyObject* module) {
  add_class<KernelVariant>(module);
  add_submodule(module, molecules_def);
  add_submodule(module, protein_def);
}

PyModuleDef_Slot kernels_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_entry<&exec_kernels>)}, {0, nullptr}};
SubmoduleDef kernels_def{make_def("kavrel.kernels", kernels_slots)};

void store_module(PyObject* modules, const char* key, const Ref& module) {
  check_status(PyDict_SetItemString(modules, key, module.get()));
}

void exec_root(PyObject* root) {
  add_submodule(root, core_def);
  add_submodule(root, utils_def);
  add_submodule(root, kernels_def);

  Ref sys = check(PyImport_ImportModule("sys"));
  Ref modules = check(PyObject_GetAttrString(sys.get(), "modules"));
  Ref core = check(PyObject_GetAttrString(root, "core"));
  store_module(modules.get(), "kavrel.core", core);
  Ref utils = check(PyObject_GetAttrString(root, "utils"));
  store_module(modules.get(), "kavrel.utils", utils);
  Ref kernels = check(PyObject_GetAttrString(root, "kernels"));
  Ref protein = check(PyObject_GetAttrString(kernels.get(), "protein"));
  Ref sequence = check(PyObject_GetAttrString(protein.get(), "sequence"));
  store_module(modules.get(), "kavrel.kernels", kernels);
  store_module(modules.get(), "kavrel.kernels.protein", protein);
  store_module(modules.get(), "kavrel.kernels.protein.sequence", sequence);
  Ref molecules = check(PyObject_GetAttrString(kernels.get(), "molecules"));
  store_module(modules.get(), "kavrel.kernels.molecules", molecules);
}

PyModuleDef_Slot root_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_entry<&exec_root>)},
                                 {0, nullptr}};
PyModuleDef root_def = make_def("kavrel", root_slots);

}  // namespace
}  // namespace kavrel::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_kavrel() {
  return PyModuleDef_Init(&kavrel::py::root_def);
}
