/*
 * Exposes the core largest_cluster to Python in kavrel.utils. The label sequence is read as 64-bit
 * ids, the most populous id and its count are found, and the pair comes back as a tuple.
 */
#include "py/src/utils/largest_cluster.hpp"

#include <cstdint>
#include <tuple>
#include <vector>

#include "core/connected_components.hpp"
#include "py/src/binding/stubs.hpp"

namespace kavrel::py {
namespace {

using namespace hint;

constexpr Param kLargestParams[] = {
    {"clusters", {}, "sequence of int",
     "one cluster id per item, for example from find_components.", of<List<Int>>},
};
constexpr Signature kLargestSig{nullptr, "largest_cluster", kLargestParams, of<Tuple<Int, Int>>};

Ref largest_cluster_body(PyObject*, const Args<kLargestSig>& args) {
  const auto clusters = args.get<std::vector<std::uint64_t>>("clusters");
  // For [2, 2, 5] the largest id, 5, is not below the length, 3, so counting goes through the hash
  // table. Id 2 appears twice and 5 once, giving (2, 2).
  const ClusterSize largest = largest_cluster(clusters);
  return to_python(std::tuple(largest.id, largest.size));
}

constexpr const char* kLargestDoc =
    "Returns (cluster_id, size) of the most populous cluster of a cluster-label\n"
    "list.\n\n"
    "{parameters}\n\n"
    "When several ids share the largest size the smallest of them is returned;\n"
    "an empty list gives (0, 0).\n\n"
    "Example:\n"
    "    >>> largest_cluster([2, 2, 5])\n"
    "    (2, 2)";

}  // namespace

constexpr FunctionSpec kLargestCluster =
    function<kLargestSig, &largest_cluster_body>("kavrel.utils", kLargestDoc);

namespace {
KAVREL_STUB(22, stubs::function_stub(kLargestCluster));
}  // namespace

}  // namespace kavrel::py
