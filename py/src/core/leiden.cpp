/*
 * Exposes Leiden community detection to Python as kavrel.core.find_communities. A parameter table
 * and signature describe the call. find_communities_body reads the typed arguments, hands a copy
 * of the borrowed graph to the core routine, and converts the resulting ids to Python. The spec
 * built from them is also fed, with the LeidenObjective enum, to stub generation. A separate C
 * entry point reports the calling thread's last pass count outside the Python interface.
 */
#include "py/src/core/leiden.hpp"

#include <cstdint>

#include "py/src/binding/stubs.hpp"
#include "py/src/core/csr_graph.hpp"

namespace kavrel::py {
namespace {

using namespace hint;

// Entry order fixes the positional order of the Python parameters; graph has no default, so it is
// required.
constexpr Param kParams[] = {
    {"graph", {}, "CsrGraph", "the graph; its weights are similarities (never negative).",
     of<Class<CsrGraph>>},
    {"gamma", Default::real(1.0), "float",
     "resolution: higher values give more, smaller communities (must not be negative).",
     of<Float>},
    {"beta", Default::real(0.01), "float",
     "randomness of the refinement step; 0 always takes the best merge.", of<Float>},
    {"n_iterations", Default::integer(2), "int",
     "number of passes; 0 repeats them until one moves no node.", of<Int>},
    {"objective", member_default(LeidenObjective::Modularity), "LeidenObjective",
     "the quality function.", of<Class<LeidenObjective>>},
};
constexpr Signature kSig{nullptr, "find_communities", kParams, of<List<Int>>};

Ref find_communities_body(PyObject*, const Args<kSig>& args) {
  // The Shared handle keeps the caller's graph object borrowed while the body runs.
  Shared<CsrGraph> graph = borrow_param<CsrGraph>(args, "graph");
  // The core call takes these values in a different order from the Python signature: n_iterations,
  // objective, gamma, beta.
  const auto gamma = args.get<float>("gamma");
  const auto beta = args.get<double>("beta");
  const auto n_iterations = args.get<std::uint64_t>("n_iterations");
  const auto objective = args.get<LeidenObjective>("objective");
  // The run owns a copy (made with interruption checks); the caller's graph
  // stays borrowed until it returns.
  return to_python(find_communities(graph->copy(), n_iterations, objective, gamma, beta));
}

// In the example, nodes 0-1-2 and 3-4-5 form two separate triangles, so they fall into two
// communities.
constexpr const char* kDoc =
    "Splits the nodes of a graph into communities with the Leiden method and\n"
    "gives each node its community id.\n\n"
    "Each pass moves single nodes to the neighbouring community that raises the\n"
    "quality most, refines every community into well-connected parts (with\n"
    "random choices), collapses the parts into the nodes of a smaller graph and\n"
    "repeats on it until no node moves. Every community found is connected. The\n"
    "random choices come from a generator seeded by the operating system, so two\n"
    "runs can differ.\n\n"
    "{parameters}\n\n"
    "Returns a list of graph.n ints: community ids 0, 1, 2, ... up to the number\n"
    "of communities minus 1. The graph itself is not changed.\n\n"
    "Example:\n"
    "    >>> store = EdgeStore(6, [(0, 1, 1.0), (1, 2, 1.0), (0, 2, 1.0),\n"
    "    ...                       (3, 4, 1.0), (4, 5, 1.0), (3, 5, 1.0)])\n"
    "    >>> find_communities(store.graph(is_weight_distance=False))\n"
    "    [0, 0, 0, 1, 1, 1]";

}  // namespace

// Binds kSig to find_communities_body under module kavrel.core; leiden.hpp declares it extern so
// other code can refer to it.
constexpr FunctionSpec kFindCommunities = function<kSig, &find_communities_body>("kavrel.core", kDoc);

namespace {
// Registers the function's stub text, then the enum's.
KAVREL_STUB(2, stubs::function_stub(kFindCommunities));
KAVREL_STUB(3, stubs::enum_stub<LeidenObjective>());
}  // namespace

}  // namespace kavrel::py

// The passes of the calling thread's last find_communities call, for
// bench/leiden.py, which reads it through ctypes after each call; not part
// of the Python interface.
extern "C" __attribute__((visibility("default"))) std::uint64_t kavrel_leiden_passes_of_last_run() noexcept {
  // The count is kept per thread, so a call made on another thread does not change it.
  return kavrel::leiden_passes_of_last_run();
}
