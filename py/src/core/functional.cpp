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

constexpr Param kComponentsParams[] = {{"graph"}};
constexpr Signature kComponentsSig{nullptr, "find_components", kComponentsParams};

constexpr Param kPartitionParams[] = {{"clusters"},
                                      {"graph"},
                                      {"test_ratio", Default::real(0.2)},
                                      {"seed", Default::none()},
                                      {"post_filtering", Default::boolean(false)}};
constexpr Signature kPartitionSig{nullptr, "partition", kPartitionParams};

Ref find_components_body(PyObject*, const CallArgs& call) {
  BoundArgs args = bind(kComponentsSig, call);
  Shared<CsrGraph> graph = borrow_param<CsrGraph>(args, 0);
  return to_python(find_connected_components(*graph));
}

Ref partition_body(PyObject*, const CallArgs& call) {
  BoundArgs args = bind(kPartitionSig, call);
  const auto clusters = args.get<std::vector<std::uint64_t>>(0);
  Shared<CsrGraph> graph = borrow_param<CsrGraph>(args, 1);
  const auto test_ratio = args.get<float>(2);
  const auto seed = args.get<std::optional<std::uint64_t>>(3);
  const auto post_filtering = args.get<bool>(4);
  Split split = unwrap(partition_dataset(clusters, *graph, seed, post_filtering, test_ratio),
                       PyExc_ValueError);
  return to_python(std::tie(split.train, split.test));
}

constexpr const char* kComponentsDoc =
    "Finds the connected components of a graph and gives each node its\n"
    "component id.\n\n"
    "Components are numbered 0, 1, 2, ... in the order of their lowest node, so\n"
    "node 0 always has id 0 and an isolated node has an id of its own. Edge\n"
    "weights play no part: every edge connects its ends.\n\n"
    "Parameters:\n"
    "    graph (CsrGraph): the graph.\n\n"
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
    "Parameters:\n"
    "    clusters (sequence of int): the cluster id of every node, for example\n"
    "        from find_components.\n"
    "    graph (CsrGraph): the graph the clusters were found on.\n"
    "    test_ratio (float, default 0.2): fraction of the cluster ids drawn for\n"
    "        the test side.\n"
    "    seed (int or None, default None): seed of the random draw; None takes it\n"
    "        from the clock. The same inputs and seed always give the same split.\n"
    "    post_filtering (bool, default False): also drop every train node that has\n"
    "        an edge into a test cluster (it then joins neither list).\n\n"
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

const FunctionSpec kFindComponents{&kComponentsSig, &entry<&find_components_body>,
                                   kComponentsDoc};
const FunctionSpec kPartition{&kPartitionSig, &entry<&partition_body>, kPartitionDoc};

}  // namespace kavrel::py
