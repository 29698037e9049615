// kavrel_dask._search: the compiled half of kavrel_dask, which Dask tasks
// and the client call.
//
//   block_edges(kernel, rows, targets, threshold, row_offset, target_offset, row_begin, row_end,
//               wide, threads) -> (records: bytes, distances: int)
//     The edges of one task below `threshold` (an f32 value): with targets
//     None, the pairs i < j within `rows`; else every pair of a row of
//     rows[row_begin:row_end] and a target, the row first (a diagonal task
//     takes the whole block: row_begin 0, row_end its size). Records are in
//     the layout of the binary edge file (u32 or, when `wide`, u64 source
//     and target, then the f32 distance, little-endian, packed), ids shifted
//     by the blocks' offsets in the dataset, in ascending (source, target)
//     order. `distances` is the number of kernel distances the search
//     computed. The interpreter lock is released while the core searches. No
//     interruption check is installed in this extension's copy of the core,
//     so a task always runs to its end; Dask cancels between tasks.
//
//   edge_store(node_count, rows, wide, path) -> kavrel.core.EdgeStore
//     The store of node_count nodes holding the records of every block row,
//     each row (lo, hi, parts) ordered by source (see edge_assembly.hpp),
//     rows in the order given; also written to `path` (str or None) by the
//     core's edge-file writer, format by the path's extension, OSError with
//     the writer's text on failure.
//
//   check_edge_path(path) -> None
//     OSError with the writer's text when the path's extension names no
//     edge-file format, so that a run fails before it computes anything.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "block_items.hpp"
#include "buffer_view.hpp"
#include "block_search.hpp"
#include "edge_assembly.hpp"
#include "core/edge_store_files.hpp"
#include "kernel_object.hpp"
#include "python_errors.hpp"

namespace kavrel::cluster {
namespace {

/// The store's edges as packed records with ids shifted by the offsets.
template <class Id>
Ref pack_records(const EdgeStore& store, std::uint64_t row_offset, std::uint64_t target_offset) {
  const std::size_t size = static_cast<std::size_t>(store.size());
  Ref bytes = require(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size * kRecordBytes<Id>)));
  char* out = PyBytes_AS_STRING(bytes.get());
  std::visit(
      [&](const auto& records) {
        for (const auto& r : records) {
          const Id source = static_cast<Id>(row_offset + r.source);
          const Id target = static_cast<Id>(target_offset + r.target);
          std::memcpy(out, &source, sizeof(Id));
          std::memcpy(out + sizeof(Id), &target, sizeof(Id));
          std::memcpy(out + 2 * sizeof(Id), &r.weight, sizeof(float));
          out += kRecordBytes<Id>;
        }
      },
      store.records());
  return bytes;
}

PyObject* block_edges(PyObject*, PyObject* args) {
  return guard([&] {
    PyObject *kernel_object, *rows_payload, *targets_payload;
    double threshold;
    unsigned long long row_offset, target_offset;
    Py_ssize_t row_begin, row_end;
    int wide;
    Py_ssize_t threads;
    if (!PyArg_ParseTuple(args, "OOOdKKnnpn:block_edges", &kernel_object, &rows_payload, &targets_payload,
                          &threshold, &row_offset, &target_offset, &row_begin, &row_end, &wide, &threads)) {
      throw PythonError{};
    }
    if (threads < 0) raise(PyExc_ValueError, "threads must not be negative");
    return with_core_kernel(kernel_object, [&]<class Item>(const auto& kernel) {
      const std::vector<Item> block = block_items<Item>(rows_payload);
      const bool diagonal = targets_payload == Py_None;
      const auto size = static_cast<Py_ssize_t>(block.size());
      if (row_begin < 0 || row_begin > row_end || row_end > size ||
          (diagonal && (row_begin != 0 || row_end != size))) {
        raise(PyExc_ValueError, "row range outside the block (a diagonal task takes the whole block)");
      }
      const auto rows = std::span<const Item>(block).subspan(static_cast<std::size_t>(row_begin),
                                                             static_cast<std::size_t>(row_end - row_begin));
      const std::vector<Item> targets = diagonal ? std::vector<Item>() : block_items<Item>(targets_payload);
      const auto n_threads = static_cast<std::size_t>(threads);
      // The caller passes an f32 value, so the narrowing is exact.
      const auto f32_threshold = static_cast<float>(threshold);
      BlockEdges found{EdgeStore(0, EdgeStore::Records()), 0};
      {
        const WithoutGil unlocked;
        found = diagonal ? search_block<LaterTargets>(rows, rows, kernel, f32_threshold, n_threads)
                         : search_block<AllTargets>(rows, std::span<const Item>(targets), kernel, f32_threshold,
                                                    n_threads);
      }
      const std::uint64_t source_shift = row_offset + static_cast<std::uint64_t>(row_begin);
      const std::uint64_t target_shift = diagonal ? row_offset : target_offset;
      Ref records = wide ? pack_records<std::uint64_t>(found.edges, source_shift, target_shift)
                         : pack_records<std::uint32_t>(found.edges, source_shift, target_shift);
      Ref distances = require(PyLong_FromUnsignedLongLong(found.distances));
      return require(PyTuple_Pack(2, records.get(), distances.get()));
    });
  });
}

PyObject* edge_store(PyObject*, PyObject* args) {
  return guard([&] {
    unsigned long long node_count;
    PyObject *rows_object, *path_object;
    int wide;
    if (!PyArg_ParseTuple(args, "KO!pO:edge_store", &node_count, &PyList_Type, &rows_object, &wide, &path_object)) {
      throw PythonError{};
    }
    std::vector<std::unique_ptr<BufferView>> views;
    std::vector<BlockRow> rows;
    for (Py_ssize_t a = 0; a < PyList_GET_SIZE(rows_object); ++a) {
      unsigned long long lo, hi;
      PyObject* parts;
      if (!PyArg_ParseTuple(PyList_GET_ITEM(rows_object, a), "KKO!:edge_store row", &lo, &hi, &PyList_Type, &parts)) {
        throw PythonError{};
      }
      if (lo > hi) raise(PyExc_ValueError, "records: a block row ends before it starts");
      BlockRow& row = rows.emplace_back(BlockRow{lo, hi, {}});
      for (Py_ssize_t k = 0; k < PyList_GET_SIZE(parts); ++k) {
        row.parts.push_back(views.emplace_back(std::make_unique<BufferView>(PyList_GET_ITEM(parts, k)))->bytes());
      }
    }
    EdgeStore store = assemble_edges(node_count, rows, wide != 0);
    views.clear();
    if (path_object != Py_None) {
      const char* path = PyUnicode_AsUTF8(path_object);
      if (path == nullptr) throw PythonError{};
      if (auto saved = save_edge_store(store, path); !saved) raise(PyExc_OSError, saved.error().message);
    }
    return kavrel_edge_store(std::move(store));
  });
}

PyObject* check_edge_path(PyObject*, PyObject* args) {
  return guard([&] {
    const char* path;
    if (!PyArg_ParseTuple(args, "s:check_edge_path", &path)) throw PythonError{};
    if (auto format = edge_file_format(path); !format) raise(PyExc_OSError, format.error().message);
    return Ref::borrow(Py_None);
  });
}

PyMethodDef kMethods[] = {
    {"block_edges", block_edges, METH_VARARGS, "The edges of one block or block pair below a threshold."},
    {"edge_store", edge_store, METH_VARARGS, "The EdgeStore of the tasks' packed records, in (i, j) order."},
    {"check_edge_path", check_edge_path, METH_VARARGS, "Checks that a path names an edge-file format."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "kavrel_dask._search",
                       "Block searches and edge-file writing for kavrel_dask.", 0, kMethods,
                       nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace kavrel::cluster

PyMODINIT_FUNC PyInit__search() { return PyModuleDef_Init(&kavrel::cluster::kModule); }
