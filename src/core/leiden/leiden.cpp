#include "core/leiden/leiden.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/leiden/aggregate.hpp"
#include "core/leiden/level_graph.hpp"
#include "core/leiden/move_nodes.hpp"
#include "core/leiden/refine.hpp"
#include "core/leiden/split.hpp"
#include "core/leiden/utils.hpp"
#include "utils/chacha.hpp"
#include "utils/fault.hpp"
#include "utils/interrupt.hpp"
#include "utils/number_text.hpp"

namespace kavrel {
namespace {

using interrupt::kRowsPerCheck;
using interrupt::kElementsPerCheck;

// One generator per thread, keyed from the OS on the thread's first run and
// reused by every later run on it.
ChaCha12Rng& leiden_rng() {
  thread_local ChaCha12Rng rng = ChaCha12Rng::from_entropy();
  return rng;
}

thread_local std::uint64_t passes_of_last_run = 0;

// The state of one run: its graph (only read), the node weights of the
// quality function and the membership that becomes the result.
template <class Id>
struct LeidenState {
  LevelGraph<Id> graph;
  std::vector<float> node_weights;        // strength (Modularity) or 1 (CPM)
  std::vector<std::uint64_t> membership;  // starts as the identity
};

// The node weights of the quality function: strengths (Modularity) or 1.
//
// Negative similarities break the premise that every move raises the
// quality: local moving could then cycle without end, and a refinement step
// could be left with nothing to draw from. They are refused before the
// first pass, so such input always ends in the same fault; the weights are
// checked in the walk over the rows that sums the strengths.
template <class Id>
std::vector<float> node_weights(const LevelGraph<Id>& graph, LeidenObjective objective) {
  std::vector<float> weights(static_cast<std::size_t>(graph.n()), 1.0f);
  const bool weigh_by_strength = objective == LeidenObjective::Modularity;
  interrupt::in_blocks(graph.n(), kRowsPerCheck, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t v = begin; v < end; ++v) {
      float strength = -0.0f;  // as CsrGraph::strength sums a row
      for (const auto& entry : graph.row(v)) {
        if (entry.weight < 0.0f) {
          fault("edge weights must not be negative, got " + format_f32(entry.weight) +
                " between nodes " + std::to_string(v) + " and " + std::to_string(entry.neighbor));
        }
        strength += entry.weight;
      }
      if (weigh_by_strength) weights[v] = strength;
    }
  });
  return weights;
}

// Under Modularity the resolution is scaled by the total strength; a total of
// zero (no edges, or zero weights) gives an infinite or NaN resolution, under
// which no move scores above staying.
float effective_resolution(std::span<const float> node_weights, LeidenObjective objective, float gamma) {
  if (objective == LeidenObjective::CPM) return gamma;
  float total = -0.0f;
  for (const float k : node_weights) total += k;
  return gamma / total;
}

// One pass at the effective resolution; returns whether local moving moved any node on any level.
template <class Id>
bool leiden_pass(LeidenState<Id>& state, float resolution, double beta, ChaCha12Rng& rng) {
  const std::uint64_t n = state.graph.n();
  std::vector<std::uint64_t> partition = state.membership;
  reindex_membership(partition, n);
  std::vector<std::uint64_t> node_map(static_cast<std::size_t>(n));
  for (std::uint64_t i = 0; i < n; ++i) node_map[i] = i;

  // Level 0 reads the run's graph and weights in place; later levels own
  // their aggregates.
  const LevelGraph<Id>* graph = &state.graph;
  std::span<const float> weights = state.node_weights;
  std::optional<LeidenLevel<Id>> level;
  bool changed = false;
  while (true) {
    const std::uint64_t n_level = graph->n();
    changed |= leiden_move_nodes(*graph, weights, partition, resolution, rng);
    const std::uint64_t n_communities = reindex_membership(partition, n_level);
    if (n_communities >= n_level) break;
    interrupt::in_blocks(n, kElementsPerCheck, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i) state.membership[i] = partition[node_map[i]];
    });

    Refinement refined = leiden_refine(*graph, weights, partition, n_communities, resolution, beta, rng);
    if (refined.count >= n_level) refined = {partition, n_communities};
    interrupt::in_blocks(n, kElementsPerCheck, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i) node_map[i] = refined.ids[node_map[i]];
    });

    LeidenLevel<Id> next = leiden_aggregate(*graph, weights, partition, refined.ids, refined.count);
    level = std::move(next);
    graph = &level->graph;
    weights = level->weights;
    partition = std::move(level->partition);
  }
  return changed;
}

// A run over a copy of the graph with ids narrowed to Id: the passes and the
// final split. The run reads its narrow copy only, so the caller's graph is
// released first.
template <class Id>
std::vector<std::uint64_t> run(CsrGraph graph, std::uint64_t n_iterations, LeidenObjective objective,
                               float gamma, double beta) {
  const std::uint64_t n = graph.n();
  LeidenState<Id> state{LevelGraph<Id>::from(graph), {}, std::vector<std::uint64_t>(static_cast<std::size_t>(n))};
  graph = CsrGraph();
  state.node_weights = node_weights(state.graph, objective);
  const float resolution = effective_resolution(state.node_weights, objective, gamma);
  interrupt::in_blocks(n, kElementsPerCheck, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t v = begin; v < end; ++v) state.membership[v] = v;
  });
  ChaCha12Rng& rng = leiden_rng();
  passes_of_last_run = 0;
  for (std::uint64_t pass = 0; n_iterations == 0 || pass < n_iterations; ++pass) {
    interrupt::check();
    const bool changed = leiden_pass(state, resolution, beta, rng);
    ++passes_of_last_run;
    if (!changed) break;
  }
  std::vector<std::uint64_t>& membership = state.membership;
  const std::uint64_t count = membership.empty() ? 0 : std::ranges::max(membership) + 1;
  leiden_split_disconnected(state.graph, membership, count);
  return std::move(membership);
}

}  // namespace

std::vector<std::uint64_t> find_communities(CsrGraph graph, std::uint64_t n_iterations,
                                            LeidenObjective objective, float gamma, double beta) {
  // A negative resolution breaks the premise of every move raising the
  // quality as negative weights do (see node_weights).
  if (gamma < 0.0f) fault("gamma must not be negative, got " + format_f32(gamma));
  if (graph.n() <= std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1) {
    return run<std::uint32_t>(std::move(graph), n_iterations, objective, gamma, beta);
  }
  return run<std::uint64_t>(std::move(graph), n_iterations, objective, gamma, beta);
}

std::uint64_t leiden_passes_of_last_run() noexcept { return passes_of_last_run; }

}  // namespace kavrel
