/*
 * Exposes the brute-force searches to Python as kavrel.core.exact_edges and
 * kavrel.core.exact_nearest_neighbors. Each body reads its parameters and measures its inputs with
 * python_length to size an optional progress bar. It then calls with_kernel, which builds the
 * kernel named by the variant from the extra positional and keyword arguments and runs a generic
 * lambda with that kernel's item type. Inside the lambda the datasets are converted to native
 * items and the core routine runs on them. The bar is then finished and the result returns as an
 * EdgeStore or as nested lists.
 */
#include "py/src/core/exact.hpp"

#include <memory>
#include <span>
#include <vector>

#include "core/exact/exact_edges.hpp"
#include "core/exact/exact_nearest_neighbors.hpp"
#include "py/src/core/edge_store.hpp"
#include "py/src/kernels/mod.hpp"
#include "py/src/binding/stubs.hpp"
#include "py/src/utils/dataset.hpp"
#include "utils/progress/bar_styles.hpp"

namespace kavrel::py {
namespace {

using namespace hint;

// Shared by both signatures, so the variant, thread and progress parameters are read and
// documented the same way.
constexpr Param kVariant{"variant", {}, "KernelVariant", "the kernel and item type.",
                         of<Class<KernelVariant>>};
constexpr Param kThreads{"threads", Default::integer(0), "int",
                         "worker threads; 0 = one per logical processor. Larger counts "
                         "are capped at the most the runtime runs at once (one per "
                         "logical processor unless the process limits it).",
                         of<Int>};
constexpr Param kProgress{"progress", Default::boolean(true), "bool",
                          "draw a progress bar on a terminal.", of<Bool>};

// Datasets are any sequence of items that the variant's item conversion
// takes, so a stub cannot name one type for them.
constexpr Param kEdgesParams[] = {
    kVariant,
    {"data", {}, "sequence",
     "the items; protein sequences as str, fingerprints as fingerprint objects, RDKit "
     "vectors, NumPy arrays or lists.",
     of<Any>},
    {"proximity_threshold", Default::real(0.5), "float", "keep pairs closer than this.",
     of<Float>},
    kThreads,
    kProgress,
};
// The two trailing flags let the call take extra positional and keyword arguments, which the body
// forwards to with_kernel for the kernel's constructor.
constexpr Signature kEdgesSig{nullptr, "exact_edges", kEdgesParams, of<Class<EdgeStore>>, true,
                              true};

constexpr Param kKnnParams[] = {
    kVariant,
    {"queries", {}, "sequence", "the query items.", of<Any>},
    {"references", {}, "sequence", "the items searched.", of<Any>},
    {"k", {}, "int", "neighbours returned per query.", of<Int>},
    kThreads,
    kProgress,
};
constexpr Signature kKnnSig{nullptr, "exact_nearest_neighbors", kKnnParams,
                            of<List<List<Tuple<Int, Float>>>>, true, true};

/// n * (n - 1) / 2 without overflowing the intermediate product.
std::uint64_t pair_count(std::uint64_t n) {
  // Fewer than two items form no pair. Otherwise the even factor is halved before the multiply:
  // for n = 5 this is 5 * (4 / 2) = 10, and for n = 4 it is (4 / 2) * 3 = 6. The product is then
  // the final count itself, so it overflows only when the count does.
  if (n < 2) return 0;
  return n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2);
}

std::unique_ptr<progress::ProgressBar> maybe_bar(bool shown, std::uint64_t total,
                                                 const char* message) {
  // With the bar off this returns null, which callers pass on through bar.get(), so the core
  // routines receive no bar.
  if (!shown) return nullptr;
  return progress::linear_progress_bar(total, message);
}

Ref exact_edges_body(PyObject*, const Args<kEdgesSig>& args) {
  // variant is converted at once, while data stays a raw Python object until with_kernel fixes the
  // item type.
  const auto variant = args.get<KernelVariant>("variant");
  PyObject* data = args.raw("data");
  const auto threshold = args.get<float>("proximity_threshold");
  const auto threads = args.get<std::uint64_t>("threads");
  const auto progress = args.get<bool>("progress");

  // The length is taken before any conversion, so the bar's total pair_count(n) is known up front;
  // for 1,000 items that is 499,500 kernel evaluations.
  const std::uint64_t n = python_length(data);
  auto bar = maybe_bar(progress, pair_count(n), "Computing edges");
  return with_kernel(variant, args.var_args(), args.var_kwargs(),
                     [&]<class Item>(const auto& kernel) {
                       const std::vector<Item> items = convert_dataset<Item>(data);
                       // The store's node count is the number of items, len(data).
                       EdgeStore store = exact_edges<Item>(
                           std::span<const Item>(items), kernel, threshold,
                           static_cast<std::size_t>(threads), bar.get());
                       // Finished only after exact_edges returns; if it throws, the bar is
                       // destroyed unfinished.
                       if (bar) bar->finish();
                       return wrap(std::move(store));
                     });
}

Ref exact_knn_body(PyObject*, const Args<kKnnSig>& args) {
  const auto variant = args.get<KernelVariant>("variant");
  PyObject* queries = args.raw("queries");
  PyObject* references = args.raw("references");
  const auto k = args.get<std::uint64_t>("k");
  const auto threads = args.get<std::uint64_t>("threads");
  const auto progress = args.get<bool>("progress");

  const std::uint64_t n_queries = python_length(queries);
  const std::uint64_t n_references = python_length(references);
  std::uint64_t total;
  // The bar total saturates at UINT64_MAX when queries times references overflows 64 bits, so it
  // never wraps to a small number.
  if (__builtin_mul_overflow(n_queries, n_references, &total)) total = UINT64_MAX;
  auto bar = maybe_bar(progress, total, "Computing kNN");
  return with_kernel(variant, args.var_args(), args.var_kwargs(),
                     [&]<class Item>(const auto& kernel) {
                       // Both datasets convert to the same item type, the one with_kernel chose
                       // from the variant.
                       const std::vector<Item> query_items = convert_dataset<Item>(queries);
                       const std::vector<Item> reference_items = convert_dataset<Item>(references);
                       const auto lists = exact_nearest_neighbors<Item>(
                           std::span<const Item>(query_items),
                           std::span<const Item>(reference_items), kernel,
                           static_cast<std::size_t>(k), static_cast<std::size_t>(threads),
                           bar.get());
                       if (bar) bar->finish();
                       // The nested vectors become a list of lists of (int, float) tuples,
                       // matching the declared return hint.
                       return to_python(lists);
                     });
}

constexpr const char* kEdgesDoc =
    "Computes the similarity graph of a dataset by brute force.\n\n"
    "Evaluates the kernel chosen by `variant` on every unordered pair of items,\n"
    "n * (n - 1) / 2 evaluations in all, in parallel, and keeps each pair whose\n"
    "distance is strictly below proximity_threshold as an edge (i, j, distance)\n"
    "with i < j. Distances are 32-bit floats, and a pair at exactly the\n"
    "similarity s can come out at exactly 1 - s: pass 1 - s + 1e-7 to keep\n"
    "every pair of similarity s or more. For large datasets an HNSW index\n"
    "finds the close pairs without evaluating all of them. Extra positional and\n"
    "keyword arguments are passed unchanged to the kernel class's constructor\n"
    "(GlobalAligner, LocalAligner, TanimotoBit or TanimotoReal).\n\n"
    "{parameters}\n\n"
    "Returns an EdgeStore of len(data) nodes with the edges in ascending (i, j)\n"
    "order, the same for every thread count.\n\n"
    "Example:\n"
    "    >>> fps = [BitFingerprint.from_list(bits) for bits in\n"
    "    ...        ([True, True], [True, True], [False, True])]\n"
    "    >>> exact_edges(KernelVariant.TanimotoBit, fps, 0.5).edges()\n"
    "    [(0, 1, 0.0)]";

constexpr const char* kKnnDoc =
    "Finds the k nearest references of every query by brute force.\n\n"
    "Evaluates the kernel chosen by `variant` between every query and every\n"
    "reference (len(queries) * len(references) evaluations, in parallel) and\n"
    "keeps the k nearest. An HNSW index answers the same question approximately\n"
    "at a fraction of the cost. Extra positional and keyword arguments are passed\n"
    "unchanged to the kernel class's constructor.\n\n"
    "{parameters}\n\n"
    "Returns one list per query of at most k (reference_index, distance) tuples,\n"
    "nearest first (NaN distances ordered by the total order of floats).\n\n"
    "Example:\n"
    "    >>> a = BitFingerprint.from_list([True, True])\n"
    "    >>> b = BitFingerprint.from_list([False, True])\n"
    "    >>> exact_nearest_neighbors(KernelVariant.TanimotoBit, [b], [a, b], 1)\n"
    "    [[(1, 0.0)]]";

}  // namespace

// Each spec binds a body to its signature and docstring under module kavrel.core.
constexpr FunctionSpec kExactEdges = function<kEdgesSig, &exact_edges_body>("kavrel.core", kEdgesDoc);
constexpr FunctionSpec kExactNearestNeighbors =
    function<kKnnSig, &exact_knn_body>("kavrel.core", kKnnDoc);

namespace {
KAVREL_STUB(9, stubs::function_stub(kExactEdges));
KAVREL_STUB(10, stubs::function_stub(kExactNearestNeighbors));
}  // namespace

}  // namespace kavrel::py
