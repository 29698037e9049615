#include "edge_assembly.hpp"

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "kavrel_class.hpp"
#include "py/src/core/edge_store.hpp"
#include "python_errors.hpp"

namespace kavrel::cluster {
namespace {

template <class Id>
EdgeRecord<Id> read_record(const char* in) {
  EdgeRecord<Id> r;
  std::memcpy(&r.source, in, sizeof(Id));
  std::memcpy(&r.target, in + sizeof(Id), sizeof(Id));
  std::memcpy(&r.weight, in + 2 * sizeof(Id), sizeof(float));
  return r;
}

/// Appends one row's records to `out`, placed by source: a count per
/// source, then each record at its source's next place.
template <class Id>
void append_row(const BlockRow& row, std::vector<EdgeRecord<Id>>& out) {
  constexpr std::size_t kBytes = kRecordBytes<Id>;
  std::vector<std::size_t> next(static_cast<std::size_t>(row.hi - row.lo) + 1, 0);
  for (const std::span<const char> part : row.parts) {
    if (part.size() % kBytes != 0) raise(PyExc_ValueError, "records: not a whole number of edge records");
    for (std::size_t at = 0; at < part.size(); at += kBytes) {
      Id source;
      std::memcpy(&source, part.data() + at, sizeof(Id));
      if (source < row.lo || source >= row.hi) raise(PyExc_ValueError, "records: a source outside its block row");
      ++next[static_cast<std::size_t>(source - row.lo) + 1];
    }
  }
  // next[k + 1] holds the count of source lo + k: a running sum turns
  // next[k] into the place of source lo + k's first record.
  std::size_t end = out.size();
  for (std::size_t& n : next) {
    end += n;
    n = end;
  }
  out.resize(end);
  for (const std::span<const char> part : row.parts) {
    for (std::size_t at = 0; at < part.size(); at += kBytes) {
      const EdgeRecord<Id> r = read_record<Id>(part.data() + at);
      out[next[static_cast<std::size_t>(r.source - row.lo)]++] = r;
    }
  }
}

template <class Id>
EdgeStore assemble(std::uint64_t node_count, std::span<const BlockRow> rows) {
  std::size_t bytes = 0;
  for (const BlockRow& row : rows) {
    for (const std::span<const char> part : row.parts) bytes += part.size();
  }
  std::vector<EdgeRecord<Id>> records;
  records.reserve(bytes / kRecordBytes<Id>);
  for (const BlockRow& row : rows) append_row(row, records);
  return EdgeStore(node_count, EdgeStore::Records(std::move(records)));
}

}  // namespace

EdgeStore assemble_edges(std::uint64_t node_count, std::span<const BlockRow> rows, bool wide) {
  return wide ? assemble<std::uint64_t>(node_count, rows) : assemble<std::uint32_t>(node_count, rows);
}

Ref kavrel_edge_store(EdgeStore store) {
  // The one step of kavrel's own construction an EdgeStore needs: memory
  // from the class's allocator, the value moved into its place. kavrel's
  // deallocator destroys it.
  static_assert(!py::BorrowedExclusively<EdgeStore>, "an EdgeStore instance has no borrow counter");
  static_assert(std::is_nothrow_move_constructible_v<EdgeStore>);
  const Ref type_object = kavrel_class<EdgeStore>();
  auto* type = reinterpret_cast<PyTypeObject*>(type_object.get());
  if (!PyType_Check(type_object.get()) || type->tp_basicsize != static_cast<Py_ssize_t>(sizeof(py::Box<EdgeStore>))) {
    raise(PyExc_TypeError, "kavrel.core.EdgeStore is not the class this extension was built with");
  }
  Ref object = require(type->tp_alloc(type, 0));
  new (&py::box_of<EdgeStore>(object.get())->value) EdgeStore(std::move(store));
  return object;
}

}  // namespace kavrel::cluster
