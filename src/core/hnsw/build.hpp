// The parallel build of an HNSW index and its proximity edges.
#pragma once

#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

#include "core/hnsw/insert.hpp"
#include "core/hnsw/mod.hpp"
#include "core/hnsw/random.hpp"
#include "core/hnsw/scratch.hpp"
#include "core/parallel.hpp"
#include "utils/fault.hpp"
#include "utils/interrupt.hpp"
#include "utils/result.hpp"
#include "utils/progress/progress_bar.hpp"

namespace kavrel::hnsw {

inline constexpr const char* kAlreadyBuilt =
    "Index has already been built. Construct a new HNSWState to build again.";

/// Inserts every item of a new state: the first alone, then the rest in
/// parallel (in index order, or in a random permutation with `shuffle`), on
/// a private pool of n_threads workers, or with n_threads 0 on the calling
/// thread and the shared default pool. Each insertion runs on one thread
/// with that thread's SCRATCH and RNG and then advances `bar` (may be null)
/// by one. Every computed pair below proximity_threshold becomes a
/// proximity edge. On success the state is built.
/// Errors: the state is already built (nothing changes).
/// Faults: an empty dataset; a worker pool that cannot be built; a fault of
/// the kernel. The links, cache entries and edges made so far then remain,
/// and the state stays unbuilt.
/// Interruption (interrupt::Interrupted, checked before every insertion
/// but the first, which runs alone and is short):
/// the user cancelled, so nothing of the build is kept; the state goes
/// back to a new one's (HNSWState::reset_to_unbuilt) and a later build
/// starts afresh instead of inserting every item again on top.
template <class T, class D>
Result<void> build(HNSWState<T, D>& state, progress::ProgressBar* bar) {
  if (state.is_built()) return fail(kAlreadyBuilt);
  const HNSWConfig& config = state.config();
  const std::size_t n = state.size();
  std::vector<NodeId> order(n);
  std::iota(order.begin(), order.end(), NodeId{0});
  if (config.shuffle) {
    auto& rng = RNG;
    for (std::size_t i = n; i > 1; --i) std::swap(order[i - 1], order[rng.below(i)]);
  }
  auto insert_one = [&](NodeId q) {
    ScratchSlot::Lease lease = SCRATCH.lease(n, config.ef_construction, config.m_max0);
    insert(state, q, lease.buffers(), RNG);
    if (bar != nullptr) bar->inc(1);
  };
  auto body = [&] {
    if (order.empty()) fault("cannot build an index over an empty dataset: item 0 is out of range");
    insert_one(order[0]);
    // Every later insertion finds an entry point: the first one is done.
    parallel::parallel_for(1, n, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) insert_one(order[i]);
    });
  };
  try {
    if (config.n_threads > 0) {
      parallel::with_pool(config.n_threads, body);
    } else {
      parallel::in_default_pool(body);
    }
  } catch (const interrupt::Interrupted&) {
    // Every worker is done: the loop has ended before the stop reaches here.
    state.reset_to_unbuilt();
    throw;
  }
  state.set_built(true);
  return {};
}

}  // namespace kavrel::hnsw
