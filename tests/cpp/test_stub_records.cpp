// The type-stub records that this binary registered when it was loaded: the
// same records, from the same objects, as the extension module's.
#include <Python.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "py/src/binding/errors.hpp"
#include "py/src/binding/stub_format.hpp"
#include "py/src/binding/stubs.hpp"

namespace kavrel::py::stubs {
namespace {

// The order of the enumerators must match kNames in kind_name, which indexes that array by the
// enumerator's value.
enum class Kind { Class, Enum, Function, Methods };

struct Row {
  // This is also the number that the registration's source line must pass as the first argument of
  // KAVREL_STUB.
  int position;  // in load order
  Kind kind;
  const char* module;
  const char* name;
  // An empty file string makes the registry test skip the site checks for that row.
  const char* file;         // functions and methods blocks; "" for the others
  // The member count of an enumeration; it stays 0 for every other kind, and entries() also
  // reports 0 for them, so the comparison holds for all rows.
  std::size_t members = 0;  // enumerations
};

constexpr const char* kCore = "kavrel.core";
constexpr const char* kSequence = "kavrel.kernels.protein.sequence";
constexpr const char* kMolecules = "kavrel.kernels.molecules";
constexpr const char* kUtils = "kavrel.utils";

// Every record of the package, in load order.
constexpr Row kRecords[] = {
    {0, Kind::Function, kCore, "find_components", "py/src/core/components.cpp"},
    {1, Kind::Function, kCore, "partition", "py/src/core/partition.cpp"},
    {2, Kind::Function, kCore, "find_communities", "py/src/core/leiden.cpp"},
    {3, Kind::Enum, kCore, "LeidenObjective", "", 2},
    {4, Kind::Class, kCore, "CsrGraph", ""},
    {5, Kind::Methods, kCore, "CsrGraph", "py/src/core/csr_graph.cpp"},
    {6, Kind::Class, kCore, "EdgeStore", ""},
    {7, Kind::Methods, kCore, "EdgeStore", "py/src/core/edge_store.cpp"},
    {8, Kind::Class, kCore, "EdgeStoreIter", ""},
    {9, Kind::Function, kCore, "exact_edges", "py/src/core/exact.cpp"},
    {10, Kind::Function, kCore, "exact_nearest_neighbors", "py/src/core/exact.cpp"},
    {11, Kind::Enum, kSequence, "GlobalIdentityMode", "", 4},
    {12, Kind::Methods, kSequence, "LocalAligner", "py/src/kernels/proteins/parasail.cpp"},
    {13, Kind::Class, kSequence, "GlobalAligner", ""},
    {14, Kind::Enum, kSequence, "DatatypeWidth", "", 5},
    {15, Kind::Enum, kSequence, "LocalIdentityMode", "", 2},
    {16, Kind::Class, kSequence, "LocalAligner", ""},
    {17, Kind::Methods, kSequence, "GlobalAligner", "py/src/kernels/proteins/parasail.cpp"},
    {18, Kind::Enum, kSequence, "ScoringMatrix", "", 66},
    {19, Kind::Enum, kSequence, "CoverageMode", "", 5},
    {20, Kind::Enum, kSequence, "VectorizationStrategy", "", 3},
    {21, Kind::Class, kUtils, "BitFingerprint", ""},
    {22, Kind::Function, kUtils, "largest_cluster", "py/src/utils/largest_cluster.cpp"},
    {23, Kind::Methods, kUtils, "RealFingerprint", "py/src/utils/fingerprints.cpp"},
    {24, Kind::Function, kUtils, "read_fasta", "py/src/utils/read_fasta.cpp"},
    {25, Kind::Methods, kUtils, "BitFingerprint", "py/src/utils/fingerprints.cpp"},
    {26, Kind::Class, kUtils, "RealFingerprint", ""},
    {27, Kind::Enum, "kavrel.kernels", "KernelVariant", "", 4},
    {28, Kind::Methods, kCore, "HNSWConfig", "py/src/core/hnsw.cpp"},
    {29, Kind::Class, kCore, "HNSWConfig", ""},
    {30, Kind::Methods, kCore, "HNSWIndex", "py/src/core/hnsw.cpp"},
    {31, Kind::Methods, kCore, "HNSWState", "py/src/core/hnsw.cpp"},
    {32, Kind::Class, kCore, "HNSWIndex", ""},
    {33, Kind::Class, kCore, "HNSWState", ""},
    {34, Kind::Class, kMolecules, "TanimotoReal", ""},
    {35, Kind::Methods, kMolecules, "TanimotoReal", "py/src/kernels/molecules/tanimoto.cpp"},
    {36, Kind::Class, kMolecules, "TanimotoBit", ""},
    {37, Kind::Methods, kMolecules, "TanimotoBit", "py/src/kernels/molecules/tanimoto.cpp"},
};

// Counts rows through a projection on Row::kind at compile time. The static_assert below fixes the
// totals at 12 + 8 + 7 + 11 = 38 rows, so a row added or dropped without updating the totals does
// not compile.
constexpr std::size_t count_of(Kind kind) {
  return static_cast<std::size_t>(std::ranges::count(kRecords, kind, &Row::kind));
}
static_assert(count_of(Kind::Class) == 12 && count_of(Kind::Enum) == 8 &&
              count_of(Kind::Function) == 7 && count_of(Kind::Methods) == 11);

// Equality looks only at module and name. The site and the member count are checked separately, so
// each kind of mismatch gets its own message.
struct Entry {
  std::string module;
  std::string name;
  Site site;
  std::size_t members = 0;

  bool operator==(const Entry& o) const { return module == o.module && name == o.name; }
};

// Lets gtest print an Entry as module.name in failure messages.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << e.module << "." << e.name;
}

// A registry's records as (module, name, site), in the registry's order.
std::vector<Entry> entries(Kind kind) {
  std::vector<Entry> out;
  // Each kind reads its own registry. Classes and enums get an empty site, while functions and
  // methods blocks carry the site recorded at registration.
  switch (kind) {
    case Kind::Class:
      for (const ClassStub* c : registry<ClassStub>.records()) {
        out.push_back({std::string(module_of(c->identity)), std::string(name_of(c->identity)), {}});
      }
      break;
    case Kind::Enum:
      for (const EnumStub* e : registry<EnumStub>.records()) {
        out.push_back(
            {std::string(module_of(e->identity)), std::string(name_of(e->identity)), {}, e->members.size()});
      }
      break;
    case Kind::Function:
      for (const FunctionStub* f : registry<FunctionStub>.records()) {
        out.push_back({std::string(module_of(*f)), std::string(name_of(*f)), f->site});
      }
      break;
    case Kind::Methods:
      for (const MethodsStub* m : registry<MethodsStub>.records()) {
        out.push_back(
            {std::string(module_of(m->identity)), std::string(name_of(m->identity)), m->site});
      }
      break;
  }
  return out;
}

// The rows of a kind as its registry must hold them: newest first.
std::vector<const Row*> expected_rows(Kind kind) {
  // Collects the kind's rows in load order and then reverses them. For Kind::Class this puts row
  // 36, TanimotoBit, first and row 4, CsrGraph, last.
  std::vector<const Row*> rows;
  for (const Row& row : kRecords) {
    if (row.kind == kind) rows.push_back(&row);
  }
  std::ranges::reverse(rows);
  return rows;
}

// Returns line `number` (counting from 1) of a file under the source tree. getline in the loop
// condition does all the work, so the body is empty.
std::string line_of(const std::string& path, std::uint32_t number) {
  std::ifstream in(std::string(KAVREL_SOURCE_DIR) + "/" + path);
  std::string line;
  for (std::uint32_t i = 0; i < number && std::getline(in, line); ++i) {
  }
  return line;
}

class StubRecords : public ::testing::TestWithParam<Kind> {};

// Each instantiation runs this test for one Kind and compares its registry with the reversed rows
// of that kind.
TEST_P(StubRecords, RegistryHoldsItsRowsInReverseLoadOrderWithTheirSources) {
  const std::vector<Entry> got = entries(GetParam());
  const std::vector<const Row*> rows = expected_rows(GetParam());
  // The sizes must match before indexing, or got[i] could run past the end.
  ASSERT_EQ(got.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = *rows[i];
    EXPECT_EQ(got[i], (Entry{row.module, row.name, {}})) << "registry entry " << i;
    EXPECT_EQ(got[i].members, row.members) << got[i];
    if (*row.file == '\0') continue;
    EXPECT_EQ(got[i].site.file, row.file) << got[i];
    // Every recorded site is expected to start at column 1.
    EXPECT_EQ(got[i].site.column, 1u);
    // The recorded line is the record's own registration.
    const std::string line = line_of(row.file, got[i].site.line);
    // Ties each record to its row through the number at its registration. Row 9, exact_edges,
    // needs "KAVREL_STUB(9," on the recorded line of py/src/core/exact.cpp.
    EXPECT_NE(line.find("KAVREL_STUB(" + std::to_string(row.position) + ","), std::string::npos)
        << got[i] << " at line " << got[i].site.line << ": " << line;
  }
}

// Gives each instantiation a readable suffix such as /Class instead of a number.
std::string kind_name(const ::testing::TestParamInfo<Kind>& info) {
  static const char* const kNames[] = {"Class", "Enum", "Function", "Methods"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EachKind, StubRecords,
                         ::testing::Values(Kind::Class, Kind::Enum, Kind::Function, Kind::Methods),
                         kind_name);

// The package as the embedded interpreter imports it from this binary.
Ref import_module(const char* name) {
  // The interpreter has to exist before any Python API call. The import loads the package that
  // this binary provides.
  ensure_interpreter();
  return check(PyImport_ImportModule(name));
}

// Reads the module's __all__ list and keeps only the names whose values are not modules;
// subpackages listed there need no stub record of their own.
std::vector<std::string> all_of(const char* module_name) {
  Ref module = import_module(module_name);
  Ref all = check(PyObject_GetAttrString(module.get(), "__all__"));
  std::vector<std::string> names;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all.get()); ++i) {
    const char* name = PyUnicode_AsUTF8(PyList_GET_ITEM(all.get(), i));
    Ref value = check(PyObject_GetAttrString(module.get(), name));
    // An attribute lookup fails for a name in __all__ that the module does not define.
    if (!PyModule_Check(value.get())) names.emplace_back(name);
  }
  return names;
}

// Methods records are left out because they describe members of classes that already have a Class
// record. Only the direction "bound implies recorded" is checked.
TEST(StubRecords, EveryBoundClassAndFunctionHasARecord) {
  std::set<std::string> recorded;
  for (const Kind kind : {Kind::Class, Kind::Enum, Kind::Function}) {
    for (const Entry& e : entries(kind)) recorded.insert(e.module + "." + e.name);
  }
  for (const char* module : {"kavrel", "kavrel.core", "kavrel.utils", "kavrel.kernels",
                             "kavrel.kernels.protein", kSequence, kMolecules}) {
    for (const std::string& name : all_of(module)) {
      EXPECT_TRUE(recorded.contains(std::string(module) + "." + name))
          << module << "." << name << " is bound but has no type-stub record";
    }
  }
}

// ---- the members of each methods record ----------------------------------------

// Each class's methods record against the members the class has: methods
// (a static one written "static load") and read-only properties.
struct MemberRow {
  // An index into kRecords; the members test checks that it still points at a Methods row.
  int position;  // of the methods record in kRecords
  // A static method is written with a "static " prefix, as the members test builds it.
  std::set<std::string> methods;
  std::set<std::string> getters;
};

// One row for each of the 11 Methods records, with their positions listed in ascending order.
const MemberRow kMembers[] = {
    {5, {"__new__", "neighbors", "strength"}, {"n", "m"}},
    {7,
     {"__new__", "edges", "node_count", "graph", "save", "static load", "__len__", "__getitem__",
      "__iter__", "__str__", "__repr__"},
     {}},
    {12, {"__new__", "call", "__call__"}, {}},
    {17, {"__new__", "call", "__call__"}, {}},
    {23,
     {"__new__", "static from_list", "static from_np", "to_rdkit", "to_list", "to_np", "__len__",
      "norm_sq"},
     {}},
    {25,
     {"__new__", "static from_list", "static from_np", "to_rdkit", "to_list", "to_np", "__len__",
      "count"},
     {}},
    {28,
     {"__new__", "dict", "__str__", "__repr__"},
     {"m", "m_max", "m_max0", "m_l", "ef_init", "ef_construction", "extend_candidates",
      "keep_pruned_connections", "cache_capacity", "cache_shards", "proximity_threshold",
      "n_threads", "shuffle", "use_heuristic", "strict_ef", "threshold_based_neighbourhood"}},
    {30,
     {"save", "static load", "__str__", "__repr__"},
     {"dataset_size", "layers", "entry_point", "max_layers", "proximity_edges", "config"}},
    {31,
     {"__new__", "build", "search", "edges", "get_layer", "save", "static load"},
     {"is_built", "config", "index"}},
    {35, {"__new__", "call", "__call__"}, {}},
    {37, {"__new__", "call", "__call__"}, {}},
};

// Searches in registry order, newest first, and returns the first methods record for the module
// and class, or null.
const MethodsStub* methods_record(std::string_view module, std::string_view cls) {
  for (const MethodsStub* m : registry<MethodsStub>.records()) {
    if (module_of(m->identity) == module && name_of(m->identity) == cls) return m;
  }
  return nullptr;
}

// The names a class defines itself (its __dict__), without __doc__ and
// __module__: what its methods record must describe.
std::set<std::string> own_attributes(std::string_view module, std::string_view cls) {
  // A class's __dict__ is a mapping proxy, and PyMapping_Keys turns it into a list of its keys.
  Ref owner = import_module(std::string(module).c_str());
  Ref type = check(PyObject_GetAttrString(owner.get(), std::string(cls).c_str()));
  Ref dict = check(PyObject_GetAttrString(type.get(), "__dict__"));
  Ref keys = check(PyMapping_Keys(dict.get()));
  std::set<std::string> names;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    names.emplace(PyUnicode_AsUTF8(PyList_GET_ITEM(keys.get(), i)));
  }
  names.erase("__doc__");
  names.erase("__module__");
  return names;
}

// Names are compared without the static prefix, because a type's __dict__ does not mark static
// methods that way.
TEST(StubRecords, MethodsRecordsDescribeEverythingTheirClassDefines) {
  for (const MethodsStub* record : registry<MethodsStub>.records()) {
    std::set<std::string> recorded;
    for (const MethodStub& m : methods_of(*record)) recorded.emplace(m.name);
    for (const MemberStub& g : getters_of(*record)) recorded.emplace(g.name);
    // A special method bound through a type slot needs its own Signature
    // among the record's slots; without one it is missing here.
    EXPECT_EQ(recorded, own_attributes(module_of(record->identity), name_of(record->identity)))
        << module_of(record->identity) << "." << name_of(record->identity);
  }
}

// kRecords is indexed directly by row.position, so the two asserts catch a members table that has
// fallen out of line with the records.
TEST(StubRecords, MethodsRecordsHoldTheirClassMembers) {
  for (const MemberRow& row : kMembers) {
    const Row& table = kRecords[row.position];
    ASSERT_EQ(table.position, row.position);
    ASSERT_EQ(table.kind, Kind::Methods);
    const MethodsStub* record = methods_record(table.module, table.name);
    ASSERT_NE(record, nullptr) << table.name;
    std::set<std::string> methods;
    for (const MethodStub& m : methods_of(*record)) {
      // Only static methods get the prefix, which matches the spelling used in kMembers.
      methods.insert((m.kind == MethodKind::Static ? "static " : "") + std::string(m.name));
    }
    std::set<std::string> getters;
    for (const MemberStub& g : getters_of(*record)) getters.emplace(g.name);
    EXPECT_EQ(methods, row.methods) << table.name;
    EXPECT_EQ(getters, row.getters) << table.name;
  }
}

// ---- defaults, as the formatter renders them ---------------------------------

const ArgStub& arg_named(const std::vector<ArgStub>& args, std::string_view name) {
  // A missing name throws, and gtest reports the exception as a test failure.
  const auto it = std::ranges::find(args, name, &ArgStub::name);
  if (it == args.end()) throw std::runtime_error("no parameter " + std::string(name));
  return *it;
}

// Matches on the function name alone, in any module, and takes the first match in registry order.
std::vector<ArgStub> function_args(std::string_view name) {
  for (const FunctionStub* f : registry<FunctionStub>.records()) {
    if (name_of(*f) == name) return args_of(*f->function->sig);
  }
  throw std::runtime_error("no function " + std::string(name));
}

// Treats the first method of the class's methods record as the constructor whose parameters hold
// the defaults.
std::vector<ArgStub> constructor_args(std::string_view cls) {
  for (const MethodsStub* m : registry<MethodsStub>.records()) {
    if (name_of(m->identity) == cls) return methods_of(*m).front().args;
  }
  throw std::runtime_error("no methods record of " + std::string(cls));
}

struct DefaultCase {
  // The module is empty for plain literals. For enum members it names the module to import the
  // enum from, such as kavrel.core for LeidenObjective.Modularity.
  const char* owner;  // a function, or a class for its constructor
  const char* param;
  const char* text;
  const char* module;
};

class DefaultText : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultText, IsWhatPythonShows) {
  const DefaultCase& c = GetParam();
  // The kind of owner is chosen by its first letter: "HNSWConfig" is read as a class, while
  // "exact_edges" is read as a function.
  const bool is_class = std::isupper(static_cast<unsigned char>(*c.owner)) != 0;
  const std::vector<ArgStub> args = is_class ? constructor_args(c.owner) : function_args(c.owner);
  const ArgStub& arg = arg_named(args, c.param);
  // Checked before dereferencing, so a parameter without a default fails here and does not crash.
  ASSERT_NE(arg.fallback, nullptr);
  EXPECT_EQ(default_text(*arg.fallback), c.text);
  EXPECT_EQ(default_module(*arg.fallback), c.module);
}

INSTANTIATE_TEST_SUITE_P(
    Registered, DefaultText,
    ::testing::Values(
        DefaultCase{"exact_edges", "proximity_threshold", "0.5", ""},
        DefaultCase{"exact_edges", "threads", "0", ""},
        DefaultCase{"exact_edges", "progress", "True", ""},
        DefaultCase{"partition", "test_ratio", "0.2", ""},
        DefaultCase{"partition", "seed", "None", ""},
        DefaultCase{"partition", "post_filtering", "False", ""},
        DefaultCase{"find_communities", "gamma", "1.0", ""},
        DefaultCase{"find_communities", "beta", "0.01", ""},
        DefaultCase{"find_communities", "objective", "LeidenObjective.Modularity", kCore},
        DefaultCase{"HNSWConfig", "m_l", "0.36", ""},
        DefaultCase{"HNSWState", "proximity_threshold", "0.5", ""},
        DefaultCase{"HNSWState", "cache_capacity", "2000000", ""},
        DefaultCase{"HNSWState", "keep_pruned_connections", "True", ""},
        DefaultCase{"LocalAligner", "gap_open", "11", ""},
        DefaultCase{"LocalAligner", "min_coverage", "0.8", ""},
        DefaultCase{"LocalAligner", "cov_mode", "CoverageMode.BothQueryTarget", kSequence},
        DefaultCase{"GlobalAligner", "vectorization", "VectorizationStrategy.Scan", kSequence},
        DefaultCase{"GlobalAligner", "matrix", "ScoringMatrix.Blosum62", kSequence}));

// Evaluates a single expression, via Py_eval_input, in an empty dictionary that serves as both
// globals and locals, then formats the value that results.
std::string formatted(const char* expression) {
  ensure_interpreter();
  Ref globals = check(PyDict_New());
  Ref value = check(PyRun_String(expression, Py_eval_input, globals.get(), globals.get()));
  return format_value(value.get());
}

// Values whose repr cannot be read back get an expression that can. Enum members print as
// Class.Member, and an object whose repr is not such an expression prints as "...".
TEST(FormatValue, SpecialFloatsAndReprsThatDoNotReadBack) {
  EXPECT_EQ(formatted("float('inf')"), "float(\"inf\")");
  EXPECT_EQ(formatted("-float('inf')"), "-float(\"inf\")");
  EXPECT_EQ(formatted("float('nan')"), "float(\"nan\")");
  EXPECT_EQ(formatted("1e300"), "1e+300");
  EXPECT_EQ(formatted("__import__('kavrel.kernels').kernels.KernelVariant.TanimotoBit"),
            "KernelVariant.TanimotoBit");
  // A package object whose repr is not an expression that gives it back.
  EXPECT_EQ(formatted("__import__('kavrel.core').core.EdgeStore(2, [(0, 1, 0.5)])"), "...");
}

// ---- parameter order and the registry itself -----------------------------------

TEST(ArgsOf, VarArgsStandWhereKeywordOnlyParametersBegin) {
  static constexpr Param kPositional[] = {{"variant"}, {"data"}};
  static constexpr Param kSettings[] = {{"m", Default::integer(16)}, {"ef", Default::integer(64)}};
  static constexpr auto kParams = compose(kPositional, kSettings);
  // With both trailing flags set, args_of puts "args" where the composed keyword-only settings
  // begin and "kwargs" at the end.
  static constexpr Signature kSig{"State", "__new__", kParams, nullptr, true, true};
  std::vector<ArgKind> kinds;
  std::vector<std::string_view> names;
  for (const ArgStub& a : args_of(kSig)) {
    kinds.push_back(a.kind);
    names.push_back(a.name);
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"variant", "data", "args", "m", "ef", "kwargs"}));
  EXPECT_EQ(kinds,
            (std::vector<ArgKind>{ArgKind::Plain, ArgKind::Plain, ArgKind::VarArgs,
                                  ArgKind::KeywordOnly, ArgKind::KeywordOnly, ArgKind::VarKwargs}));
}

// Eight threads push 2000 nodes each, 16000 in all. Each node points at its own int, so its
// address identifies it afterwards.
TEST(Registry, RacingPushesKeepEveryNode) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  Registry<int> registry;
  std::vector<int> values(kThreads * kPerThread);
  std::vector<Node<int>> nodes(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) nodes[i].record = &values[i];
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        registry.push(nodes[static_cast<std::size_t>(t * kPerThread + i)]);
    });
  }
  // Destroying the jthreads joins them, so every push has finished before records() is read.
  threads.clear();
  std::vector<const int*> records = registry.records();
  ASSERT_EQ(records.size(), values.size());
  // After sorting, finding no equal neighbours means no node appears twice. Together with a count
  // of 16000, every node was kept exactly once.
  std::ranges::sort(records);
  EXPECT_EQ(std::ranges::adjacent_find(records), records.end());
}

}  // namespace
}  // namespace kavrel::py::stubs
