// One edge as an edge store keeps it: ids in the store's width, f32 weight.
// Plain value; the width is the only difference between the layouts.
#pragma once

#include <cstdint>

namespace kavrel {

template <class Id>
struct EdgeRecord {
  // Deliberately leaves the fields uninitialised: a store of millions of
  // records is sized first and then filled by parallel writers, so a
  // value-initialising resize would zero it serially for nothing.
  EdgeRecord() noexcept {}  // NOLINT: no member initialisers on purpose
  EdgeRecord(Id source_, Id target_, float weight_) noexcept
      : source(source_), target(target_), weight(weight_) {}

  Id source;
  Id target;
  float weight;

  friend bool operator==(const EdgeRecord&, const EdgeRecord&) = default;
};

}  // namespace kavrel
