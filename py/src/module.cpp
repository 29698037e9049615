// The package's module tree: the root `kavrel` and its six submodules.
//
// PyInit_kavrel only hands the root definition to the interpreter
// (multi-phase initialisation). The root's execution step creates the
// submodules, each of which registers its classes, functions and own
// submodules in a fixed order, and finally records the submodules in
// sys.modules so that dotted imports work. Submodules are created once per
// process.
#include <Python.h>

#include "py/src/binding/entry.hpp"
#include "py/src/binding/interrupt.hpp"
#include "py/src/binding/module.hpp"
#include "py/src/core/components.hpp"
#include "py/src/core/csr_graph.hpp"
#include "py/src/core/edge_store.hpp"
#include "py/src/core/exact.hpp"
#include "py/src/core/hnsw.hpp"
#include "py/src/core/leiden.hpp"
#include "py/src/core/partition.hpp"
#include "py/src/kernels/mod.hpp"
#include "py/src/kernels/proteins/parasail.hpp"
#include "py/src/utils/fingerprints.hpp"
#include "py/src/utils/largest_cluster.hpp"
#include "py/src/utils/read_fasta.hpp"

namespace kavrel::py {
namespace {

// The submodules' names.
constexpr char kCoreName[] = "kavrel.core";
constexpr char kUtilsName[] = "kavrel.utils";
constexpr char kKernelsName[] = "kavrel.kernels";
constexpr char kMoleculesName[] = "kavrel.kernels.molecules";
constexpr char kProteinName[] = "kavrel.kernels.protein";
constexpr char kSequenceName[] = "kavrel.kernels.protein.sequence";

void exec_core(PyObject* module) {
  add_class<HNSWStateObject>(module);
  add_class<hnsw::HNSWConfig>(module);
  add_class<hnsw::HNSWIndex>(module);
  add_function(module, kExactEdges);
  add_function(module, kExactNearestNeighbors);
  add_class<CsrGraph>(module);
  add_class<LeidenObjective>(module);
  add_function(module, kFindCommunities);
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

// The two modules of kernel classes take them from the kernel list, so a
// class in the list is added to its module, and one whose module is neither
// fails to compile here.
static_assert(KernelClasses::added_by<kMoleculesName, kSequenceName>());

void exec_molecules(PyObject* module) { KernelClasses::add_classes_of<kMoleculesName>(module); }

void exec_sequence(PyObject* module) {
  KernelClasses::add_classes_of<kSequenceName>(module);
  add_class<BundledMatrix>(module);
  add_class<GlobalIdentityMode>(module);
  add_class<VectorizationStrategy>(module);
  add_class<DatatypeWidth>(module);
  add_class<CoverageMode>(module);
  add_class<LocalIdentityMode>(module);
}

void exec_protein(PyObject* module);
void exec_kernels(PyObject* module);

// Each submodule with its execution step.
constexpr auto core = &submodule<kCoreName, &exec_core>;
constexpr auto utils = &submodule<kUtilsName, &exec_utils>;
constexpr auto kernels = &submodule<kKernelsName, &exec_kernels>;
constexpr auto molecules = &submodule<kMoleculesName, &exec_molecules>;
constexpr auto protein = &submodule<kProteinName, &exec_protein>;
constexpr auto sequence = &submodule<kSequenceName, &exec_sequence>;

void exec_protein(PyObject* module) { add_submodule(module, sequence()); }

void exec_kernels(PyObject* module) {
  add_class<KernelVariant>(module);
  add_submodule(module, molecules());
  add_submodule(module, protein());
}

// The sys.modules entries, in the order they are written.
constexpr SubmoduleDef& (*kRegistered[])() = {core, utils, kernels, protein, sequence, molecules};

void exec_root(PyObject* root) {
  install_interrupt_poll();
  add_submodule(root, core());
  add_submodule(root, utils());
  add_submodule(root, kernels());

  Ref sys = check(PyImport_ImportModule("sys"));
  Ref modules = check(PyObject_GetAttrString(sys.get(), "modules"));
  for (const auto sub : kRegistered) register_in_sys_modules(modules.get(), root, sub());
}

PyModuleDef_Slot root_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_entry<&exec_root>)},
                                 {0, nullptr}};
PyModuleDef root_def = module_def("kavrel", root_slots);

}  // namespace
}  // namespace kavrel::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_kavrel() {
  return PyModuleDef_Init(&kavrel::py::root_def);
}
