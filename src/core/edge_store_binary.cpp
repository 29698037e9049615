// The ".edgestr" format: 17 header bytes, then fixed-size records.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <vector>

#include "core/edge_store_files.hpp"
#include "utils/atomic_save.hpp"
#include "utils/binary_io.hpp"
#include "utils/file.hpp"
#include "utils/huge_pages.hpp"
#include "utils/number_text.hpp"

namespace kavrel {
namespace {

// The header is the width flag at offset 0, node_count at offset 1 and the record count at offset
// 9, which are the offsets load_binary reads.
constexpr std::size_t kHeaderSize = 1 + 8 + 8;

// A record is 12 bytes with 32-bit ids (4 + 4 + 4) and 20 bytes with 64-bit ids (8 + 8 + 4).
template <class Id>
constexpr std::size_t kRecordSize = 2 * sizeof(Id) + sizeof(float);

// True when the in-memory record is byte for byte the file's record, so
// records can be read straight into the list.
template <class Id>
constexpr bool kSameLayout = std::endian::native == std::endian::little &&
                             sizeof(EdgeRecord<Id>) == kRecordSize<Id> &&
                             offsetof(EdgeRecord<Id>, target) == sizeof(Id) &&
                             offsetof(EdgeRecord<Id>, weight) == 2 * sizeof(Id);

// Each field goes to a fixed offset in little-endian order, so the file bytes do not depend on
// struct padding or host byte order.
template <class Id>
void encode_record(std::byte* out, const EdgeRecord<Id>& r) noexcept {
  store_le(out, r.source);
  store_le(out + sizeof(Id), r.target);
  store_le(out + 2 * sizeof(Id), r.weight);
}

template <class Id>
EdgeRecord<Id> decode_record(const std::byte* in) noexcept {
  return {load_le<Id>(in), load_le<Id>(in + sizeof(Id)), load_le<float>(in + 2 * sizeof(Id))};
}

// A matching layout is written in one call; otherwise records are encoded one at a time, and the
// loop stops at the first writer failure, which write_store's finish then reports.
template <class Id>
void write_records(BufferedWriter& out, const std::vector<EdgeRecord<Id>>& records) {
  if constexpr (kSameLayout<Id>) {
    out.write(std::as_bytes(std::span(records)));
  } else {
    std::array<std::byte, kRecordSize<Id>> bytes;
    for (const EdgeRecord<Id>& r : records) {
      encode_record(bytes.data(), r);
      out.write(bytes);
      if (!out.ok()) return;
    }
  }
}

// Reads `count` records. The list grows only as records arrive, and is
// reserved up front for no more records than the rest of the file can hold,
// so a header claiming a huge count cannot force a huge allocation.
template <class Id>
Result<std::vector<EdgeRecord<Id>>> read_records(BufferedReader& in, std::uint64_t count,
                                                 std::optional<std::uint64_t> file_size) {
  constexpr std::size_t kRecord = kRecordSize<Id>;
  constexpr std::size_t kChunkRecords = 4096;
  std::vector<EdgeRecord<Id>> records;
  // Example: a 1017-byte file of 32-bit records leaves 1000 bytes, so at most 1000 / 12 = 83
  // records are reserved even if the header claims a trillion. Without a known size, nothing is
  // reserved.
  if (file_size && *file_size > kHeaderSize) {
    records.reserve(static_cast<std::size_t>(std::min(count, (*file_size - kHeaderSize) / kRecord)));
    advise_huge_pages(records.data(), records.capacity() * sizeof(EdgeRecord<Id>));
  }
  // With a matching layout, bytes go straight into the list, so no staging chunk is needed.
  std::vector<std::byte> chunk(kSameLayout<Id> ? 0 : kChunkRecords * kRecord);
  for (std::uint64_t done = 0; done < count;) {
    // At most 4096 records per round, so a truncated file fails at read_exact after growing the
    // list only by what was asked for.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kChunkRecords));
    if constexpr (kSameLayout<Id>) {
      const std::size_t old = records.size();
      records.resize(old + n);
      // Only the newly added tail is read into, and the records already read stay in place.
      if (auto got = in.read_exact(std::as_writable_bytes(std::span(records).subspan(old))); !got) {
        return forward_error(got);
      }
    } else {
      if (auto got = in.read_exact(std::span(chunk.data(), n * kRecord)); !got) {
        return forward_error(got);
      }
      for (std::size_t i = 0; i < n; ++i) records.push_back(decode_record<Id>(&chunk[i * kRecord]));
    }
    done += n;
  }
  return records;
}

// Fields are written in header order: flag, node_count, record count. The records follow, and
// finish returns the first failure of the whole write.
Result<void> write_store(BufferedWriter& out, const EdgeStore& store) {
  write_le(out, static_cast<std::uint8_t>(store.width()));
  write_le(out, store.node_count());
  write_le(out, store.size());
  std::visit([&](const auto& records) { write_records(out, records); }, store.records());
  return out.finish();
}

std::string unknown_flag_message(std::uint8_t flag) {
  std::string message = "unknown store-width flag: ";
  append_hex_byte(message, flag);
  return message;
}

// The records become the variant alternative that matches Id, so the store keeps the file's width.
// Ids are not checked against node_count here.
template <class Id>
Result<EdgeStore> read_store_records(BufferedReader& in, std::uint64_t node_count,
                                     std::uint64_t count, std::optional<std::uint64_t> size) {
  auto records = read_records<Id>(in, count, size);
  if (!records) return forward_error(records);
  return EdgeStore(node_count, EdgeStore::Records(std::move(*records)));
}

}  // namespace

Result<void> save_binary(const EdgeStore& store, const std::string& path) {
  return save_atomically(path, [&](File& file) {
    BufferedWriter out(file);
    return write_store(out, store);
  });
}

Result<EdgeStore> load_binary(const std::string& path) {
  auto file = File::open_read(path);
  if (!file) return forward_error(file);
  BufferedReader in(*file);
  std::array<std::byte, kHeaderSize> header;
  if (auto got = in.read_exact(header); !got) return forward_error(got);
  const auto flag = load_le<std::uint8_t>(&header[0]);
  const auto node_count = load_le<std::uint64_t>(&header[1]);
  const auto count = load_le<std::uint64_t>(&header[9]);
  // Only flags 0 and 1 name a width; any other byte falls through to an error that shows it in
  // hex.
  switch (static_cast<StoreWidth>(flag)) {
    case StoreWidth::U32:
      return read_store_records<std::uint32_t>(in, node_count, count, file->regular_size());
    case StoreWidth::U64:
      return read_store_records<std::uint64_t>(in, node_count, count, file->regular_size());
  }
  return fail(unknown_flag_message(flag));
}

}  // namespace kavrel
