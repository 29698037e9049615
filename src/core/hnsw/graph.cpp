#include "core/hnsw/graph.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "core/hnsw/rw_lock.hpp"
#include "utils/fault.hpp"

namespace kavrel::hnsw {

namespace {

// Record layout, in 32-bit words.
constexpr std::size_t kLockWord = 0;
constexpr std::size_t kSizeWord = 1;
constexpr std::size_t kFirstSlot = 2;
// Inline slots of any record: room for a spilled block's address (two
// words) and capacity (one word), and at most this many ids.
constexpr std::size_t kMinSlots = 3;
constexpr std::size_t kMaxSlots = 128;

std::size_t record_words(std::size_t slots) noexcept { return kFirstSlot + slots; }
std::size_t record_bytes(std::size_t slots) noexcept { return record_words(slots) * sizeof(std::uint32_t); }
// An entry of the tower table: one node's tower, or null.
constexpr std::size_t kTowerEntryBytes = sizeof(std::uint32_t**);

RwLockWord lock_of(std::uint32_t* record) noexcept { return RwLockWord(record[kLockWord]); }

template <class T>
T* zeroed(std::size_t count, std::size_t size) {
  void* p = count == 0 ? nullptr : std::calloc(count, size);
  if (count != 0 && p == nullptr) throw std::bad_alloc();
  return static_cast<T*>(p);
}

/// Gives `table` (when it has one) a fresh zeroed table of `count` entries
/// of `size` bytes, whose pages the system hands out lazily as at
/// construction; only when the system has no memory is the old table zeroed
/// in place.
template <class T, class Free>
void rezero(std::unique_ptr<T, Free>& table, std::size_t count, std::size_t size) noexcept {
  if (!table) return;
  if (void* fresh = std::calloc(count, size)) {
    table.reset(static_cast<T*>(fresh));
  } else {
    std::memset(static_cast<void*>(table.get()), 0, count * size);
  }
}

// A list longer than its inline slots keeps its ids in a heap block.
struct Spill {
  NodeId* ids;
  std::uint32_t capacity;
};

// The functions below read or change one list; the caller holds its lock
// (shared for list_view, exclusive for the others).

bool is_spilled(const std::uint32_t* record, std::size_t slots) noexcept {
  return record[kSizeWord] > slots;
}

Spill spill_of(const std::uint32_t* record) noexcept {
  Spill s{};
  std::memcpy(&s.ids, record + kFirstSlot, sizeof s.ids);
  s.capacity = record[kFirstSlot + 2];
  return s;
}

void set_spill(std::uint32_t* record, Spill s) noexcept {
  std::memcpy(record + kFirstSlot, &s.ids, sizeof s.ids);
  record[kFirstSlot + 2] = s.capacity;
}

std::span<const NodeId> list_view(const std::uint32_t* record, std::size_t slots) noexcept {
  const std::uint32_t n = record[kSizeWord];
  if (n > slots) return {spill_of(record).ids, n};
  return {record + kFirstSlot, n};
}

Spill allocate_spill(std::size_t capacity) {
  const auto cap = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, UINT32_MAX));
  auto* ids = static_cast<NodeId*>(std::malloc(std::size_t{cap} * sizeof(NodeId)));
  if (ids == nullptr) throw std::bad_alloc();
  return {ids, cap};
}

void list_push(std::uint32_t* record, std::size_t slots, NodeId id) {
  const std::uint32_t n = record[kSizeWord];
  if (n == UINT32_MAX) fault("neighbour list is full (4294967295 entries)");
  if (n < slots) {
    record[kFirstSlot + n] = id;
  } else if (n == slots) {
    const Spill s = allocate_spill(2 * slots);
    std::memcpy(s.ids, record + kFirstSlot, slots * sizeof(NodeId));
    s.ids[n] = id;
    set_spill(record, s);
  } else {
    Spill s = spill_of(record);
    if (n == s.capacity) {
      const Spill grown = allocate_spill(2 * std::size_t{s.capacity});
      std::memcpy(grown.ids, s.ids, std::size_t{n} * sizeof(NodeId));
      std::free(s.ids);
      s = grown;
      set_spill(record, s);
    }
    s.ids[n] = id;
  }
  record[kSizeWord] = n + 1;
}

void list_assign(std::uint32_t* record, std::size_t slots, std::span<const NodeId> ids) {
  if (ids.size() > UINT32_MAX) fault("neighbour list of " + std::to_string(ids.size()) + " entries");
  const bool was_spilled = is_spilled(record, slots);
  const Spill old = was_spilled ? spill_of(record) : Spill{nullptr, 0};
  if (ids.size() <= slots) {
    std::copy(ids.begin(), ids.end(), record + kFirstSlot);
    std::free(old.ids);
  } else if (was_spilled && old.capacity >= ids.size()) {
    std::copy(ids.begin(), ids.end(), old.ids);
  } else {
    const Spill s = allocate_spill(std::max(ids.size(), 2 * slots));
    std::copy(ids.begin(), ids.end(), s.ids);
    std::free(old.ids);
    set_spill(record, s);
  }
  record[kSizeWord] = static_cast<std::uint32_t>(ids.size());
}

/// Publishes `fresh` in `slot` unless another thread got there first; returns
/// the pointer that won, freeing `fresh` when it lost.
template <class T>
T* publish(T*& slot, T* fresh) noexcept {
  T* expected = nullptr;
  if (std::atomic_ref<T*>(slot).compare_exchange_strong(expected, fresh, std::memory_order_acq_rel,
                                                         std::memory_order_acquire)) {
    return fresh;
  }
  std::free(fresh);
  return expected;
}

template <class T>
T* load_published(T*& slot) noexcept {
  return std::atomic_ref<T*>(slot).load(std::memory_order_acquire);
}

}  // namespace

std::size_t HGraph::inline_slots(std::uint64_t cap) noexcept {
  if (cap >= kMaxSlots - 1) return kMaxSlots;
  return std::max<std::size_t>(static_cast<std::size_t>(cap) + 1, kMinSlots);
}

HGraph::HGraph(std::uint64_t layers, std::uint64_t n, std::uint64_t cap0, std::uint64_t cap)
    : layers_(layers), n_(n), slots0_(inline_slots(cap0)), slots_(inline_slots(cap)) {
  if (n > kMaxNodes) {
    fault("a dataset of " + std::to_string(n) + " items exceeds the index limit of " +
          std::to_string(kMaxNodes) + " items");
  }
  if (layers == 0 || n == 0) return;
  // calloc: the operating system hands out zeroed pages lazily, so the
  // records are first touched by the workers that fill them.
  base_.reset(zeroed<std::uint32_t>(n, record_bytes(slots0_)));
  if (layers > 1) towers_.reset(zeroed<std::uint32_t**>(n, kTowerEntryBytes));
}

HGraph::HGraph(HGraph&&) noexcept = default;

HGraph& HGraph::operator=(HGraph&& other) noexcept {
  if (this != &other) {
    release_blocks();
    layers_ = other.layers_;
    n_ = other.n_;
    slots0_ = other.slots0_;
    slots_ = other.slots_;
    base_ = std::move(other.base_);
    towers_ = std::move(other.towers_);
  }
  return *this;
}

HGraph::~HGraph() { release_blocks(); }

void HGraph::free_lists() noexcept {
  if (base_) {
    for (std::uint64_t v = 0; v < n_; ++v) {
      const std::uint32_t* r = base_.get() + v * record_words(slots0_);
      if (is_spilled(r, slots0_)) std::free(spill_of(r).ids);
    }
  }
  if (towers_) {
    for (std::uint64_t v = 0; v < n_; ++v) {
      std::uint32_t** tower = towers_.get()[v];
      if (tower == nullptr) continue;
      for (std::uint64_t l = 0; l + 1 < layers_; ++l) {
        std::uint32_t* r = tower[l];
        if (r != nullptr && is_spilled(r, slots_)) std::free(spill_of(r).ids);
        std::free(r);
      }
      std::free(tower);
    }
  }
}

void HGraph::release_blocks() noexcept {
  free_lists();
  base_.reset();
  towers_.reset();
}

void HGraph::clear() noexcept {
  free_lists();
  rezero(base_, n_, record_bytes(slots0_));
  rezero(towers_, n_, kTowerEntryBytes);
}

void HGraph::check(std::uint64_t layer, NodeId node, std::source_location where) const {
  if (layer >= layers_) {
    fault("layer " + std::to_string(layer) + " out of range for a graph of " +
              std::to_string(layers_) + " layers",
          where);
  }
  if (node >= n_) {
    fault("node " + std::to_string(node) + " out of range for a graph of " + std::to_string(n_) +
              " nodes",
          where);
  }
}

std::uint32_t* HGraph::find_record(std::uint64_t layer, NodeId node) const noexcept {
  if (layer == 0) return base_.get() + std::size_t{node} * record_words(slots0_);
  std::uint32_t** tower = load_published(towers_.get()[node]);
  return tower == nullptr ? nullptr : load_published(tower[layer - 1]);
}

std::uint32_t* HGraph::record(std::uint64_t layer, NodeId node) {
  if (layer == 0) return find_record(0, node);
  std::uint32_t**& tower_slot = towers_.get()[node];
  std::uint32_t** tower = load_published(tower_slot);
  if (tower == nullptr) {
    tower = publish(tower_slot, zeroed<std::uint32_t*>(layers_ - 1, sizeof(std::uint32_t*)));
  }
  std::uint32_t*& record_slot = tower[layer - 1];
  std::uint32_t* r = load_published(record_slot);
  if (r == nullptr) {
    r = publish(record_slot, zeroed<std::uint32_t>(record_words(slots_), sizeof(std::uint32_t)));
  }
  return r;
}

std::size_t HGraph::neighbors_len(std::uint64_t layer, NodeId node) const {
  check(layer, node);
  std::uint32_t* r = find_record(layer, node);
  if (r == nullptr) return 0;
  RwLockWord lock = lock_of(r);
  // Shared lock of this one list: guards its size; no other lock is held.
  std::shared_lock guard(lock);
  return r[kSizeWord];
}

void HGraph::neighbors_snapshot(std::uint64_t layer, NodeId node, std::vector<NodeId>& out) const {
  check(layer, node);
  out.clear();
  std::uint32_t* r = find_record(layer, node);
  if (r == nullptr) return;
  RwLockWord lock = lock_of(r);
  // Shared lock of this one list: guards its ids while they are copied; no
  // other lock is held.
  std::shared_lock guard(lock);
  const std::span<const NodeId> ids = list_view(r, slots_of(layer));
  out.assign(ids.begin(), ids.end());
}

void HGraph::set_neighbourhood(std::uint64_t layer, NodeId node, std::span<const NodeId> ids) {
  check(layer, node);
  std::uint32_t* r = record(layer, node);
  RwLockWord lock = lock_of(r);
  // Exclusive lock of this one list: guards its size and ids while they are
  // replaced; no other lock is held.
  std::unique_lock guard(lock);
  list_assign(r, slots_of(layer), ids);
}

void HGraph::add_edge(std::uint64_t layer, NodeId a, NodeId b) {
  if (a == b) return;
  const NodeId lo = std::min(a, b);
  const NodeId hi = std::max(a, b);
  check(layer, lo);
  check(layer, hi);
  std::uint32_t* r_lo = record(layer, lo);
  std::uint32_t* r_hi = record(layer, hi);
  RwLockWord lock_lo = lock_of(r_lo);
  RwLockWord lock_hi = lock_of(r_hi);
  // The only place two list locks are held: the exclusive locks of both
  // ends' lists, the smaller id's first, so two edge insertions can never
  // wait on each other in a cycle. Released in reverse order.
  std::unique_lock guard_lo(lock_lo);
  std::unique_lock guard_hi(lock_hi);
  const std::size_t slots = slots_of(layer);
  list_push(r_lo, slots, hi);
  list_push(r_hi, slots, lo);
}

LayerLists HGraph::copy_layer(std::uint64_t layer) const {
  LayerLists lists;
  lists.offsets.reserve(n_ + 1);
  std::vector<NodeId> copy;
  for (std::uint64_t v = 0; v < n_; ++v) {
    neighbors_snapshot(layer, static_cast<NodeId>(v), copy);
    lists.push_list(std::span<const NodeId>(copy));
  }
  return lists;
}

GraphLoader::GraphLoader(std::uint64_t n, std::uint64_t layers, std::uint64_t cap0, std::uint64_t cap) : n_(n) {
  if (n > kMaxNodes) {
    error_ = Error{"a dataset of " + std::to_string(n) + " items exceeds the index limit of " +
                   std::to_string(kMaxNodes) + " items"};
    return;
  }
  graph_.emplace(layers, n, cap0, cap);
}

void GraphLoader::begin_layer(std::uint64_t layer, std::uint64_t nodes) {
  if (error_) return;
  layer_ = layer;
  if (nodes != n_) {
    error_ = Error{"layer " + std::to_string(layer) + " holds " + std::to_string(nodes) + " neighbour lists for " +
                   std::to_string(n_) + " items"};
  }
}

void GraphLoader::list(std::uint64_t node, std::span<const std::uint64_t> ids) {
  if (error_ || ids.empty()) return;  // upper layers stay sparse
  for (const std::uint64_t id : ids) {
    if (id >= n_) {
      error_ = Error{"node id " + std::to_string(id) + " in the list of node " + std::to_string(node) +
                     " on layer " + std::to_string(layer_) + " is out of range for " + std::to_string(n_) +
                     " items"};
      return;
    }
  }
  ids_.assign(ids.begin(), ids.end());  // every id is below n, so it fits a NodeId
  graph_->set_neighbourhood(layer_, static_cast<NodeId>(node), ids_);
}

Result<HGraph> GraphLoader::finish() && {
  if (error_) return fail(std::move(*error_));
  return std::move(*graph_);
}

std::size_t HGraph::memory_bytes() const {
  const auto spilled_bytes = [](const std::uint32_t* r, std::size_t slots) -> std::size_t {
    return is_spilled(r, slots) ? std::size_t{spill_of(r).capacity} * sizeof(NodeId) : 0;
  };
  std::size_t bytes = 0;
  if (base_) {
    bytes += n_ * record_bytes(slots0_);
    for (std::uint64_t v = 0; v < n_; ++v) {
      bytes += spilled_bytes(base_.get() + v * record_words(slots0_), slots0_);
    }
  }
  if (towers_) {
    bytes += n_ * kTowerEntryBytes;
    for (std::uint64_t v = 0; v < n_; ++v) {
      std::uint32_t** tower = towers_.get()[v];
      if (tower == nullptr) continue;
      bytes += (layers_ - 1) * sizeof(std::uint32_t*);
      for (std::uint64_t l = 0; l + 1 < layers_; ++l) {
        if (tower[l] == nullptr) continue;
        bytes += record_bytes(slots_) + spilled_bytes(tower[l], slots_);
      }
    }
  }
  return bytes;
}

}  // namespace kavrel::hnsw
