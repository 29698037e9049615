/*
 * Builds the Python classes GlobalAligner and LocalAligner from parameter lists with defaults,
 * constructors that read bound arguments by position, and docstrings. A constructor binds the
 * caller's arguments against its Signature and converts each one to its C++ type. It passes them
 * to make_global_aligner or make_local_aligner, and the result is wrapped as the Python object.
 * Calls reach kernel_call with std::string items, once through the call method table and once
 * through a Py_tp_call slot, each under its own Signature. Each spec() builds its ClassSpec once
 * as a function-local static.
 */
#include "py/src/kernels/protein/sequence.hpp"

#include "py/src/binding/entry.hpp"
#include "py/src/kernels/kernel_call.hpp"
#include "kernels/proteins/parasail/aligner_config.hpp"

namespace kavrel::py {
namespace {

// The order here is the order global_new reads by index (0 to 5), so inserting or moving a
// parameter shifts every later get. Enum defaults are stored as std::uint8_t values of the
// enumerators.
constexpr Param kGlobalParams[] = {
    {"gap_open", Default::integer(11)},
    {"gap_extend", Default::integer(1)},
    {"matrix", Default::member(static_cast<std::uint8_t>(BundledMatrix::Blosum62))},
    {"identity_mode", Default::member(static_cast<std::uint8_t>(GlobalIdentityMode::MaxLength))},
    {"vectorization", Default::member(static_cast<std::uint8_t>(VectorizationStrategy::Scan))},
    {"width", Default::member(static_cast<std::uint8_t>(DatatypeWidth::Sat))},
};
constexpr Signature kGlobalNew{"GlobalAligner", "__new__", kGlobalParams};

// local_new reads these eight parameters at indices 0 to 7. min_coverage and cov_mode sit between
// gap_extend and matrix, so the shared parameters do not have the indices they have in
// kGlobalParams.
constexpr Param kLocalParams[] = {
    {"gap_open", Default::integer(11)},
    {"gap_extend", Default::integer(1)},
    {"min_coverage", Default::real(0.8)},
    {"cov_mode", Default::member(static_cast<std::uint8_t>(CoverageMode::BothQueryTarget))},
    {"matrix", Default::member(static_cast<std::uint8_t>(BundledMatrix::Blosum62))},
    {"identity_mode",
     Default::member(static_cast<std::uint8_t>(LocalIdentityMode::AlignmentLength))},
    {"vectorization", Default::member(static_cast<std::uint8_t>(VectorizationStrategy::Striped))},
    {"width", Default::member(static_cast<std::uint8_t>(DatatypeWidth::Sat))},
};
constexpr Signature kLocalNew{"LocalAligner", "__new__", kLocalParams};

// These are names only, with no defaults, and are shared by all four call signatures.
constexpr Param kCallParams[] = {{"ref_sample"}, {"query"}};
// call and __call__ get separate Signatures so that each entry binds under its own method name.
constexpr Signature kGlobalCall{"GlobalAligner", "call", kCallParams};
constexpr Signature kGlobalDunderCall{"GlobalAligner", "__call__", kCallParams};
constexpr Signature kLocalCall{"LocalAligner", "call", kCallParams};
constexpr Signature kLocalDunderCall{"LocalAligner", "__call__", kCallParams};

// Every argument is converted before any range check runs in the builder.
Ref global_new(const CallArgs& call) {
  // bind matches the call's arguments to kGlobalNew; get<T>(i) then converts position i, so each
  // index and type must agree with kGlobalParams.
  BoundArgs args = bind(kGlobalNew, call);
  const auto gap_open = args.get<std::int32_t>(0);
  const auto gap_extend = args.get<std::int32_t>(1);
  const auto matrix = args.get<BundledMatrix>(2);
  const auto identity_mode = args.get<GlobalIdentityMode>(3);
  const auto vectorization = args.get<VectorizationStrategy>(4);
  const auto width = args.get<DatatypeWidth>(5);
  return wrap(GlobalAlignerObject{
      make_global_aligner(gap_open, gap_extend, matrix, identity_mode, vectorization, width)});
}

Ref local_new(const CallArgs& call) {
  BoundArgs args = bind(kLocalNew, call);
  const auto gap_open = args.get<std::int32_t>(0);
  const auto gap_extend = args.get<std::int32_t>(1);
  const auto min_coverage = args.get<float>(2);
  const auto cov_mode = args.get<CoverageMode>(3);
  const auto matrix = args.get<BundledMatrix>(4);
  const auto identity_mode = args.get<LocalIdentityMode>(5);
  const auto vectorization = args.get<VectorizationStrategy>(6);
  const auto width = args.get<DatatypeWidth>(7);
  return wrap(LocalAlignerObject{make_local_aligner(gap_open, gap_extend, min_coverage, cov_mode,
                                                    matrix, identity_mode, vectorization, width)});
}

// One docstring serves the call methods of both classes.
constexpr const char* kCallDoc =
    "Distance between two protein sequences: 1 - identity of their alignment.\n\n"
    "ref_sample is the reference and query the sequence aligned against it; both\n"
    "are str, measured in UTF-8 bytes. Returns a float (an f32 value).\n"
    "An empty sequence or one holding a NUL character is an internal fault.";

// entry wraps kernel_call, instantiated with the wrapper, std::string as item type and the call
// signature, as the method-table entry point.
const MethodSpec kGlobalMethods[] = {
    {&kGlobalCall, &entry<&kernel_call<GlobalAlignerObject, std::string, kGlobalCall>>, kCallDoc},
};
const MethodSpec kLocalMethods[] = {
    {&kLocalCall, &entry<&kernel_call<LocalAlignerObject, std::string, kLocalCall>>, kCallDoc},
};

// PyType_Slot stores a void*, hence the cast. call_entry adapts the same kernel_call, here bound
// to the __call__ signature, as the tp_call entry point.
const PyType_Slot kGlobalSlots[] = {
    {Py_tp_call, reinterpret_cast<void*>(
                     &call_entry<&kernel_call<GlobalAlignerObject, std::string, kGlobalDunderCall>>)},
};
const PyType_Slot kLocalSlots[] = {
    {Py_tp_call, reinterpret_cast<void*>(
                     &call_entry<&kernel_call<LocalAlignerObject, std::string, kLocalDunderCall>>)},
};

// In the example, identical sequences give identity 1, so the distance is 1 - 1 = 0.0.
constexpr const char* kGlobalDoc =
    "Global (Needleman-Wunsch) alignment kernel for protein sequences.\n\n"
    "Aligns two sequences end to end through the parasail library, with\n"
    "alignment statistics, and returns 1 - identity, where identity is the\n"
    "number of identical aligned pairs divided by the denominator chosen by\n"
    "identity_mode. Used as a kernel through KernelVariant.ProteinGlobal.\n\n"
    "Parameters:\n"
    "    gap_open (int, default 11): affine gap-open penalty, > 0.\n"
    "    gap_extend (int, default 1): affine gap-extend penalty, > 0.\n"
    "    matrix (ScoringMatrix, default ScoringMatrix.Blosum62): substitution matrix.\n"
    "    identity_mode (GlobalIdentityMode, default GlobalIdentityMode.MaxLength).\n"
    "    vectorization (VectorizationStrategy, default VectorizationStrategy.Scan).\n"
    "    width (DatatypeWidth, default DatatypeWidth.Sat).\n\n"
    "Example:\n"
    "    >>> aligner = GlobalAligner()\n"
    "    >>> aligner(\"MKTAYIAKQR\", \"MKTAYIAKQR\")\n"
    "    0.0";

// In the example, the reference has 22 residues and the query 10, so an alignment covers at most
// 10/22, about 0.45, of the reference. Under BothQueryTarget that is below min_coverage 0.5, so
// the pair is at distance 1.0.
constexpr const char* kLocalDoc =
    "Local (Smith-Waterman) alignment kernel for protein sequences.\n\n"
    "Aligns the most similar sub-regions of two sequences through the parasail\n"
    "library. The alignment counts only when it passes the coverage test chosen\n"
    "by cov_mode with min_coverage; the distance is then 1 - identity, with the\n"
    "identity's denominator chosen by identity_mode. A pair that fails the\n"
    "coverage test is at distance 1.0. Used as a kernel through\n"
    "KernelVariant.ProteinLocal.\n\n"
    "Parameters:\n"
    "    gap_open (int, default 11): affine gap-open penalty, > 0.\n"
    "    gap_extend (int, default 1): affine gap-extend penalty, > 0.\n"
    "    min_coverage (float, default 0.8): coverage threshold in [0, 1].\n"
    "    cov_mode (CoverageMode, default CoverageMode.BothQueryTarget).\n"
    "    matrix (ScoringMatrix, default ScoringMatrix.Blosum62): substitution matrix.\n"
    "    identity_mode (LocalIdentityMode, default LocalIdentityMode.AlignmentLength).\n"
    "    vectorization (VectorizationStrategy, default VectorizationStrategy.Striped).\n"
    "    width (DatatypeWidth, default DatatypeWidth.Sat).\n\n"
    "Example:\n"
    "    >>> aligner = LocalAligner(min_coverage=0.5)\n"
    "    >>> aligner(\"MKTAYIAKQRQISFVKSHFSRQ\", \"MKTAYIAKQR\")\n"
    "    1.0";

}  // namespace

// The Python name is written as a literal here; the constructor is given as the address of
// kGlobalNew together with new_entry wrapping global_new.
const ClassSpec& ClassTraits<GlobalAlignerObject>::spec() {
  static const ClassSpec spec{"kavrel.kernels.protein.sequence.GlobalAligner", kGlobalDoc,
                              &kGlobalNew, &new_entry<&global_new>, kGlobalMethods, {},
                              kGlobalSlots};
  return spec;
}

// This has the same layout as the global spec, with the local signature, constructor, methods and
// slots.
const ClassSpec& ClassTraits<LocalAlignerObject>::spec() {
  static const ClassSpec spec{"kavrel.kernels.protein.sequence.LocalAligner", kLocalDoc,
                              &kLocalNew, &new_entry<&local_new>, kLocalMethods, {}, kLocalSlots};
  return spec;
}

}  // namespace kavrel::py
