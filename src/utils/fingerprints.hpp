// Fingerprint records: the molecule items that the Tanimoto kernel compares.
//
// Both records are plain immutable values. Their cached fields are computed
// once, by the constructors, and copied as they are; nothing changes a record
// after it is made, so any number of threads may read one without locks.
// Copies share one immutable buffer instead of duplicating it (a dataset
// conversion copies every record): a copy costs a reference count.
//
// BitFingerprint invariant: words().size() == ceil(size() / 64), and every bit
// at a position >= size() is zero. Bit i is bit (i % 64) of word (i / 64).
// count() is the number of set bits, truncated to 32 bits.
//
// RealFingerprint invariant: norm_sq() is -0.0 plus x*x for every value x in
// index order, each product and sum rounded to f32. When every value is
// finite (and there are fewer than 2^32 of them), has_nonzero_cache() is true
// and nonzeros() lists the (index, value) of every value that is not +0.0 or
// -0.0, in ascending index order; otherwise nonzeros() is empty. The Tanimoto kernel relies on this cache: a product
// with a zero factor cannot change a finite running sum (beyond the sign of a
// zero), so walking only the listed positions gives the same distance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

namespace kavrel {

class BitFingerprint {
 public:
  /// The empty fingerprint (no bits).
  BitFingerprint() = default;

  /// Takes `words` holding `n_bits` bits and counts the set bits. Faults
  /// unless words.size() == ceil(n_bits / 64); bits at positions >= n_bits
  /// are cleared, so the record's invariant holds whatever the caller passed.
  BitFingerprint(std::vector<std::uint64_t> words, std::size_t n_bits);

  /// Bit i set exactly where values[i] is true.
  static BitFingerprint from_list(std::span<const bool> values);

  std::size_t size() const noexcept { return n_bits_; }
  std::span<const std::uint64_t> words() const noexcept { return {words_.get(), n_words_}; }
  std::uint32_t count() const noexcept { return count_; }
  bool test(std::size_t i) const noexcept { return (words_[i / 64] >> (i % 64)) & 1U; }

 private:
  // The words start on a cache line, so whole-line vector loads never
  // straddle two lines; copies share them (they are never written again).
  std::shared_ptr<const std::uint64_t[]> words_;
  std::size_t n_words_ = 0;
  std::size_t n_bits_ = 0;
  std::uint32_t count_ = 0;
};

class RealFingerprint {
 public:
  /// A non-zero value and its position, as cached for the sparse kernel path.
  struct Nonzero {
    std::uint32_t index;
    float value;
  };

  /// The empty fingerprint: no values, norm_sq() == -0.0.
  RealFingerprint();

  /// Takes `values` as they are (NaN, infinities and negatives included) and
  /// computes the squared norm and the non-zero cache.
  explicit RealFingerprint(std::vector<float> values);

  std::size_t size() const noexcept { return data_->values.size(); }
  std::span<const float> values() const noexcept { return data_->values; }
  float norm_sq() const noexcept { return data_->norm_sq; }

  /// True when nonzeros() is the complete list of non-zero values, which
  /// needs every value finite.
  bool has_nonzero_cache() const noexcept { return data_->has_nonzero_cache; }
  std::span<const Nonzero> nonzeros() const noexcept { return data_->nonzeros; }

 private:
  struct Data {
    std::vector<float> values;
    float norm_sq = -0.0f;
    bool has_nonzero_cache = true;
    std::vector<Nonzero> nonzeros;
  };
  std::shared_ptr<const Data> data_;  // never null
};

}  // namespace kavrel
