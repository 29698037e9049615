// Python classes HNSWConfig, HNSWState and HNSWIndex (module kavrel.core).
//
// An HNSWState object owns one core index state for the kernel pair its
// KernelVariant chose. The state owns its locks and cannot move, so the
// object's value is built in place (emplace) around it. An HNSWIndex object
// owns one snapshot, which nothing changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/hnsw/config.hpp"
#include "core/hnsw/hnsw_index.hpp"
#include "core/hnsw/mod.hpp"
#include "py/src/binding/types.hpp"
#include "py/src/kernels/mod.hpp"

namespace kavrel::py {

/// The core state of kernel pair (Item, Kernel).
template <class Item, class Kernel>
using HNSWStateOf = hnsw::HNSWState<Item, std::remove_cvref_t<Kernel>>;

/// One core state per kernel class, in KernelVariant order (KernelClasses),
/// so that the alternative's index is the value of the variant that made it.
template <class... Classes>
using StateAlternatives = std::variant<HNSWStateOf<typename Classes::Item, KernelOf<Classes>>...>;
using HNSWStateVariant = KernelClasses::Apply<StateAlternatives>;

/// The value of a Python HNSWState: the core state, the configuration it was
/// made with (equal to the state's own copy) and the number of items.
struct HNSWStateObject {
  /// Makes the `State` alternative in place from `args`.
  template <class State, class... A>
  HNSWStateObject(std::in_place_type_t<State> alternative, const hnsw::HNSWConfig& config_,
                  std::uint64_t dataset_size_, A&&... args)
      : state(alternative, std::forward<A>(args)...), config(config_), dataset_size(dataset_size_) {}

  KernelVariant variant() const noexcept { return static_cast<KernelVariant>(state.index()); }

  HNSWStateVariant state;
  hnsw::HNSWConfig config;
  std::uint64_t dataset_size;
};

template <>
struct ClassTraits<HNSWStateObject> {
  static constexpr bool kExclusiveBorrow = true;  // build() changes the state
  static const ClassSpec& spec();
};

template <>
struct ClassTraits<hnsw::HNSWConfig> {
  static const ClassSpec& spec();
};

template <>
struct ClassTraits<hnsw::HNSWIndex> {
  static const ClassSpec& spec();
};

}  // namespace kavrel::py
