/*
 * Exposes connected-component labelling to Python as kavrel.core.find_components. The signature
 * declares one CsrGraph parameter and a list-of-int result. The body borrows the graph from the
 * parsed arguments and converts the core labelling to a Python list. The spec ties body, signature
 * and docstring together for the module and its type stubs.
 */
#include "py/src/core/components.hpp"

#include "core/connected_components.hpp"
#include "py/src/binding/stubs.hpp"
#include "py/src/core/csr_graph.hpp"

namespace kavrel::py {
namespace {

using namespace hint;

constexpr Param kComponentsParams[] = {
    {"graph", {}, "CsrGraph", "the graph.", of<Class<CsrGraph>>}};
constexpr Signature kComponentsSig{nullptr, "find_components", kComponentsParams, of<List<Int>>};

// The first parameter is the module object and is unused; the graph stays borrowed while the
// labels are computed.
Ref find_components_body(PyObject*, const Args<kComponentsSig>& args) {
  Shared<CsrGraph> graph = borrow_param<CsrGraph>(args, "graph");
  return to_python(find_connected_components(*graph));
}

constexpr const char* kComponentsDoc =
    "Finds the connected components of a graph and gives each node its\n"
    "component id.\n\n"
    "Components are numbered 0, 1, 2, ... in the order of their lowest node, so\n"
    "node 0 always has id 0 and an isolated node has an id of its own. Edge\n"
    "weights play no part: every edge connects its ends.\n\n"
    "{parameters}\n\n"
    "Returns a list of graph.n ints, the component id of every node.\n\n"
    "Example:\n"
    "    >>> store = EdgeStore(6, [(0, 1, 0.9), (1, 2, 0.8), (3, 4, 0.7), (4, 5, 0.6)])\n"
    "    >>> find_components(store.graph())\n"
    "    [0, 0, 0, 1, 1, 1]";

}  // namespace

constexpr FunctionSpec kFindComponents =
    function<kComponentsSig, &find_components_body>("kavrel.core", kComponentsDoc);

namespace {
KAVREL_STUB(0, stubs::function_stub(kFindComponents));
}  // namespace

}  // namespace kavrel::py
