#include "core/leiden/utils.hpp"

#include <limits>
#include <source_location>
#include <string>

#include "utils/fault.hpp"

namespace kavrel {
namespace {

constexpr std::uint64_t kUnset = std::numeric_limits<std::uint64_t>::max();

// Takes its caller's location, so a report names the function whose input
// was wrong, not this helper.
[[noreturn]] void fault_id_out_of_range(std::uint64_t id, std::uint64_t n,
                                        std::source_location where = std::source_location::current()) {
  fault("community id " + std::to_string(id) + " is not below the id count " + std::to_string(n), where);
}

}  // namespace

std::uint64_t reindex_membership(std::span<std::uint64_t> ids, std::uint64_t n) {
  std::vector<std::uint64_t> number(static_cast<std::size_t>(n), kUnset);
  std::uint64_t next = 0;
  for (std::uint64_t& id : ids) {
    if (id >= n) fault_id_out_of_range(id, n);
    if (number[id] == kUnset) number[id] = next++;
    id = number[id];
  }
  return next;
}

IdGroups::IdGroups(std::span<const std::uint64_t> ids, std::uint64_t count)
    : starts_(static_cast<std::size_t>(count) + 1, 0), members_(ids.size()) {
  for (const std::uint64_t id : ids) {
    if (id >= count) fault_id_out_of_range(id, count);
    ++starts_[id + 1];
  }
  for (std::size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
  // Filling in position order keeps every group ascending.
  std::vector<std::uint64_t> cursor(starts_.begin(), starts_.end() - 1);
  for (std::size_t v = 0; v < ids.size(); ++v) members_[cursor[ids[v]]++] = v;
}

}  // namespace kavrel
