#include "core/leiden/refine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/leiden/candidates.hpp"
#include "core/leiden/utils.hpp"
#include "utils/fault.hpp"
#include "utils/interrupt.hpp"

namespace kavrel {
namespace {

constexpr std::uint64_t kUnset = std::numeric_limits<std::uint64_t>::max();

struct InsideEntry {
  std::uint64_t id;  // the neighbour, then its sub-community
  float weight;
};

// w, or -w when `negate`: a flip of the sign bit, which is what negation
// does, without a branch that goes either way from one entry to the next.
float negated_if(bool negate, float w) noexcept {
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(w) ^ (std::uint32_t{negate} << 31));
}

// Scratch of one community of L members, indexed by local sub-community
// numbers 0 .. L - 1. The arrays are sized for the largest community once;
// a community re-fills its first L entries.
struct CommunityScratch {
  std::vector<std::uint64_t> order;   // members, shuffled
  std::vector<float> sub_weight;      // summed node weights of each sub-community
  std::vector<float> external;        // weight of entries to the rest of the community
  std::vector<std::uint8_t> joined;   // some node has joined this sub-community
  std::vector<std::uint64_t> number;  // final id of each sub-community
  std::vector<double> running;        // running draw totals of the current node's candidates
  std::vector<InsideEntry> inside;    // the current node's entries inside the community
  CandidateWeights candidates;
  float total = 0.0f;                 // K_C, the community's summed node weight
  float resolution = 0.0f;            // the effective resolution of the run

  explicit CommunityScratch(std::size_t largest)
      : sub_weight(largest), external(largest), joined(largest), number(largest),
        running(largest), candidates(largest) {}

  // Own well-connectedness: a sub-community keeps at least its expected
  // share of edges to the rest of the community. A NaN fails.
  bool well_connected(std::uint64_t s) const noexcept {
    return external[s] >= ((total - sub_weight[s]) * sub_weight[s]) * resolution;
  }
};

template <class Id>
class Refiner {
 public:
  Refiner(const LevelGraph<Id>& graph, std::span<const float> weights,
          std::span<const std::uint64_t> partition, std::uint64_t n_communities, float resolution,
          double beta, ChaCha12Rng& rng)
      : graph_(graph), weights_(weights), partition_(partition), beta_(beta), rng_(rng),
        refined_(partition.size()), communities_(partition, n_communities),
        scratch_(communities_.largest()) {
    scratch_.resolution = resolution;
  }

  Refinement run() {
    for (std::uint64_t c = 0; c < communities_.count(); ++c) {
      const std::span<const std::uint64_t> members = communities_.members(c);
      if (members.size() == 1) {
        refine_alone(members[0]);
      } else {
        refine(c, members);
      }
    }
    return {std::move(refined_), next_id_};
  }

 private:
  // A community of one node, as refine() would take it, without the walks
  // it would make for nothing: the node has no entry inside its community
  // (external weight +0.0), there is no order to draw, and taken out it has
  // its emptied sub-community as its only candidate (weight 0).
  void refine_alone(std::uint64_t v) {
    ticker_.step();
    const float k = weights_[v];
    scratch_.total = 0.0f;
    scratch_.total += k;
    scratch_.sub_weight[0] = k;
    scratch_.external[0] = 0.0f;
    if (scratch_.well_connected(0)) {
      scratch_.sub_weight[0] = 0.0f;
      scratch_.candidates.add(0);
      draw_target(v, k, 0);  // the draw, when there is one, hits the only candidate
      scratch_.candidates.clear();
    }
    refined_[v] = next_id_++;
  }

  void refine(std::uint64_t c, std::span<const std::uint64_t> members) {
    start_alone(c, members);
    shuffle(std::span(scratch_.order), rng_);
    for (const std::uint64_t v : scratch_.order) {
      ticker_.step();
      const std::uint64_t s = refined_[v];
      if (scratch_.joined[s] || !scratch_.well_connected(s)) continue;
      merge(c, v, s);
    }
    number_sub_communities();
  }

  // Member j (in ascending order) alone in sub-community j.
  void start_alone(std::uint64_t c, std::span<const std::uint64_t> members) {
    const std::size_t size = members.size();
    scratch_.order.assign(members.begin(), members.end());
    scratch_.total = 0.0f;
    for (std::size_t j = 0; j < size; ++j) {
      ticker_.step();
      // The members' rows lie apart: ask for the one two steps ahead.
      if (j + 2 < size) __builtin_prefetch(graph_.row(members[j + 2]).data());
      const std::uint64_t v = members[j];
      refined_[v] = j;
      scratch_.sub_weight[j] = weights_[v];
      scratch_.joined[j] = 0;
      scratch_.number[j] = kUnset;
      // An entry that leaves the community adds +0.0, which changes no sum
      // but -0.0, and a sum from +0.0 never is -0.0: the same value as
      // skipping the entry, without a branch that goes either way.
      float external = 0.0f;
      for (const auto& entry : graph_.row(v)) {
        const bool inside = (entry.neighbor != v) & (partition_[entry.neighbor] == c);
        external += inside ? entry.weight : 0.0f;
      }
      scratch_.external[j] = external;
      scratch_.total += weights_[v];
    }
  }

  // Takes v, alone in s, out and puts it into a drawn sub-community.
  void merge(std::uint64_t c, std::uint64_t v, std::uint64_t s) {
    const float k = weights_[v];
    scratch_.sub_weight[s] = 0.0f;
    // v's entries inside the community, kept for the external-weight update
    // so that the row is read once. Every entry is written; the count only
    // moves past the ones inside.
    const auto row = graph_.row(v);
    std::vector<InsideEntry>& inside = scratch_.inside;
    if (inside.size() < row.size()) inside.resize(row.size());
    std::size_t count = 0;
    for (const auto& entry : row) {
      inside[count] = {entry.neighbor, entry.weight};
      count += (entry.neighbor != v) & (partition_[entry.neighbor] == c);
    }
    CandidateWeights& candidates = scratch_.candidates;
    candidates.add(s);
    {
      CandidateWeights::Adder adder(candidates);
      for (std::size_t i = 0; i < count; ++i) {
        InsideEntry& entry = inside[i];
        entry.id = refined_[entry.id];
        adder.add(entry.id, entry.weight);
      }
    }
    const std::uint64_t target = draw_target(v, k, s);
    candidates.clear();

    scratch_.sub_weight[target] += k;
    if (target != s) {
      float external = scratch_.external[target];
      for (std::size_t i = 0; i < count; ++i) {
        external += negated_if(inside[i].id == target, inside[i].weight);
      }
      scratch_.external[target] = external;
      refined_[v] = target;
      scratch_.joined[target] = 1;
    }
  }

  // Scores the listed candidates (consuming their weights) and draws one in
  // proportion to exp(gain / beta) over the well-connected ones with a
  // non-negative gain; the best one when that total is infinite or NaN.
  std::uint64_t draw_target(std::uint64_t v, float k, std::uint64_t s) {
    CandidateWeights& candidates = scratch_.candidates;
    const std::span<const std::uint64_t> ids = candidates.ids();
    float best_gain = 0.0f;
    std::uint64_t best = s;
    double total = 0.0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::uint64_t t = ids[i];
      const float weight = candidates.take(t);
      if (scratch_.well_connected(t)) {
        const float gain = weight - (scratch_.sub_weight[t] * k) * scratch_.resolution;
        if (gain > best_gain) {
          best_gain = gain;
          best = t;
        }
        if (gain >= 0.0f) {
          // exp(+-0) is exactly 1: the emptied own sub-community scores 0.
          const double x = static_cast<double>(gain) / beta_;
          total += x == 0.0 ? 1.0 : std::exp(x);
        }
      }
      scratch_.running[i] = total;
    }
    if (!std::isfinite(total)) return best;
    if (!(total > 0.0)) {
      fault("refinement of node " + std::to_string(v) +
            " has no candidate to draw from (edge weights and gamma must be non-negative)");
    }
    // The first candidate whose running total exceeds r: r < total, so one
    // exists, and a candidate that added nothing to the total is never hit.
    const double r = rng_.next_unit() * total;
    const auto running = std::span(scratch_.running).first(ids.size());
    const auto hit = std::upper_bound(running.begin(), running.end(), r);
    return ids[static_cast<std::size_t>(hit - running.begin())];
  }

  // Gives the community's sub-communities consecutive ids in the order the
  // shuffled members first show them.
  void number_sub_communities() {
    for (const std::uint64_t v : scratch_.order) {
      std::uint64_t& number = scratch_.number[refined_[v]];
      if (number == kUnset) number = next_id_++;
      refined_[v] = number;
    }
  }

  const LevelGraph<Id>& graph_;
  std::span<const float> weights_;
  std::span<const std::uint64_t> partition_;
  double beta_;
  ChaCha12Rng& rng_;
  std::vector<std::uint64_t> refined_;
  std::uint64_t next_id_ = 0;
  IdGroups communities_;
  CommunityScratch scratch_;
  interrupt::Ticker ticker_;  // one step per node met, as local moving counts its nodes
};

}  // namespace

template <class Id>
Refinement leiden_refine(const LevelGraph<Id>& graph, std::span<const float> weights,
                         std::span<const std::uint64_t> partition, std::uint64_t n_communities,
                         float resolution, double beta, ChaCha12Rng& rng) {
  return Refiner<Id>(graph, weights, partition, n_communities, resolution, beta, rng).run();
}

template Refinement leiden_refine(const LevelGraph<std::uint32_t>&, std::span<const float>,
                                  std::span<const std::uint64_t>, std::uint64_t, float, double,
                                  ChaCha12Rng&);
template Refinement leiden_refine(const LevelGraph<std::uint64_t>&, std::span<const float>,
                                  std::span<const std::uint64_t>, std::uint64_t, float, double,
                                  ChaCha12Rng&);

}  // namespace kavrel
