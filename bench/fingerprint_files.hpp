// Loading the fingerprint files written by make_fingerprints.py, and the
// small timing helpers the Tanimoto benches share.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "utils/fingerprints.hpp"

#include "timing.hpp"

namespace bench {

constexpr std::size_t kBits = 2048;

inline std::vector<char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s (run bench/make_fingerprints.py first)\n", path.c_str());
    std::exit(2);
  }
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<kavrel::BitFingerprint> load_bits(const std::string& path) {
  const std::vector<char> raw = read_file(path);
  const std::size_t words = kBits / 64, n = raw.size() / (words * 8);
  std::vector<kavrel::BitFingerprint> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::uint64_t> w(words);
    std::copy_n(raw.data() + i * words * 8, words * 8, reinterpret_cast<char*>(w.data()));
    out.emplace_back(std::move(w), kBits);
  }
  return out;
}

inline std::vector<kavrel::RealFingerprint> load_counts(const std::string& path) {
  const std::vector<char> raw = read_file(path);
  const std::size_t n = raw.size() / (kBits * 4);
  std::vector<kavrel::RealFingerprint> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<float> v(kBits);
    std::copy_n(raw.data() + i * kBits * 4, kBits * 4, reinterpret_cast<char*>(v.data()));
    out.emplace_back(std::move(v));
  }
  return out;
}

/// Splits `all` into the `count` items the HNSW peer anchor holds out as
/// queries (spread evenly: numpy.linspace(0, n - 1, count).astype(int)) and
/// the rest, which it indexes; both keep the file order.
template <class Item>
void split_held_out(const std::vector<Item>& all, std::size_t count, std::vector<Item>& indexed,
                    std::vector<Item>& queries) {
  std::vector<bool> is_query(all.size(), false);
  for (std::size_t q = 0; q < count; ++q) {
    const double pos =
        static_cast<double>(q) * static_cast<double>(all.size() - 1) / static_cast<double>(count - 1);
    is_query[static_cast<std::size_t>(pos)] = true;
  }
  for (std::size_t i = 0; i < all.size(); ++i) (is_query[i] ? queries : indexed).push_back(all[i]);
}

}  // namespace bench
