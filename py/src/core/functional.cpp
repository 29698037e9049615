/*
 * Binds find_components and partition as Python functions, both working on a CsrGraph passed in by
 * the caller. find_components returns the core component labels as a list. partition draws whole
 * clusters for the test side and returns the train and test node indices as a pair of lists.
 * Errors reported by the core partitioning come back as ValueError.
 */
#include "py/src/core/functional.hpp"

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "core/connected_components.hpp"
#include "core/partition.hpp"
#include "py/src/core/leiden.hpp"

namespace kavrel::py {
namespace {

constexpr Param kComponentsParams[] = {{"graph", {}, "CsrGraph", "the graph."}};
constexpr Signature kComponentsSig{nullptr, "find_components", kComponentsParams};

constexpr Param kPartitionParams[] = {
    {"clusters", {}, "sequence of int",
     "the cluster id of every node, for example from find_components."},
    {"graph", {}, "CsrGraph", "the graph the clusters were found on."},
    {"test_ratio", Default::real(0.2), "float",
     "fraction of the cluster ids drawn for the test side."},
    {"seed", Default::none(), "int or None",
     "seed of the random draw; None takes it from the clock. The same inputs and seed always "
     "give the same split."},
    {"post_filtering", Default::boolean(false), "bool",
     "also drop every train node that has an edge into a test cluster (it then joins neither "
     "list)."},
};
constexpr Signature kPartitionSig{nullptr, "partition", kPartitionParams};

Ref find_components_body(PyObject*, const Args<kComponentsSig>& args) {
  Shared<CsrGraph> graph = borrow_param<CsrGraph>(args, "graph");
  return to_python(find_connected_components(*graph));
}

// The Python order is clusters, graph, test_ratio, seed, post_filtering, but partition_dataset
// takes graph, seed, post_filtering and then test_ratio after the clusters. A new parameter
// therefore has to be placed correctly in both lists.
Ref partition_body(PyObject*, const Args<kPartitionSig>& args) {
  const auto clusters = args.get<std::vector<std::uint64_t>>("clusters");
  Shared<CsrGraph> graph = borrow_param<CsrGraph>(args, "graph");
  const auto test_ratio = args.get<float>("test_ratio");
  // None arrives as an empty optional, which the docstring says seeds the draw from the clock.
  const auto seed = args.get<std::optional<std::uint64_t>>("seed");
  const auto post_filtering = args.get<bool>("post_filtering");
  // With clusters [0, 0, 0, 1, 1, 1] and test_ratio 0.5, the ids 0 and 1 are shuffled and int(0.5
  // * 2) = 1 of them goes to test, so three nodes land on each side. An empty clusters list comes
  // back as ValueError.
  Split split = unwrap(partition_dataset(clusters, *graph, seed, post_filtering, test_ratio),
                       PyExc_ValueError);
  // std::tie passes the two vectors by reference, and to_python turns them into a (train, test)
  // tuple of lists.
  return to_python(std::tie(split.train, split.test));
}

constexpr const char* kComponentsDoc =
    "Finds the connected components of a graph and gives each node its\n"
    "component id.\n\n"
    "Components are numbered 0, 1, 2, ... in the order of their lowest node, so\n"
    "node 0 always has id 0 and an isolated node has an id of its own. Edge\n"
    "weights play no part: every edge connects its ends.\n\n"
    "{parameters}\n\n"
    "Returns a list of graph.n ints, the component id of every node.\n\n"
    "Example:\n"
    "    >>> store = EdgeStore(6, [(0, 1, 0.9), (1, 2, 0.8), (3, 4, 0.7), (4, 5, 0.6)])\n"
    "    >>> find_components(store.graph())\n"
    "    [0, 0, 0, 1, 1, 1]";

constexpr const char* kPartitionDoc =
    "Splits a clustered dataset into train and test indices without dividing\n"
    "any cluster.\n\n"
    "Whole clusters are drawn at random for the test side, so items that are\n"
    "similar enough to share a cluster never end up on both sides: the split is\n"
    "free of leakage through near-duplicates. The ids 0 .. max(clusters) are\n"
    "shuffled and the first int(test_ratio * (max(clusters) + 1)) of them become\n"
    "test clusters; the count is over ids, not over items, and an id that no\n"
    "item carries moves nothing.\n\n"
    "{parameters}\n\n"
    "Returns (train_indices, test_indices), two lists of node indices, both in\n"
    "ascending order. Raises ValueError when clusters is empty.\n\n"
    "Example:\n"
    "    >>> store = EdgeStore(6, [(0, 1, 0.1), (1, 2, 0.2), (3, 4, 0.1), (4, 5, 0.3)])\n"
    "    >>> graph = store.graph()\n"
    "    >>> clusters = find_components(graph)\n"
    "    >>> train, test = partition(clusters, graph, test_ratio=0.5, seed=7)\n"
    "    >>> sorted(train + test)\n"
    "    [0, 1, 2, 3, 4, 5]";

}  // namespace

const FunctionSpec kFindComponents =
    function<kComponentsSig, &find_components_body>(kComponentsDoc);
const FunctionSpec kPartition = function<kPartitionSig, &partition_body>(kPartitionDoc);

}  // namespace kavrel::py
