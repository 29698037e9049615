#include "core/hnsw/config.hpp"

#include <initializer_list>
#include <ranges>

#include "utils/number_text.hpp"

namespace kavrel::hnsw {
namespace {

using enum Setting;

// The text form lists the settings in the constructors' order, a few to a
// line.
constexpr std::initializer_list<Setting> kTextLines[] = {
    {proximity_threshold, ef_construction},
    {m, m_max, m_max0, m_l},
    {ef_init, extend_candidates, keep_pruned_connections},
    {cache_capacity, cache_shards},
    {n_threads, shuffle, use_heuristic},
    {strict_ef, threshold_based_neighbourhood},
};
// Every setting on exactly one line: a setting left out or repeated fails here, named.
static_assert(kNamesEverySettingOnce<order_fault(kTextLines | std::views::join)>);

void append_value(std::string& out, std::uint64_t value) { append_u64(out, value); }
void append_value(std::string& out, double value) { append_f64(out, value); }
void append_value(std::string& out, float value) { append_f32(out, value); }
void append_value(std::string& out, bool value) { append_bool(out, value); }

}  // namespace

std::string long_form(const HNSWConfig& c) {
  std::string out = "HNSWConfig(";
  const char* separator = "\n  ";
  for (const std::initializer_list<Setting>& line : kTextLines) {
    for (const Setting s : line) {
      out += separator;
      out += setting_name(s);
      out += '=';
      with_setting(c, s, [&](const auto& value) { append_value(out, value); });
      separator = ", ";
    }
    separator = ",\n  ";
  }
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
