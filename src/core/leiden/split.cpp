/*
 * Splits every community into its connected parts. A union-find first joins the two ends of each
 * edge whose ends share a community. A second pass in ascending node order then gives each part an
 * id: the first part met of a community keeps that community's id, and each later part takes a
 * fresh id from count upward. Both passes run in blocks of rows.
 */
#include "core/leiden/split.hpp"

#include <limits>
#include <vector>

#include "utils/interrupt.hpp"
#include "utils/union_find.hpp"

namespace kavrel {

template <class Id>
std::uint64_t leiden_split_disconnected(const LevelGraph<Id>& graph, std::span<std::uint64_t> membership,
                                        std::uint64_t count) {
  constexpr std::uint64_t kUnset = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t n = graph.n();
  UnionFind<std::uint64_t> parts(static_cast<std::size_t>(n));
  interrupt::in_blocks(n, interrupt::kRowsPerCheck, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t v = begin; v < end; ++v) {
      for (const auto& entry : graph.row(v)) {
        const std::uint64_t u = entry.neighbor;
        // u > v skips self-loops and takes each edge from one end only; uniting is symmetric, so
        // one listing per edge is enough.
        if (u > v && membership[u] == membership[v]) parts.unite(u, v);
      }
    }
  });
  // Nodes in ascending order: the first part met of a community is the one
  // holding its lowest node, and it keeps the community's id.
  std::vector<std::uint64_t> part_id(static_cast<std::size_t>(n), kUnset);
  std::vector<std::uint8_t> id_taken(static_cast<std::size_t>(count), 0);
  std::uint64_t next = count;
  interrupt::in_blocks(n, interrupt::kRowsPerCheck, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t v = begin; v < end; ++v) {
      std::uint64_t& id = part_id[parts.find(v)];
      if (id == kUnset) {
        std::uint8_t& taken = id_taken[membership[v]];
        // Example with count 4: community 3 has parts holding nodes {2, 9} and {5}. Node 2 gives
        // the first part id 3. Node 5's part finds 3 taken and gets 4.
        id = taken ? next++ : membership[v];
        taken = 1;
      }
      membership[v] = id;
    }
  });
  // next is count plus the number of extra parts met, so it is the new community count.
  return next;
}

template std::uint64_t leiden_split_disconnected(const LevelGraph<std::uint32_t>&,
                                                std::span<std::uint64_t>, std::uint64_t);
template std::uint64_t leiden_split_disconnected(const LevelGraph<std::uint64_t>&,
                                                std::span<std::uint64_t>, std::uint64_t);

}  // namespace kavrel
