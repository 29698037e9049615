// The one all-pairs loop behind exact_edges and exact_nearest_neighbors.
//
// The distances come from the kernel's RowBlocks view (core/prepared_items.hpp).
// Rows are grouped in blocks of RowBlocks::kRowsPerBlock; a block is one unit
// of parallel work, balanced by work stealing. Within a block the targets are
// walked in tiles of RowBlocks::kTile, and every row of the block meets the
// tile before the next tile is read. Each row r is compared with targets
// [handler.first_target(r), n), in ascending order, and nothing else.
// The handler decides what the distances become (see handlers.hpp); its
// finish() runs inside the pool once every block is closed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "core/distance.hpp"
#include "core/parallel.hpp"
#include "core/prepared_items.hpp"
#include "utils/interrupt.hpp"
#include "utils/progress/progress_bar.hpp"

namespace kavrel {

/// Number of row blocks the loop makes for `rows` rows of item type T and kernel D.
template <class T, class D>
std::size_t row_block_count(std::size_t rows) {
  constexpr std::size_t per_block = RowBlocksOf<T, D>::kRowsPerBlock;
  return rows / per_block + (rows % per_block != 0 ? 1 : 0);
}

/// Runs every (row, target) comparison the handler asks for on a private pool
/// of `threads` workers (0 = default count) and advances `bar` (may be null)
/// by each row's number of comparisons once the row is done. A Fault from
/// the kernel or the pool, or an interruption (checked before every tile),
/// reaches the caller after the pool has shut down.
template <class T, Distance<T> D, class Handler>
void for_all_pairs(std::span<const T> rows, std::span<const T> targets, const D& kernel,
                   Handler& handler, std::size_t threads, progress::ProgressBar* bar) {
  using Blocks = RowBlocksOf<T, D>;
  constexpr std::size_t per_block = Blocks::kRowsPerBlock;
  const std::size_t n_targets = targets.size();
  parallel::with_pool(threads, [&] {
    const Blocks blocks(targets, kernel);
    parallel::parallel_for(0, row_block_count<T, D>(rows.size()), 1, [&](std::size_t b0, std::size_t b1) {
      std::vector<float> dists(Blocks::kTile);
      std::vector<typename Blocks::Row> prepared;
      prepared.reserve(per_block);
      for (std::size_t block = b0; block < b1; ++block) {
        const std::size_t r0 = block * per_block;
        const std::size_t r1 = std::min(rows.size(), r0 + per_block);
        prepared.clear();
        for (std::size_t r = r0; r < r1; ++r) prepared.push_back(blocks.prepare(rows[r]));
        auto out = handler.open(block, r0, r1);
        for (std::size_t t0 = handler.first_target(r0); t0 < n_targets; t0 += Blocks::kTile) {
          // A block of long rows can run for seconds; a stop is seen per tile.
          interrupt::check();
          const std::size_t t1 = std::min(n_targets, t0 + Blocks::kTile);
          for (std::size_t r = r0; r < r1; ++r) {
            const std::size_t j0 = std::max(t0, handler.first_target(r));
            if (j0 >= t1) continue;
            blocks.evaluate(prepared[r - r0], j0, t1, dists.data());
            out.take(r, j0, std::span<const float>(dists.data(), t1 - j0));
          }
        }
        out.close();
        if (bar != nullptr) {
          for (std::size_t r = r0; r < r1; ++r) {
            bar->inc(n_targets - std::min(n_targets, handler.first_target(r)));
          }
        }
      }
    });
    handler.finish();
  });
}

}  // namespace kavrel
