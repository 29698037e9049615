#include "core/csr_graph.hpp"

#include <cstddef>
#include <new>
#include <source_location>
#include <string>

#include "utils/fault.hpp"
#include "utils/huge_pages.hpp"
#include "utils/interrupt.hpp"

namespace kavrel {
namespace {

using interrupt::kElementsPerCheck;

// The fault helpers take their caller's location, so a report names the
// function whose input was wrong, not the helper.
[[noreturn]] void fault_edge_out_of_range(
    std::size_t position, std::uint64_t source, std::uint64_t target, std::uint64_t n,
    std::source_location where = std::source_location::current()) {
  fault("edge " + std::to_string(position) + " (" + std::to_string(source) + ", " +
            std::to_string(target) + ") has a node id not below the node count " + std::to_string(n),
        where);
}

[[noreturn]] void fault_node_out_of_range(
    std::uint64_t v, std::uint64_t n, std::source_location where = std::source_location::current()) {
  fault("node " + std::to_string(v) + " out of range for a graph of " + std::to_string(n) + " nodes",
        where);
}

// Value-initialises the empty `to` to `size` elements in blocks, checking
// for an interruption before each: the first touch of hundreds of megabytes
// (zeroing, page faults, the compaction of huge pages) takes a fraction of
// a second.
template <class T>
void zeroed_in_blocks(std::vector<T>& to, std::size_t size) {
  to.reserve(size);
  interrupt::in_blocks(size, kElementsPerCheck, [&](std::size_t, std::size_t end) { to.resize(end); });
}

// Appends `from` to the empty `to` in blocks, checking for an interruption
// before each.
template <class T>
void copy_in_blocks(const std::vector<T>& from, std::vector<T>& to) {
  to.reserve(from.size());
  interrupt::in_blocks(from.size(), kElementsPerCheck, [&](std::size_t begin, std::size_t end) {
    to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
              from.begin() + static_cast<std::ptrdiff_t>(end));
  });
}

float stored_weight(float w, bool use_weight, bool is_weight_distance) noexcept {
  if (!use_weight) return 1.0f;
  if (!is_weight_distance) return w;
  const float shifted = w + 1.0f;  // rounded to f32 before the division
  return 1.0f / shifted;
}

}  // namespace

// Three passes shared by every edge layout: count each row's entries
// (checking ids before anything is written), turn the counts into row
// starts, then place every edge at its rows' cursors in list order. Each pass runs in
// blocks with an interruption check before each: tens of millions of
// edges take seconds.
template <class EdgeLike>
CsrGraph CsrGraph::build_from(std::uint64_t n, std::span<const EdgeLike> edges, bool use_weight,
                              bool is_weight_distance) {
  CsrGraph g;
  g.n_ = n;
  g.m_ = -0.0f;
  interrupt::in_blocks(edges.size(), kElementsPerCheck, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) g.m_ += edges[i].weight;
  });

  // A node count whose n + 1 row starts cannot even be addressed is an
  // allocation failure like any other table too large for memory.
  if (n >= g.offsets_.max_size()) throw std::bad_alloc();
  zeroed_in_blocks(g.offsets_, static_cast<std::size_t>(n) + 1);
  interrupt::in_blocks(edges.size(), kElementsPerCheck, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t u = edges[i].source, v = edges[i].target;
      if (u >= n || v >= n) fault_edge_out_of_range(i, u, v, n);
      ++g.offsets_[u + 1];
      if (v != u) ++g.offsets_[v + 1];
    }
  });
  interrupt::in_blocks(1, g.offsets_.size(), kElementsPerCheck, [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) g.offsets_[j] += g.offsets_[j - 1];
  });

  g.adjacency_.reserve(g.offsets_.back());
  advise_huge_pages(g.adjacency_.data(), g.adjacency_.capacity() * sizeof(CsrEntry));
  zeroed_in_blocks(g.adjacency_, g.offsets_.back());
  std::vector<std::uint64_t> cursor;  // row starts; the last entry is not used
  copy_in_blocks(g.offsets_, cursor);
  interrupt::in_blocks(edges.size(), kElementsPerCheck, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const EdgeLike& e = edges[i];
      const std::uint64_t u = e.source, v = e.target;
      const float w = stored_weight(e.weight, use_weight, is_weight_distance);
      g.adjacency_[cursor[u]++] = CsrEntry{v, w};
      if (v != u) g.adjacency_[cursor[v]++] = CsrEntry{u, w};
    }
  });
  return g;
}

CsrGraph CsrGraph::build(std::uint64_t n, std::span<const Edge> edges, bool use_weight,
                         bool is_weight_distance) {
  return build_from(n, edges, use_weight, is_weight_distance);
}

template <class Id>
CsrGraph CsrGraph::build(std::uint64_t n, std::span<const EdgeRecord<Id>> edges, bool use_weight,
                         bool is_weight_distance) {
  return build_from(n, edges, use_weight, is_weight_distance);
}

template CsrGraph CsrGraph::build<std::uint32_t>(std::uint64_t,
                                                 std::span<const EdgeRecord<std::uint32_t>>, bool,
                                                 bool);
template CsrGraph CsrGraph::build<std::uint64_t>(std::uint64_t,
                                                 std::span<const EdgeRecord<std::uint64_t>>, bool,
                                                 bool);

CsrGraph CsrGraph::copy() const {
  CsrGraph g;
  g.n_ = n_;
  g.m_ = m_;
  copy_in_blocks(offsets_, g.offsets_);
  copy_in_blocks(adjacency_, g.adjacency_);
  return g;
}

std::span<const CsrEntry> CsrGraph::neighbors(std::uint64_t v) const {
  if (v >= n_) fault_node_out_of_range(v, n_);
  return row(v);
}

float CsrGraph::strength(std::uint64_t v) const {
  if (v >= n_) fault_node_out_of_range(v, n_);
  float sum = -0.0f;
  for (const CsrEntry& entry : row(v)) sum += entry.weight;
  return sum;
}

}  // namespace kavrel
