#include "core/hnsw/config.hpp"

#include "utils/number_text.hpp"

namespace kavrel::hnsw {

std::string long_form(const HNSWConfig& c) {
  std::string out = "HNSWConfig(\n  proximity_threshold=";
  append_f32(out, c.proximity_threshold);
  out += ", ef_construction=";
  append_u64(out, c.ef_construction);
  out += ",\n  m=";
  append_u64(out, c.m);
  out += ", m_max=";
  append_u64(out, c.m_max);
  out += ", m_max0=";
  append_u64(out, c.m_max0);
  out += ", m_l=";
  append_f64(out, c.m_l);
  out += ",\n  ef_init=";
  append_u64(out, c.ef_init);
  out += ", extend_candidates=";
  append_bool(out, c.extend_candidates);
  out += ", keep_pruned_connections=";
  append_bool(out, c.keep_pruned_connections);
  out += ",\n  cache_capacity=";
  append_u64(out, c.cache_capacity);
  out += ", cache_shards=";
  append_u64(out, c.cache_shards);
  out += ",\n  n_threads=";
  append_u64(out, c.n_threads);
  out += ", shuffle=";
  append_bool(out, c.shuffle);
  out += ", use_heuristic=";
  append_bool(out, c.use_heuristic);
  out += ",\n  strict_ef=";
  append_bool(out, c.strict_ef);
  out += ", threshold_based_neighbourhood=";
  append_bool(out, c.threshold_based_neighbourhood);
  out += "\n)";
  return out;
}

std::string short_form(const HNSWConfig& c) {
  std::string out = "HNSWConfig(threshold=";
  append_f32(out, c.proximity_threshold);
  out += ", ef_c=";
  append_u64(out, c.ef_construction);
  out += ')';
  return out;
}

}  // namespace kavrel::hnsw
