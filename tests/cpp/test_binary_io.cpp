// The binary field codec byte by byte: the variable-length integer forms, the
// reader's refusal to run past its input, little-endian floats, bools and
// optional tags.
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

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::vector<std::byte> bytes(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

std::vector<std::byte> encode_varint(std::uint64_t v) {
  std::vector<std::byte> out(varint_size(v));
  ByteWriter writer(out);
  writer.put_varint(v);
  EXPECT_EQ(writer.written(), out.size());
  return out;
}

struct VarintCase {
  std::uint64_t value;
  std::vector<std::byte> encoded;
};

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
    ByteReader reader(c.encoded);
    const auto read = reader.read_varint();
    ASSERT_TRUE(read) << c.value << ": " << read.error().message;
    EXPECT_EQ(*read, c.value);
    EXPECT_EQ(reader.remaining(), 0u);
  }
}

TEST(Varint, ReaderAcceptsLongerFormsThanNeeded) {
  for (const auto& encoded : {bytes({0xFB, 0x05, 0x00}), bytes({0xFC, 0x05, 0x00, 0x00, 0x00}),
                              bytes({0xFD, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})}) {
    ByteReader reader(encoded);
    const auto read = reader.read_varint();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, 5u);
  }
}

TEST(Varint, MarkersFEAndFFAreRefused) {
  for (unsigned marker : {0xFEu, 0xFFu}) {
    const auto encoded = bytes({marker, 0, 0, 0, 0, 0, 0, 0, 0});
    ByteReader reader(encoded);
    const auto read = reader.read_varint();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              std::string("unknown integer marker byte: 0x") + (marker == 0xFE ? "FE" : "FF"));
  }
}

TEST(Varint, EveryProperPrefixEndsEarlyNamingTheMissingBytes) {
  for (const VarintCase& c : kShortestForms) {
    for (std::size_t cut = 0; cut < c.encoded.size(); ++cut) {
      ByteReader reader(std::span(c.encoded).first(cut));
      const auto read = reader.read_varint();
      ASSERT_FALSE(read) << c.value << " cut at " << cut;
      const std::size_t missing = cut == 0 ? 1 : c.encoded.size() - cut;
      EXPECT_EQ(read.error().message, "input ended early: " + std::to_string(missing) +
                                          (missing == 1 ? " byte missing" : " bytes missing"));
    }
  }
}

TEST(ByteReader, CountIsNeverTrustedBeyondTheBytesThatRemain) {
  // A count of 3, then 12 bytes: room for three 4-byte elements, not for 5-byte ones.
  std::vector<std::byte> input = bytes({0x03});
  input.resize(13);
  {
    ByteReader reader(input);
    const auto count = reader.read_count(4);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 3u);
  }
  {
    ByteReader reader(input);
    const auto count = reader.read_count(5);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message, "input ended early: 3 bytes missing");
  }
  // A count near 2^64 whose byte total overflows is refused, not wrapped.
  const auto huge = encode_varint(kMaxU64 / 2);
  ByteReader reader(huge);
  const auto count = reader.read_count(8);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message,
            "input ended early: " + std::to_string(kMaxU64) + " bytes missing");
  EXPECT_THROW(ByteReader(input).read_count(0), Fault);
}

TEST(ByteReader, FloatsAreTheirLittleEndianBitPatterns) {
  std::vector<std::byte> out(4 + 8);
  ByteWriter writer(out);
  writer.put_le(0.5f);
  writer.put_le(0.36);
  EXPECT_EQ(out, bytes({0x00, 0x00, 0x00, 0x3F, 0x0A, 0xD7, 0xA3, 0x70, 0x3D, 0x0A, 0xD7, 0x3F}));
  ByteReader reader(out);
  EXPECT_EQ(*reader.read_le<float>(), 0.5f);
  EXPECT_EQ(*reader.read_le<double>(), 0.36);
  EXPECT_FALSE(reader.read_le<std::uint8_t>());
}

TEST(ByteReader, BoolsAndOptionalTagsAreZeroOrOne) {
  std::vector<std::byte> out(2);
  ByteWriter writer(out);
  writer.put_bool(true);
  writer.put_bool(false);
  EXPECT_EQ(out, bytes({0x01, 0x00}));
  for (const auto read : {&ByteReader::read_bool, &ByteReader::read_option_tag}) {
    const auto input = bytes({0x01, 0x00, 0x02});
    ByteReader reader(input);
    EXPECT_EQ((reader.*read)(), true);
    EXPECT_EQ((reader.*read)(), false);
    EXPECT_EQ((reader.*read)().error().message, read == &ByteReader::read_bool
                                                    ? "invalid bool byte: 0x02"
                                                    : "invalid optional tag byte: 0x02");
    EXPECT_EQ((reader.*read)().error().message, "input ended early: 1 byte missing");
  }
}

TEST(ByteWriter, WritingPastTheSizedBufferIsAFault) {
  std::vector<std::byte> out(2);
  ByteWriter writer(out);
  EXPECT_THROW(writer.put_varint(251), Fault);
  EXPECT_EQ(writer.written(), 0u);
  writer.put_le(std::uint16_t{7});
  EXPECT_THROW(writer.put_le(std::uint8_t{1}), Fault);
}

// ---- fields through files -------------------------------------------------------

class FileFields : public testing::TempDirTest {};

// Values of every width, enough of them that many straddle the boundary of
// the readers' and writers' 1 MiB pieces.
std::vector<std::uint64_t> mixed_values() {
  std::vector<std::uint64_t> values;
  for (std::uint64_t i = 0; values.size() < 600'000; ++i) {
    for (const VarintCase& c : kShortestForms) values.push_back(c.value - (c.value > i ? i : 0));
  }
  return values;
}

TEST_F(FileFields, WrittenInPiecesAndReadBackAsInMemory) {
  const std::vector<std::uint64_t> values = mixed_values();
  std::size_t size = 0;
  for (const std::uint64_t v : values) size += varint_size(v) + sizeof(float);
  std::vector<std::byte> memory(size);
  ByteWriter in_memory(memory);
  {
    File file = File::create(path("fields")).value();
    BufferedWriter out(file, kLargeIoBufferSize);
    FileFieldWriter to_file(out);
    const auto put = [](auto& writer, std::uint64_t v) {
      writer.put_varint(v);
      writer.put_le(static_cast<float>(v));
    };
    for (const std::uint64_t v : values) {
      put(in_memory, v);
      put(to_file, v);
    }
    ASSERT_TRUE(out.finish().has_value());
  }
  const std::string content = read_file(path("fields"));
  ASSERT_EQ(content.size(), size);
  EXPECT_TRUE(std::memcmp(content.data(), memory.data(), size) == 0);

  File file = File::open_read(path("fields")).value();
  FileFieldReader reader(file, size);
  for (int pass = 0; pass < 2; ++pass) {  // again after a rewind
    for (const std::uint64_t v : values) {
      ASSERT_EQ(reader.read_varint().value(), v);
      ASSERT_EQ(reader.read_le<float>().value(), static_cast<float>(v));
    }
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_EQ(reader.read_varint().error().message, "input ended early: 1 byte missing");
    ASSERT_TRUE(reader.rewind().has_value());
  }
}

TEST_F(FileFields, ReaderErrorsAreTheInMemoryOnes) {
  // A count the file cannot hold, and a value cut short at the end.
  const std::vector<std::byte> input = bytes({0xFC, 0x00, 0x00, 0x00, 0x01, 0xFB, 0x07});
  write_file(path("short"), std::string(reinterpret_cast<const char*>(input.data()), input.size()));
  File file = File::open_read(path("short")).value();
  FileFieldReader from_file(file, input.size());
  ByteReader in_memory(input);
  EXPECT_EQ(from_file.read_count(1).error().message, in_memory.read_count(1).error().message);
  EXPECT_EQ(from_file.read_varint().error().message, in_memory.read_varint().error().message);
  // A failed read consumes what the in-memory reader consumes: the marker.
  EXPECT_EQ(from_file.read_varint().value(), 7u);
  EXPECT_EQ(from_file.read_varint().error().message, "input ended early: 1 byte missing");
}

}  // namespace
}  // namespace kavrel
