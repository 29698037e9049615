// One weighted edge as the search and graph code exchange it: ids widened to
// 64 bits, weight a kernel distance (or any f32 a caller supplies).
#pragma once

#include <cstdint>

namespace kavrel {

struct Edge {
  std::uint64_t source;
  std::uint64_t target;
  float weight;

  friend bool operator==(const Edge&, const Edge&) = default;
};

}  // namespace kavrel
