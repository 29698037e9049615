/*
 * Builds the Python aligner classes GlobalAligner and LocalAligner from documented Param records.
 * Each record carries a default, a type text, a description and a type hint. The shared ones (gap
 * penalties, matrix, width) are written once and placed in both lists. Constructors receive Args
 * typed by their Signature and read each value by name, so list order does not tie them to fixed
 * indices. KernelCall, given the wrapper, class name and the two str parameters, supplies both the
 * call method and the call slot. Each spec() takes its Python name from ClassTraits and builds its
 * ClassSpec once as a function-local static.
 */
#include "py/src/kernels/proteins/parasail.hpp"

#include "py/src/binding/entry.hpp"
#include "py/src/binding/stubs.hpp"
#include "py/src/kernels/kernel_call.hpp"
#include "kernels/proteins/parasail/aligner_config.hpp"

namespace kavrel::py {
namespace {

using namespace hint;

// These are shared records: one definition serves both parameter lists, so a changed default or
// description applies to both aligners.
constexpr Param kGapOpen{"gap_open", Default::integer(11), "int", "affine gap-open penalty, > 0.",
                         of<Int>};
constexpr Param kGapExtend{"gap_extend", Default::integer(1), "int",
                           "affine gap-extend penalty, > 0.", of<Int>};
constexpr Param kMatrix{"matrix", member_default(BundledMatrix::Blosum62), "ScoringMatrix",
                        "substitution matrix.", of<Class<BundledMatrix>>};
constexpr Param kWidth{"width", member_default(DatatypeWidth::Sat), "DatatypeWidth",
                       "integer width of the score accumulation.", of<Class<DatatypeWidth>>};
// These doc texts are shared by parameters whose defaults differ between the two classes, so the
// parameters cannot be shared as whole records.
constexpr const char* kVectorizationDoc = "SIMD layout of the dynamic programming.";
constexpr const char* kIdentityDoc = "denominator of the identity.";

// The order sets the Python positional order. global_new reads by name, so reordering changes what
// positional callers pass but not the constructor code.
constexpr Param kGlobalParams[] = {
    kGapOpen,
    kGapExtend,
    kMatrix,
    {"identity_mode", member_default(GlobalIdentityMode::MaxLength), "GlobalIdentityMode",
     kIdentityDoc, of<Class<GlobalIdentityMode>>},
    {"vectorization", member_default(VectorizationStrategy::Scan), "VectorizationStrategy",
     kVectorizationDoc, of<Class<VectorizationStrategy>>},
    kWidth,
};
constexpr Signature kGlobalNew{"GlobalAligner", "__new__", kGlobalParams};

// LocalAligner puts min_coverage and cov_mode right after the gap penalties, so its third
// positional argument is not GlobalAligner's.
constexpr Param kLocalParams[] = {
    kGapOpen,
    kGapExtend,
    {"min_coverage", Default::real(0.8), "float", "coverage threshold in [0, 1].", of<Float>},
    {"cov_mode", member_default(CoverageMode::BothQueryTarget), "CoverageMode",
     "coverage test the alignment must pass before its identity counts.",
     of<Class<CoverageMode>>},
    kMatrix,
    {"identity_mode", member_default(LocalIdentityMode::AlignmentLength), "LocalIdentityMode",
     kIdentityDoc, of<Class<LocalIdentityMode>>},
    {"vectorization", member_default(VectorizationStrategy::Striped), "VectorizationStrategy",
     kVectorizationDoc, of<Class<VectorizationStrategy>>},
    kWidth,
};
constexpr Signature kLocalNew{"LocalAligner", "__new__", kLocalParams};

// These are char arrays because KernelCall takes the class name as a template argument, which a
// string literal cannot be.
constexpr char kGlobalName[] = "GlobalAligner";
constexpr char kLocalName[] = "LocalAligner";
// Both positions are str with no default, and they are shared by the call paths of both classes.
constexpr Param kSequences[] = {
    {"ref_sample", {}, "str", "the reference sequence.", of<Str>},
    {"query", {}, "str", "the sequence aligned against it.", of<Str>}};
using GlobalCall = KernelCall<GlobalAlignerObject, kGlobalName, kSequences>;
using LocalCall = KernelCall<LocalAlignerObject, kLocalName, kSequences>;

// Every argument is converted before any range check runs in the builder.
Ref global_new(const Args<kGlobalNew>& args) {
  // Each name must match a Param name in kGlobalParams, and T must be the C++ type that parameter
  // converts to.
  const auto gap_open = args.get<std::int32_t>("gap_open");
  const auto gap_extend = args.get<std::int32_t>("gap_extend");
  const auto matrix = args.get<BundledMatrix>("matrix");
  const auto identity_mode = args.get<GlobalIdentityMode>("identity_mode");
  const auto vectorization = args.get<VectorizationStrategy>("vectorization");
  const auto width = args.get<DatatypeWidth>("width");
  return wrap(GlobalAlignerObject{
      make_global_aligner(gap_open, gap_extend, matrix, identity_mode, vectorization, width)});
}

Ref local_new(const Args<kLocalNew>& args) {
  const auto gap_open = args.get<std::int32_t>("gap_open");
  const auto gap_extend = args.get<std::int32_t>("gap_extend");
  // min_coverage is converted to float before it reaches make_local_aligner, so 0.8 arrives as its
  // nearest f32.
  const auto min_coverage = args.get<float>("min_coverage");
  const auto cov_mode = args.get<CoverageMode>("cov_mode");
  const auto matrix = args.get<BundledMatrix>("matrix");
  const auto identity_mode = args.get<LocalIdentityMode>("identity_mode");
  const auto vectorization = args.get<VectorizationStrategy>("vectorization");
  const auto width = args.get<DatatypeWidth>("width");
  return wrap(LocalAlignerObject{make_local_aligner(gap_open, gap_extend, min_coverage, cov_mode,
                                                    matrix, identity_mode, vectorization, width)});
}

constexpr const char* kCallDoc =
    "Distance between two protein sequences: 1 - identity of their alignment.\n\n"
    "ref_sample is the reference and query the sequence aligned against it; both\n"
    "are str, measured in UTF-8 bytes. Returns a float (an f32 value).\n"
    "An empty sequence or one holding a NUL character is an internal fault.";

// Each class gets one call method and one slot, both from the same KernelCall alias.
const MethodSpec kGlobalMethods[] = {GlobalCall::method(kCallDoc)};
const MethodSpec kLocalMethods[] = {LocalCall::method(kCallDoc)};

const SlotSpec kGlobalSlots[] = {GlobalCall::slot()};
const SlotSpec kLocalSlots[] = {LocalCall::slot()};

// The {parameters} marker stands in the text where a parameter list would be; the Param records
// above carry each entry's type text and description.
constexpr const char* kGlobalDoc =
    "Global (Needleman-Wunsch) alignment kernel for protein sequences.\n\n"
    "Aligns two sequences end to end through the parasail library, with\n"
    "alignment statistics, and returns 1 - identity, where identity is the\n"
    "number of identical aligned pairs divided by the denominator chosen by\n"
    "identity_mode. Used as a kernel through KernelVariant.ProteinGlobal.\n\n"
    "{parameters}\n\n"
    "Example:\n"
    "    >>> aligner = GlobalAligner()\n"
    "    >>> aligner(\"MKTAYIAKQR\", \"MKTAYIAKQR\")\n"
    "    0.0";

// In the example, 22 reference residues against 10 query residues cover at most 10/22, about 0.45,
// of the reference. Under BothQueryTarget that is below min_coverage 0.5, hence 1.0.
constexpr const char* kLocalDoc =
    "Local (Smith-Waterman) alignment kernel for protein sequences.\n\n"
    "Aligns the most similar sub-regions of two sequences through the parasail\n"
    "library. The alignment counts only when it passes the coverage test chosen\n"
    "by cov_mode with min_coverage; the distance is then 1 - identity, with the\n"
    "identity's denominator chosen by identity_mode. A pair that fails the\n"
    "coverage test is at distance 1.0. Used as a kernel through\n"
    "KernelVariant.ProteinLocal.\n\n"
    "{parameters}\n\n"
    "Example:\n"
    "    >>> aligner = LocalAligner(min_coverage=0.5)\n"
    "    >>> aligner(\"MKTAYIAKQRQISFVKSHFSRQ\", \"MKTAYIAKQR\")\n"
    "    1.0";

}  // namespace

// The Python name comes from ClassTraits::name. constructor pairs kGlobalNew with global_new,
// whose Args type is built from the same signature.
const ClassSpec& ClassTraits<GlobalAlignerObject>::spec() {
  static const ClassSpec spec{ClassTraits::name, kGlobalDoc,
                              constructor<kGlobalNew, &global_new>(), kGlobalMethods, {},
                              kGlobalSlots};
  return spec;
}

const ClassSpec& ClassTraits<LocalAlignerObject>::spec() {
  static const ClassSpec spec{ClassTraits::name, kLocalDoc,
                              constructor<kLocalNew, &local_new>(), kLocalMethods, {},
                              kLocalSlots};
  return spec;
}

namespace {
// There are ten stub entries: class and method stubs for both aligners, and one enum stub for each
// of the six option enumerations.
KAVREL_STUB(11, stubs::enum_stub<GlobalIdentityMode>());
KAVREL_STUB(12, stubs::methods_stub<LocalAlignerObject>());
KAVREL_STUB(13, stubs::class_stub<GlobalAlignerObject>());
KAVREL_STUB(14, stubs::enum_stub<DatatypeWidth>());
KAVREL_STUB(15, stubs::enum_stub<LocalIdentityMode>());
KAVREL_STUB(16, stubs::class_stub<LocalAlignerObject>());
KAVREL_STUB(17, stubs::methods_stub<GlobalAlignerObject>());
KAVREL_STUB(18, stubs::enum_stub<BundledMatrix>());
KAVREL_STUB(19, stubs::enum_stub<CoverageMode>());
KAVREL_STUB(20, stubs::enum_stub<VectorizationStrategy>());
}  // namespace

}  // namespace kavrel::py
