// The Pairs view of the bit Tanimoto kernel (core/prepared_items.hpp): how
// the HNSW build (on a cache miss) and the HNSW query search reach it.
//
// The end of tanimoto.hpp includes this header and names this view in its
// PreparedItems specialisation; include that one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/prepared_items.hpp"
#include "utils/fingerprints.hpp"
#include "utils/prefetch.hpp"

namespace kavrel {

struct Tanimoto;  // kernels/molecules/tanimoto.hpp, which includes this header at its end
inline float tanimoto_bit_words(const std::uint64_t* a, const std::uint64_t* b, std::size_t words,
                                std::uint32_t count_a, std::uint32_t count_b) noexcept;

/// The HNSW pairs of bit fingerprints: each record's word address,
/// word count and set-bit count in one flat table, so a cache miss reaches
/// the words without going through the record, and the words of a pair can
/// be fetched ahead (prefetch) while earlier pairs are computed. Equal to
/// Tanimoto::call bit for bit.
class TanimotoBitPairs {
 public:
  TanimotoBitPairs(std::span<const BitFingerprint> data, const Tanimoto&) : items_(data.size()) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      items_[i] = {data[i].words().data(), data[i].words().size(), data[i].count()};
    }
  }

  float operator()(std::uint32_t a, std::uint32_t b) const noexcept {
    const Item& x = items_[a];
    const Item& y = items_[b];
    return tanimoto_bit_words(x.words, y.words, std::min(x.size, y.size), x.count, y.count);
  }

  /// An outside fingerprint against item i: Tanimoto::call(q, data[i]).
  float query(const BitFingerprint& q, std::uint32_t i) const noexcept {
    const Item& y = items_[i];
    return tanimoto_bit_words(q.words().data(), y.words, std::min(q.words().size(), y.size), q.count(),
                              y.count);
  }

  /// Starts loading item i's words: up to four cache lines, all of a
  /// 2048-bit fingerprint.
  void prefetch(std::uint32_t i) const noexcept {
    const Item& x = items_[i];
    const std::size_t lines = std::min<std::size_t>((x.size + 7) / 8, 4);
    for (std::size_t l = 0; l < lines; ++l) prefetch_line(x.words + 8 * l);
  }

 private:
  struct Item {
    const std::uint64_t* words;
    std::size_t size;
    std::uint32_t count;
  };
  std::vector<Item> items_;
};

}  // namespace kavrel
