/*
 * Exposes the core edge list to Python as kavrel.core.EdgeStore, together with the iterator type
 * kavrel.core.EdgeStoreIter. A store is made from a node count and a sequence of (source, target,
 * weight) tuples, or loaded from a file, and is only read afterwards. Its methods take shared
 * access, convert edges with edge_to_python and report file errors as OSError. Iteration creates a
 * state that holds a reference to the store and a position, and each __next__ takes exclusive
 * access to that state to advance it. Length, indexing, iteration, str and repr are installed as
 * type slots.
 */
#include "py/src/core/edge_store.hpp"

#include <tuple>

#include "core/edge_store_files.hpp"
#include "py/src/binding/entry.hpp"
#include "py/src/binding/stubs.hpp"
#include "py/src/core/csr_graph.hpp"

namespace kavrel::py {

// Shared by the list, indexing and iteration paths, so every edge reaches Python as the same (int,
// int, float) triple.
Ref edge_to_python(const Edge& edge) {
  return to_python(std::tuple<std::uint64_t, std::uint64_t, float>(edge.source, edge.target,
                                                                   edge.weight));
}

namespace {

// ---- EdgeStore -------------------------------------------------------------

using namespace hint;
using EdgeHint = Tuple<Int, Int, Float>;

// The stub types edges as a list of triples, while edges_from_python takes the argument through a
// fast sequence view.
constexpr Param kNewParams[] = {
    {"node_count", {}, "int", "number of nodes; every id is below it.", of<Int>},
    {"edges", {}, "sequence", "(source, target, weight) tuples.", of<List<EdgeHint>>},
};
constexpr Signature kNew{"EdgeStore", "__new__", kNewParams};
constexpr Signature kEdges{"EdgeStore", "edges", {}, of<List<EdgeHint>>};
constexpr Signature kNodeCount{"EdgeStore", "node_count", {}, of<Int>};
// These defaults match the CsrGraph constructor: weights kept and read as distances.
constexpr Param kGraphParams[] = {
    {"weighted", Default::boolean(true), "bool",
     "keep the edge weights; otherwise every edge weighs 1.0.", of<Bool>},
    {"is_weight_distance", Default::boolean(true), "bool",
     "the weights are distances, turned into similarities 1.0 / (1.0 + w).", of<Bool>},
};
constexpr Signature kGraph{"EdgeStore", "graph", kGraphParams, of<Class<CsrGraph>>};
constexpr Param kPathParams[] = {
    {"path", {}, "str", "the file; its extension chooses the format.", of<Str>}};
constexpr Signature kSave{"EdgeStore", "save", kPathParams, of<None>};
constexpr Signature kLoad{"EdgeStore", "load", kPathParams, of<Class<EdgeStore>>};

// The special methods of the slots below, as the type stubs show them.
constexpr Param kIndexParams[] = {
    {"idx", {}, "int", "position of the edge; negative counts from the end.", of<Int>}};
constexpr Signature kGetItem{"EdgeStore", "__getitem__", kIndexParams, of<EdgeHint>};
constexpr Signature kIter{"EdgeStore", "__iter__", {}, of<Iterator<EdgeHint>>};

// Converts the elements in order. Empty input gives an empty vector. An element that does not
// convert to two unsigned ints and a float raises, which abandons the whole conversion, so no
// partial list is returned.
std::vector<Edge> edges_from_python(PyObject* object) {
  Ref sequence = as_sequence(object);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.get());
  PyObject** items = PySequence_Fast_ITEMS(sequence.get());
  std::vector<Edge> edges;
  // Reserved from the sequence length, so the loop never reallocates.
  edges.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    const auto [source, target, weight] =
        from_python<std::tuple<std::uint64_t, std::uint64_t, float>>(items[i]);
    edges.push_back(Edge{source, target, weight});
  }
  return edges;
}

// node_count is read before the edges, and the converted vector is moved into the store.
Ref store_new(const Args<kNew>& args) {
  const auto node_count = args.get<std::uint64_t>("node_count");
  std::vector<Edge> edges = args.convert("edges", edges_from_python);
  return wrap(EdgeStore::create(node_count, std::move(edges)));
}

Ref store_edges(PyObject* self, const Args<kEdges>&) {
  Shared<EdgeStore> store(self);
  // The edges are first taken into a local vector, then each one is converted by index into the
  // new list.
  const std::vector<Edge> edges = store->edges();
  return list_of(edges.size(), [&](std::size_t i) { return edge_to_python(edges[i]); });
}

Ref store_node_count(PyObject* self, const Args<kNodeCount>&) {
  Shared<EdgeStore> store(self);
  return to_python(store->node_count());
}

Ref store_graph(PyObject* self, const Args<kGraph>& args) {
  const bool weighted = args.get<bool>("weighted");
  const bool is_weight_distance = args.get<bool>("is_weight_distance");
  Shared<EdgeStore> store(self);
  return wrap(store->graph(weighted, is_weight_distance));
}

Ref store_save(PyObject* self, const Args<kSave>& args) {
  const auto path = args.get<std::string>("path");
  Shared<EdgeStore> store(self);
  // save_edge_store picks the format from the path's extension; a failed result becomes OSError,
  // so None is returned only on success.
  unwrap(save_edge_store(*store, path), PyExc_OSError);
  return Ref::borrow(Py_None);
}

// Static method, so the first argument is unused; the loaded store is wrapped as a new EdgeStore,
// and read or format failures become OSError.
Ref store_load(PyObject*, const Args<kLoad>& args) {
  const auto path = args.get<std::string>("path");
  return wrap(unwrap(load_edge_store(path), PyExc_OSError));
}

Py_ssize_t store_len(PyObject* self) {
  Shared<EdgeStore> store(self);
  return static_cast<Py_ssize_t>(store->size());
}

// Backs store[key]. If the key is not an int, its TypeError is rewrapped under the parameter name
// idx before it propagates. edge_at_index counts negative positions from the end, so with two
// edges key -1 gives edge 1; a position out of range becomes IndexError.
Ref store_getitem(PyObject* self, PyObject* key) {
  std::int64_t idx;
  try {
    idx = from_python<std::int64_t>(key);
  } catch (const PyErrAlreadySet&) {
    BoundArgs::rewrap_type_error(kIndexParams[0].name);
    throw;
  }
  Shared<EdgeStore> store(self);
  return edge_to_python(unwrap(edge_at_index(*store, idx), PyExc_IndexError));
}

Ref store_iter(PyObject* self) {
  Shared<EdgeStore> store(self);  // the class check of the slot's object
  // Each iterator starts at position 0 and holds its own reference to the store, so the store
  // outlives every iterator over it.
  return wrap(EdgeStoreIterState{Ref::borrow(self), 0});
}

constexpr const char* kStoreDoc =
    "A flat list of weighted directed edges between the nodes of a graph.\n\n"
    "Each edge is (source, target, weight): two node ids below node_count and\n"
    "an f32 weight, usually the kernel distance between the two items. Edges\n"
    "keep the order they were given in; the graph code treats them as\n"
    "undirected. Stores of up to 4294967295 nodes keep 32-bit ids.\n\n"
    "Example:\n"
    "    >>> store = EdgeStore(3, [(0, 1, 0.5), (1, 2, 0.25)])\n"
    "    >>> len(store), store[0]\n"
    "    (2, (0, 1, 0.5))\n"
    "    >>> [w for _, _, w in store]\n"
    "    [0.5, 0.25]";

constexpr const char* kSaveDoc =
    "Writes the store to `path`, choosing the format by the extension.\n\n"
    "'.edgestr' is a little-endian binary file, about half the size of the\n"
    "text form but not human-readable; '.edgelist' is text: a line\n"
    "'# n = NODE_COUNT', then one 'source target weight' line per edge.\n"
    "Raises IOError on any failure.\n\n"
    "Example:\n"
    "    >>> store.save(\"edges.edgestr\")";

constexpr const char* kLoadDoc =
    "Loads a store saved by save(), inferring the format from the extension\n"
    "('.edgestr' binary, '.edgelist' text). Raises IOError when the file cannot\n"
    "be read or is not a valid store.";

const MethodSpec kStoreMethods[] = {
    method<kEdges, &store_edges>("Returns all edges as (src, dst, weight) triples."),
    method<kNodeCount, &store_node_count>(
        "Returns the number of nodes the store was created with."),
    method<kGraph, &store_graph>("Builds the CSR graph of the store.\n\n{parameters}"),
    method<kSave, &store_save>(kSaveDoc),
    static_method<kLoad, &store_load>(kLoadDoc),
};

// len() works through both the mapping and sequence length slots, while indexing works only
// through the mapping subscript slot; an entry's second member is the signature the stubs show for
// that slot.
const SlotSpec kStoreSlots[] = {
    {{Py_mp_length, reinterpret_cast<void*>(&length_entry<&store_len>)}, &stubs::kLenSlot},
    {{Py_sq_length, reinterpret_cast<void*>(&length_entry<&store_len>)}},  // the same __len__
    {{Py_mp_subscript, reinterpret_cast<void*>(&binary_entry<&store_getitem>)}, &kGetItem},
    {{Py_tp_iter, reinterpret_cast<void*>(&unary_entry<&store_iter>)}, &kIter},
    {{Py_tp_str, reinterpret_cast<void*>(&unary_entry<&text_of<EdgeStore, &edge_store_str>>)},
     &stubs::kStrSlot},
    {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&text_of<EdgeStore, &edge_store_repr>>)},
     &stubs::kReprSlot},
};

// ---- EdgeStoreIter ---------------------------------------------------------

Ref iter_self(PyObject* self) { return Ref::borrow(self); }

// Returns the edge at the current position, then advances it, so successive calls yield edges 0,
// 1, 2 and so on. Once the position reaches the store's size, every further call ends the
// iteration again.
Ref iter_next(PyObject* self) {
  Exclusive<EdgeStoreIterState> state(self);
  Shared<EdgeStore> store(state->store.get());
  if (state->position >= store->size()) return Ref();  // StopIteration
  return edge_to_python(store->edge(state->position++));
}

// tp_iter returns the iterator itself, so iter(it) on an iterator works as Python's iterator
// protocol expects.
const SlotSpec kIterSlots[] = {
    {{Py_tp_iter, reinterpret_cast<void*>(&unary_entry<&iter_self>)}},
    {{Py_tp_iternext, reinterpret_cast<void*>(&unary_entry<&iter_next>)}},
};

}  // namespace

// The class name comes from ClassTraits<EdgeStore>::name; the class has no properties.
const ClassSpec& ClassTraits<EdgeStore>::spec() {
  static const ClassSpec spec{ClassTraits::name, kStoreDoc, constructor<kNew, &store_new>(),
                              kStoreMethods, {}, kStoreSlots};
  return spec;
}

const ClassSpec& ClassTraits<EdgeStoreIterState>::spec() {
  // No docstring, constructor or methods; instances come from store_iter.
  static const ClassSpec spec{"kavrel.core.EdgeStoreIter", nullptr, {}, {}, {}, kIterSlots};
  return spec;
}

namespace {
KAVREL_STUB(6, stubs::class_stub<EdgeStore>());
KAVREL_STUB(7, stubs::methods_stub<EdgeStore>());
// The iterator has no methods record: EdgeStore.__iter__ is typed as an
// iterator of edges, which is all a caller relies on.
KAVREL_STUB(8, stubs::class_stub<EdgeStoreIterState>());
}  // namespace

}  // namespace kavrel::py
