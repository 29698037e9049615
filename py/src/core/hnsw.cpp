/*
 * Exposes the HNSW index to Python as three classes in kavrel.core: HNSWConfig, a settings value;
 * HNSWState, an index bound to one dataset and kernel that is built, searched, saved and loaded;
 * and HNSWIndex, a detached snapshot of the graph. A compile-time list fixes the positional order
 * of the sixteen settings. Template helpers derive each constructor parameter, property and
 * argument read from the core's setting metadata. HNSWState holds a variant over kernel-specific
 * core states, so every method dispatches through visit_state. build() takes exclusive access and
 * every other method shared access; core failures surface as RuntimeError, or as IndexError for a
 * missing layer.
 */
#include "py/src/core/hnsw.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/edge_store.hpp"
#include "core/hnsw/build.hpp"
#include "core/hnsw/search.hpp"
#include "core/hnsw/stored_state.hpp"
#include "py/src/binding/entry.hpp"
#include "py/src/binding/stubs.hpp"
#include "py/src/core/edge_store.hpp"
#include "py/src/utils/dataset.hpp"
#include "utils/progress/bar_styles.hpp"

namespace kavrel::py {

namespace {

using namespace hint;

// ---- HNSWConfig ---------------------------------------------------------------

// The settings' names, types, defaults, docs and record order come from the
// core's list (core/hnsw/config.hpp); this file adds the constructors' order.

/// A setting's value as Python shows it: unsigned words as int, both float
/// widths as float, bools as bool; the docstring's type word, the default
/// and the stub's type follow from it.
template <class Value>
struct PythonSetting;
// Unsigned settings appear as Python int, and the default goes through a signed 64-bit cast into
// Default::integer.
template <>
struct PythonSetting<std::uint64_t> {
  using Hint = Int;
  static constexpr const char* kType = "int";
  static constexpr Default fallback(std::uint64_t v) { return Default::integer(static_cast<std::int64_t>(v)); }
};
template <>
struct PythonSetting<double> {
  using Hint = Float;
  static constexpr const char* kType = "float";
  static constexpr Default fallback(double v) { return Default::real(v); }
};
// float settings reuse the double mapping, so both widths appear as Python float with a real
// default.
template <>
struct PythonSetting<float> : PythonSetting<double> {};
template <>
struct PythonSetting<bool> {
  using Hint = Bool;
  static constexpr const char* kType = "bool";
  static constexpr Default fallback(bool v) { return Default::boolean(v); }
};

/// The value type of a setting's member.
template <hnsw::Setting S>
using SettingValue = std::remove_cvref_t<decltype(hnsw::HNSWConfig{}.*hnsw::kMemberOf<S>)>;

// The settings in the order the constructors take them (not the record's
// declaration order); HNSWState takes the same ones as keywords.
constexpr hnsw::Setting kConfigSettings[] = {
    hnsw::Setting::proximity_threshold,
    hnsw::Setting::ef_construction,
    hnsw::Setting::m,
    hnsw::Setting::m_max,
    hnsw::Setting::m_max0,
    hnsw::Setting::m_l,
    hnsw::Setting::ef_init,
    hnsw::Setting::extend_candidates,
    hnsw::Setting::keep_pruned_connections,
    hnsw::Setting::cache_capacity,
    hnsw::Setting::cache_shards,
    hnsw::Setting::n_threads,
    hnsw::Setting::shuffle,
    hnsw::Setting::use_heuristic,
    hnsw::Setting::strict_ef,
    hnsw::Setting::threshold_based_neighbourhood,
};
// Every setting exactly once: a setting left out or repeated fails here, named.
static_assert(hnsw::kNamesEverySettingOnce<hnsw::order_fault(kConfigSettings)>);

/// Calls `fn.template operator()<0, 1, ..., N - 1>()` once, with every index
/// below N as a template argument, and returns what it returns.
template <std::size_t N, class Fn>
constexpr decltype(auto) for_indices(Fn&& fn) {
  // An immediately invoked lambda deduces the index pack from std::make_index_sequence<N>, which
  // is how the indices become template arguments. The result of fn is returned as it is,
  // references included.
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    return fn.template operator()<I...>();
  }(std::make_index_sequence<N>{});
}

/// The parameter of setting S: its name, default and doc (the core's) and its types.
template <hnsw::Setting S>
constexpr Param config_param() {
  using Python = PythonSetting<SettingValue<S>>;
  // The default is read from a value-initialized HNSWConfig, so the Python default always equals
  // the core record's default for that member.
  return {hnsw::setting_name(S), Python::fallback(hnsw::HNSWConfig{}.*hnsw::kMemberOf<S>), Python::kType,
          hnsw::setting_doc(S), of<typename Python::Hint>};
}

// One Param per entry of kConfigSettings, built at compile time in constructor order, so
// HNSWConfig(0.3) sets proximity_threshold.
constexpr auto kConfigParams = for_indices<std::size(kConfigSettings)>(
    []<std::size_t... I>() { return std::array{config_param<kConfigSettings[I]>()...}; });
constexpr Signature kConfigNew{"HNSWConfig", "__new__", kConfigParams};
constexpr Signature kConfigDict{"HNSWConfig", "dict", {}, of<Dict>};

/// Setting Set of a call whose signature S lists it, into `c`.
template <hnsw::Setting Set, const Signature& S>
void read_setting(hnsw::HNSWConfig& c, const Args<S>& args) {
  // Reads the argument under the setting's own name, with the member's exact type, and stores it
  // through the member pointer.
  c.*hnsw::kMemberOf<Set> = args.template get<SettingValue<Set>>(hnsw::setting_name(Set));
}

/// The sixteen settings of a call whose signature S lists them, read in the
/// constructors' order; nothing is checked.
template <const Signature& S>
hnsw::HNSWConfig config_from(const Args<S>& args) {
  hnsw::HNSWConfig c;
  // The comma fold reads the settings left to right in kConfigSettings order. For HNSWConfig this
  // covers every parameter; for HNSWState the leading variant and data are left to state_new.
  for_indices<std::size(kConfigSettings)>(
      [&]<std::size_t... I>() { (read_setting<kConfigSettings[I]>(c, args), ...); });
  return c;
}

// There is no separate validation step, so every argument combination that converts becomes a
// config.
Ref config_new(const Args<kConfigNew>& args) { return wrap(config_from(args)); }

/// The property getter of one setting.
template <auto Member>
Ref config_field(PyObject* self) {
  // Each getter reads one member of the native config and converts it with that member's own type.
  Shared<hnsw::HNSWConfig> config(self);
  return to_python((*config).*Member);
}

/// The property of setting S, without a docstring.
template <hnsw::Setting S>
constexpr PropertySpec config_property() {
  // The hint comes from the member's value type through PythonSetting, so it matches the
  // constructor parameter of the same setting.
  return {hnsw::setting_name(S), &getter_entry<&config_field<hnsw::kMemberOf<S>>>, nullptr,
          of<typename PythonSetting<SettingValue<S>>::Hint>};
}

// The properties in the record's order, which dict() follows.
constexpr auto kConfigProperties = for_indices<hnsw::kSettingCount>(
    []<std::size_t... I>() { return std::array{config_property<static_cast<hnsw::Setting>(I)>()...}; });

// Builds the dict by calling each property's getter on self, so values match attribute access. A
// null from a getter or a failed insert is reported through check and check_status.
Ref config_dict(PyObject* self, const Args<kConfigDict>&) {
  Shared<hnsw::HNSWConfig> config(self);  // the class check of the method's object
  Ref dict = check(PyDict_New());
  // kConfigProperties casts each index below hnsw::kSettingCount to a Setting. The keys therefore
  // follow enumerator order, which can differ from the constructors' order.
  for (const PropertySpec& p : kConfigProperties) {
    const Ref value = check(p.get(self, nullptr));
    check_status(PyDict_SetItemString(dict.get(), p.name, value.get()));
  }
  return dict;
}

constexpr const char* kConfigDoc =
    "The settings of an HNSW index.\n\n"
    "A plain value: every combination is accepted and stored, and nothing is\n"
    "checked; extreme values take the effect their consumers give them (a\n"
    "shard count of 0 is one shard). HNSWState takes the same settings as\n"
    "keyword arguments and keeps a copy.\n\n"
    "{parameters}\n\n"
    "Example:\n"
    "    >>> config = HNSWConfig(0.3, m=8)\n"
    "    >>> repr(config), config.m, config.dict()[\"m_max0\"]\n"
    "    ('HNSWConfig(threshold=0.3, ef_c=64)', 8, 32)";

const MethodSpec kConfigMethods[] = {
    method<kConfigDict, &config_dict>("Return the configuration as a plain Python dict."),
};

// str gives the core's long form and repr its short form.
const SlotSpec kConfigSlots[] = {
    {{Py_tp_str, reinterpret_cast<void*>(&unary_entry<&text_of<hnsw::HNSWConfig, &hnsw::long_form>>)},
     &stubs::kStrSlot},
    {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&text_of<hnsw::HNSWConfig, &hnsw::short_form>>)},
     &stubs::kReprSlot},
};

// ---- HNSWState --------------------------------------------------------------

// Datasets are any sequence of items that the variant's item conversion
// takes, so a stub cannot name one type for them.
constexpr Param kStatePositional[] = {
    {"variant", {}, "KernelVariant", "the kernel and item type.", of<Class<KernelVariant>>},
    {"data", {}, "sequence",
     "the items; protein sequences as str, fingerprints as fingerprint objects, RDKit "
     "vectors, NumPy arrays or lists.",
     of<Any>},
};
// The parameters are variant and data followed by all sixteen settings from kConfigParams, so each
// setting has the same default and doc on both classes.
constexpr auto kStateParams = compose(kStatePositional, kConfigParams);
// Extra positional and keyword arguments are accepted and go to the kernel's constructor through
// with_kernel.
constexpr Signature kStateNew{"HNSWState", "__new__", kStateParams, nullptr, true, true};
constexpr Param kBuildParams[] = {
    {"progress", Default::boolean(true), "bool", "draw a progress bar on a terminal.", of<Bool>}};
constexpr Signature kBuild{"HNSWState", "build", kBuildParams, of<None>};
// Hinted as an EdgeStore, the same type exact_edges returns, so both roads feed the graph code
// alike.
constexpr Signature kEdges{"HNSWState", "edges", {}, of<Class<EdgeStore>>};
constexpr Param kLayerParams[] = {
    {"layer_idx", {}, "int", "the layer; 0 is the base layer.", of<Int>}};
constexpr Signature kGetLayer{"HNSWState", "get_layer", kLayerParams, of<List<List<Int>>>};
constexpr Param kSearchParams[] = {
    {"queries", {}, "sequence", "the query items, of the state's item type.", of<Any>},
    {"k", Default::integer(1), "int", "neighbours returned per query.", of<Int>},
    {"ef", Default::integer(64), "int", "beam width of the search; larger is slower and more accurate.",
     of<Int>},
    {"threads", Default::integer(0), "int", "worker threads; 0 = one per logical processor.", of<Int>},
    {"progress", Default::boolean(true), "bool", "draw a progress bar on a terminal.", of<Bool>},
};
constexpr Signature kSearch{"HNSWState", "search", kSearchParams, of<List<List<Tuple<Int, Float>>>>};
constexpr Param kPathParams[] = {{"path", {}, "str", "the index file.", of<Str>}};
constexpr Signature kStateSave{"HNSWState", "save", kPathParams, of<None>};
constexpr Param kLoadParams[] = {
    {"variant", {}, "KernelVariant", "the kernel and item type.", of<Class<KernelVariant>>},
    {"path", {}, "str", "the index file.", of<Str>},
    {"data", {}, "sequence", "the items the index was built on, in the same order.", of<Any>},
};
// load also accepts extra arguments for the kernel, and it is registered as a static method.
constexpr Signature kStateLoad{"HNSWState", "load", kLoadParams, of<Class<HNSWStateObject>>, true, true};

/// One list of ints per node, in node order.
Ref layer_to_python(const hnsw::LayerLists& lists) {
  return list_of(lists.size(), [&](std::size_t v) {
    const std::span<const std::uint64_t> list = lists.list(v);
    return list_of(list.size(), [&](std::size_t i) { return to_python(list[i]); });
  });
}

/// Runs `fn(state)` on the core state of the object's kernel pair.
template <class Fn>
decltype(auto) visit_state(HNSWStateObject& object, Fn&& fn) {
  // The object's state is a std::variant over kernel-specific core states; std::visit runs fn on
  // the active one, and the const overload below serves shared access.
  return std::visit(std::forward<Fn>(fn), object.state);
}
template <class Fn>
decltype(auto) visit_state(const HNSWStateObject& object, Fn&& fn) {
  return std::visit(std::forward<Fn>(fn), object.state);
}

Ref state_new(const Args<kStateNew>& args) {
  const auto variant = args.get<KernelVariant>("variant");
  const hnsw::HNSWConfig config = config_from(args);
  PyObject* data = args.raw("data");
  python_length(data);  // an object without a length fails before the kernel is made
  return with_kernel(variant, args.var_args(), args.var_kwargs(), [&]<class Item>(const auto& kernel) {
    std::vector<Item> items = convert_dataset<Item>(data);
    // The number of items the state holds (len(data) for any sequence that
    // iterates as long as it says).
    const std::uint64_t size = items.size();
    using State = HNSWStateOf<Item, decltype(kernel)>;
    // The arguments after the type tag are config, the item count, the items, the kernel and
    // config again. state_load passes the stored file state in that last place instead, so a
    // loaded object carries the saved graph.
    return emplace<HNSWStateObject>(std::in_place_type<State>, config, size, std::move(items), kernel,
                                    config);
  });
}

Ref state_build(PyObject* self, const Args<kBuild>& args) {
  const bool progress = args.get<bool>("progress");
  // Exclusive access, because build() changes the state's graph and edges; the other methods need
  // only shared access.
  Exclusive<HNSWStateObject> object(self);
  // Dropped unfinished on any failure or interruption; it then stays where the work stopped.
  std::unique_ptr<progress::ProgressBar> bar;
  // The bar counts dataset items in the logfacto style, unlike the linear bar of search().
  if (progress) bar = progress::logfacto_progress_bar(object->dataset_size, "Building index");
  // A failed core build, which the build docstring says includes a second build, becomes
  // RuntimeError, and the bar is left unfinished.
  visit_state(*object, [&](auto& state) { unwrap(hnsw::build(state, bar.get()), PyExc_RuntimeError); });
  if (bar) bar->finish();
  return Ref::borrow(Py_None);
}

Ref state_edges(PyObject* self, const Args<kEdges>&) {
  Shared<HNSWStateObject> object(self);
  // The core state keeps its proximity edges in shards; the lambda returns one vector of edges per
  // shard.
  std::vector<std::vector<Edge>> chunks =
      visit_state(*object, [](const auto& state) { return state.proximity_edges().shard_edges(); });
  // gather combines the shards into one store whose node count is the dataset size. edges()
  // therefore always has len(data) nodes, even before build() when it holds no edges.
  return wrap(EdgeStore::gather(object->dataset_size, chunks));
}

Ref state_get_layer(PyObject* self, const Args<kGetLayer>& args) {
  const auto layer = args.get<std::uint64_t>("layer_idx");
  Shared<HNSWStateObject> object(self);
  // get_layer fails for a layer the index lacks, which becomes IndexError; a valid layer converts
  // to one list of neighbour ids per node.
  const hnsw::LayerLists lists =
      unwrap(visit_state(*object, [&](const auto& state) { return state.get_layer(layer); }), PyExc_IndexError);
  return layer_to_python(lists);
}

Ref state_search(PyObject* self, const Args<kSearch>& args) {
  PyObject* queries = args.raw("queries");
  const auto k = args.get<std::uint64_t>("k");
  const auto ef = args.get<std::uint64_t>("ef");
  const auto threads = args.get<std::uint64_t>("threads");
  const bool progress = args.get<bool>("progress");
  Shared<HNSWStateObject> object(self);
  // The query count sizes the bar before any conversion. The conversion itself happens inside the
  // visit because the item type depends on which kernel state is active.
  const std::uint64_t n_queries = python_length(queries);
  // Dropped unfinished on any failure or interruption; it then stays where the work stopped.
  std::unique_ptr<progress::ProgressBar> bar;
  if (progress) bar = progress::linear_progress_bar(n_queries, "Searching");
  const auto lists = visit_state(*object, [&](const auto& state) {
    using Item = typename std::remove_cvref_t<decltype(state)>::Item;
    const std::vector<Item> items = convert_dataset<Item>(queries);
    // On an unbuilt index parallel_search fails, which surfaces as RuntimeError; k, ef and threads
    // pass through unchanged.
    return unwrap(hnsw::parallel_search<Item>(state, items, k, ef, threads, bar.get()), PyExc_RuntimeError);
  });
  if (bar) bar->finish();
  return to_python(lists);
}

Ref state_save(PyObject* self, const Args<kStateSave>& args) {
  const auto path = args.get<std::string>("path");
  Shared<HNSWStateObject> object(self);
  // Shared access is enough because saving only reads the state; failures become RuntimeError.
  visit_state(*object, [&](const auto& state) { unwrap(state.save(path), PyExc_RuntimeError); });
  return Ref::borrow(Py_None);
}

Ref state_load(PyObject*, const Args<kStateLoad>& args) {
  const auto variant = args.get<KernelVariant>("variant");
  const auto path = args.get<std::string>("path");
  PyObject* data = args.raw("data");
  python_length(data);  // an object without a length fails before the kernel is made
  return with_kernel(variant, args.var_args(), args.var_kwargs(), [&]<class Item>(const auto& kernel) {
    std::vector<Item> items = convert_dataset<Item>(data);
    const std::uint64_t size = items.size();
    // read_state checks the file against the converted item count, so a file for a different
    // number of items fails here as RuntimeError.
    hnsw::StoredState stored = unwrap(hnsw::read_state(path, size), PyExc_RuntimeError);
    // Copied before stored is moved into the new object below, so the config argument stays valid
    // whatever order the arguments are evaluated in.
    const hnsw::HNSWConfig config = stored.config;
    using State = HNSWStateOf<Item, decltype(kernel)>;
    return emplace<HNSWStateObject>(std::in_place_type<State>, config, size, std::move(items), kernel,
                                    std::move(stored));
  });
}

Ref state_index(PyObject* self) {
  Shared<HNSWStateObject> object(self);
  // Each read builds a new HNSWIndex snapshot from the active state, so a later build does not
  // alter an index already handed out.
  return wrap(visit_state(*object, [](const auto& state) { return state.index(); }));
}

// Asks the active core state at every read; the object keeps no flag of its own.
Ref state_is_built(PyObject* self) {
  Shared<HNSWStateObject> object(self);
  return to_python(visit_state(*object, [](const auto& state) { return state.is_built(); }));
}

Ref state_config(PyObject* self) {
  Shared<HNSWStateObject> object(self);
  return wrap(object->config);
}

constexpr const char* kStateDoc =
    "An HNSW index over one dataset with one kernel, as it is being built and\n"
    "used (its read-only snapshot is HNSWIndex).\n\n"
    "Construct it with a KernelVariant, the data and the settings (the same as\n"
    "HNSWConfig's, as keywords), then call build() once: it inserts every item\n"
    "into a hierarchical navigable small-world graph, in parallel, and keeps\n"
    "every pair whose distance it computed on the way and found below\n"
    "proximity_threshold. edges() returns those pairs: each is an exact pair,\n"
    "at the distance exact_edges() gives, but the pairs the build never\n"
    "compared are missing (with the defaults a few percent on fingerprints,\n"
    "most of them with ProteinLocal), and a missing pair can leak across a\n"
    "split. On bit fingerprints the build costs more than exact_edges() up to\n"
    "about 150,000 items (the README's \"Which road to take\" has the\n"
    "measurements). Extra positional and keyword arguments go to the kernel\n"
    "class's constructor (GlobalAligner, LocalAligner, TanimotoBit or\n"
    "TanimotoReal), so a misspelt setting ends up there.\n\n"
    "Workflow: construct, build(), then search() for the nearest items of\n"
    "queries or edges() for the close pairs of the dataset. save() writes the\n"
    "index to a file and HNSWState.load() reads it back with the same data,\n"
    "so the build runs once. The property config gives the settings used,\n"
    "and index a read-only snapshot of the graph (HNSWIndex).\n\n"
    "{parameters}\n\n"
    "Example:\n"
    "    >>> fps = [BitFingerprint.from_list(bits) for bits in\n"
    "    ...        ([True, True, False], [True, True, True], [False, False, True])]\n"
    "    >>> index = HNSWState(KernelVariant.TanimotoBit, fps, proximity_threshold=0.5)\n"
    "    >>> index.build(progress=False)\n"
    "    >>> index.search([fps[0]], k=2, progress=False)\n"
    "    [[(0, 0.0), (1, 0.3333333134651184)]]\n"
    "    >>> sorted(index.edges().edges())\n"
    "    [(0, 1, 0.3333333134651184)]\n"
    "    >>> index.save(\"molecules.hnsw\")\n"
    "    >>> again = HNSWState.load(KernelVariant.TanimotoBit, \"molecules.hnsw\", fps)\n"
    "    >>> again.search([fps[0]], k=2, progress=False)\n"
    "    [[(0, 0.0), (1, 0.3333333134651184)]]";

constexpr const char* kBuildDoc =
    "Inserts every item into the index, in parallel, and records the close\n"
    "pairs met on the way (see edges()).\n\n"
    "{parameters}\n\n"
    "Runs on n_threads workers of a pool of its own, or with n_threads 0 on the\n"
    "shared default pool. An index is built once: a second call raises\n"
    "RuntimeError. The index is random (levels and the order of parallel\n"
    "insertions), so two builds of the same data may differ.\n\n"
    "Ctrl-C (KeyboardInterrupt) stops the build and leaves the state as a new\n"
    "one, unbuilt and without links or edges, so that build() starts afresh.";

constexpr const char* kEdgesDoc =
    "Returns the proximity edges found so far as an EdgeStore of len(data) nodes.\n\n"
    "Each edge (i, j, d) with i <= j is a pair whose distance d the build\n"
    "computed and found strictly below proximity_threshold; d is the kernel's\n"
    "exact distance. The order is unspecified. Before build() the store is\n"
    "empty.";

constexpr const char* kGetLayerDoc =
    "Returns one list per dataset item: the ids of that node's neighbours on\n"
    "the layer, in the order they were linked (an id can appear twice when two\n"
    "insertions linked the same pair at once).\n\n"
    "{parameters}\n\n"
    "Raises IndexError when the index has no such layer.";

constexpr const char* kSearchDoc =
    "Finds the approximate k nearest dataset items of every query.\n\n"
    "Each query descends the index from its entry point, keeping the ef\n"
    "nearest nodes it meets on each layer (more while they lie below\n"
    "proximity_threshold, except on layer 0 when strict_ef is set), and\n"
    "compares items with the state's kernel, query first. The queries run in\n"
    "parallel; searching never changes the index or its edges.\n\n"
    "{parameters}\n\n"
    "Returns one list per query, in query order, of at most k (index,\n"
    "distance) tuples, nearest first; a list is shorter than k when the\n"
    "search kept fewer nodes (a small ef). Raises RuntimeError when the index\n"
    "has not been built.";

constexpr const char* kStateSaveDoc =
    "Writes the whole state (index and configuration) to a binary file.\n\n"
    "{parameters}\n\n"
    "HNSWState.load() reads it back. The data items are not stored: they must\n"
    "be supplied again at load time. An earlier file at the path is replaced\n"
    "only once the new one is complete. Raises RuntimeError on any failure.";

constexpr const char* kStateLoadDoc =
    "Loads a state saved by HNSWState.save().\n\n"
    "{parameters}\n\n"
    "The variant must match the kernel the index was built with, and the\n"
    "data is needed to re-attach the kernel: the file holds neither. Extra\n"
    "arguments go to the kernel class, as in the constructor; the settings\n"
    "are the file's. The file must fit the data: as many items, and every\n"
    "node, entry point and edge within them. Read and format errors raise\n"
    "RuntimeError.";

const MethodSpec kStateMethods[] = {
    method<kBuild, &state_build>(kBuildDoc),
    method<kSearch, &state_search>(kSearchDoc),
    method<kEdges, &state_edges>(kEdgesDoc),
    method<kGetLayer, &state_get_layer>(kGetLayerDoc),
    method<kStateSave, &state_save>(kStateSaveDoc),
    static_method<kStateLoad, &state_load>(kStateLoadDoc),
};

// Each getter takes shared access and computes its value at read time.
const PropertySpec kStateProperties[] = {
    {"is_built", &getter_entry<&state_is_built>, "Whether build() has been called (and succeeded).",
     of<Bool>},
    {"config", &getter_entry<&state_config>,
     "The configuration used to initiate the object (a new HNSWConfig at every read).",
     of<Class<hnsw::HNSWConfig>>},
    {"index", &getter_entry<&state_index>,
     "A snapshot of the index (a new HNSWIndex at every read): its graph, entry\n"
     "point, settings and proximity edges.",
     of<Class<hnsw::HNSWIndex>>},
};

// ---- HNSWIndex ----------------------------------------------------------------

constexpr Signature kIndexSave{"HNSWIndex", "save", kPathParams, of<None>};
constexpr Signature kIndexLoad{"HNSWIndex", "load", kPathParams, of<Class<hnsw::HNSWIndex>>};

// Writes the snapshot in the file format HNSWState.save also produces; failures become
// RuntimeError.
Ref index_save(PyObject* self, const Args<kIndexSave>& args) {
  const auto path = args.get<std::string>("path");
  Shared<hnsw::HNSWIndex> index(self);
  unwrap(hnsw::save_index(*index, path), PyExc_RuntimeError);
  return Ref::borrow(Py_None);
}

Ref index_load(PyObject*, const Args<kIndexLoad>& args) {
  const auto path = args.get<std::string>("path");
  // Static method that wraps the loaded snapshot as a new HNSWIndex; read and format errors become
  // RuntimeError.
  return wrap(unwrap(hnsw::load_index(path), PyExc_RuntimeError));
}

/// The property getter of one field, converted as it is.
template <auto Field>
Ref index_field(PyObject* self) {
  // Used for the plain fields dataset_size and max_layers, whose values convert directly.
  Shared<hnsw::HNSWIndex> index(self);
  return to_python((*index).*Field);
}

Ref index_layers(PyObject* self) {
  Shared<hnsw::HNSWIndex> index(self);
  // One entry per layer, each holding the per-node neighbour lists from layer_to_python, so
  // layers[0] is the base layer.
  return list_of(index->layers.size(), [&](std::size_t l) { return layer_to_python(index->layers[l]); });
}

Ref index_entry_point(PyObject* self) {
  Shared<hnsw::HNSWIndex> index(self);
  // A missing entry point reads as None; otherwise it reads as a (node, level) tuple.
  if (!index->entry_point) return Ref::borrow(Py_None);
  return to_python(std::tuple(index->entry_point->node, index->entry_point->level));
}

Ref index_proximity_edges(PyObject* self) {
  Shared<hnsw::HNSWIndex> index(self);
  const std::vector<Edge>& edges = index->proximity_edges;
  return list_of(edges.size(), [&](std::size_t i) {
    // Each edge becomes ((source, target), weight), a different shape from the (source, target,
    // weight) triples of EdgeStore.
    return to_python(std::tuple(std::tuple(edges[i].source, edges[i].target), edges[i].weight));
  });
}

Ref index_config(PyObject* self) {
  Shared<hnsw::HNSWIndex> index(self);
  return wrap(index->config);
}

constexpr const char* kIndexDoc =
    "A read-only snapshot of an HNSW index: the graph structure after a build.\n\n"
    "Obtained from HNSWState.index or HNSWIndex.load(), for inspection, files\n"
    "and debugging; it holds no data items and cannot search. Nothing changes\n"
    "it, and it does not follow later changes of the state it came from.\n\n"
    "Properties: dataset_size, layers (per layer, the neighbour ids of every\n"
    "node), entry_point ((node, level) or None), max_layers, proximity_edges\n"
    "(((i, j), distance) pairs) and config (a new HNSWConfig at every read).";

constexpr const char* kIndexSaveDoc =
    "Writes the snapshot to a binary file.\n\n"
    "{parameters}\n\n"
    "A \".hnsw\" extension is recommended (nothing checks it). The file is the\n"
    "one HNSWState.save() writes; an earlier file at the path is replaced only\n"
    "once the new one is complete. Raises RuntimeError on any failure.";

constexpr const char* kIndexLoadDoc =
    "Loads a snapshot saved by HNSWIndex.save() or HNSWState.save().\n\n"
    "{parameters}\n\n"
    "Read and format errors raise RuntimeError. The file is not checked\n"
    "against any dataset; HNSWState.load() does that.";

const MethodSpec kIndexMethods[] = {
    method<kIndexSave, &index_save>(kIndexSaveDoc),
    static_method<kIndexLoad, &index_load>(kIndexLoadDoc),
};

// These properties carry no docstrings; the class docstring lists them instead.
const PropertySpec kIndexProperties[] = {
    {"dataset_size", &getter_entry<&index_field<&hnsw::HNSWIndex::dataset_size>>, nullptr, of<Int>},
    {"layers", &getter_entry<&index_layers>, nullptr, of<List<List<List<Int>>>>},
    {"entry_point", &getter_entry<&index_entry_point>, nullptr, of<Optional<Tuple<Int, Int>>>},
    {"max_layers", &getter_entry<&index_field<&hnsw::HNSWIndex::max_layers>>, nullptr, of<Int>},
    {"proximity_edges", &getter_entry<&index_proximity_edges>, nullptr,
     of<List<Tuple<Tuple<Int, Int>, Float>>>},
    {"config", &getter_entry<&index_config>, nullptr, of<Class<hnsw::HNSWConfig>>},
};

const SlotSpec kIndexSlots[] = {
    {{Py_tp_str, reinterpret_cast<void*>(&unary_entry<&text_of<hnsw::HNSWIndex, &hnsw::long_text>>)},
     &stubs::kStrSlot},
    {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&text_of<hnsw::HNSWIndex, &hnsw::short_text>>)},
     &stubs::kReprSlot},
};

}  // namespace

// Each spec is built on the first call as a function-local static and shared by every later call.
const ClassSpec& ClassTraits<hnsw::HNSWConfig>::spec() {
  static const ClassSpec spec{"kavrel.core.HNSWConfig", kConfigDoc, constructor<kConfigNew, &config_new>(),
                              kConfigMethods, kConfigProperties, kConfigSlots};
  return spec;
}

// The constructor entry is empty, so snapshots come from HNSWState.index or HNSWIndex.load.
const ClassSpec& ClassTraits<hnsw::HNSWIndex>::spec() {
  static const ClassSpec spec{"kavrel.core.HNSWIndex", kIndexDoc, {}, kIndexMethods, kIndexProperties,
                              kIndexSlots};
  return spec;
}

const ClassSpec& ClassTraits<HNSWStateObject>::spec() {
  static const ClassSpec spec{"kavrel.core.HNSWState", kStateDoc, constructor<kStateNew, &state_new>(),
                              kStateMethods, kStateProperties};
  return spec;
}

namespace {
// Type-stub entries for the three classes and their methods.
KAVREL_STUB(28, stubs::methods_stub<hnsw::HNSWConfig>());
KAVREL_STUB(29, stubs::class_stub<hnsw::HNSWConfig>());
KAVREL_STUB(30, stubs::methods_stub<hnsw::HNSWIndex>());
KAVREL_STUB(31, stubs::methods_stub<HNSWStateObject>());
KAVREL_STUB(32, stubs::class_stub<hnsw::HNSWIndex>());
KAVREL_STUB(33, stubs::class_stub<HNSWStateObject>());
}  // namespace

}  // namespace kavrel::py
