// Fuzz target: the HNSW index file loader, and loading it into a state.
//
// Properties:
//   - the loader's result equals an independent decode of the same bytes,
//     written here from the file layout alone: the same error text, or the
//     same record (floats bit for bit);
//   - a record that loads saves to bytes that load and save back to the
//     same bytes, and to exactly the bytes read when they used the shortest
//     integer forms (trailing bytes aside);
//   - loading the file into a state of its dataset size succeeds exactly
//     when an independent check of its ids, entry point, shard count and
//     layers passes, and with any other size fails with the size mismatch;
//   - a restored state of a few hundred items answers queries, and builds
//     when it is unbuilt, without a fault (an uncaught fault aborts).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/hnsw/build.hpp"
#include "core/hnsw/hnsw_index.hpp"
#include "core/hnsw/search.hpp"
#include "core/hnsw/stored_state.hpp"
#include "support.hpp"

namespace {

using namespace kavrel;
using fuzz::require;

// ---- the layout, decoded independently ----------------------------------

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

std::string hex_byte(std::uint8_t b) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[b >> 4] + kHex[b & 15];
}

std::string missing(std::uint64_t n) {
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

Decoded decode_independently(std::span<const std::uint8_t> in) {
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

bool same_record(const hnsw::HNSWIndex& x, const Decoded& d) {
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
  const hnsw::HNSWConfig& c = x.config;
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
bool fits_its_dataset(const Decoded& d) {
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

// ---- a restored state at work ----------------------------------------------

struct Line {
  float call(float a, float b) const { return std::fabs(a - b); }
};

void exercise(hnsw::HNSWIndex index, const fuzz::MemoryFile& file) {
  const std::uint64_t n = index.dataset_size;
  // The cache's size is a setting, not part of what is checked here.
  index.config.cache_capacity = 1024;
  index.config.cache_shards = 4;
  index.config.n_threads = 1;
  std::vector<float> items(n);
  for (std::uint64_t i = 0; i < n; ++i) items[i] = static_cast<float>(i % 17) * 0.25f;
  require(hnsw::save_index(index, file.path()).has_value(), "a loaded record saves");
  auto stored = hnsw::read_state(file.path(), n);
  require(stored.has_value(), "a record that fits restores");
  hnsw::HNSWState<float, Line> state(std::move(items), Line{}, std::move(*stored));
  if (!state.is_built() && n > 0) require(hnsw::build(state, nullptr).has_value(), "an unbuilt state builds");
  const std::vector<float> queries = {0.3f, 2.0f};
  const auto lists = hnsw::parallel_search<float>(state, queries, 3, 8, 1, nullptr);
  require(lists.has_value() == state.is_built(), "a built state answers");
  if (!lists) return;
  for (const auto& list : *lists) {
    require(list.size() <= 3, "at most k neighbours");
    for (const auto& [id, d] : list) require(id < n, "neighbours are items");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile input, output, again;
  const std::span<const std::uint8_t> bytes(data, size);
  input.assign(bytes);
  const Result<hnsw::HNSWIndex> loaded = hnsw::load_index(input.path());
  const Decoded expected = decode_independently(bytes);

  require(loaded.has_value() == expected.error.empty(), "loads exactly when the layout decodes");
  if (!loaded) {
    require(loaded.error().message == expected.error, "error text of the independent decode");
    return 0;
  }
  require(same_record(*loaded, expected), "record equals the independent decode");

  require(hnsw::save_index(*loaded, output.path()).has_value(), "a loaded record saves");
  const std::string saved = output.content();
  if (expected.shortest) {
    require(saved == std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(expected.length)),
            "saving reproduces the bytes read");
  }
  const Result<hnsw::HNSWIndex> reloaded = hnsw::load_index(output.path());
  require(reloaded.has_value() && hnsw::save_index(*reloaded, again.path()).has_value() &&
              again.content() == saved,
          "a saved record loads back");

  const auto wrong_size = hnsw::read_state(input.path(), loaded->dataset_size + 1);
  require(!wrong_size && wrong_size.error().message.starts_with("dataset size mismatch: "),
          "another dataset size is refused");
  const bool fits = fits_its_dataset(expected);
  require(hnsw::read_state(input.path(), loaded->dataset_size).has_value() == fits,
          "restores exactly when the record fits its dataset");
  if (fits && loaded->dataset_size <= 300) exercise(*loaded, again);
  return 0;
}
