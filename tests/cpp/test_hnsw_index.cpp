// HNSW snapshots and index files: the layout byte by byte (against the
// documented record and the independent decoder of hnsw_layout.hpp), what
// the decoder refuses and how, that counts never make it allocate beyond the
// input, the check of a decoded record against the dataset it is loaded
// with, round trips of built and unbuilt states, and files rewritten while
// they are read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_watch.hpp"
#include "core/hnsw/build.hpp"
#include "core/hnsw/hnsw_index.hpp"
#include "core/hnsw/mod.hpp"
#include "core/hnsw/stored_state.hpp"
#include "hnsw_files.hpp"
#include "hnsw_layers.hpp"
#include "hnsw_layout.hpp"
#include "hnsw_test_kernel.hpp"
#include "temp_dir.hpp"
#include "utils/interrupt.hpp"

namespace kavrel::hnsw {
namespace {

using testing::CountingKernel;
using testing::flat;
using testing::flat_layers;
using testing::Lists;
using testing::nested;
using testing::Point;
using State = HNSWState<Point, CountingKernel>;
using testing::Bytes;

using testing::file_bytes;
using testing::restore;
using testing::same_record;

Result<HNSWIndex> decode_bytes(const Bytes& bytes) { return testing::load_bytes(bytes); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

using layout::kBuiltAt;
using layout::kEdgeCountAt;
using layout::kExtendAt;
using layout::kOneItemUnbuilt;
using layout::kTagAt;

/// What the product's loader makes of `bytes` (in `file`) and what the
/// independent decoder makes of them agree: the same record, or the same
/// error.
void expect_decoded_alike(const Bytes& bytes, const testing::ScratchFile& file = testing::ScratchFile()) {
  file.write(bytes);
  const auto loaded = load_index(file.path());
  const layout::Decoded expected = layout::decode(bytes);
  if (loaded) {
    EXPECT_EQ(expected.error, "");
    EXPECT_TRUE(layout::same_record(*loaded, expected));
  } else {
    EXPECT_EQ(loaded.error().message, expected.error);
  }
}

/// Bytes [begin, end) of that record.
Bytes part(std::size_t begin, std::size_t end) {
  const auto at = [](std::size_t i) { return kOneItemUnbuilt.begin() + static_cast<std::ptrdiff_t>(i); };
  return Bytes(at(begin), at(end));
}

/// A record that uses every field, multi-byte integers included.
HNSWIndex rich_index() {
  HNSWIndex x{};
  x.dataset_size = 300;
  x.layers = flat_layers({Lists(300), Lists(300)});
  x.layers[0] = flat([] {
    Lists lists(300);
    lists[0] = {299, 1, 251};
    lists[299] = {0};
    return lists;
  }());
  x.entry_point = IndexEntryPoint{299, 1};
  x.config.cache_capacity = 5000000000;  // the 8-byte form
  x.max_layers = 2;
  x.proximity_edges = {{0, 299, 0.125f}, {1, 251, 0.5f}};
  x.has_been_built = true;
  return x;
}

// ---- the layout -------------------------------------------------------------------

TEST(HnswIndexFile, OneItemStateBeforeItsBuildIsTheFortyByteRecord) {
  const State state(testing::points_at({0.5f}), CountingKernel{}, HNSWConfig{});
  const HNSWIndex index = state.index();
  EXPECT_EQ(file_bytes(index), kOneItemUnbuilt);

  const auto decoded = decode_bytes(kOneItemUnbuilt);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_TRUE(layout::same_record(*decoded, layout::decode(kOneItemUnbuilt)));
  EXPECT_EQ(decoded->dataset_size, 1u);
  EXPECT_EQ(nested(decoded->layers.at(1)), Lists(1));
  EXPECT_FALSE(decoded->entry_point.has_value());
  EXPECT_EQ(decoded->config.m_l, 0.36);
  EXPECT_EQ(decoded->config.cache_capacity, 2000000u);
  EXPECT_EQ(decoded->max_layers, 2u);
  EXPECT_FALSE(decoded->has_been_built);
  EXPECT_TRUE(same_record(*decoded, index));
}

TEST(HnswIndexFile, EdgesEntryPointAndFlagsEncodeInOrder) {
  HNSWIndex index = decode_bytes(kOneItemUnbuilt).value();
  index.proximity_edges = {{0, 1, 0.25f}};
  index.entry_point = IndexEntryPoint{12, 3};
  index.has_been_built = true;
  const Bytes expected = concat({part(0, kTagAt),
                                 {0x01, 0x0C, 0x03},
                                 part(kTagAt + 1, kEdgeCountAt),
                                 {0x01, 0x00, 0x01, 0x00, 0x00, 0x80, 0x3E},
                                 {0x01}});
  EXPECT_EQ(file_bytes(index), expected);
  EXPECT_TRUE(same_record(decode_bytes(expected).value(), index));
}

TEST(HnswIndexFile, LongerIntegerFormsAndTrailingBytesAreAccepted) {
  // dataset_size 1 written as FB 01 00, and bytes after the record.
  const Bytes longer = concat({{0xFB, 0x01, 0x00}, part(1, kOneItemUnbuilt.size()), {0xFF, 0x00, 0x17}});
  const auto decoded = decode_bytes(longer);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(file_bytes(*decoded), kOneItemUnbuilt);
  // So does a state's load, whose two passes read the longer head alike.
  const testing::ScratchFile file;
  file.write(longer);
  const auto stored = read_state(file.path(), 1);
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(stored->config.cache_capacity, 2000000u);
}

TEST(HnswIndexFile, EveryProperPrefixEndsEarly) {
  // Between them the two records hold every integer form.
  const Bytes rich = file_bytes(rich_index());
  ASSERT_TRUE(same_record(decode_bytes(rich).value(), rich_index()));
  const testing::ScratchFile file;
  for (const Bytes& full : {rich, kOneItemUnbuilt}) {
    expect_decoded_alike(full, file);
    for (std::size_t size = 0; size < full.size(); ++size) {
      SCOPED_TRACE(size);
      const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_TRUE(layout::decode(prefix).error.starts_with("input ended early: "));
      expect_decoded_alike(prefix, file);  // the same error, with the number of bytes missing
    }
  }
  EXPECT_EQ(decode_bytes({}).error().message, "input ended early: 1 byte missing");
  // Cut inside the 4-byte form of cache_capacity: 4 of its bytes are missing.
  EXPECT_EQ(decode_bytes(part(0, 23)).error().message, "input ended early: 4 bytes missing");
}

TEST(HnswIndexFile, BadMarkerTagAndBoolBytes) {
  const struct {
    std::size_t at;
    std::uint8_t byte;
    const char* error;
  } cases[] = {
      {0, 0xFE, "unknown integer marker byte: 0xFE"},
      {0, 0xFF, "unknown integer marker byte: 0xFF"},
      {kTagAt, 0x02, "invalid optional tag byte: 0x02"},
      {kTagAt, 0x80, "invalid optional tag byte: 0x80"},
      {kExtendAt, 0x02, "invalid bool byte: 0x02"},
      {kBuiltAt, 0xFF, "invalid bool byte: 0xFF"},
  };
  for (const auto& c : cases) {
    Bytes bytes = kOneItemUnbuilt;
    bytes[c.at] = c.byte;
    const auto decoded = decode_bytes(bytes);
    ASSERT_FALSE(decoded.has_value()) << c.error;
    EXPECT_EQ(decoded.error().message, c.error);
    expect_decoded_alike(bytes);
  }
}

TEST(HnswIndexFile, HugeCountsFailWithoutAllocatingForThem) {
  // A count of 2^63 or 2^34 in place of each count field of a small record:
  // the layer count, a layer's node count, a list length, the edge count.
  const std::size_t count_at[] = {1, 2, 3, kEdgeCountAt};
  for (const std::uint64_t count : {std::uint64_t{1} << 63, std::uint64_t{1} << 34}) {
    Bytes huge{0xFD};
    for (int i = 0; i < 8; ++i) huge.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
    for (const std::size_t at : count_at) {
      const Bytes bytes = concat({part(0, at), huge, part(at + 1, kOneItemUnbuilt.size())});
      const testing::ScratchFile file;
      file.write(bytes);
      const kavrel::testing::LargestAllocation watch;
      const auto decoded = load_index(file.path());
      ASSERT_FALSE(decoded.has_value()) << at;
      EXPECT_LT(watch.bytes(), 64 * bytes.size()) << "count at " << at;
      // "input ended early", with the bytes the count would need.
      EXPECT_EQ(decoded.error().message, layout::decode(bytes).error) << "count at " << at;
    }
  }
}

// ---- text forms ----------------------------------------------------------------

TEST(HnswIndexText, LongAndShortForms) {
  HNSWIndex unbuilt{};
  unbuilt.dataset_size = 5;
  unbuilt.layers = flat_layers({Lists(5), Lists(5), Lists(5)});
  unbuilt.max_layers = 3;
  EXPECT_EQ(short_text(unbuilt), "HNSWIndex(dataset_size=5, non_empty_layers=0, n_edges=0)");
  EXPECT_EQ(long_text(unbuilt),
            "HNSWIndex(\n  dataset_size=5,\n  has_been_built=false,\n  entry_point=None,\n"
            "  max_layers=3,\n  n_edges=0,\n  layers=[],\n  config=HNSWConfig(threshold=0.5, ef_c=64)\n)");

  const HNSWIndex rich = rich_index();
  EXPECT_EQ(short_text(rich), "HNSWIndex(dataset_size=300, non_empty_layers=1, n_edges=2)");
  EXPECT_EQ(long_text(rich),
            "HNSWIndex(\n  dataset_size=300,\n  has_been_built=true,\n  entry_point=(299, 1),\n"
            "  max_layers=2,\n  n_edges=2,\n  layers=[2],\n  config=HNSWConfig(threshold=0.5, ef_c=64)\n)");
}

// ---- the check against the dataset -------------------------------------------

TEST(HnswStoredState, RecordMustFitTheDataset) {
  const auto with = [](auto change) {
    HNSWIndex x = rich_index();
    change(x);
    return x;
  };
  const struct {
    HNSWIndex index;
    std::uint64_t items;
    const char* error;
  } cases[] = {
      {rich_index(), 299,
       "dataset size mismatch: index was built on 300 points, got 299. Considerdeleting the current index "
       "to refresh it, or changing the index filepath."},
      {with([](HNSWIndex& x) { x.layers[1] = flat(Lists(299)); }), 300,
       "layer 1 holds 299 neighbour lists for 300 items"},
      {with([](HNSWIndex& x) { x.layers[0].ids[1] = 300; }), 300,
       "node id 300 in the list of node 0 on layer 0 is out of range for 300 items"},
      {with([](HNSWIndex& x) { x.entry_point = IndexEntryPoint{300, 0}; }), 300,
       "entry point node 300 is out of range for 300 items"},
      {with([](HNSWIndex& x) { x.entry_point = IndexEntryPoint{3, 2}; }), 300,
       "entry point level 2 is not below the index's 2 layers"},
      {with([](HNSWIndex& x) { x.config.cache_shards = (std::uint64_t{1} << 63) + 1; }), 300,
       "cache_shards 9223372036854775809 has no power of two within 64 bits (at most 9223372036854775808)"},
      {with([](HNSWIndex& x) { x.has_been_built = false, x.max_layers = 3; }), 300,
       "max_layers 3 of an unbuilt index does not fit its 2 layers"},
      {with([](HNSWIndex& x) { x.has_been_built = false, x.max_layers = 0; }), 300,
       "max_layers 0 of an unbuilt index does not fit its 2 layers"},
      {with([](HNSWIndex& x) { x.proximity_edges.push_back({7, 1u << 31, 0.0f}); }), 300,
       "proximity edge (7, 2147483648) is out of range for 300 items"},
      // The first offending value in file order decides.
      {with([](HNSWIndex& x) { x.entry_point = IndexEntryPoint{300, 0}, x.layers[0].ids[0] = 999; }), 300,
       "node id 999 in the list of node 0 on layer 0 is out of range for 300 items"},
  };
  for (const auto& c : cases) {
    const auto restored = restore(c.index, c.items);
    ASSERT_FALSE(restored.has_value()) << c.error;
    EXPECT_EQ(restored.error().message, c.error);
  }
  // What a search or a build can live with passes: more layers than
  // max_layers after a build, no entry point, an unbuilt index with links.
  for (const HNSWIndex& fits : {rich_index(), with([](HNSWIndex& x) { x.max_layers = 1; }),
                                with([](HNSWIndex& x) { x.config.cache_shards = std::uint64_t{1} << 63; }),
                                with([](HNSWIndex& x) { x.entry_point.reset(); }),
                                with([](HNSWIndex& x) { x.has_been_built = false; })}) {
    EXPECT_TRUE(restore(fits, 300).has_value()) << long_text(fits);
  }
}

TEST(HnswStoredState, AFileThatDoesNotDecodeGivesItsDecodeErrorEvenWhenItDoesNotFit) {
  // Another dataset size, an id out of range and an edge out of range, and
  // the file ends inside its last distance.
  HNSWIndex x = rich_index();
  x.layers[0].ids[1] = 300;
  x.proximity_edges.push_back({7, 1u << 31, 0.0f});
  Bytes bytes = file_bytes(x);
  bytes.resize(bytes.size() - 3);  // the built flag and two bytes of the distance
  const testing::ScratchFile file;
  file.write(bytes);
  for (const std::uint64_t items : {299, 300}) {
    EXPECT_EQ(read_state(file.path(), items).error().message, "input ended early: 2 bytes missing");
  }
}

// ---- round trips -----------------------------------------------------------------

class HnswIndexRoundTrip : public kavrel::testing::TempDirTest {};

std::set<std::tuple<std::uint64_t, std::uint64_t, float>> edge_set(const HNSWIndex& index) {
  std::set<std::tuple<std::uint64_t, std::uint64_t, float>> edges;
  for (const Edge& e : index.proximity_edges) edges.insert({e.source, e.target, e.weight});
  return edges;
}

TEST_F(HnswIndexRoundTrip, SavedStatesLoadAsTheyWere) {
  for (const bool built : {false, true}) {
    HNSWConfig config;
    config.m = 5;
    config.proximity_threshold = 0.05f;
    State state(testing::random_points(400, 3), CountingKernel{}, config);
    if (built) {
      ASSERT_TRUE(build(state, nullptr).has_value());
    }
    const HNSWIndex before = state.index();
    ASSERT_TRUE(state.save(path("a.hnsw")).has_value());
    const std::string file = read_file(path("a.hnsw"));
    // Written straight from the state: the bytes of its snapshot.
    const Bytes snapshot = file_bytes(before);
    EXPECT_EQ(file, std::string(snapshot.begin(), snapshot.end()));

    // Saving an unchanged state again gives the same bytes.
    ASSERT_TRUE(state.save(path("b.hnsw")).has_value());
    EXPECT_EQ(read_file(path("b.hnsw")), file);

    auto stored = read_state(path("a.hnsw"), 400);
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    CountingKernel kernel;
    const State loaded(testing::random_points(400, 3), kernel, std::move(*stored));
    const HNSWIndex after = loaded.index();
    EXPECT_EQ(after.layers, before.layers);
    EXPECT_EQ(after.entry_point, before.entry_point);
    EXPECT_EQ(after.max_layers, before.max_layers);
    EXPECT_EQ(after.has_been_built, built);
    EXPECT_EQ(after.config.m, 5u);
    EXPECT_EQ(after.config.proximity_threshold, 0.05f);
    EXPECT_EQ(edge_set(after), edge_set(before));
    EXPECT_EQ(kernel.calls(), 0u);  // loading computes no distance

    // The plain decoder reproduces the bytes it read.
    const auto index = load_index(path("a.hnsw"));
    ASSERT_TRUE(index.has_value());
    ASSERT_TRUE(save_index(*index, path("c.hnsw")).has_value());
    EXPECT_EQ(read_file(path("c.hnsw")), file);
  }
}

TEST_F(HnswIndexRoundTrip, LoadedUnbuiltStateBuilds) {
  State state(testing::random_points(50, 4), CountingKernel{}, HNSWConfig{});
  ASSERT_TRUE(state.save(path("u.hnsw")).has_value());
  State loaded(testing::random_points(50, 4), CountingKernel{}, read_state(path("u.hnsw"), 50).value());
  ASSERT_TRUE(build(loaded, nullptr).has_value());
  EXPECT_TRUE(loaded.is_built());
  EXPECT_TRUE(loaded.entry_point().get().has_value());
}

// ---- a file rewritten while it is read ------------------------------------------

// The file readers ask the interruption poll before every piece they read,
// the first one of each pass included: there a test can act as another
// program that rewrites the file in place (same inode) between two pieces.
struct InPlaceRewrite {
  std::string path;
  std::string content;
  int at_poll = 0;          // the poll (counted from 1) before which it happens
  bool keep_mtime = false;  // set the modification time back afterwards
  int polls = 0;
};

InPlaceRewrite* g_rewrite = nullptr;
constexpr timespec kOldTime{1000000000, 0};

bool rewriting_poll() noexcept {
  InPlaceRewrite& r = *g_rewrite;
  if (++r.polls != r.at_poll) return false;
  const int fd = ::open(r.path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) std::abort();
  if (::write(fd, r.content.data(), r.content.size()) != static_cast<ssize_t>(r.content.size())) std::abort();
  const timespec times[2] = {kOldTime, kOldTime};
  if (r.keep_mtime && ::futimens(fd, times) != 0) std::abort();
  ::close(fd);
  return false;
}

/// A built record over 1,000 items with 200,000 proximity edges of distance
/// `d` (about 1.9 MB, so that a pass reads it in two pieces) and setting m.
std::string big_record(float d, std::uint64_t m) {
  HNSWIndex x{};
  x.dataset_size = 1000;
  x.layers = flat_layers({Lists(1000), Lists(1000)});
  x.layers[0] = flat([] {
    Lists lists(1000);
    lists[0] = {999};
    lists[999] = {0};
    return lists;
  }());
  x.entry_point = IndexEntryPoint{999, 1};
  x.config.m = m;
  x.max_layers = 2;
  for (std::uint64_t i = 0; x.proximity_edges.size() < 200000; ++i) {
    for (std::uint64_t j = i + 1; j < 1000 && x.proximity_edges.size() < 200000; ++j) {
      x.proximity_edges.push_back({i, j, d});
    }
  }
  x.has_been_built = true;
  const Bytes bytes = file_bytes(x);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(HnswIndexRoundTrip, AFileRewrittenWhileItIsReadIsRefused) {
  const std::string a = big_record(0.25f, 16);
  const struct {
    const char* what;
    bool state;            // HNSWState's load (two passes), else the snapshot's (one)
    std::string content;   // written in place of the file
    int at_poll;
    bool keep_mtime;
    bool refused;
  } cases[] = {
      // Between the passes, another setting, size and time kept: the
      // second pass reads another head than the first.
      {"another head between the passes", true, big_record(0.25f, 17), 2, true, true},
      // Inside the second pass, past the head: only the file's time tells.
      {"other edges inside the second pass", true, big_record(0.5f, 16), 3, false, true},
      {"other edges inside the one pass", false, big_record(0.5f, 16), 2, false, true},
      // The same bytes written again, time kept: nothing to tell apart.
      {"the same bytes, time kept", true, a, 2, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.content.size(), a.size());
    write_file(path("a.hnsw"), a);
    const timespec times[2] = {kOldTime, kOldTime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("a.hnsw").c_str(), times, 0), 0);
    InPlaceRewrite rewrite{path("a.hnsw"), c.content, c.at_poll, c.keep_mtime};
    g_rewrite = &rewrite;
    interrupt::set_poll(&rewriting_poll);
    const auto error = [](const auto& result) { return result ? std::string() : result.error().message; };
    const std::string message =
        c.state ? error(read_state(path("a.hnsw"), 1000)) : error(load_index(path("a.hnsw")));
    interrupt::set_poll(nullptr);
    EXPECT_GE(rewrite.polls, c.at_poll);
    EXPECT_EQ(message, c.refused ? "the index file changed while it was read" : "");
  }
}

}  // namespace
}  // namespace kavrel::hnsw
