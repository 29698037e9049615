/*
 * Keeps edges compactly, as 32-bit-id records when every id fits in 32 bits and as 64-bit ones
 * otherwise, with the layout held in a variant and chosen from the node count. Stores are filled
 * either through EdgeStoreBuilder, which can widen its records on the fly, or by gather, which
 * merges per-worker chunks in parallel. Readers widen records to Edge on the way out, graph builds
 * a CsrGraph straight from the records, and the last three functions give the Python-facing
 * indexing and text forms.
 */
#include "core/edge_store.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "core/parallel.hpp"
#include "utils/fault.hpp"
#include "utils/number_text.hpp"

namespace kavrel {
namespace {

// When node_count is at most this value, every id, being below node_count, fits in 32 bits.
constexpr std::uint64_t kMaxId32 = std::numeric_limits<std::uint32_t>::max();

template <class Id>
Edge widen(const EdgeRecord<Id>& r) noexcept {
  return Edge{r.source, r.target, r.weight};
}

// Chunk b goes to records [offset[b], offset[b + 1]).
template <class Id>
EdgeStore::Records gather_records(std::span<std::vector<Edge>> chunks,
                                  const std::vector<std::size_t>& offset) {
  // Not zeroed: every record is written below, by the workers.
  std::vector<EdgeRecord<Id>> records(offset.back());
  // Each chunk writes only its own range of records, so the workers need no locking.
  parallel::parallel_for(0, chunks.size(), 64, [&](std::size_t b0, std::size_t b1) {
    for (std::size_t b = b0; b < b1; ++b) {
      auto out = records.begin() + static_cast<std::ptrdiff_t>(offset[b]);
      for (const Edge& e : chunks[b]) {
        // Ids are below node_count, so they fit in Id.
        *out++ = {static_cast<Id>(e.source), static_cast<Id>(e.target), e.weight};
      }
      // Swapping with an empty vector releases the chunk's buffer as soon as it is copied, where
      // clear would keep it, so the chunks and the records are not both held in full.
      std::vector<Edge>().swap(chunks[b]);
    }
  });
  return records;
}

void append_item(std::string& out, const Edge& e) {
  out += ' ';
  append_u64(out, e.source);
  out += ", ";
  append_u64(out, e.target);
  out += ", ";
  append_f32(out, e.weight);
  out += ',';
}

}  // namespace

EdgeStore EdgeStore::create(std::uint64_t node_count, std::vector<Edge> edges) {
  EdgeStoreBuilder builder(node_count);
  builder.reserve(edges.size());
  for (const Edge& e : edges) builder.add(e.source, e.target, e.weight);
  return std::move(builder).finish();
}

EdgeStore EdgeStore::gather(std::uint64_t node_count, std::span<std::vector<Edge>> chunks) {
  std::vector<std::size_t> offset(chunks.size() + 1, 0);
  // Prefix sums of the chunk sizes: sizes 3, 0, 2 give offsets 0, 3, 3, 5.
  for (std::size_t b = 0; b < chunks.size(); ++b) offset[b + 1] = offset[b] + chunks[b].size();
  if (node_count <= kMaxId32) {
    return EdgeStore(node_count, gather_records<std::uint32_t>(chunks, offset));
  }
  return EdgeStore(node_count, gather_records<std::uint64_t>(chunks, offset));
}

EdgeStoreBuilder::EdgeStoreBuilder(std::uint64_t node_count) : node_count_(node_count) {
  if (node_count > kMaxId32) records_ = EdgeStore::Records64();
}

void EdgeStoreBuilder::reserve(std::size_t count) {
  std::visit([count](auto& records) { records.reserve(count); }, records_);
}

// Moves a narrow store to 64-bit records before appending the edge, keeping its reserved capacity
// plus room for one more.
void EdgeStoreBuilder::add_wide(std::uint64_t source, std::uint64_t target, float weight) {
  if (const auto* narrow = std::get_if<EdgeStore::Records32>(&records_)) {
    EdgeStore::Records64 wide;
    wide.reserve(std::max(narrow->capacity(), narrow->size() + 1));
    for (const auto& r : *narrow) wide.push_back({r.source, r.target, r.weight});
    records_ = std::move(wide);
  }
  std::get<EdgeStore::Records64>(records_).push_back({source, target, weight});
}

std::uint64_t EdgeStore::size() const noexcept {
  return std::visit([](const auto& records) -> std::uint64_t { return records.size(); }, records_);
}

std::vector<Edge> EdgeStore::edges() const {
  return std::visit(
      [](const auto& records) {
        std::vector<Edge> out(records.size());
        std::transform(records.begin(), records.end(), out.begin(),
                       [](const auto& r) { return widen(r); });
        return out;
      },
      records_);
}

Edge EdgeStore::edge(std::uint64_t i) const {
  if (i >= size()) {
    fault("edge " + std::to_string(i) + " out of range for an edge store of " +
          std::to_string(size()) + " edges");
  }
  return std::visit([i](const auto& records) { return widen(records[i]); }, records_);
}

// Builds from the stored records directly, with ids in their stored width.
CsrGraph EdgeStore::graph(bool use_weight, bool is_weight_distance) const {
  return std::visit(
      [&](const auto& records) {
        using Record = typename std::decay_t<decltype(records)>::value_type;
        return CsrGraph::build(node_count_, std::span<const Record>(records), use_weight,
                               is_weight_distance);
      },
      records_);
}

Result<Edge> edge_at_index(const EdgeStore& store, std::int64_t idx) {
  const std::uint64_t size = store.size();
  // Unsigned arithmetic keeps INT64_MIN well defined: 0 - idx is its magnitude.
  const auto magnitude = idx < 0 ? 0 - static_cast<std::uint64_t>(idx) : 0;
  // Python-style indexing: for a store of 5 edges, -5 gives edge 0 and -1 gives edge 4, while 5
  // and -6 fail with an error naming the index.
  if (idx >= 0 ? static_cast<std::uint64_t>(idx) < size : magnitude <= size) {
    return store.edge(idx >= 0 ? static_cast<std::uint64_t>(idx) : size - magnitude);
  }
  std::string message = "index ";
  append_i64(message, idx);
  message += " out of range for EdgeStore of length ";
  append_u64(message, size);
  return fail(std::move(message));
}

// Reports the number of edges, not nodes.
std::string edge_store_str(const EdgeStore& store) {
  std::string out = "EdgeStore(n=";
  append_u64(out, store.size());
  out += ')';
  return out;
}

std::string edge_store_repr(const EdgeStore& store) {
  constexpr std::uint64_t kShownAtEachEnd = 5;
  const std::uint64_t size = store.size();
  std::string out = "[";
  const auto item = [&](std::uint64_t i) {
    if (i != 0) out += "\n ";
    append_item(out, store.edge(i));
  };
  // Up to ten edges are all shown. A store of 12 shows edges 0 to 4, a line of dots, then edges 7
  // to 11.
  if (size <= 2 * kShownAtEachEnd) {
    for (std::uint64_t i = 0; i < size; ++i) item(i);
  } else {
    for (std::uint64_t i = 0; i < kShownAtEachEnd; ++i) item(i);
    out += "\n   ...";
    for (std::uint64_t i = size - kShownAtEachEnd; i < size; ++i) item(i);
  }
  out += "\n]";
  return out;
}

}  // namespace kavrel
