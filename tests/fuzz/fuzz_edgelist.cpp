// Fuzz target: the ".edgelist" loader.
//
// Property: a text round trip is stable. Whatever text loads, saving the
// store and loading the saved text gives the same store (node count, width,
// ids, weights bit for bit; every NaN only as some NaN, since the text
// form has one "NaN"), and saving that store again gives the same text.
// A load of arbitrary bytes may fail, but only with an error, never a crash.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <variant>
#include <vector>

#include "core/edge_store_files.hpp"
#include "support.hpp"

namespace {

using namespace kavrel;
using fuzz::require;

std::uint32_t weight_key(float w) {
  if (std::isnan(w)) return 0x7FC00000u;
  std::uint32_t bits;
  std::memcpy(&bits, &w, sizeof bits);
  return bits;
}

template <class A, class B>
bool same_records(const std::vector<EdgeRecord<A>>& a, const std::vector<EdgeRecord<B>>& b) {
  if constexpr (!std::is_same_v<A, B>) {
    return false;
  } else {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].source != b[i].source || a[i].target != b[i].target ||
          weight_key(a[i].weight) != weight_key(b[i].weight)) {
        return false;
      }
    }
    return true;
  }
}

bool same_store(const EdgeStore& a, const EdgeStore& b) {
  return a.node_count() == b.node_count() && a.width() == b.width() &&
         std::visit([](const auto& x, const auto& y) { return same_records(x, y); }, a.records(),
                    b.records());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile input, first, second;
  input.assign(std::span(data, size));
  const Result<EdgeStore> loaded = load_text(input.path());
  if (!loaded) {
    require(!loaded.error().message.empty(), "a failed load says why");
    return 0;
  }
  require(save_text(*loaded, first.path()).has_value(), "a loaded store saves");
  const Result<EdgeStore> reloaded = load_text(first.path());
  require(reloaded.has_value(), "saved text loads");
  require(same_store(*loaded, *reloaded), "the reloaded store equals the loaded one");
  require(save_text(*reloaded, second.path()).has_value(), "the reloaded store saves");
  require(first.content() == second.content(), "saving again gives the same text");
  return 0;
}
