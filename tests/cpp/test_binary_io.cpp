// The binary field codec byte by byte: the variable-length integer forms, the
// reader's refusal to run past its input, little-endian floats, bools and
// optional tags, and the same fields through files read and written in
// pieces.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "utils/binary_io.hpp"
#include "utils/buffered_io.hpp"
#include "utils/fault.hpp"
#include "utils/file.hpp"

namespace kavrel {
namespace {

// Builds expected encodings and inputs as byte vectors, encodes through `varint_size` and
// `store_varint`, and checks a `FieldReader` by its value, its `offset`/`remaining` and its error
// text. The varint tables serve twice: as exact encodings, and as prefixes cut byte by byte to
// test the reader's refusal to run past its input. A failed reader keeps returning zeros with its
// first error until `rewind`. The file tests push the same fields through
// `BufferedWriter`/`FieldWriter` and a file-backed `FieldReader`, and compare the results with the
// in-memory ones.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::vector<std::byte> bytes(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// Sizes the buffer by `varint_size` so that `store_varint` fills it exactly; a size disagreeing
// with the written form shows up as an inequality against the table.
std::vector<std::byte> encode_varint(std::uint64_t v) {
  std::vector<std::byte> out(varint_size(v));
  store_varint(out.data(), v);
  return out;
}

// A healthy reader maps to the empty string, so one `EXPECT_EQ` checks both success and the exact
// message.
std::string error_of(const FieldReader& reader) { return reader.ok() ? "" : reader.error().message; }

// Picks singular or plural: missing(1) gives "1 byte missing", missing(3) gives "3 bytes missing".
std::string missing(std::uint64_t n) {
  return "input ended early: " + std::to_string(n) + (n == 1 ? " byte missing" : " bytes missing");
}

struct VarintCase {
  std::uint64_t value;
  std::vector<std::byte> encoded;
};

// Per the table, values up to 250 take one byte, and markers FB, FC and FD prefix 2, 4 and 8
// little-endian bytes; each adjacent pair (250/251, 65535/65536, 2^32-1/2^32) sits on the boundary
// where a shorter form stops fitting.
const std::vector<VarintCase> kShortestForms = {
    {0, bytes({0x00})},
    {250, bytes({0xFA})},
    {251, bytes({0xFB, 0xFB, 0x00})},
    {65535, bytes({0xFB, 0xFF, 0xFF})},
    {65536, bytes({0xFC, 0x00, 0x00, 0x01, 0x00})},
    {4294967295u, bytes({0xFC, 0xFF, 0xFF, 0xFF, 0xFF})},
    {4294967296u, bytes({0xFD, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00})},
    {kMaxU64, bytes({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
};

TEST(Varint, WritesTheShortestFormAndReadsItBack) {
  for (const VarintCase& c : kShortestForms) {
    EXPECT_EQ(encode_varint(c.value), c.encoded) << c.value;
    // Alone (read at the end of the input) and followed by other bytes (read
    // inline, with the longest form's room at hand).
    std::vector<std::byte> padded = c.encoded;
    // Nine filler bytes give room for any form, and `offset` must still stop at the encoded size,
    // proving the filler is not consumed.
    padded.resize(c.encoded.size() + 9, std::byte{0x07});
    for (const auto& input : {c.encoded, padded}) {
      FieldReader reader(input);
      EXPECT_EQ(reader.varint(), c.value);
      EXPECT_EQ(error_of(reader), "");
      EXPECT_EQ(reader.offset(), c.encoded.size());
      EXPECT_EQ(reader.remaining(), input.size() - c.encoded.size());
    }
  }
}

TEST(Varint, ReaderAcceptsLongerFormsThanNeeded) {
  // Three longer-than-needed encodings of 5 (3, 5 and 9 bytes), each of which must read back as 5
  // without error.
  for (const auto& encoded : {bytes({0xFB, 0x05, 0x00}), bytes({0xFC, 0x05, 0x00, 0x00, 0x00}),
                              bytes({0xFD, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})}) {
    FieldReader reader(encoded);
    EXPECT_EQ(reader.varint(), 5u);
    EXPECT_EQ(error_of(reader), "");
  }
}

TEST(Varint, MarkersFEAndFFAreRefused) {
  for (unsigned marker : {0xFEu, 0xFFu}) {
    const auto encoded = bytes({marker, 0, 0, 0, 0, 0, 0, 0, 0});
    FieldReader reader(encoded);
    EXPECT_EQ(reader.varint(), 0u);
    EXPECT_EQ(error_of(reader), std::string("unknown integer marker byte: 0x") + (marker == 0xFE ? "FE" : "FF"));
  }
}

TEST(Varint, EveryProperPrefixEndsEarlyNamingTheMissingBytes) {
  for (const VarintCase& c : kShortestForms) {
    for (std::size_t cut = 0; cut < c.encoded.size(); ++cut) {
      FieldReader reader(std::span(c.encoded).first(cut));
      EXPECT_EQ(reader.varint(), 0u);
      // An empty input lacks even the marker, so 1 byte is missing; otherwise the shortfall is
      // size minus cut, e.g. 65536's 5-byte form cut at 2 reports 3 missing.
      EXPECT_EQ(error_of(reader), missing(cut == 0 ? 1 : c.encoded.size() - cut)) << c.value << " cut at " << cut;
    }
  }
}

TEST(FieldReader, CountIsNeverTrustedBeyondTheBytesThatRemain) {
  // A count of 3, then 12 bytes: room for three 4-byte elements, not for 5-byte ones.
  std::vector<std::byte> input = bytes({0x03});
  // One count byte plus 12 zero bytes: count(4) needs 12 and fits, while count(5) needs 15,
  // leaving 3 missing.
  input.resize(13);
  {
    FieldReader reader(input);
    EXPECT_EQ(reader.count(4), 3u);
    EXPECT_EQ(error_of(reader), "");
  }
  {
    FieldReader reader(input);
    EXPECT_EQ(reader.count(5), 0u);
    EXPECT_EQ(error_of(reader), missing(3));
  }
  // A count near 2^64 whose byte total overflows is refused, not wrapped.
  const auto huge = encode_varint(kMaxU64 / 2);
  FieldReader reader(huge);
  EXPECT_EQ(reader.count(8), 0u);
  EXPECT_EQ(error_of(reader), missing(kMaxU64));
  EXPECT_THROW(FieldReader(input).count(0), Fault);
}

TEST(FieldReader, FloatsAreTheirLittleEndianBitPatterns) {
  std::vector<std::byte> out(4 + 8);
  store_le(out.data(), 0.5f);
  store_le(out.data() + 4, 0.36);
  EXPECT_EQ(out, bytes({0x00, 0x00, 0x00, 0x3F, 0x0A, 0xD7, 0xA3, 0x70, 0x3D, 0x0A, 0xD7, 0x3F}));
  FieldReader reader(out);
  EXPECT_EQ(reader.le<float>(), 0.5f);
  EXPECT_EQ(reader.le<double>(), 0.36);
  EXPECT_EQ(error_of(reader), "");
  // All 12 bytes are consumed, so even a single-byte read at the end reports 1 missing.
  EXPECT_EQ(reader.le<std::uint8_t>(), 0u);
  EXPECT_EQ(error_of(reader), missing(1));
}

TEST(FieldReader, BoolsAndOptionalTagsAreZeroOrOneAndTheFirstFailureSticks) {
  // Iterating over member-function pointers runs both readers through identical bytes; 0x02 is the
  // first byte neither accepts.
  for (const auto read : {&FieldReader::boolean, &FieldReader::option_tag}) {
    const auto input = bytes({0x01, 0x00, 0x02, 0x01, 0x05});
    FieldReader reader(input);
    EXPECT_EQ((reader.*read)(), true);
    EXPECT_EQ((reader.*read)(), false);
    EXPECT_EQ(error_of(reader), "");
    EXPECT_EQ((reader.*read)(), false);
    const std::string error =
        read == &FieldReader::boolean ? "invalid bool byte: 0x02" : "invalid optional tag byte: 0x02";
    EXPECT_EQ(error_of(reader), error);
    // Nothing more is read: a failed reader gives zeros and keeps its error.
    EXPECT_EQ((reader.*read)(), false);
    EXPECT_EQ(reader.varint(), 0u);
    EXPECT_EQ(error_of(reader), error);
    // A rewind starts afresh.
    ASSERT_TRUE(reader.rewind().has_value());
    EXPECT_EQ((reader.*read)(), true);
    EXPECT_EQ(error_of(reader), "");
  }
}

// ---- fields through files -------------------------------------------------------

class FileFields : public testing::TempDirTest {};

// Values of every width, enough of them that many straddle the boundary of
// the readers' and writers' 1 MiB pieces.
std::vector<std::uint64_t> mixed_values() {
  std::vector<std::uint64_t> values;
  // Each pass adds the eight table values minus i where that stays non-negative, spreading values
  // across every width; the size check runs per pass, so up to seven extra values may be appended.
  for (std::uint64_t i = 0; values.size() < 600'000; ++i) {
    for (const VarintCase& c : kShortestForms) values.push_back(c.value - (c.value > i ? i : 0));
  }
  return values;
}

TEST_F(FileFields, WrittenInPiecesAndReadBackAsInMemory) {
  const std::vector<std::uint64_t> values = mixed_values();
  std::vector<std::byte> memory;
  for (const std::uint64_t v : values) {
    const std::vector<std::byte> varint = encode_varint(v);
    memory.insert(memory.end(), varint.begin(), varint.end());
    // Hand-built layout, a varint then a little-endian float per value, which the file writer must
    // reproduce byte for byte.
    memory.resize(memory.size() + sizeof(float));
    store_le(memory.data() + memory.size() - sizeof(float), static_cast<float>(v));
  }
  {
    File file = File::create(path("fields")).value();
    BufferedWriter out(file, kIoPieceSize);
    FieldWriter to_file(out);
    for (const std::uint64_t v : values) {
      to_file.put_varint(v);
      to_file.put_le(static_cast<float>(v));
    }
    // `finish` flushes the last partial piece and reports write errors; without it the file would
    // be short.
    ASSERT_TRUE(out.finish().has_value());
  }
  const std::string content = read_file(path("fields"));
  ASSERT_EQ(content.size(), memory.size());
  EXPECT_TRUE(std::memcmp(content.data(), memory.data(), memory.size()) == 0);

  File file = File::open_read(path("fields")).value();
  // The file-backed reader is told the byte total up front, which its count and shortfall checks
  // rely on.
  FieldReader from_file(file, memory.size());
  FieldReader in_memory(memory);
  for (int pass = 0; pass < 2; ++pass) {  // again after a rewind
    for (FieldReader* reader : {&from_file, &in_memory}) {
      for (const std::uint64_t v : values) {
        ASSERT_EQ(reader->varint(), v);
        ASSERT_EQ(reader->le<float>(), static_cast<float>(v));
      }
      EXPECT_EQ(error_of(*reader), "");
      EXPECT_EQ(reader->remaining(), 0u);
      EXPECT_EQ(reader->offset(), memory.size());
      EXPECT_EQ(reader->varint(), 0u);
      EXPECT_EQ(error_of(*reader), missing(1));
      ASSERT_TRUE(reader->rewind().has_value());
    }
  }
}

TEST_F(FileFields, ReaderErrorsAreTheInMemoryOnes) {
  // A count the file cannot hold; a value cut short at the end; a file
  // shorter than the size it was opened with.
  const std::vector<std::byte> input = bytes({0xFC, 0x00, 0x00, 0x00, 0x01, 0xFB, 0x07});
  write_file(path("short"), std::string(reinterpret_cast<const char*>(input.data()), input.size()));
  File file = File::open_read(path("short")).value();
  FieldReader from_file(file, input.size());
  FieldReader in_memory(input);
  for (FieldReader* reader : {&from_file, &in_memory}) {
    // FC 00 00 00 01 is the count 2^24 = 16777216, and only 2 bytes follow, so 16777214 are
    // missing.
    EXPECT_EQ(reader->count(1), 0u);
    EXPECT_EQ(error_of(*reader), missing(16777214));
    ASSERT_TRUE(reader->rewind().has_value());
    // The same bytes read differently: the first four as a u32, then the varint 0x01 at offset 4,
    // then FB with one of its two bytes.
    EXPECT_EQ(reader->le<std::uint32_t>(), 0x000000FCu);
    EXPECT_EQ(reader->varint(), 0x01u);
    EXPECT_EQ(reader->varint(), 0u);  // FB 07: one byte of two
    EXPECT_EQ(error_of(*reader), missing(1));
  }
  File again = File::open_read(path("short")).value();
  // The declared size exceeds the file by one byte, so the shortfall surfaces as the file's own
  // read failure rather than a missing-bytes count.
  FieldReader beyond(again, input.size() + 1);
  EXPECT_EQ(beyond.le<std::uint32_t>(), 0u);
  EXPECT_EQ(error_of(beyond), "failed to fill whole buffer");
}

}  // namespace
}  // namespace kavrel
