// Helpers shared by the steps of community detection: dense renumbering of
// community ids and the member lists of every id.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kavrel {

/// Renumbers `ids` in place to 0, 1, 2, ... in order of first appearance and
/// returns the number of distinct ids. Uses a table of `n` entries; an id
/// not below `n` is a fault.
std::uint64_t reindex_membership(std::span<std::uint64_t> ids, std::uint64_t n);

/// The positions carrying each id of a dense id list, grouped by id.
/// Invariant: group c is members[starts[c] .. starts[c + 1]), in ascending
/// position order.
class IdGroups {
 public:
  /// Counting sort of the positions of `ids` by id; every id must be below
  /// `count` (a fault otherwise).
  IdGroups(std::span<const std::uint64_t> ids, std::uint64_t count);

  /// The number of ids.
  std::uint64_t count() const noexcept { return starts_.size() - 1; }

  /// The positions carrying `id`, ascending; id must be below the count.
  std::span<const std::uint64_t> members(std::uint64_t id) const noexcept {
    return std::span(members_).subspan(starts_[id], starts_[id + 1] - starts_[id]);
  }

  /// The size of the largest group (0 without ids).
  std::size_t largest() const noexcept { return largest_; }

 private:
  std::vector<std::uint64_t> starts_;
  std::vector<std::uint64_t> members_;
  std::size_t largest_ = 0;
};

}  // namespace kavrel
