// The HNSW index file layout written out once for the tests, apart from
// the product's code: the record of a one-item state as the documentation
// gives it byte by byte, and a decoder of the layout that shares nothing
// with the product's reader. The C++ tests hold the product's files against
// both; the fuzz target (tests/fuzz/fuzz_hnsw.cpp) holds every load against
// the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/hnsw/hnsw_index.hpp"

namespace kavrel::hnsw::layout {

/// A state over one item with every default, saved before its build: 40
/// bytes. Read in order: dataset size 1; 2 layers of one empty list each; no
/// entry point; m 16, m_max 16, m_max0 32; m_l 0.36 as f64; ef_init 1,
/// ef_construction 64; false and true; cache_capacity 2000000 in the 4-byte
/// form; cache_shards 64; proximity_threshold 0.5 as f32; n_threads 0;
/// false, true, false, false; max_layers 2; no edges; not built.
inline const std::vector<std::uint8_t> kOneItemUnbuilt = {
    0x01, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x10, 0x10, 0x20, 0x0A, 0xD7, 0xA3, 0x70,
    0x3D, 0x0A, 0xD7, 0x3F, 0x01, 0x40, 0x00, 0x01, 0xFC, 0x80, 0x84, 0x1E, 0x00, 0x40,
    0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00};
/// Offsets of single fields in it: the entry point's tag, extend_candidates,
/// the edge count and the built flag.
inline constexpr std::size_t kTagAt = 6, kExtendAt = 20, kEdgeCountAt = 38, kBuiltAt = 39;

struct Decoded {
  std::string error;  // empty when the bytes decode
  std::uint64_t dataset_size = 0;
  std::vector<std::vector<std::vector<std::uint64_t>>> layers;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> entry;
  std::vector<std::uint64_t> config;  // the sixteen settings, floats as their bits
  std::uint64_t max_layers = 0;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>> edges;
  bool built = false;
  std::size_t length = 0;  // bytes the record occupies
  bool shortest = true;    // every integer in its shortest form
};

inline std::string hex_byte(std::uint8_t b) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[b >> 4] + kHex[b & 15];
}

inline std::string missing(std::uint64_t n) {
  return "input ended early: " + std::to_string(n) + (n == 1 ? " byte missing" : " bytes missing");
}

class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> in) : in_(in) {}

  bool failed() const { return !error.empty(); }
  std::size_t at() const { return at_; }

  std::uint64_t fixed(std::size_t bytes) {
    if (failed()) return 0;
    if (in_.size() - at_ < bytes) {
      error = missing(bytes - (in_.size() - at_));
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = bytes; i-- > 0;) v = v << 8 | in_[at_ + i];
    at_ += bytes;
    return v;
  }

  std::uint64_t varint() {
    const std::uint64_t first = fixed(1);
    if (failed()) return 0;
    std::uint64_t v = first;
    if (first == 0xFB) v = fixed(2);
    if (first == 0xFC) v = fixed(4);
    if (first == 0xFD) v = fixed(8);
    if (first >= 0xFE) error = "unknown integer marker byte: " + hex_byte(static_cast<std::uint8_t>(first));
    const std::uint64_t shortest = v <= 250 ? 0 : v <= 0xFFFF ? 0xFB : v <= 0xFFFFFFFF ? 0xFC : 0xFD;
    if (first >= 0xFB && first != shortest) shortest_ = false;
    return v;
  }

  // A count whose elements take at least `smallest` bytes each.
  std::uint64_t count(std::uint64_t smallest) {
    const std::uint64_t n = varint();
    if (failed()) return 0;
    const std::uint64_t left = in_.size() - at_;
    if (n > left / smallest) {
      const std::uint64_t needed = n > UINT64_MAX / smallest ? UINT64_MAX : n * smallest;
      error = missing(needed - left);
      return 0;
    }
    return n;
  }

  bool flag(const char* what) {
    const std::uint64_t b = fixed(1);
    if (!failed() && b > 1) {
      error = std::string("invalid ") + what + " byte: " + hex_byte(static_cast<std::uint8_t>(b));
    }
    return b == 1;
  }

  bool shortest() const { return shortest_; }
  std::string error;

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
  bool shortest_ = true;
};

inline Decoded decode(std::span<const std::uint8_t> in) {
  Decoded out;
  Cursor c(in);
  out.dataset_size = c.varint();
  const std::uint64_t n_layers = c.count(1);
  for (std::uint64_t l = 0; l < n_layers && !c.failed(); ++l) {
    auto& layer = out.layers.emplace_back();
    const std::uint64_t nodes = c.count(1);
    for (std::uint64_t v = 0; v < nodes && !c.failed(); ++v) {
      auto& list = layer.emplace_back();
      const std::uint64_t length = c.count(1);
      for (std::uint64_t k = 0; k < length && !c.failed(); ++k) list.push_back(c.varint());
    }
  }
  if (c.flag("optional tag")) {
    const std::uint64_t node = c.varint();
    const std::uint64_t level = c.varint();
    out.entry.emplace(node, level);
  }
  // m, m_max, m_max0, m_l (f64), ef_init, ef_construction, two bools,
  // cache_capacity, cache_shards, proximity_threshold (f32), n_threads,
  // four bools.
  for (const char kind : std::string("uuufuubbuuxubbbb")) {
    if (kind == 'u') out.config.push_back(c.varint());
    if (kind == 'f') out.config.push_back(c.fixed(8));
    if (kind == 'x') out.config.push_back(c.fixed(4));
    if (kind == 'b') out.config.push_back(c.flag("bool"));
  }
  out.max_layers = c.varint();
  const std::uint64_t n_edges = c.count(6);
  for (std::uint64_t i = 0; i < n_edges && !c.failed(); ++i) {
    const std::uint64_t lo = c.varint();
    const std::uint64_t hi = c.varint();
    out.edges.emplace_back(lo, hi, static_cast<std::uint32_t>(c.fixed(4)));
  }
  out.built = c.flag("bool");
  out.error = c.error;
  out.length = c.at();
  out.shortest = c.shortest();
  return out;
}

template <class To, class From>
To bits(From value) {
  To out;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

inline bool same_record(const HNSWIndex& x, const Decoded& d) {
  if (x.dataset_size != d.dataset_size || x.layers.size() != d.layers.size()) return false;
  for (std::size_t l = 0; l < d.layers.size(); ++l) {
    if (x.layers[l].size() != d.layers[l].size()) return false;
    for (std::size_t v = 0; v < d.layers[l].size(); ++v) {
      const auto list = x.layers[l].list(v);
      if (!std::equal(list.begin(), list.end(), d.layers[l][v].begin(), d.layers[l][v].end())) return false;
    }
  }
  const std::optional<std::pair<std::uint64_t, std::uint64_t>> entry =
      x.entry_point ? std::optional(std::pair(x.entry_point->node, x.entry_point->level)) : std::nullopt;
  const HNSWConfig& c = x.config;
  const std::vector<std::uint64_t> config = {
      c.m, c.m_max, c.m_max0, bits<std::uint64_t>(c.m_l), c.ef_init, c.ef_construction,
      c.extend_candidates, c.keep_pruned_connections, c.cache_capacity, c.cache_shards,
      bits<std::uint32_t>(c.proximity_threshold), c.n_threads, c.shuffle, c.use_heuristic, c.strict_ef,
      c.threshold_based_neighbourhood};
  if (entry != d.entry || config != d.config || x.max_layers != d.max_layers || x.has_been_built != d.built ||
      x.proximity_edges.size() != d.edges.size()) {
    return false;
  }
  for (std::size_t i = 0; i < d.edges.size(); ++i) {
    const Edge& e = x.proximity_edges[i];
    if (std::tuple(e.source, e.target, bits<std::uint32_t>(e.weight)) != d.edges[i]) return false;
  }
  return true;
}

// Whether a state over dataset_size items can take the record: every id an
// item, one list per item on every layer, an entry point on a layer that
// exists, a shard count the cache can round up, and an unbuilt record whose
// build levels its layers can hold.
inline bool fits_its_dataset(const Decoded& d) {
  const std::uint64_t n = d.dataset_size;
  if (n > 0xFFFFFFFFu) return false;
  for (const auto& layer : d.layers) {
    if (layer.size() != n) return false;
    for (const auto& list : layer) {
      for (const std::uint64_t id : list) {
        if (id >= n) return false;
      }
    }
  }
  if (d.entry && (d.entry->first >= n || d.entry->second >= d.layers.size())) return false;
  if (d.config[9] > std::uint64_t{1} << 63) return false;  // cache_shards: no power of two holds it
  if (!d.built && (d.max_layers == 0 || d.max_layers > d.layers.size())) return false;
  for (const auto& [lo, hi, w] : d.edges) {
    if (lo >= n || hi >= n) return false;
  }
  return true;
}

}  // namespace kavrel::hnsw::layout
