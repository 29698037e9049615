/*
 * Exposes the core CSR graph to Python as kavrel.core.CsrGraph. Construction goes through an
 * EdgeStore and its graph() builder, so EdgeStore.graph() and this constructor apply the same
 * weight rules. Each method and property getter first takes shared access to the native graph
 * behind self. It then converts the core result (a neighbour row, a strength, n or m) to Python
 * values. The class spec gathers constructor, methods and properties once, on first use.
 */
#include "py/src/core/csr_graph.hpp"

#include <tuple>

#include "py/src/binding/entry.hpp"
#include "py/src/binding/stubs.hpp"
#include "py/src/core/edge_store.hpp"

namespace kavrel::py {
namespace {

using namespace hint;

// With the defaults, weights are kept and read as distances, so an edge of distance 1.0 is stored
// as 1 / (1 + 1.0) = 0.5, and one of distance 0.5 as about 0.667.
constexpr Param kNewParams[] = {
    {"edges", {}, "EdgeStore", "the edges and the node count.", of<Class<EdgeStore>>},
    {"use_weight", Default::boolean(true), "bool",
     "keep the edge weights; otherwise every edge weighs 1.", of<Bool>},
    {"is_weight_distance", Default::boolean(true), "bool",
     "the weights are distances, stored as similarities 1 / (1 + w).", of<Bool>},
};
constexpr Signature kNew{"CsrGraph", "__new__", kNewParams};
constexpr Param kNodeParams[] = {{"v", {}, "int", "a node id below n.", of<Int>}};
constexpr Signature kNeighbors{"CsrGraph", "neighbors", kNodeParams, of<List<Tuple<Int, Float>>>};
constexpr Signature kStrength{"CsrGraph", "strength", kNodeParams, of<Float>};

// The same road as EdgeStore.graph: the graph is built from the store's
// records, which stay borrowed until it is made.
Ref graph_new(const Args<kNew>& args) {
  Shared<EdgeStore> store = borrow_param<EdgeStore>(args, "edges");
  const bool use_weight = args.get<bool>("use_weight");
  const bool is_weight_distance = args.get<bool>("is_weight_distance");
  return wrap(store->graph(use_weight, is_weight_distance));
}

// Builds a list of (neighbor, weight) tuples in row order; nothing is merged, so repeated edges
// give repeated entries and a self-loop appears once.
Ref graph_neighbors(PyObject* self, const Args<kNeighbors>& args) {
  const auto v = args.get<std::uint64_t>("v");
  Shared<CsrGraph> graph(self);
  const auto row = graph->neighbors(v);
  return list_of(row.size(), [&](std::size_t i) {
    return to_python(std::tuple<std::uint64_t, float>(row[i].neighbor, row[i].weight));
  });
}

Ref graph_strength(PyObject* self, const Args<kStrength>& args) {
  const auto v = args.get<std::uint64_t>("v");
  Shared<CsrGraph> graph(self);
  return to_python(graph->strength(v));
}

Ref graph_n(PyObject* self) {
  Shared<CsrGraph> graph(self);
  return to_python(graph->n());
}

Ref graph_m(PyObject* self) {
  Shared<CsrGraph> graph(self);
  return to_python(graph->m());
}

constexpr const char* kGraphDoc =
    "Immutable undirected weighted graph in compressed sparse row form.\n\n"
    "Built from an EdgeStore: every edge appears in the rows of both its ends\n"
    "(a self-loop once), rows keep the order of the edges, and nothing is\n"
    "merged. With use_weight and is_weight_distance the stored weight of an\n"
    "edge of distance w is 1 / (1 + w); with use_weight alone it is w; without\n"
    "use_weight it is 1. `n` is the number of nodes and `m` the sum of the raw\n"
    "edge weights.\n\n"
    "Example:\n"
    "    >>> g = CsrGraph(EdgeStore(3, [(0, 1, 0.5)]), is_weight_distance=False)\n"
    "    >>> g.n, g.neighbors(1)\n"
    "    (3, [(0, 0.5)])";

const MethodSpec kGraphMethods[] = {
    method<kNeighbors, &graph_neighbors>(
        "Returns the neighbours of node v as (node_id, weight) pairs, in stored order."),
    method<kStrength, &graph_strength>(
        "Returns the strength (weighted degree) of node v: the sum of its row's\n"
        "weights, equal to its degree when the graph is unweighted."),
};

// Read-only properties; n and m are fetched from the native graph at every read.
const PropertySpec kGraphProperties[] = {
    {"n", &getter_entry<&graph_n>, "Number of nodes", of<Int>},
    {"m", &getter_entry<&graph_m>, "Total weight (each edge counted once)", of<Float>},
};

}  // namespace

// Built on the first call as a function-local static and returned by reference to every later
// caller.
const ClassSpec& ClassTraits<CsrGraph>::spec() {
  static const ClassSpec spec{"kavrel.core.CsrGraph", kGraphDoc, constructor<kNew, &graph_new>(),
                              kGraphMethods, kGraphProperties};
  return spec;
}

namespace {
KAVREL_STUB(4, stubs::class_stub<CsrGraph>());
KAVREL_STUB(5, stubs::methods_stub<CsrGraph>());
}  // namespace

}  // namespace kavrel::py
