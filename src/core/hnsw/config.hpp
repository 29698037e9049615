// HNSWConfig: the sixteen settings of an HNSW index, as one plain value.
//
// Fields are in declaration order, which index files and dict() also use.
// Nothing validates them: every value is stored, and the code that reads a
// setting gives extreme values their effect (a shard count of 0 is one
// shard, and so on). An index state keeps its own copy and never changes it.
#pragma once

#include <cstdint>
#include <string>

namespace kavrel::hnsw {

struct HNSWConfig {
  std::uint64_t m = 16;                 // neighbours chosen for a new node on each of its layers
  std::uint64_t m_max = 16;             // list cap above layer 0
  std::uint64_t m_max0 = 32;            // list cap on layer 0
  double m_l = 0.36;                    // level multiplier
  std::uint64_t ef_init = 1;            // beam width above the new node's level
  std::uint64_t ef_construction = 64;   // beam width on the new node's layers
  bool extend_candidates = false;       // selection pool includes candidates' neighbours
  bool keep_pruned_connections = true;  // refill a short selection from the discarded
  std::uint64_t cache_capacity = 2000000;
  std::uint64_t cache_shards = 64;
  float proximity_threshold = 0.5f;     // computed pairs strictly below it become edges
  std::uint64_t n_threads = 0;          // build workers; 0 = the shared default pool
  bool shuffle = false;                 // insert in a random permutation
  bool use_heuristic = true;            // heuristic selection instead of the m nearest
  bool strict_ef = false;               // false: beams may grow past ef below the threshold
  bool threshold_based_neighbourhood = false;  // threshold selection on layer 0
};

/// The eight-line text form (str() of the Python class).
std::string long_form(const HNSWConfig& config);

/// "HNSWConfig(threshold={}, ef_c={})" (repr() of the Python class).
std::string short_form(const HNSWConfig& config);

}  // namespace kavrel::hnsw
