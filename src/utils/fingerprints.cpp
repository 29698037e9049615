/*
 * Builds the two immutable fingerprint records and computes their cached fields once, in the
 * constructors. The BitFingerprint constructor checks the word count against the bit count, clears
 * bits past the end, counts the set bits and copies the words into a cache-line-aligned buffer
 * that copies share. from_list packs a bool span into words and then goes through that same
 * constructor. RealFingerprint keeps the values, sums their squares in order in f32 and, when
 * every value is finite, lists the non-zero entries with their indices.
 */
#include "utils/fingerprints.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "utils/fault.hpp"

namespace kavrel {

namespace {

// Ceiling division: 64 bits need 1 word, 65 bits need 2, and 0 bits need none.
std::size_t words_for(std::size_t n_bits) { return n_bits / 64 + (n_bits % 64 != 0 ? 1 : 0); }

}  // namespace

BitFingerprint::BitFingerprint(std::vector<std::uint64_t> words, std::size_t n_bits)
    : n_words_(words.size()), n_bits_(n_bits) {
  if (n_words_ != words_for(n_bits_)) {
    fault("BitFingerprint of " + std::to_string(n_bits_) + " bits needs " +
          std::to_string(words_for(n_bits_)) + " words, got " + std::to_string(n_words_));
  }
  // Keeps the low n_bits % 64 bits of the last word, so for 70 bits the last word keeps 6. A
  // multiple of 64 skips this, which avoids a 64-bit shift and, for 0 bits, calling back() on an
  // empty vector.
  if (n_bits_ % 64 != 0) words.back() &= (std::uint64_t{1} << (n_bits_ % 64)) - 1;
  std::uint64_t total = 0;
  for (const std::uint64_t w : words) total += static_cast<std::uint64_t>(std::popcount(w));
  count_ = static_cast<std::uint32_t>(total);  // low 32 bits, as the record defines
  // An empty record keeps words_ null, and words() then gives an empty span.
  if (n_words_ == 0) return;
  constexpr std::align_val_t kCacheLine{64};
  auto* storage = new (kCacheLine) std::uint64_t[n_words_];
  std::copy(words.begin(), words.end(), storage);
  // Memory from aligned array new must be freed with the matching aligned delete, so the deleter
  // passes the same alignment.
  words_ = std::shared_ptr<const std::uint64_t[]>(
      storage, [](const std::uint64_t* p) { ::operator delete[](const_cast<std::uint64_t*>(p), kCacheLine); });
}

BitFingerprint BitFingerprint::from_list(std::span<const bool> values) {
  std::vector<std::uint64_t> words(words_for(values.size()), 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i]) words[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  return BitFingerprint(std::move(words), values.size());
}

RealFingerprint::RealFingerprint() {
  // One shared empty record, so that default construction never allocates.
  static const std::shared_ptr<const Data> empty = std::make_shared<const Data>();
  data_ = empty;
}

RealFingerprint::RealFingerprint(std::vector<float> values) {
  auto data = std::make_shared<Data>();
  data->values = std::move(values);
  // Strictly sequential f32 sum: any other order changes the last bits.
  float sum = -0.0f;
  bool finite = true;
  std::size_t nonzero = 0;
  for (const float x : data->values) {
    const float square = x * x;
    sum = sum + square;
    finite = finite && std::isfinite(x);
    // -0.0 compares equal to 0.0, so signed zeros are not counted.
    nonzero += x != 0.0f ? 1 : 0;
  }
  data->norm_sq = sum;
  // Indices are stored as uint32, and a NaN or infinite value would break the skip-zeros
  // reasoning, so either case leaves nonzeros empty.
  data->has_nonzero_cache =
      finite && data->values.size() <= std::numeric_limits<std::uint32_t>::max();
  if (data->has_nonzero_cache) {
    // The first pass counted the entries, so the push_backs below never reallocate.
    data->nonzeros.reserve(nonzero);
    for (std::size_t i = 0; i < data->values.size(); ++i) {
      const float x = data->values[i];
      if (x != 0.0f) data->nonzeros.push_back({static_cast<std::uint32_t>(i), x});
    }
  }
  data_ = std::move(data);
}

}  // namespace kavrel
