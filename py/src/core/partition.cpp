/*
 * Binds the core partition_dataset routine as kavrel.core.partition. partition_body reads the
 * cluster ids, borrows the graph, then reads the ratio, the optional seed and the filtering flag.
 * It calls the core split and turns a failed result into ValueError. Train and test indices come
 * back as a Python tuple of two lists. The spec is declared in partition.hpp and registered for
 * stub generation.
 */
#include "py/src/core/partition.hpp"

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "core/partition.hpp"
#include "py/src/binding/stubs.hpp"
#include "py/src/core/csr_graph.hpp"

namespace kavrel::py {
namespace {

using namespace hint;

// Entry order is the positional order; clusters and graph have no default and are required, and
// seed defaults to None.
constexpr Param kPartitionParams[] = {
    {"clusters", {}, "sequence of int",
     "the cluster id of every node, for example from find_components.", of<List<Int>>},
    {"graph", {}, "CsrGraph", "the graph the clusters were found on.", of<Class<CsrGraph>>},
    {"test_ratio", Default::real(0.2), "float",
     "fraction of the cluster ids drawn for the test side.", of<Float>},
    {"seed", Default::none(), "int or None",
     "seed of the random draw; None takes it from the clock. The same inputs and seed always "
     "give the same split.",
     of<Optional<Int>>},
    {"post_filtering", Default::boolean(false), "bool",
     "also drop every train node that has an edge into a test cluster (it then joins neither "
     "list).",
     of<Bool>},
};
constexpr Signature kPartitionSig{nullptr, "partition", kPartitionParams,
                                  of<Tuple<List<Int>, List<Int>>>};

Ref partition_body(PyObject*, const Args<kPartitionSig>& args) {
  // The Python sequence is converted into a std::vector of uint64 ids.
  const auto clusters = args.get<std::vector<std::uint64_t>>("clusters");
  Shared<CsrGraph> graph = borrow_param<CsrGraph>(args, "graph");
  const auto test_ratio = args.get<float>("test_ratio");
  const auto seed = args.get<std::optional<std::uint64_t>>("seed");
  const auto post_filtering = args.get<bool>("post_filtering");
  // unwrap raises ValueError when the core split reports a failure, for example when clusters is
  // empty.
  Split split = unwrap(partition_dataset(clusters, *graph, seed, post_filtering, test_ratio),
                       PyExc_ValueError);
  // std::tie builds a tuple of references to the two vectors; it is converted while split is still
  // alive.
  return to_python(std::tie(split.train, split.test));
}

// In the example, if find_components yields ids 0 and 1 for the two chains, then int(0.5 * 2) = 1
// cluster goes to the test side.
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

constexpr FunctionSpec kPartition =
    function<kPartitionSig, &partition_body>("kavrel.core", kPartitionDoc);

namespace {
// Registers the stub text for partition.
KAVREL_STUB(1, stubs::function_stub(kPartition));
}  // namespace

}  // namespace kavrel::py
