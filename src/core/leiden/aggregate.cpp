#include "core/leiden/aggregate.hpp"

#include <string>
#include <utility>

#include "core/edge.hpp"
#include "core/leiden/candidates.hpp"
#include "core/leiden/utils.hpp"
#include "utils/fault.hpp"
#include "utils/interrupt.hpp"

namespace kavrel {

template <class Id>
LeidenLevel<Id> leiden_aggregate(const LevelGraph<Id>& graph, std::span<const float> weights,
                             std::span<const std::uint64_t> partition,
                             std::span<const std::uint64_t> refined, std::uint64_t n_refined) {
  const IdGroups groups(refined, n_refined);
  std::vector<float> next_weights(static_cast<std::size_t>(n_refined), 0.0f);
  std::vector<std::uint64_t> next_partition(static_cast<std::size_t>(n_refined));
  // At most one edge per pair of entries; reserving that bound (address
  // space only until written) spares the copies of a growing vector.
  std::vector<Edge> edges;
  edges.reserve(graph.entries().size() / 2 + 1);
  CandidateWeights targets(n_refined);
  interrupt::Ticker ticker;  // one step per member, as local moving counts its nodes
  for (std::uint64_t a = 0; a < n_refined; ++a) {
    const auto members = groups.members(a);
    if (members.empty()) fault("refined id " + std::to_string(a) + " has no member");
    for (const std::uint64_t v : members) {
      ticker.step();
      // Only entries towards higher aggregates: each pair is built once,
      // from its lower end, and entries inside a (self-loops too) drop out.
      for (const auto& entry : graph.row(v)) {
        const std::uint64_t b = refined[entry.neighbor];
        if (b > a) targets.add(b, entry.weight);
      }
      next_weights[a] += weights[v];
    }
    for (const std::uint64_t b : targets.ids()) edges.push_back({a, b, targets.take(b)});
    targets.clear();
    next_partition[a] = partition[members.front()];
  }
  return {LevelGraph<Id>::build(n_refined, edges), std::move(next_weights), std::move(next_partition)};
}

template LeidenLevel<std::uint32_t> leiden_aggregate(const LevelGraph<std::uint32_t>&,
                                                     std::span<const float>,
                                                     std::span<const std::uint64_t>,
                                                     std::span<const std::uint64_t>, std::uint64_t);
template LeidenLevel<std::uint64_t> leiden_aggregate(const LevelGraph<std::uint64_t>&,
                                                     std::span<const float>,
                                                     std::span<const std::uint64_t>,
                                                     std::span<const std::uint64_t>, std::uint64_t);

}  // namespace kavrel
