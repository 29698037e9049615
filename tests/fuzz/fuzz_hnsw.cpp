// Fuzz target: the HNSW index file loader, and loading it into a state.
//
// Properties:
//   - the loader's result equals an independent decode of the same bytes
//     (tests/cpp/hnsw_layout.hpp, written from the file layout alone): the
//     same error text, or the same record (floats bit for bit);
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
#include "../cpp/hnsw_layout.hpp"
#include "support.hpp"

namespace {

using namespace kavrel;
using fuzz::require;

/// The largest dataset a record is restored for (a graph of this many
/// nodes takes a few MiB).
constexpr std::uint64_t kLargestRestoredDataset = std::uint64_t{1} << 16;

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
  const hnsw::layout::Decoded expected = hnsw::layout::decode(bytes);

  require(loaded.has_value() == expected.error.empty(), "loads exactly when the layout decodes");
  if (!loaded) {
    require(loaded.error().message == expected.error, "error text of the independent decode");
    return 0;
  }
  require(hnsw::layout::same_record(*loaded, expected), "record equals the independent decode");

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
  // A state is restored for a dataset the caller holds in memory, so its
  // graph is sized by real items; a record claiming hundreds of millions of
  // items would size it by the fuzzer's whim instead, so those stop here.
  if (loaded->dataset_size > kLargestRestoredDataset) return 0;
  const bool fits = hnsw::layout::fits_its_dataset(expected);
  require(hnsw::read_state(input.path(), loaded->dataset_size).has_value() == fits,
          "restores exactly when the record fits its dataset");
  if (fits && loaded->dataset_size <= 300) exercise(*loaded, again);
  return 0;
}
