// One edge as an edge store keeps it: ids in the store's width, f32 weight.
// Plain value; the width is the only difference between the layouts.
#pragma once

#include <cstdint>

namespace kavrel {

template <class Id>
struct EdgeRecord {
  Id source;
  Id target;
  float weight;

  friend bool operator==(const EdgeRecord&, const EdgeRecord&) = default;
};

}  // namespace kavrel
