// HNSWConfig: the sixteen settings of an HNSW index, as one plain value.
//
// Each setting is written once, in KAVREL_HNSW_SETTINGS: its name, type,
// default and a line on what it sets. The list is in the record's order, which index
// files and dict() also use, and everything below is made from it: the
// members, the Setting enumeration, the names, the docs and for_each_setting(). The
// two other orders the settings are shown in are lists of Setting kept
// where they are used: the text form's lines (config.cpp) and the Python
// constructors' parameters (py/src/core/hnsw.cpp).
//
// Nothing validates them: every value is stored, and the code that reads a
// setting gives extreme values their effect (a shard count of 0 is one
// shard, and so on). An index state keeps its own copy and never changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>

// X(name, type, default, doc) for every setting, in the record's order; the
// doc is the one line the Python parameter docs show.
// clang-format off
#define KAVREL_HNSW_SETTINGS(X)                                                                         \
  X(m, std::uint64_t, 16,                                                                               \
    "neighbours chosen for a new node on each of its layers.")                                          \
  X(m_max, std::uint64_t, 16, "most neighbours a node keeps above layer 0.")                            \
  X(m_max0, std::uint64_t, 32, "most neighbours a node keeps on layer 0.")                              \
  X(m_l, double, 0.36, "level multiplier: scales the random level of each node.")                       \
  X(ef_init, std::uint64_t, 1, "beam width of the descent above a new node's level.")                   \
  X(ef_construction, std::uint64_t, 64, "beam width of the search on a new node's layers.")             \
  X(extend_candidates, bool, false, "let the selection also consider the candidates' neighbours.")      \
  X(keep_pruned_connections, bool, true, "refill a short selection from the rejected candidates.")      \
  X(cache_capacity, std::uint64_t, 2000000,                                                             \
    "distances the build's cache holds in all (within a quarter of the memory).")                       \
  X(cache_shards, std::uint64_t, 64, "independently locked parts of the cache.")                        \
  X(proximity_threshold, float, 0.5f,                                                                   \
    "every distance computed during a build below this is kept as an edge.")                            \
  X(n_threads, std::uint64_t, 0, "build workers; 0 = the shared default pool.")                         \
  X(shuffle, bool, false, "insert the items in a random order.")                                        \
  X(use_heuristic, bool, true, "heuristic neighbour selection instead of the m nearest.")               \
  X(strict_ef, bool, false, "never let a search keep more than ef nodes, even below the threshold.")    \
  X(threshold_based_neighbourhood, bool, false,                                                         \
    "on layer 0, keep choosing neighbours past m while they are within the threshold.")
// clang-format on

namespace kavrel::hnsw {

struct HNSWConfig {
#define KAVREL_HNSW_MEMBER(name, type, value, doc) type name = value;
  KAVREL_HNSW_SETTINGS(KAVREL_HNSW_MEMBER)
#undef KAVREL_HNSW_MEMBER
};

/// A setting, for the lists that show the settings in another order.
enum class Setting : std::uint8_t {
#define KAVREL_HNSW_ENUMERATOR(name, type, value, doc) name,
  KAVREL_HNSW_SETTINGS(KAVREL_HNSW_ENUMERATOR)
#undef KAVREL_HNSW_ENUMERATOR
};

/// The members and the names, in the record's order (Setting's values).
#define KAVREL_HNSW_MEMBER_POINTER(name, type, value, doc) &HNSWConfig::name,
inline constexpr std::tuple kSettingMembers{KAVREL_HNSW_SETTINGS(KAVREL_HNSW_MEMBER_POINTER)};
#undef KAVREL_HNSW_MEMBER_POINTER
#define KAVREL_HNSW_NAME(name, type, value, doc) #name,
inline constexpr const char* kSettingNames[] = {KAVREL_HNSW_SETTINGS(KAVREL_HNSW_NAME)};
#undef KAVREL_HNSW_NAME
#define KAVREL_HNSW_DOC(name, type, value, doc) doc,
inline constexpr const char* kSettingDocs[] = {KAVREL_HNSW_SETTINGS(KAVREL_HNSW_DOC)};
#undef KAVREL_HNSW_DOC
inline constexpr std::size_t kSettingCount = std::size(kSettingNames);

/// The name of a setting, as the text form and Python write it.
constexpr const char* setting_name(Setting s) { return kSettingNames[static_cast<std::size_t>(s)]; }

/// What a setting sets, in one line (the Python parameter docs).
constexpr const char* setting_doc(Setting s) { return kSettingDocs[static_cast<std::size_t>(s)]; }

/// The member of a setting, for code that needs its type.
template <Setting S>
inline constexpr auto kMemberOf = std::get<static_cast<std::size_t>(S)>(kSettingMembers);

/// Calls fn(c.x) for every setting x, in the record's order; `Config` is
/// HNSWConfig or const HNSWConfig.
template <class Config, class Fn>
constexpr void for_each_setting(Config& c, Fn&& fn) {
  std::apply([&](auto... member) { (fn(c.*member), ...); }, kSettingMembers);
}

/// Calls fn(c.x) for the one setting x that `s` names.
template <class Config, class Fn>
constexpr void with_setting(Config& c, Setting s, Fn&& fn) {
  std::size_t at = 0;
  for_each_setting(c, [&](auto& value) {
    if (at++ == static_cast<std::size_t>(s)) fn(value);
  });
}

/// Stands for "none" in OrderFault; one past the last setting.
inline constexpr Setting kNoSetting = static_cast<Setting>(kSettingCount);

/// What is wrong with a list that shows the settings in another order: the
/// first setting (in the record's order) it leaves out, the first it names
/// twice, or kNoSetting.
struct OrderFault {
  Setting missing = kNoSetting;
  Setting repeated = kNoSetting;
};

/// The fault of `order`, a range of Setting.
template <class Order>
consteval OrderFault order_fault(Order&& order) {
  std::size_t seen[kSettingCount] = {};
  for (const Setting s : order) ++seen[static_cast<std::size_t>(s)];
  OrderFault fault;
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    if (seen[i] == 0 && fault.missing == kNoSetting) fault.missing = static_cast<Setting>(i);
    if (seen[i] > 1 && fault.repeated == kNoSetting) fault.repeated = static_cast<Setting>(i);
  }
  return fault;
}

/// Complete only for kNoSetting: the check below names a faulty setting by
/// needing the size of one of these (g++ has no computed assertion texts).
template <Setting S>
struct setting_missing_from_order_list;
template <>
struct setting_missing_from_order_list<kNoSetting> {};
template <Setting S>
struct setting_repeated_in_order_list;
template <>
struct setting_repeated_in_order_list<kNoSetting> {};

/// True when `Fault` finds nothing; otherwise a compile error naming the
/// setting, as in setting_missing_from_order_list<Setting::m_max0>. Each list
/// in another order checks itself with
/// static_assert(kNamesEverySettingOnce<order_fault(list)>).
template <OrderFault Fault>
inline constexpr bool kNamesEverySettingOnce = sizeof(setting_missing_from_order_list<Fault.missing>) > 0 &&
                                               sizeof(setting_repeated_in_order_list<Fault.repeated>) > 0;

/// The eight-line text form (str() of the Python class).
std::string long_form(const HNSWConfig& config);

/// "HNSWConfig(threshold={}, ef_c={})" (repr() of the Python class).
std::string short_form(const HNSWConfig& config);

}  // namespace kavrel::hnsw
