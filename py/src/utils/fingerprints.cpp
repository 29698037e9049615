/*
 * Converts RDKit vectors, NumPy arrays and Python lists into BitFingerprint and RealFingerprint
 * values and back, and builds the Python classes kavrel.utils.BitFingerprint and
 * kavrel.utils.RealFingerprint on top of those converters. The bit_from_* and real_from_*
 * functions are also the item rules that dataset.cpp applies to each dataset element.
 * FingerprintKind<Fp> gathers what differs between the two types: names, type hints, converters
 * and exporters. The Signatures and fp_* templates turn it into one Python surface written once
 * for both. Each spec() builds its ClassSpec on the first call and returns that same object
 * afterwards.
 */
#include "py/src/utils/fingerprints.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "py/src/binding/convert.hpp"
#include "py/src/binding/entry.hpp"
#include "py/src/binding/stubs.hpp"
#include "py/src/utils/numpy_arrays.hpp"
#include "utils/fault.hpp"

namespace kavrel::py {

namespace {

// Largest count-vector length accepted, 2^24. real_from_rdkit allocates one float per position, so
// this caps that buffer at 64 MiB.
constexpr std::uint64_t kMaxRdkitCountLength = 16777216;

Ref call_method(PyObject* object, const char* name) {
  // Calls the named method with no arguments; a failing call surfaces through check.
  return check(PyObject_CallMethod(object, name, nullptr));
}

// Written so that it cannot wrap for a bit count near 2^64 (a wrapped count
// would leave too few words for the on-bits written next).
std::vector<std::uint64_t> clear_words(std::uint64_t n_bits) {
  // Example: 130 bits give 130/64 = 2 words plus 1 for the remainder, so 3 words; 128 bits give
  // exactly 2; 0 bits give an empty vector.
  return std::vector<std::uint64_t>(static_cast<std::size_t>(n_bits / 64 + (n_bits % 64 != 0)), 0);
}

void set_bit(std::vector<std::uint64_t>& words, std::uint64_t i) {
  // Writes without a range check, so callers must keep i below the bit count the words were sized
  // for. bit_from_rdkit tests this first, and the other callers loop only up to that count.
  words[static_cast<std::size_t>(i / 64)] |= std::uint64_t{1} << (i % 64);
}

// Items of the tuple that as_sequence returns.
std::span<PyObject*> items_of(const Ref& sequence) {
  // The span points at borrowed item pointers and is valid only while `sequence` stays alive,
  // which each caller keeps in a local Ref.
  return {PySequence_Fast_ITEMS(sequence.get()),
          static_cast<std::size_t>(PySequence_Fast_GET_SIZE(sequence.get()))};
}

std::uint8_t to_byte(PyObject* object) {
  const std::uint64_t value = to_u64(object);
  // Elements above 255 raise instead of counting as set: in bit_from_np, 2 sets its bit while 256
  // raises OverflowError.
  if (value > 255) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  return static_cast<std::uint8_t>(value);
}

// Counts stored in RDKit's unsigned-int vectors: truncated toward zero and
// saturated; NaN and negative values give 0.
std::uint32_t to_count(float value) {
  // NaN compares false with everything, so the negated test catches NaN together with zero and
  // negatives.
  if (!(value > 0.0f)) return 0;
  // 4294967296.0f is 2^32 and exactly representable. Casting anything at or above it to uint32
  // would be undefined, while the largest float below it, 4294967040, still fits.
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Imported on each export call; repeat imports return the module the interpreter already loaded.
Ref import_datastructs() { return check(PyImport_ImportModule("rdkit.DataStructs")); }

}  // namespace

// ---- conversions -----------------------------------------------------------

BitFingerprint bit_from_rdkit(PyObject* fp) {
  // Rejected by its type name, before any of its methods is called.
  if (std::string(_PyType_Name(Py_TYPE(fp))) == "SparseBitVect") {
    raise(PyExc_TypeError,
          "SparseBitVect (from GetSparseFingerprint) is not supported. Use GetFingerprint, "
          "which returns an ExplicitBitVect.");
  }
  const std::uint64_t n = to_u64(call_method(fp, "GetNumBits").get());
  Ref on_bits = as_sequence(call_method(fp, "GetOnBits").get());
  std::vector<std::uint64_t> words = clear_words(n);
  for (PyObject* item : items_of(on_bits)) {
    const std::uint64_t i = to_u64(item);
    // The words were sized from n, so an index at or past n would write beyond them; it is passed
    // to fault() instead of set_bit.
    if (i >= n) {
      fault("on-bit index " + std::to_string(i) + " is out of range for a bit vector of " +
            std::to_string(n) + " bits");
    }
    set_bit(words, i);
  }
  // The size is n, not the word count times 64, so the unused high bits of the last word stay
  // clear.
  return BitFingerprint(std::move(words), static_cast<std::size_t>(n));
}

BitFingerprint bit_from_np(PyObject* array) {
  Ref list = call_method(array, "tolist");
  std::vector<std::uint64_t> words;
  std::size_t n = 0;
  // tolist can yield bytes or bytearray instead of a list; every non-zero byte then sets the bit
  // at its position.
  if (PyBytes_Check(list.get()) || PyByteArray_Check(list.get())) {
    const bool is_bytes = PyBytes_Check(list.get());
    const char* data = is_bytes ? PyBytes_AS_STRING(list.get()) : PyByteArray_AS_STRING(list.get());
    n = static_cast<std::size_t>(is_bytes ? PyBytes_GET_SIZE(list.get())
                                          : PyByteArray_GET_SIZE(list.get()));
    words = clear_words(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] != 0) set_bit(words, i);
    }
  } else {
    Ref sequence = as_sequence(list.get());
    const auto items = items_of(sequence);
    n = items.size();
    words = clear_words(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Example: [0, 3, 0, 1] gives n = 4 and one word with bits 1 and 3 set, so the word is 10.
      if (to_byte(items[i]) != 0) set_bit(words, i);
    }
  }
  return BitFingerprint(std::move(words), n);
}

BitFingerprint bit_from_list(PyObject* values) {
  Ref sequence = as_sequence(values);
  const auto items = items_of(sequence);
  std::vector<std::uint64_t> words = clear_words(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Example: [True, False, True] gives three bits in one word with bits 0 and 2 set, so the word
    // is 5.
    if (to_bool(items[i])) set_bit(words, i);
  }
  return BitFingerprint(std::move(words), items.size());
}

RealFingerprint real_from_rdkit(PyObject* fp) {
  const std::uint64_t n = to_u64(call_method(fp, "GetLength").get());
  // Checked before GetNonzeroElements and before the buffer below is sized from n.
  if (n > kMaxRdkitCountLength) {
    raise(PyExc_TypeError,
          "Fingerprint length " + std::to_string(n) +
              " looks like a ULongSparseIntVect from GetSparseCountFingerprint, which uses the "
              "full 64-bit hash space and cannot be stored as a dense vector. Use "
              "GetCountFingerprint so the length equals fpSize.");
  }
  Ref elements = call_method(fp, "GetNonzeroElements");
  if (!PyDict_Check(elements.get())) raise_not_instance(elements.get(), "dict");
  // Dense buffer of n zeros; positions absent from the dict stay 0.
  std::vector<float> values(static_cast<std::size_t>(n), 0.0f);
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(elements.get(), &pos, &key, &value)) {
    // Held while converted: __index__ of a key may change the dict.
    const Ref held_key = Ref::borrow(key);
    const Ref held_value = Ref::borrow(value);
    const std::uint64_t index = to_u64(held_key.get());
    const std::int64_t count = to_i64(held_value.get());
    // Keys at or past n are dropped without error. The int64 count becomes a float, which is exact
    // only up to 2^24: 16777217 is stored as 16777216. Negative counts are kept as negative
    // values.
    if (index < n) values[static_cast<std::size_t>(index)] = static_cast<float>(count);
  }
  return RealFingerprint(std::move(values));
}

RealFingerprint real_from_list(PyObject* values) {
  Ref sequence = as_sequence(values);
  const auto items = items_of(sequence);
  std::vector<float> floats;
  floats.reserve(items.size());
  // Each item is read as a double and then narrowed. The result has one value per item, and an
  // empty list gives an empty fingerprint.
  for (PyObject* item : items) floats.push_back(narrow_to_f32(to_f64(item)));
  return RealFingerprint(std::move(floats));
}

RealFingerprint real_from_np(PyObject* array) {
  Ref list = call_method(array, "tolist");
  // Goes through the list path, so array elements are converted exactly like list items.
  return real_from_list(list.get());
}

namespace {

// ---- shared Python surface of both classes ----------------------------------

// What differs between the two fingerprint classes; everything else is
// written once below.
template <class Fp>
struct FingerprintKind;

template <>
struct FingerprintKind<BitFingerprint> {
  static constexpr const char* name = "BitFingerprint";
  using ListHint = hint::List<hint::Bool>;
  using ArrayHint = hint::BoolArray;
  static BitFingerprint from_rdkit(PyObject* o) { return bit_from_rdkit(o); }
  static BitFingerprint from_np(PyObject* o) { return bit_from_np(o); }
  static BitFingerprint from_list(PyObject* o) { return bit_from_list(o); }

  static Ref to_list(const BitFingerprint& fp) {
    // Tests every position, so the list has size() entries, not just the set ones.
    return list_of(fp.size(), [&](std::size_t i) { return to_python_bool(fp.test(i)); });
  }
  static Ref to_np(const BitFingerprint& fp) { return new_bool_array(fp.words(), fp.size()); }

  // Builds an ExplicitBitVect of the same length, scans all positions, and issues one Python
  // SetBit call per set bit.
  static Ref to_rdkit(const BitFingerprint& fp) {
    Ref module = import_datastructs();
    Ref vector = check(PyObject_CallMethod(module.get(), "ExplicitBitVect", "K",
                                           static_cast<unsigned long long>(fp.size())));
    for (std::size_t i = 0; i < fp.size(); ++i) {
      if (fp.test(i)) {
        check(PyObject_CallMethod(vector.get(), "SetBit", "K", static_cast<unsigned long long>(i)));
      }
    }
    return vector;
  }
};

template <>
struct FingerprintKind<RealFingerprint> {
  static constexpr const char* name = "RealFingerprint";
  using ListHint = hint::List<hint::Float>;
  using ArrayHint = hint::F32Array;
  static RealFingerprint from_rdkit(PyObject* o) { return real_from_rdkit(o); }
  static RealFingerprint from_np(PyObject* o) { return real_from_np(o); }
  static RealFingerprint from_list(PyObject* o) { return real_from_list(o); }

  static Ref to_list(const RealFingerprint& fp) {
    const auto values = fp.values();
    return list_of(values.size(), [&](std::size_t i) { return to_python(values[i]); });
  }
  static Ref to_np(const RealFingerprint& fp) { return new_f32_array(fp.values()); }

  static Ref to_rdkit(const RealFingerprint& fp) {
    Ref module = import_datastructs();
    Ref vector = check(PyObject_CallMethod(module.get(), "UIntSparseIntVect", "K",
                                           static_cast<unsigned long long>(fp.size())));
    const auto values = fp.values();
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Example: values [0, 2.9, -1] leave position 0 unset, store 2 at position 1 and store 0 at
      // position 2, since to_count truncates and turns negatives into 0.
      if (values[i] != 0.0f) {  // NaN counts as non-zero
        Ref index = to_python(static_cast<std::uint64_t>(i));
        Ref count = to_python(to_count(values[i]));
        check_status(PyObject_SetItem(vector.get(), index.get(), count.get()));
      }
    }
    return vector;
  }
};

// RDKit vectors and NumPy arrays are read through their methods, whatever
// their class, so the stubs take any object for them.
constexpr Param kFpParams[] = {{"fp", {}, nullptr, "the RDKit vector.", hint::of<hint::Any>}};
constexpr Param kArrParams[] = {
    {"arr", {}, "numpy.ndarray", "one element per position.", hint::of<hint::Any>}};

template <class Fp>
struct Signatures {
  using Kind = FingerprintKind<Fp>;
  static constexpr const char* cls = Kind::name;
  // Return hint of from_list and from_np: an instance of the class itself.
  static constexpr TypeFn kSelf = hint::of<hint::Class<Fp>>;
  static constexpr Param kValuesParams[] = {
      {"values", {}, "list", "one element per position.", hint::of<typename Kind::ListHint>}};
  // __new__ takes only the RDKit vector parameter, so the constructor reads RDKit input, while
  // lists and arrays go through the static methods.
  static constexpr Signature kNew{cls, "__new__", kFpParams};
  static constexpr Signature kFromList{cls, "from_list", kValuesParams, kSelf};
  static constexpr Signature kFromNp{cls, "from_np", kArrParams, kSelf};
  static constexpr Signature kToRdkit{cls, "to_rdkit", {}, hint::of<hint::Any>};
  static constexpr Signature kToList{cls, "to_list", {}, hint::of<typename Kind::ListHint>};
  static constexpr Signature kToNp{cls, "to_np", {}, hint::of<typename Kind::ArrayHint>};
  static constexpr Signature kCount{cls, "count", {}, hint::of<hint::Int>};
  static constexpr Signature kNormSq{cls, "norm_sq", {}, hint::of<hint::Float>};
};

template <class Fp>
Ref fp_new(const Args<Signatures<Fp>::kNew>& args) {
  // raw hands the argument over unconverted; from_rdkit reads it through its methods.
  return wrap(FingerprintKind<Fp>::from_rdkit(args.raw("fp")));
}

template <class Fp>
Ref fp_from_list(PyObject*, const Args<Signatures<Fp>::kFromList>& args) {
  return wrap(args.convert("values", [](PyObject* o) { return FingerprintKind<Fp>::from_list(o); }));
}

template <class Fp>
Ref fp_from_np(PyObject*, const Args<Signatures<Fp>::kFromNp>& args) {
  return wrap(FingerprintKind<Fp>::from_np(args.raw("arr")));
}

template <class Fp, const Signature& Sig, Ref (*Export)(const Fp&)>
Ref fp_export(PyObject* self, const Args<Sig>&) {
  // Shared<Fp> reaches the core fingerprint held by self, which Export takes by const reference.
  Shared<Fp> fp(self);
  return Export(*fp);
}

/// A method without parameters that exports the fingerprint through `Export`.
template <class Fp, const Signature& Sig, Ref (*Export)(const Fp&)>
constexpr MethodSpec export_method(const char* doc) {
  return method<Sig, &fp_export<Fp, Sig, Export>>(doc);
}

Ref bit_count(const BitFingerprint& fp) { return to_python(fp.count()); }
Ref real_norm_sq(const RealFingerprint& fp) { return to_python(fp.norm_sq()); }

template <class Fp>
Py_ssize_t fp_len(PyObject* self) {
  Shared<Fp> fp(self);
  // Gives the bit count for BitFingerprint and the number of values for RealFingerprint; this
  // backs len().
  return static_cast<Py_ssize_t>(fp->size());
}

// A variable template, so each fingerprint type has its own slot table holding just the length
// slot.
template <class Fp>
const SlotSpec kFpSlots[] = {
    {{Py_sq_length, reinterpret_cast<void*>(&length_entry<&fp_len<Fp>>)}, &stubs::kLenSlot},
};

using BitSigs = Signatures<BitFingerprint>;
using RealSigs = Signatures<RealFingerprint>;
using BitKind = FingerprintKind<BitFingerprint>;
using RealKind = FingerprintKind<RealFingerprint>;

// The static methods build new fingerprints; the export methods take no parameters and read self.
const MethodSpec kBitMethods[] = {
    static_method<BitSigs::kFromList, &fp_from_list<BitFingerprint>>(
        "Constructs a fingerprint from a list of booleans (True/False or NumPy bools);\n"
        "bit i is set where element i is true."),
    static_method<BitSigs::kFromNp, &fp_from_np<BitFingerprint>>(
        "Constructs a fingerprint from a NumPy boolean or uint8 array; every\n"
        "non-zero element sets its bit."),
    export_method<BitFingerprint, BitSigs::kToRdkit, &BitKind::to_rdkit>(
        "Exports the fingerprint as an RDKit ExplicitBitVect."),
    export_method<BitFingerprint, BitSigs::kToList, &BitKind::to_list>(
        "Exports the fingerprint as a list of booleans."),
    export_method<BitFingerprint, BitSigs::kToNp, &BitKind::to_np>(
        "Exports the fingerprint as a NumPy bool array (a copy)."),
    export_method<BitFingerprint, BitSigs::kCount, &bit_count>(
        "Number of on bits (popcount), computed once when the fingerprint was made."),
};

const MethodSpec kRealMethods[] = {
    static_method<RealSigs::kFromList, &fp_from_list<RealFingerprint>>(
        "Constructs a fingerprint from a list of floats (any numbers), each\n"
        "rounded to the nearest f32."),
    static_method<RealSigs::kFromNp, &fp_from_np<RealFingerprint>>(
        "Constructs a fingerprint from a NumPy float32 or float64 array."),
    export_method<RealFingerprint, RealSigs::kToRdkit, &RealKind::to_rdkit>(
        "Exports the fingerprint as an RDKit UIntSparseIntVect of length len(self),\n"
        "compatible with GetCountFingerprint; only non-zero elements are stored,\n"
        "each as an unsigned count (truncated; negative values and NaN become 0)."),
    export_method<RealFingerprint, RealSigs::kToList, &RealKind::to_list>(
        "Exports the fingerprint as a list of floats."),
    export_method<RealFingerprint, RealSigs::kToNp, &RealKind::to_np>(
        "Exports the fingerprint as a NumPy float32 array (a copy)."),
    export_method<RealFingerprint, RealSigs::kNormSq, &real_norm_sq>(
        "Squared Euclidean norm of the feature vector, computed once when the\n"
        "fingerprint was made."),
};

constexpr const char* kBitDoc =
    "A fixed-length bit fingerprint with its number of set bits cached.\n\n"
    "Made from an RDKit ExplicitBitVect (for example a Morgan fingerprint from\n"
    "GetFingerprint), or with from_list / from_np. The count of set bits is\n"
    "computed once, so Tanimoto comparisons only count the shared bits.\n\n"
    "Example:\n"
    "    >>> from rdkit import Chem\n"
    "    >>> from rdkit.Chem import rdFingerprintGenerator\n"
    "    >>> gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)\n"
    "    >>> fp = BitFingerprint(gen.GetFingerprint(Chem.MolFromSmiles(\"CCO\")))\n"
    "    >>> len(fp), fp.count()";

// The 16777216 bound in this text matches kMaxRdkitCountLength, so the two must change together.
constexpr const char* kRealDoc =
    "A vector of f32 feature values (usually counts) with its squared norm cached.\n\n"
    "Made from an RDKit count vector (for example a Morgan count fingerprint\n"
    "from GetCountFingerprint, a UIntSparseIntVect of at most 16777216 values),\n"
    "or with from_list / from_np. The squared Euclidean norm is computed once.\n\n"
    "Example:\n"
    "    >>> from rdkit import Chem\n"
    "    >>> from rdkit.Chem import rdFingerprintGenerator\n"
    "    >>> gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)\n"
    "    >>> fp = RealFingerprint(gen.GetCountFingerprint(Chem.MolFromSmiles(\"CCO\")))\n"
    "    >>> len(fp), fp.norm_sq()";

}  // namespace

const ClassSpec& ClassTraits<BitFingerprint>::spec() {
  // The dotted name places the class in kavrel.utils, where exec_utils adds it. The static is
  // built on the first call and reused after.
  static const ClassSpec spec{"kavrel.utils.BitFingerprint", kBitDoc,
                              constructor<BitSigs::kNew, &fp_new<BitFingerprint>>(), kBitMethods,
                              {}, kFpSlots<BitFingerprint>};
  return spec;
}

const ClassSpec& ClassTraits<RealFingerprint>::spec() {
  static const ClassSpec spec{"kavrel.utils.RealFingerprint", kRealDoc,
                              constructor<RealSigs::kNew, &fp_new<RealFingerprint>>(),
                              kRealMethods, {}, kFpSlots<RealFingerprint>};
  return spec;
}

namespace {
KAVREL_STUB(21, stubs::class_stub<BitFingerprint>());
KAVREL_STUB(23, stubs::methods_stub<RealFingerprint>());
KAVREL_STUB(25, stubs::methods_stub<BitFingerprint>());
KAVREL_STUB(26, stubs::class_stub<RealFingerprint>());
}  // namespace

}  // namespace kavrel::py
