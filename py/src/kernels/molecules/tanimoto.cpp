/*
 * Defines the Python classes TanimotoBit and TanimotoReal. Neither takes constructor arguments;
 * both hold the core Tanimoto kernel but each accepts one fingerprint type. KernelCall is given
 * the wrapper, the class name and the two item parameters, and supplies both the call method and
 * the call slot for each class. Each spec() builds its ClassSpec once, as a function-local static,
 * from the name in ClassTraits, the docstring, the no-argument constructor, the method table and
 * the slot table. The stub entries at the end describe both classes and their methods.
 */
#include "py/src/kernels/molecules/tanimoto.hpp"

#include "py/src/binding/entry.hpp"
#include "py/src/binding/stubs.hpp"
#include "py/src/kernels/kernel_call.hpp"

namespace kavrel::py {
namespace {

// These are named char arrays rather than literals because KernelCall takes the class name as a
// template argument, and a string literal cannot be one.
constexpr char kBitName[] = "TanimotoBit";
constexpr char kRealName[] = "TanimotoReal";
// The parameter list is empty, so neither class takes constructor arguments.
constexpr Signature kBitNew{kBitName, "__new__", {}};
constexpr Signature kRealNew{kRealName, "__new__", {}};
using namespace hint;

// The items are a and b, both hinted as BitFingerprint; kRealItems mirrors them with
// RealFingerprint, and that is the only difference between the two call paths.
constexpr Param kBitItems[] = {
    {"a", {}, "BitFingerprint", "the first fingerprint.", of<Class<BitFingerprint>>},
    {"b", {}, "BitFingerprint", "the second fingerprint.", of<Class<BitFingerprint>>}};
constexpr Param kRealItems[] = {
    {"a", {}, "RealFingerprint", "the first fingerprint.", of<Class<RealFingerprint>>},
    {"b", {}, "RealFingerprint", "the second fingerprint.", of<Class<RealFingerprint>>}};
using BitCall = KernelCall<TanimotoBitObject, kBitName, kBitItems>;
using RealCall = KernelCall<TanimotoRealObject, kRealName, kRealItems>;

// The arguments are ignored because the signature is empty; the new object holds a
// value-initialised Tanimoto kernel.
template <class Wrapper, const Signature& Sig>
Ref tanimoto_new(const Args<Sig>&) {
  return wrap(Wrapper{});
}

// Worked case for the formula: a with on bits {0, 2, 3} and b with {0, 1, 2} share c = 2, so d = 1
// - 2 / (3 + 3 - 2) = 0.5, the value the call example below prints.
constexpr const char* kBitDoc =
    "Tanimoto distance between bit fingerprints: the complement of the Jaccard\n"
    "index of their sets of on bits.\n\n"
    "    d(a, b) = 1 - c / (|a| + |b| - c),  c = |a AND b|\n\n"
    "Two fingerprints without on bits are at distance 0. Used as a kernel\n"
    "through KernelVariant.TanimotoBit.\n\n"
    "Example:\n"
    "    >>> from rdkit import Chem\n"
    "    >>> from rdkit.Chem import rdFingerprintGenerator\n"
    "    >>> gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)\n"
    "    >>> a, b = (BitFingerprint(gen.GetFingerprint(Chem.MolFromSmiles(s)))\n"
    "    ...         for s in (\"CCO\", \"CCN\"))\n"
    "    >>> TanimotoBit()(a, b)";

// In the call example below, a.b = 1 and |a|^2 = |b|^2 = 2 give 1 - 1/3; the printed digits are
// those of the f32 result widened to a Python float.
constexpr const char* kRealDoc =
    "Tanimoto distance between real-valued (count) fingerprints, in its\n"
    "dot-product form:\n\n"
    "    d(a, b) = 1 - a.b / (|a|^2 + |b|^2 - a.b)\n\n"
    "computed in f32 with the sums taken in index order. Two zero vectors are at\n"
    "distance 0. Used as a kernel through KernelVariant.TanimotoReal.\n\n"
    "Example:\n"
    "    >>> from rdkit import Chem\n"
    "    >>> from rdkit.Chem import rdFingerprintGenerator\n"
    "    >>> gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)\n"
    "    >>> a, b = (RealFingerprint(gen.GetCountFingerprint(Chem.MolFromSmiles(s)))\n"
    "    ...         for s in (\"CCO\", \"CCN\"))\n"
    "    >>> TanimotoReal()(a, b)";

// The method table holds only the call method that BitCall generates.
const MethodSpec kBitMethods[] = {
    BitCall::method(
     "Tanimoto distance between two BitFingerprint objects.\n\n"
     "Example:\n"
     "    >>> a = BitFingerprint.from_list([True, False, True, True])\n"
     "    >>> b = BitFingerprint.from_list([True, True, True, False])\n"
     "    >>> TanimotoBit().call(a, b)   # 2 shared bits, 4 in the union\n"
     "    0.5"),
};
const MethodSpec kRealMethods[] = {
    RealCall::method(
     "Tanimoto distance between two RealFingerprint objects.\n\n"
     "Example:\n"
     "    >>> a = RealFingerprint.from_list([1.0, 0.0, 1.0])\n"
     "    >>> b = RealFingerprint.from_list([0.0, 1.0, 1.0])\n"
     "    >>> TanimotoReal().call(a, b)   # 1 - 1 / (2 + 2 - 1)\n"
     "    0.6666666269302368"),
};

// The slot tables come from the same KernelCall aliases as the method tables, so slot and method
// share one wrapper, name and item list.
const SlotSpec kBitSlots[] = {BitCall::slot()};
const SlotSpec kRealSlots[] = {RealCall::slot()};

}  // namespace

// This is constructed once, on the first call, and returned by reference afterwards. The
// constructor entry pairs kBitNew with tanimoto_new instantiated for that same signature, so its
// Args type matches.
const ClassSpec& ClassTraits<TanimotoBitObject>::spec() {
  static const ClassSpec spec{ClassTraits::name, kBitDoc,
                              constructor<kBitNew, &tanimoto_new<TanimotoBitObject, kBitNew>>(),
                              kBitMethods, {}, kBitSlots};
  return spec;
}

// This mirrors the Bit spec; only the wrapper, signature, doc and tables differ.
const ClassSpec& ClassTraits<TanimotoRealObject>::spec() {
  static const ClassSpec spec{ClassTraits::name, kRealDoc,
                              constructor<kRealNew, &tanimoto_new<TanimotoRealObject, kRealNew>>(),
                              kRealMethods, {}, kRealSlots};
  return spec;
}

namespace {
// Each of the two classes gets a class stub and a methods stub.
KAVREL_STUB(34, stubs::class_stub<TanimotoRealObject>());
KAVREL_STUB(35, stubs::methods_stub<TanimotoRealObject>());
KAVREL_STUB(36, stubs::class_stub<TanimotoBitObject>());
KAVREL_STUB(37, stubs::methods_stub<TanimotoBitObject>());
}  // namespace

}  // namespace kavrel::py
