/*
 * Checks saving and loading EdgeStore files, where the path's extension picks the binary .edgestr
 * or text .edgelist format. Each fixture test works in a temporary directory, and load_error
 * writes the given content and returns the loader's error text. The binary tests pin exact bytes,
 * the width kept from the file, truncation at every length, huge claimed record counts and unknown
 * width flags. The text tests pin exact output, bit-exact round trips, accepted spellings and each
 * error message. The final tests cover operating-system errors, a full device, a NUL in the path,
 * the file mode and truncation of existing files.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/edge_store_files.hpp"
#include "temp_dir.hpp"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr float kInf = std::numeric_limits<float>::infinity();

class EdgeStoreFiles : public testing::TempDirTest {
 protected:
  // Loads `content` written to a file of the given name; the error text or "".
  std::string load_error(const std::string& name, const std::string& content) const {
    // Writing first means every call replaces whatever an earlier case left under the same name.
    write_file(path(name), content);
    auto store = load_edge_store(path(name));
    return store ? "" : store.error().message;
  }
};

// Copies the float's bits so comparisons see the sign and NaN payload, which float == ignores.
std::uint32_t bits_of(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// ---- extension rule ------------------------------------------------------

TEST(EdgeFileFormat, ExtensionSelectsTheFormat) {
  struct Case {
    const char* path;
    EdgeFileFormat format;
  };
  // The format comes from the last path component after a trailing "/" or "." is dropped, so
  // "edges.edgelist/" and "e.edgestr/." still resolve. The extension is whatever follows the last
  // dot, so "data.tar.edgestr" is binary, "..edgestr" counts, and a dot in a directory name does
  // not.
  for (const Case& c : {Case{"a.edgestr", EdgeFileFormat::Binary},
                        Case{"a.edgelist", EdgeFileFormat::Text},
                        Case{"data.tar.edgestr", EdgeFileFormat::Binary},
                        Case{"/tmp/x/edges.edgelist/", EdgeFileFormat::Text},
                        Case{"dir/e.edgestr/.", EdgeFileFormat::Binary},
                        Case{"..edgestr", EdgeFileFormat::Binary},
                        Case{"a.b/c.edgelist", EdgeFileFormat::Text}}) {
    auto format = edge_file_format(c.path);
    ASSERT_TRUE(format.has_value()) << c.path << ": " << format.error().message;
    EXPECT_EQ(*format, c.format) << c.path;
  }
}

TEST(EdgeFileFormat, RefusedPaths) {
  struct Case {
    const char* path;
    const char* message;
  };
  for (const Case& c : {
           // The extension check is case-sensitive, and a trailing dot yields the extension ".". A
           // dot-file name like ".edgestr", a final component without a dot, "..", "/" and the
           // empty path leave no extension to judge.
           Case{"edges.txt", "unknown extension '.txt': expected .edgelist or .edgestr"},
           Case{"E.EDGESTR", "unknown extension '.EDGESTR': expected .edgelist or .edgestr"},
           Case{"edges.", "unknown extension '.': expected .edgelist or .edgestr"},
           Case{"edges", "cannot determine extension of 'edges'"},
           Case{".edgestr", "cannot determine extension of '.edgestr'"},
           Case{"dir.edgestr/plain", "cannot determine extension of 'dir.edgestr/plain'"},
           Case{"", "cannot determine extension of ''"},
           Case{"/", "cannot determine extension of '/'"},
           Case{"x.edgestr/..", "cannot determine extension of 'x.edgestr/..'"},
       }) {
    auto format = edge_file_format(c.path);
    ASSERT_FALSE(format.has_value()) << c.path;
    EXPECT_EQ(format.error().message, c.message);
  }
}

TEST_F(EdgeStoreFiles, UnknownExtensionTouchesNothing) {
  const EdgeStore store = EdgeStore::create(3, {{0, 1, 0.5f}});
  // The extension is checked before any file is opened, so the failed save leaves no file behind.
  auto saved = save_edge_store(store, path("edges.txt"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, "unknown extension '.txt': expected .edgelist or .edgestr");
  EXPECT_FALSE(fs::exists(path("edges.txt")));
}

// ---- binary format -------------------------------------------------------

TEST_F(EdgeStoreFiles, BinaryBytesAreExact) {
  struct Case {
    EdgeStore store;
    Bytes bytes;
  };
  const Case cases[] = {
      {EdgeStore::create(3, {{0, 1, 0.5f}}),
       {0x00, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x3f}},
      {EdgeStore::create(0, {}), Bytes(17, 0)},
      {EdgeStore::create(4294967296ull, {{0x0102030405060708ull, 1, -2.0f}}),
       {0x01, 0, 0, 0, 0, 1, 0, 0, 0,  1, 0, 0, 0, 0, 0, 0, 0,  //
        8, 7, 6, 5, 4, 3, 2, 1,  1, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0xc0}},
  };
  // Each case saves the store and compares the file with the listed bytes. It then loads the file
  // back and checks the width, node count and edges.
  for (const Case& c : cases) {
    ASSERT_TRUE(save_edge_store(c.store, path("s.edgestr")).has_value());
    EXPECT_EQ(read_bytes(path("s.edgestr")), c.bytes) << edge_store_str(c.store);
    auto loaded = load_edge_store(path("s.edgestr"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded->width(), c.store.width());
    EXPECT_EQ(loaded->node_count(), c.store.node_count());
    EXPECT_EQ(loaded->edges(), c.store.edges());
  }
}

TEST_F(EdgeStoreFiles, BinaryKeepsTheFileWidthAndIgnoresTrailingBytes) {
  // 64-bit ids although 3 nodes would fit in 32 bits.
  const Bytes wide{0x01, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,  //
                   2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3f};
  // Bytes past the last record are ignored on load and are not written back on save.
  Bytes with_tail = wide;
  with_tail.insert(with_tail.end(), {0xde, 0xad, 0xbe});
  write_file(path("in.edgestr"), with_tail);
  auto loaded = load_edge_store(path("in.edgestr"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->width(), StoreWidth::U64);
  EXPECT_EQ(loaded->edges(), (std::vector<Edge>{{2, 1, 1.0f}}));
  ASSERT_TRUE(save_edge_store(*loaded, path("out.edgestr")).has_value());
  // Saving the loaded store reproduces the wide bytes, so the width comes from the file and not
  // from the node count.
  EXPECT_EQ(read_bytes(path("out.edgestr")), wide);
}

TEST_F(EdgeStoreFiles, BinaryTruncatedAtEveryOffset) {
  for (const EdgeStore& store :
       {EdgeStore::create(5, {{0, 1, 0.5f}, {4, 3, -1.5f}}),
        EdgeStore::create(1ull << 40, {{1ull << 39, 1, 0.5f}, {3, 4, kInf}})}) {
    ASSERT_TRUE(save_edge_store(store, path("full.edgestr")).has_value());
    const std::string full = read_file(path("full.edgestr"));
    // Every proper prefix, including the empty file, must fail with the same truncation message,
    // whether the cut falls in the header or inside a record.
    for (std::size_t length = 0; length < full.size(); ++length) {
      EXPECT_EQ(load_error("cut.edgestr", full.substr(0, length)), "failed to fill whole buffer")
          << "length " << length;
    }
    // Any tail after a complete file, from nothing to 40 bytes of 0xff, loads the same edges.
    for (const std::string& tail : {std::string(), std::string("x"), std::string(40, '\xff')}) {
      write_file(path("cut.edgestr"), full + tail);
      auto loaded = load_edge_store(path("cut.edgestr"));
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
      EXPECT_EQ(loaded->edges(), store.edges());
    }
  }
}

TEST_F(EdgeStoreFiles, BinaryHugeRecordCountFailsWithoutReservingIt) {
  for (const int records_present : {0, 3}) {
    Bytes bytes{0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};  // 2^63 records
    // Far fewer records are present than claimed, so loading runs out of data and reports
    // truncation rather than failing on a reservation.
    for (int i = 0; i < records_present * 12; ++i) bytes.push_back(0);
    write_file(path("huge.edgestr"), bytes);
    auto loaded = load_edge_store(path("huge.edgestr"));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message, "failed to fill whole buffer");
  }
}

TEST_F(EdgeStoreFiles, BinaryUnknownWidthFlag) {
  // The message reports the flag as 0x followed by two uppercase hex digits.
  for (const auto& [flag, message] :
       {std::pair{2, "unknown store-width flag: 0x02"}, std::pair{7, "unknown store-width flag: 0x07"},
        std::pair{0xAB, "unknown store-width flag: 0xAB"},
        std::pair{255, "unknown store-width flag: 0xFF"}}) {
    Bytes bytes(17, 0);
    bytes[0] = static_cast<std::uint8_t>(flag);
    EXPECT_EQ(load_error("flag.edgestr", std::string(bytes.begin(), bytes.end())), message);
  }
  // The header is read in full before the flag is looked at.
  EXPECT_EQ(load_error("flag.edgestr", std::string(16, '\x07')), "failed to fill whole buffer");
}

TEST_F(EdgeStoreFiles, BinaryRoundTripOfLargerStores) {
  std::mt19937_64 rng(7);
  // 2^33 nodes forces 64-bit records and 100000 keeps 32-bit ones, so both record layouts are
  // round-tripped.
  for (const std::uint64_t node_count : {std::uint64_t{100000}, std::uint64_t{1} << 33}) {
    std::uniform_int_distribution<std::uint64_t> node(0, node_count - 1);
    std::vector<Edge> edges;
    for (int i = 0; i < 20000; ++i) {  // spans many 8192-byte buffers
      // Random bit patterns give weights of every kind, NaNs with arbitrary payloads included.
      edges.push_back({node(rng), node(rng), std::bit_cast<float>(static_cast<std::uint32_t>(rng()))});
    }
    const EdgeStore store = EdgeStore::create(node_count, edges);
    ASSERT_TRUE(save_edge_store(store, path("r.edgestr")).has_value());
    auto loaded = load_edge_store(path("r.edgestr"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    ASSERT_EQ(loaded->size(), edges.size());
    const std::vector<Edge> back = loaded->edges();
    for (std::size_t i = 0; i < edges.size(); ++i) {
      ASSERT_EQ(back[i].source, edges[i].source);
      ASSERT_EQ(back[i].target, edges[i].target);
      ASSERT_EQ(bits_of(back[i].weight), bits_of(edges[i].weight));  // NaN payloads too
    }
  }
}

// ---- text format ---------------------------------------------------------

TEST_F(EdgeStoreFiles, TextBytesAreExact) {
  struct Case {
    EdgeStore store;
    const char* text;
  };
  // A text file is a "# n = N" header followed by one "u v w" line per edge, each line ending in
  // "\n". Weights are written in plain decimal without an exponent, so 1e10 prints as 10000000000
  // and the smallest denormal prints with all its leading zeros. The special values print as -0,
  // NaN and -inf.
  const Case cases[] = {
      {EdgeStore::create(3, {{0, 1, 0.5f}}), "# n = 3\n0 1 0.5\n"},
      {EdgeStore::create(0, {}), "# n = 0\n"},
      {EdgeStore::create(18446744073709551615ull,
                         {{18446744073709551614ull, 0, -0.0f},
                          {1, 1, std::numeric_limits<float>::quiet_NaN()},
                          {2, 3, -kInf},
                          {3, 4, 1e-7f},
                          {4, 5, 0.9f},
                          {5, 6, 1e10f},
                          {6, 7, std::numeric_limits<float>::denorm_min()}}),
       "# n = 18446744073709551615\n18446744073709551614 0 -0\n1 1 NaN\n2 3 -inf\n"
       "3 4 0.0000001\n4 5 0.9\n5 6 10000000000\n"
       "6 7 0.000000000000000000000000000000000000000000001\n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(save_edge_store(c.store, path("t.edgelist")).has_value());
    EXPECT_EQ(read_file(path("t.edgelist")), c.text);
  }
}

TEST_F(EdgeStoreFiles, TextRoundTripIsBitExact) {
  // The fixed edges cover both zeros, both infinities, the smallest denormal, the negated smallest
  // normal, the largest float and one NaN.
  std::vector<Edge> edges{{0, 1, -0.0f},
                          {1, 2, 0.0f},
                          {2, 3, kInf},
                          {3, 4, -kInf},
                          {4, 5, std::numeric_limits<float>::denorm_min()},
                          {5, 6, -std::numeric_limits<float>::min()},
                          {6, 7, std::numeric_limits<float>::max()},
                          {7, 8, std::numeric_limits<float>::quiet_NaN()}};
  std::mt19937 rng(11);
  while (edges.size() < 5000) {  // spans many 8192-byte buffers
    const float w = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    // Random NaNs are skipped because text keeps no NaN payload; the one fixed NaN only has to
    // come back as NaN.
    if (!std::isnan(w)) edges.push_back({edges.size(), edges.size() + 1, w});
  }
  ASSERT_TRUE(save_edge_store(EdgeStore::create(6000, edges), path("w.edgelist")).has_value());
  auto loaded = load_edge_store(path("w.edgelist"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->node_count(), 6000u);
  const std::vector<Edge> back = loaded->edges();
  ASSERT_EQ(back.size(), edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    ASSERT_EQ(back[i].source, edges[i].source);
    ASSERT_EQ(back[i].target, edges[i].target);
    if (std::isnan(edges[i].weight)) {
      ASSERT_TRUE(std::isnan(back[i].weight));
    } else {
      ASSERT_EQ(bits_of(back[i].weight), bits_of(edges[i].weight)) << edges[i].weight;
    }
  }
}

TEST_F(EdgeStoreFiles, TextAcceptedInputs) {
  struct Case {
    const char* text;
    std::uint64_t node_count;
    std::vector<Edge> edges;
  };
  // Each case gives file text, node count and edges. The accepted forms are CRLF endings, and
  // extra spaces, a plus sign, leading zeros and Unicode white space around the header count. Also
  // accepted are a last line without a newline, tabs and form feeds between tokens, extra tokens
  // after w, and float spellings such as "-.5", "5." and "-Infinity".
  const Case cases[] = {
      {"# n = 3\r\n0 1 0.5\r\n", 3, {{0, 1, 0.5f}}},
      {"# n =  12  \n", 12, {}},
      {"# n = +007\n", 7, {}},
      {"# n = \xE3\x80\x80" "5\xC2\xA0\t\n", 5, {}},  // Unicode white space is trimmed
      {"# n = 3\r", 3, {}},                           // final line, no line feed
      {"# n = 3\n0 1 0.5 extra tokens\n", 3, {{0, 1, 0.5f}}},
      {"# n = 3\n\t0  1\t\f1e-3\r\r\n2 2 NaN", 3, {{0, 1, 1e-3f}, {2, 2, 0.0f}}},
      {"# n = 3\n+1 002 -.5\n1 0 5.\n0 0 -Infinity\n", 3,
       {{1, 2, -0.5f}, {1, 0, 5.0f}, {0, 0, -kInf}}},
  };
  for (const Case& c : cases) {
    write_file(path("ok.edgelist"), c.text);
    auto loaded = load_edge_store(path("ok.edgelist"));
    ASSERT_TRUE(loaded.has_value()) << c.text << ": " << loaded.error().message;
    EXPECT_EQ(loaded->node_count(), c.node_count) << c.text;
    const std::vector<Edge> got = loaded->edges();
    ASSERT_EQ(got.size(), c.edges.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].source, c.edges[i].source) << c.text;
      EXPECT_EQ(got[i].target, c.edges[i].target) << c.text;
      // NaN never compares equal, so a NaN weight only needs to be NaN, and the 0.0f placed in
      // that case is not compared.
      if (std::isnan(got[i].weight)) continue;  // "NaN" above
      EXPECT_EQ(got[i].weight, c.edges[i].weight) << c.text;
    }
  }
}

TEST_F(EdgeStoreFiles, TextWidthFollowsTheHeaderAndKeepsWideIds) {
  struct Case {
    const char* text;
    StoreWidth width;
  };
  // The header count picks the width, but an id above 32 bits forces 64-bit records even with only
  // 3 nodes.
  for (const Case& c : {Case{"# n = 4294967295\n4294967294 0 1\n", StoreWidth::U32},
                        Case{"# n = 4294967296\n0 1 1\n", StoreWidth::U64},
                        Case{"# n = 3\n4294967296 1 1\n", StoreWidth::U64}}) {
    write_file(path("w.edgelist"), c.text);
    auto loaded = load_edge_store(path("w.edgelist"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded->width(), c.width) << c.text;
  }
  // Reads the file left by the last case to check that the wide id came through whole.
  EXPECT_EQ(load_edge_store(path("w.edgelist"))->edges()[0].source, 4294967296ull);
}

TEST_F(EdgeStoreFiles, TextErrors) {
  const std::string long_line = "0 1 0.5" + std::string(9000, ' ');  // longer than a buffer
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "file is empty"},
      {"# n =3\n", "malformed header: \"# n =3\""},
      {"\n0 1 0.5\n", "malformed header: \"\""},
      {"# n =", "malformed header: \"# n =\""},
      {"#n = \"3\"\t\\\x01\x7f\xC2\x85\xE2\x80\x8B\xC3\xA9\r\n",
       "malformed header: \"#n = \\\"3\\\"\\t\\\\\\u{1}\\u{7f}\\u{85}\\u{200b}\xC3\xA9\""},
      {"# N = 3\r\r\n", "malformed header: \"# N = 3\\r\""},
      {"# n = \n", "cannot parse integer from empty string"},
      {"# n = 12 nodes\n", "invalid digit found in string"},
      {"# n = -1\n", "invalid digit found in string"},
      {"# n = 0x10\n", "invalid digit found in string"},
      {"# n = 18446744073709551616\n", "number too large to fit in target type"},
      {"# n = 3\n0 1\n", "line 2: missing w"},
      {"# n = 3\n\n", "line 2: missing u"},
      {"# n = 3\n0 1 0.5\n \t \n", "line 3: missing u"},
      {"# n = 3\n0\n", "line 2: missing v"},
      {"# n = 3\n0 -1 0.5\n", "invalid digit found in string"},
      {"# n = 3\n0 1 abc\n", "invalid float literal"},
      {"# n = 3\n0 1 0.5e\n", "invalid float literal"},
      {"# n = 3\n0 99999999999999999999 0.5\n", "number too large to fit in target type"},
      {"# n = 3\n0 1\v0.5\n", "invalid digit found in string"},  // vertical tab is no separator
      {"# n = 3\n0 1 0.5\n0 1 \xFF\n", "stream did not contain valid UTF-8"},
      {"# n = \xC3\x28\n", "stream did not contain valid UTF-8"},
      {"# n = 3\n0 1\n\xFF\n", "line 2: missing w"},  // lines are checked as they come
      {"# n = 3\n" + long_line + "\n" + long_line + "\n1 2\n", "line 4: missing w"},
  };
  for (const Case& c : cases) EXPECT_EQ(load_error("bad.edgelist", c.text), c.message) << c.text;
}

// ---- operating-system failures ------------------------------------------

TEST_F(EdgeStoreFiles, OperatingSystemFailures) {
  const EdgeStore store = EdgeStore::create(3, {{0, 1, 0.5f}});
  fs::create_directory(path("dir.edgestr"));
  fs::create_directory(path("dir.edgelist"));
  // Both formats report the operating system's text and error number, and a missing file gives
  // error 2.
  for (const char* name : {"missing.edgestr", "missing.edgelist"}) {
    auto loaded = load_edge_store(path(name));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message, "No such file or directory (os error 2)");
  }
  for (const char* name : {"no/such/dir.edgestr", "no/such/dir.edgelist"}) {
    auto saved = save_edge_store(store, path(name));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "No such file or directory (os error 2)");
  }
  // A directory with a valid extension fails with error 21 for both load and save.
  for (const char* name : {"dir.edgestr", "dir.edgelist"}) {
    EXPECT_EQ(load_edge_store(path(name)).error().message, "Is a directory (os error 21)");
    EXPECT_EQ(save_edge_store(store, path(name)).error().message, "Is a directory (os error 21)");
  }
}

TEST_F(EdgeStoreFiles, FailedWritesAreReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Small stores fit the buffer, so only the final flush can fail.
  for (const char* name : {"full.edgestr", "full.edgelist"}) {
    // Writes go through a symlink to /dev/full, which opens normally but fails every write with no
    // space left on the device.
    fs::create_symlink("/dev/full", path(name));
    // 5000 records fill more than one buffer, so the failure can also surface before the final
    // flush.
    for (const std::size_t count : {std::size_t{1}, std::size_t{5000}}) {
      const EdgeStore store = EdgeStore::create(count + 1, std::vector<Edge>(count, {0, 1, 0.5f}));
      auto saved = save_edge_store(store, path(name));
      ASSERT_FALSE(saved.has_value()) << name;
      EXPECT_EQ(saved.error().message, "No space left on device (os error 28)");
    }
  }
}

TEST_F(EdgeStoreFiles, PathWithNulIsRefused) {
  // The 11-byte name holds a NUL after "a". It is refused before any file is created, so no file
  // named "a" appears.
  auto saved = save_edge_store(EdgeStore::create(0, {}), path(std::string("a\0b.edgestr", 11)));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, "path contains a NUL byte");
  EXPECT_FALSE(fs::exists(path("a")));
}

TEST_F(EdgeStoreFiles, NewFilesTakeModeFromUmaskAndExistingOnesAreTruncated) {
  // The creation mode masked by 027 must leave 0640, as from 0666. The umask is restored right
  // after so that later tests are unaffected.
  const mode_t previous = umask(027);
  const auto saved = save_edge_store(EdgeStore::create(0, {}), path("m.edgestr"));
  umask(previous);
  ASSERT_TRUE(saved.has_value());
  struct stat info {};
  ASSERT_EQ(stat(path("m.edgestr").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // A longer existing file is truncated, so only the new header remains and none of the old x's.
  write_file(path("m.edgelist"), std::string(100, 'x'));
  ASSERT_TRUE(save_edge_store(EdgeStore::create(0, {}), path("m.edgelist")).has_value());
  EXPECT_EQ(read_file(path("m.edgelist")), "# n = 0\n");
}

}  // namespace
}  // namespace kavrel
