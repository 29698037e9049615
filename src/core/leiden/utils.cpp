/*
 * Renumbers id lists densely and groups positions by id. Both fault on an id at or above their
 * bound, through a helper that reports its caller's location. IdGroups is a counting sort: it
 * counts each id, prefix-sums the counts into group starts, then drops each position at its
 * group's cursor.
 */
#include "core/leiden/utils.hpp"

#include <algorithm>
#include <limits>
#include <source_location>
#include <string>

#include "utils/fault.hpp"
#include "utils/interrupt.hpp"

namespace kavrel {
namespace {

using interrupt::kElementsPerCheck;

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
  interrupt::in_blocks(ids.size(), kElementsPerCheck, [&](std::size_t begin, std::size_t end) {
    for (std::uint64_t& id : ids.subspan(begin, end - begin)) {
      if (id >= n) fault_id_out_of_range(id, n);
      // Ids get numbers by first appearance; e.g. ids [7, 2, 7] with n 8 become [0, 1, 0] and 2 is
      // returned.
      if (number[id] == kUnset) number[id] = next++;
      id = number[id];
    }
  });
  return next;
}

IdGroups::IdGroups(std::span<const std::uint64_t> ids, std::uint64_t count)
    : starts_(static_cast<std::size_t>(count) + 1, 0), members_(ids.size()) {
  interrupt::in_blocks(ids.size(), kElementsPerCheck, [&](std::size_t begin, std::size_t end) {
    for (const std::uint64_t id : ids.subspan(begin, end - begin)) {
      if (id >= count) fault_id_out_of_range(id, count);
      // Counting at id + 1 leaves starts_[0] at 0, so after the prefix sum starts_[c] is where
      // group c begins.
      ++starts_[id + 1];
    }
  });
  interrupt::in_blocks(count, kElementsPerCheck, [&](std::size_t begin, std::size_t end) {
    // Each entry adds the one before it, so blocks must be taken in ascending order. The count
    // read before adding is one group's size, which feeds largest_. Example: ids [1, 0, 1] give
    // counts [0, 1, 2], starts [0, 1, 3] and largest 2.
    for (std::size_t c = begin + 1; c <= end; ++c) {
      largest_ = std::max(largest_, static_cast<std::size_t>(starts_[c]));
      starts_[c] += starts_[c - 1];
    }
  });
  // Filling in position order keeps every group ascending.
  std::vector<std::uint64_t> cursor(starts_.begin(), starts_.end() - 1);
  interrupt::in_blocks(ids.size(), kElementsPerCheck, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) members_[cursor[ids[v]]++] = v;
  });
}

}  // namespace kavrel
