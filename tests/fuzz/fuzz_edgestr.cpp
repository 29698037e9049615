// Fuzz target: the ".edgestr" loader.
//
// Property: the loader's result equals an independent decode of the same
// bytes, written here from the file layout alone (field by field, with
// shifts): the same error text, or the same width, node count and records
// (weights bit for bit). A store that loads also saves back to exactly the
// bytes it was read from, trailing bytes aside.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/edge_store_files.hpp"
#include "support.hpp"

namespace {

using namespace kavrel;
using fuzz::require;

struct Record {
  std::uint64_t source;
  std::uint64_t target;
  std::uint32_t weight_bits;
  friend bool operator==(const Record&, const Record&) = default;
};

struct Decoded {
  std::string error;  // empty when the bytes decode
  std::uint8_t flag = 0;
  std::uint64_t node_count = 0;
  std::vector<Record> records;
  std::size_t length = 0;  // bytes the store occupies
};

std::uint64_t little_endian(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

Decoded decode(std::span<const std::uint8_t> in) {
  Decoded out;
  if (in.size() < 17) return {"failed to fill whole buffer"};
  out.flag = in[0];
  out.node_count = little_endian(&in[1], 8);
  const std::uint64_t count = little_endian(&in[9], 8);
  if (out.flag > 1) {
    static const char kHex[] = "0123456789ABCDEF";
    return {std::string("unknown store-width flag: 0x") + kHex[out.flag >> 4] + kHex[out.flag & 15]};
  }
  const int id = out.flag == 0 ? 4 : 8;
  const std::size_t record = 2 * static_cast<std::size_t>(id) + 4;
  if (count > (in.size() - 17) / record) return {"failed to fill whole buffer"};
  for (std::size_t i = 0, at = 17; i < count; ++i, at += record) {
    out.records.push_back({little_endian(&in[at], id), little_endian(&in[at + id], id),
                           static_cast<std::uint32_t>(little_endian(&in[at + 2 * id], 4))});
  }
  out.length = 17 + count * record;
  return out;
}

template <class Id>
std::vector<Record> records_of(const std::vector<EdgeRecord<Id>>& records) {
  std::vector<Record> out;
  for (const auto& r : records) {
    std::uint32_t bits;
    std::memcpy(&bits, &r.weight, sizeof bits);
    out.push_back({r.source, r.target, bits});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile input, output;
  const std::span<const std::uint8_t> bytes(data, size);
  input.assign(bytes);
  const Result<EdgeStore> loaded = load_binary(input.path());
  const Decoded expected = decode(bytes);

  require(loaded.has_value() == expected.error.empty(), "loads exactly when the layout decodes");
  if (!loaded) {
    require(loaded.error().message == expected.error, "error text of the independent decode");
    return 0;
  }
  require(static_cast<std::uint8_t>(loaded->width()) == expected.flag, "width is the flag");
  require(loaded->node_count() == expected.node_count, "node count as stored");
  const auto records = std::visit([](const auto& r) { return records_of(r); }, loaded->records());
  require(records == expected.records, "records equal the independent decode, bit for bit");

  require(save_binary(*loaded, output.path()).has_value(), "a loaded store saves");
  require(output.content() == std::string(bytes.begin(), bytes.begin() + expected.length),
          "saving reproduces the bytes read");
  return 0;
}
