"""GlobalAligner, LocalAligner and their option enumerations, seen from Python.

Distances are checked bit for bit against the alignment library's own Python
binding: it reports the matches m and alignment length L of the same function,
matrix and penalties, and the distance is then recomputed in f32 here.
BLOSUM95, which the library does not ship, is checked against Biopython's
aligner as well, both given the project's own copy of the table.
"""
import functools
import itertools
import math
import pathlib
import random

import numpy as np
import pytest

from conftest import internal_fault
from datasets import PROTEINS
from kavrel.kernels import KernelVariant
from kavrel.kernels.protein.sequence import (
    CoverageMode,
    DatatypeWidth,
    GlobalAligner,
    GlobalIdentityMode,
    LocalAligner,
    LocalIdentityMode,
    ScoringMatrix,
    VectorizationStrategy,
)
from stand_ins import Text

# Real proteins (UniProt). The three release factors are homologues whose
# alignment scores overflow 8-bit arithmetic; the others are unrelated.
H6QJ35 = (  # Peptide chain release factor 1, Rickettsia massiliae (361)
    "MRFSDNLAKILDKYENLGNKLSSGIMGDEFVKASKEYAELEDVVAKIKEYNKAKSELEEANNFKLEVGLDNATLEMIEDEIHTLENSLPK"
    "LERAVKIALLPKDDADSKSAIIEVRAGSGGEEAALFAAVLFNMYQRYAELKGWRFEILAISDTGIGGYKEASASIKGKDVFSKLKFESGV"
    "HRVQRVPETESQGRIHTSAATVAVLPEAEEVDIQIEDKDLRIDTYRASGAGGQHVNTTDSAVRITHIPTGITVALQDEKSQHKNKAKALK"
    "ILRARIYEEERRKKEQERADSRRGQVGSGDRSERIRTYNFPQGRVSDHRINLTLYKIDEVVKNGQLDEFVEALIADDEAKKLLGIYSKNT"
    "A")
A0A0B7J5R9 = (  # Peptide chain release factor 1, Rickettsia monacensis (355)
    "MSFSDNLAKILDKYENLGKKLSSGIMGDEFVKASKEYAEFEDVVAKIKEYNKAKSELEEANNFKLEVGLDNATLEMIEDEIHTLENSLPK"
    "LERAVKIALLPKDDADSKSAIIEVRAGSGGEEAALFAAVLFNMYQRYAELKGWRFEILAISDTGIGGYKEASASIKGKDVFSKLKFESGV"
    "HRVQRVPETESQGRIHTSAATVAVLPEAEEVDIKIEDKDLKIDTYRASGAGGQHVNTTDSAVRITHIPTSITVALQDEKSQHKNKAKAFK"
    "ILRARIYEEERRKKEQERADSRRGQVGSGDRSERIRTYNFPQGRVSDHRINLTLYKIDEVVKNGQLDEFVEALIADDEAKKLSEI")
A0A133HG30 = (  # Peptide chain release factor 1, Burkholderia sp. BDU18 (360)
    "MKTSMQSKLDQLTTRLAELNDLLSRENVTADLDQYRKLTREHAEIGPVVEHYAQWRQARADELAAQELLGDASMRDFAEDELRGARERMG"
    "RLASELQTMLLPKDPNDERNIFVEIRAGTGGDESALFAGDLLRMYLRYAERQRWQVEMMSESASDLGGYKEVIVRIAGYGAYSRLKFESG"
    "GHRVQRVPATETQGRIHTSACTVAVMPEADEIGEVEINPADLRIDTFRASGAGGQHINKTDSAVRVTHIPTGIVVECQDDRSQHKNKDRA"
    "LKVLAARIKDKQYHEQHAKEAATRKSLIGSGDRSERIRTYNFPQGRMTDHRINLTLYKLEQIMDGDLDELIAALVSEHQAELLASLGDAE")
A0A0S2ES34 = (  # Ribonuclease HII, Aureimonas sp. AU20 (237)
    "MRESRRTMARRSSDSPPLPPRPARRAEPHPGPDFAREAALLQKGVHCVAGVDEAGRGPLAGPVVAGAVILRVGHIPEGLDDSKKLGARERE"
    "RLFEAILDMADVGLGSASAAEIDRLNIRQATFLAMRRALFALPSRPDHALIDGRDVPLGLPCAGSAVIGGDALCVSIAAASIVAKVMRDR"
    "LMTALCASDPRYGFSRHMGYPTAAHRAALAEHGVGPHHRRSFGPVRALMLAGESDG")
A7TBS3 = "VCIHTENQNQVSFYPFVLHEISVLIELTLGHLRYRLTDVPPQPNSQPDSATNYVWML"  # fragment (57)
P84927 = "ALWKDVLKKIGTVALHAGKAALGAVADTISQ"  # Dermaseptin-7 (31)
# A prefix of H6QJ35: found whole inside it, so its local alignment has m = L = 200.
H6QJ35_PREFIX = H6QJ35[:200]

SEQUENCES = [H6QJ35, A0A0B7J5R9, A0A133HG30, A0A0S2ES34, A7TBS3, P84927, H6QJ35_PREFIX]
# Ordered pairs (a, b): b is aligned against a, so both orders matter.
PAIRS = list(itertools.permutations(SEQUENCES, 2)) + [(H6QJ35, H6QJ35)]

GLOBAL_MODES = ["AlignmentLength", "MaxSeqLength", "MinSeqLength", "MaxLength"]
LOCAL_MODES = ["AlignmentLength", "MinSeqLength"]
COVERAGE_MODES = ["BothQueryTarget", "Target", "Query", "LengthRatio", "ShorterSeq"]
f32 = np.float32


# ---------------------------------------------------------------- oracle

# The project's record of the BLOSUM95 scores, from which the kernels' table is made.
BLOSUM95_FILE = (pathlib.Path(__file__).resolve().parents[2]
                 / "src/kernels/proteins/parasail/blosum95.txt")


@functools.lru_cache(maxsize=None)
def library_matrix(name):
    """The library binding's matrix of that name; BLOSUM95, which the library
    does not ship, read by the library from the project's file."""
    parasail = pytest.importorskip("parasail")
    return parasail.Matrix(str(BLOSUM95_FILE)) if name == "blosum95" else getattr(parasail, name)


@functools.lru_cache(maxsize=None)
def library_result(function, matrix, gap_open, gap_extend, a, b):
    """(score, m, L) from the library's Python binding: its s1 is the query b, s2 the
    reference a. Bytes go in, so that lengths are UTF-8 byte counts as the kernels use."""
    parasail = pytest.importorskip("parasail")
    result = getattr(parasail, function)(b.encode(), a.encode(), gap_open, gap_extend,
                                         library_matrix(matrix))
    return result.score, result.matches, result.length


def library_stats(function, matrix, gap_open, gap_extend, a, b):
    """(m, L) as library_result() gives them."""
    return library_result(function, matrix, gap_open, gap_extend, a, b)[1:]


def expected_global(mode, m, length, a, b):
    la, lb = len(a.encode()), len(b.encode())
    # MaxLength compares as signed 32-bit; these lengths are far below 2**31.
    denominator = {"AlignmentLength": length, "MaxSeqLength": max(la, lb),
                   "MinSeqLength": min(la, lb), "MaxLength": max(length, la, lb)}[mode]
    return f32(1) - f32(m) / f32(denominator)


def expected_local(cov_mode, identity_mode, c, m, length, a, b):
    la, lb = len(a.encode()), len(b.encode())
    L, fa, fb, c = f32(length), f32(la), f32(lb), f32(c)
    passes = {
        "BothQueryTarget": lambda: L / fb >= c and L / fa >= c,
        "Target": lambda: L / fa >= c,
        "Query": lambda: L / fb >= c,
        "LengthRatio": lambda: f32(min(la, lb)) / f32(max(la, lb)) >= c,
        "ShorterSeq": lambda: L / f32(min(la, lb)) >= c,
    }[cov_mode]
    with np.errstate(all="ignore"):
        if not passes():
            return f32(1)
        denominator = L if identity_mode == "AlignmentLength" else f32(min(la, lb))
        return f32(1) - f32(m) / denominator


def global_oracle(mode, function, matrix, gap_open=11, gap_extend=1):
    """The expected distance of (a, b) for a global kernel with these settings."""
    return lambda a, b: expected_global(
        mode, *library_stats(function, matrix, gap_open, gap_extend, a, b), a, b)


def local_oracle(cov_mode, identity_mode, c, function, matrix, gap_open=11, gap_extend=1):
    """The expected distance of (a, b) for a local kernel with these settings."""
    return lambda a, b: expected_local(
        cov_mode, identity_mode, c, *library_stats(function, matrix, gap_open, gap_extend, a, b),
        a, b)


def assert_f32(got, expected, context=""):
    assert type(got) is float
    assert float(f32(got)) == got, f"{got!r} is not a widened f32 {context}"
    assert got == float(expected), f"{got!r} != {float(expected)!r} {context}"


def pair_name(a, b):
    return f"(len {len(a)}, len {len(b)})"


# Option sets: the kernel's keyword arguments and the library function they select.
GLOBAL_OPTIONS = [
    ({}, ("nw_stats_scan_sat", "blosum62", 11, 1)),
    (dict(gap_open=10, gap_extend=2, matrix=ScoringMatrix.Pam250,
          vectorization=VectorizationStrategy.Striped, width=DatatypeWidth.Full),
     ("nw_stats_striped_32", "pam250", 10, 2)),
]
LOCAL_OPTIONS = [
    ({}, ("sw_stats_striped_sat", "blosum62", 11, 1)),
    (dict(gap_open=10, gap_extend=2, matrix=ScoringMatrix.Blosum45,
          vectorization=VectorizationStrategy.Scan, width=DatatypeWidth.Long),
     ("sw_stats_scan_64", "blosum45", 10, 2)),
]


@pytest.mark.parametrize("options,library", GLOBAL_OPTIONS)
@pytest.mark.parametrize("mode", GLOBAL_MODES)
def test_global_distance_matches_library_statistics(options, library, mode):
    kernel = GlobalAligner(identity_mode=getattr(GlobalIdentityMode, mode), **options)
    expected = global_oracle(mode, *library)
    for a, b in PAIRS:
        assert_f32(kernel.call(ref_sample=a, query=b), expected(a, b), pair_name(a, b))


@pytest.mark.parametrize("options,library", LOCAL_OPTIONS)
@pytest.mark.parametrize("min_coverage", [0.8, 0.5, 0.0])
@pytest.mark.parametrize("cov_mode", COVERAGE_MODES)
@pytest.mark.parametrize("identity_mode", LOCAL_MODES)
def test_local_distance_matches_library_statistics(options, library, min_coverage, cov_mode,
                                                   identity_mode):
    kernel = LocalAligner(min_coverage=min_coverage, cov_mode=getattr(CoverageMode, cov_mode),
                          identity_mode=getattr(LocalIdentityMode, identity_mode), **options)
    expected = local_oracle(cov_mode, identity_mode, min_coverage, *library)
    for a, b in PAIRS:
        assert_f32(kernel.call(ref_sample=a, query=b), expected(a, b), pair_name(a, b))


@pytest.mark.parametrize("make,expected", [
    (lambda: GlobalAligner(), global_oracle("MaxLength", "nw_stats_scan_sat", "blosum62")),
    (lambda: GlobalAligner(11, 1, ScoringMatrix.Blosum62),
     global_oracle("MaxLength", "nw_stats_scan_sat", "blosum62")),
    (lambda: GlobalAligner(10, 2, ScoringMatrix.Pam250),
     global_oracle("MaxLength", "nw_stats_scan_sat", "pam250", 10, 2)),
    (lambda: LocalAligner(),
     local_oracle("BothQueryTarget", "AlignmentLength", 0.8, "sw_stats_striped_sat", "blosum62")),
    (lambda: LocalAligner(10, 2, 0.5, CoverageMode.Query, ScoringMatrix.Pam250),
     local_oracle("Query", "AlignmentLength", 0.5, "sw_stats_striped_sat", "pam250", 10, 2)),
], ids=["global defaults", "global positional defaults", "global positional",
        "local defaults", "local positional"])
def test_defaults_and_positional_binding(make, expected):
    kernel = make()
    for a, b in PAIRS:
        assert_f32(kernel(a, b), expected(a, b), pair_name(a, b))


# ---------------------------------------------------------------- calls

@pytest.mark.parametrize("kernel,a,b", [
    (GlobalAligner(), A0A133HG30, H6QJ35),
    # b is found whole inside a: Query coverage passes (0.0) and the swapped pair fails
    # (1.0), so a form that swaps the two roles gives a different value.
    (LocalAligner(cov_mode=CoverageMode.Query), H6QJ35, H6QJ35_PREFIX),
], ids=["global", "local"])
def test_call_forms_agree(kernel, a, b):
    value = kernel.call(a, b)
    assert kernel(a, b) == value
    assert kernel(ref_sample=a, query=b) == value
    assert kernel.call(query=b, ref_sample=a) == value
    assert kernel(Text(a), Text(b)) == value


@pytest.mark.parametrize("cls", [GlobalAligner, LocalAligner])
@pytest.mark.parametrize("ref_sample,query,message", [
    (b"MKTA", "MKTA", "argument 'ref_sample': 'bytes' object is not an instance of 'str'"),
    ("MKTA", 7, "argument 'query': 'int' object is not an instance of 'str'"),
    (None, "MKTA", "argument 'ref_sample': 'None' is not an instance of 'str'"),
    ("MKTA", None, "argument 'query': 'None' is not an instance of 'str'"),
    (["M"], b"MK", "argument 'ref_sample': 'list' object is not an instance of 'str'"),
])
def test_sequences_must_be_str(cls, ref_sample, query, message):
    kernel = cls()
    for call in (kernel.call, kernel):
        with pytest.raises(TypeError) as info:
            call(ref_sample, query)
        assert str(info.value) == message
        assert isinstance(info.value.__cause__, TypeError)


def test_unencodable_text_is_the_host_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        GlobalAligner()("MKTA", "MK\ud800TA")


@pytest.mark.parametrize("call,message", [
    (lambda: GlobalAligner(11, 1, ScoringMatrix.Blosum62, GlobalIdentityMode.MaxLength,
                           VectorizationStrategy.Scan, DatatypeWidth.Sat, 7),
     "GlobalAligner.__new__() takes from 0 to 6 positional arguments but 7 were given"),
    (lambda: LocalAligner(coverage=0.5),
     "LocalAligner.__new__() got an unexpected keyword argument 'coverage'"),
    (lambda: LocalAligner(11, gap_open=11),
     "LocalAligner.__new__() got multiple values for argument 'gap_open'"),
    (lambda: GlobalAligner().call("MKTA"),
     "GlobalAligner.call() missing 1 required positional argument: 'query'"),
    (lambda: GlobalAligner()("MKTA", "MKTA", "MKTA"),
     "GlobalAligner.__call__() takes 2 positional arguments but 3 were given"),
    (lambda: LocalAligner().call("MKTA", ref_sample="MKTA"),
     "LocalAligner.call() got multiple values for argument 'ref_sample'"),
    (lambda: LocalAligner()(),
     "LocalAligner.__call__() missing 2 required positional arguments: 'ref_sample' and 'query'"),
])
def test_binding_errors_name_the_operation(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("cls", [GlobalAligner, LocalAligner])
@pytest.mark.parametrize("a,b,position,offending", [
    ("MR\0FSD", "MRFSD", 2, "MR\0FSD"),
    ("MRFSD", "MR\0FSD", 2, "MR\0FSD"),
    ("MKT\0", "\0MKT", 3, "MKT\0"),  # both hold a NUL: the reference is reported
])
def test_nul_byte_is_an_internal_fault_and_the_kernel_stays_usable(cls, a, b, position,
                                                                   offending):
    kernel = cls()
    before = kernel(H6QJ35, A0A0B7J5R9)
    error = internal_fault(kernel, a, b)
    message = str(error)
    assert message.startswith("Failed to align, there must be a configuration problem: ")
    assert f"position {position}" in message
    assert ", ".join(str(byte) for byte in offending.encode()) in message
    assert kernel(H6QJ35, A0A0B7J5R9) == before


@pytest.mark.parametrize("cls", [GlobalAligner, LocalAligner])
@pytest.mark.parametrize("a,b,message", [
    ("", "MKTA", "Failed to align: the first sequence is empty"),
    ("MKTA", "", "Failed to align: the second sequence is empty"),
    ("", "", "Failed to align: both sequences are empty"),
])
def test_empty_sequence_is_an_internal_fault_naming_it_and_the_kernel_stays_usable(cls, a, b,
                                                                                 message):
    kernel = cls()
    before = kernel(H6QJ35, A0A0B7J5R9)
    assert str(internal_fault(kernel.call, a, b)) == message
    assert str(internal_fault(kernel, ref_sample=a, query=b)) == message
    assert kernel(H6QJ35, A0A0B7J5R9) == before


# ---------------------------------------------------------------- local coverage and lengths

@pytest.mark.parametrize("a,b,passing", [
    (H6QJ35, H6QJ35_PREFIX, {"Query", "ShorterSeq"}),
    (H6QJ35_PREFIX, H6QJ35, {"Target", "ShorterSeq"}),
])
@pytest.mark.parametrize("identity_mode", LOCAL_MODES)
@pytest.mark.parametrize("cov_mode", COVERAGE_MODES)
def test_failed_coverage_is_distance_one_even_for_identical_regions(a, b, passing,
                                                                    identity_mode, cov_mode):
    # The prefix aligns whole and identically (m = L = 200): a pair that passes
    # is at 0.0, one that fails gets no identity credit at all.
    kernel = LocalAligner(cov_mode=getattr(CoverageMode, cov_mode),
                          identity_mode=getattr(LocalIdentityMode, identity_mode))
    assert kernel(a, b) == (0.0 if cov_mode in passing else 1.0)


@pytest.mark.parametrize("min_coverage,cov_mode,a,b,expected", [
    # c = 1 with Target: passes only when the alignment spans the whole target.
    (1, CoverageMode.Target, H6QJ35_PREFIX, H6QJ35, 0.0),
    (1, CoverageMode.Target, H6QJ35, H6QJ35_PREFIX, 1.0),
    (1.0, CoverageMode.Target, H6QJ35_PREFIX, H6QJ35, 0.0),
    # rounds to the f32 value 1.0 before the range check
    (1.00000001, CoverageMode.Target, H6QJ35_PREFIX, H6QJ35, 0.0),
    (1.00000001, CoverageMode.Target, H6QJ35, H6QJ35_PREFIX, 1.0),
    # c = 0 lets every pair pass
    (0.0, CoverageMode.BothQueryTarget, H6QJ35, H6QJ35_PREFIX, 0.0),
    (-0.0, CoverageMode.BothQueryTarget, H6QJ35, H6QJ35_PREFIX, 0.0),
    # a ratio equal to c passes: 8/10 and 0.8 are the same f32
    (0.8, CoverageMode.LengthRatio, H6QJ35[:10], H6QJ35[:8], 0.0),
    (0.8, CoverageMode.LengthRatio, H6QJ35[:10], H6QJ35[:7], 1.0),
])
def test_min_coverage_bounds(min_coverage, cov_mode, a, b, expected):
    assert LocalAligner(min_coverage=min_coverage, cov_mode=cov_mode)(a, b) == expected


def test_local_alignment_without_any_aligned_pair_is_nan_when_coverage_is_zero():
    # Under BLOSUM62 P against W scores -4: the local alignment is empty (L = 0).
    assert library_stats("sw_stats_striped_sat", "blosum62", 11, 1, "P", "W") == (0, 0)
    assert math.isnan(LocalAligner(min_coverage=0.0)("P", "W"))
    assert LocalAligner(min_coverage=0.0, identity_mode=LocalIdentityMode.MinSeqLength)(
        "P", "W") == 1.0
    assert LocalAligner(min_coverage=0.1)("P", "W") == 1.0


def test_lengths_are_utf8_byte_counts():
    # "é" is two bytes: the reference is 6 letters but 7 bytes long.
    a, b = H6QJ35[:5] + "é", H6QJ35[:7]
    by_bytes = LocalAligner(min_coverage=1.0, cov_mode=CoverageMode.LengthRatio)
    assert by_bytes(a, b) == 0.0  # 7/7 passes; 6/7 would fail

    a, b = H6QJ35[:10], H6QJ35[:8] + "é"  # 10 bytes each, 9 letters in b
    m, length = library_stats("nw_stats_scan_sat", "blosum62", 11, 1, a, b)
    kernel = GlobalAligner(identity_mode=GlobalIdentityMode.MinSeqLength)
    assert_f32(kernel(a, b), f32(1) - f32(m) / f32(10))
    assert kernel(a, b) != float(f32(1) - f32(m) / f32(9))


# ---------------------------------------------------------------- construction

@pytest.mark.parametrize("call,parameter,message", [
    # conversions come before range checks
    (lambda: GlobalAligner(gap_open=-1, width=8), "width",
     "'int' object is not an instance of 'DatatypeWidth'"),
    (lambda: LocalAligner(gap_open=-1, min_coverage=2.0, width=8), "width",
     "'int' object is not an instance of 'DatatypeWidth'"),
    (lambda: GlobalAligner(0, 0, ScoringMatrix.Blosum95, 3), "identity_mode",
     "'int' object is not an instance of 'GlobalIdentityMode'"),
    (lambda: GlobalAligner(matrix=7), "matrix",
     "'int' object is not an instance of 'ScoringMatrix'"),
    (lambda: LocalAligner(matrix=CoverageMode.Query), "matrix",
     "'CoverageMode' object is not an instance of 'ScoringMatrix'"),
    (lambda: GlobalAligner(identity_mode=LocalIdentityMode.AlignmentLength), "identity_mode",
     "'LocalIdentityMode' object is not an instance of 'GlobalIdentityMode'"),
    (lambda: LocalAligner(identity_mode=GlobalIdentityMode.AlignmentLength), "identity_mode",
     "'GlobalIdentityMode' object is not an instance of 'LocalIdentityMode'"),
    (lambda: LocalAligner(cov_mode=KernelVariant.ProteinLocal), "cov_mode",
     "'KernelVariant' object is not an instance of 'CoverageMode'"),
    (lambda: GlobalAligner(vectorization=DatatypeWidth.Short), "vectorization",
     "'DatatypeWidth' object is not an instance of 'VectorizationStrategy'"),
    (lambda: LocalAligner(width=VectorizationStrategy.Scan), "width",
     "'VectorizationStrategy' object is not an instance of 'DatatypeWidth'"),
    (lambda: GlobalAligner(gap_open=11.0), "gap_open", None),
    (lambda: LocalAligner(gap_extend="1"), "gap_extend", None),
    (lambda: LocalAligner(min_coverage="0.5"), "min_coverage", None),
    (lambda: LocalAligner(min_coverage=None), "min_coverage", None),
])
def test_constructor_conversion_errors_name_the_parameter(call, parameter, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value).startswith(f"argument '{parameter}': ")
    if message is not None:
        assert str(info.value) == f"argument '{parameter}': {message}"
    assert isinstance(info.value.__cause__, TypeError)


@pytest.mark.parametrize("call,message", [
    (lambda: GlobalAligner(gap_open=2**31), "out of range integral type conversion attempted"),
    (lambda: LocalAligner(gap_extend=-2**31 - 1),
     "out of range integral type conversion attempted"),
    (lambda: GlobalAligner(gap_open=0, gap_extend=2**31),
     "out of range integral type conversion attempted"),  # before the gap_open range check
    (lambda: LocalAligner(gap_open=2**64), None),
])
def test_gap_penalties_outside_32_bits_overflow(call, message):
    with pytest.raises(OverflowError) as info:
        call()
    assert "gap_" not in str(info.value)
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize("call,message", [
    (lambda: GlobalAligner(gap_open=0), "Gap open must be greater than zero"),
    (lambda: LocalAligner(gap_open=-2**31), "Gap open must be greater than zero"),
    (lambda: GlobalAligner(gap_open=-1, gap_extend=0), "Gap open must be greater than zero"),
    (lambda: LocalAligner(gap_open=-1, min_coverage=2.0), "Gap open must be greater than zero"),
    (lambda: GlobalAligner(gap_extend=0), "Gap extend must be greater than zero"),
    (lambda: LocalAligner(gap_extend=-3, min_coverage=2.0),
     "Gap extend must be greater than zero"),
    (lambda: GlobalAligner(gap_extend=0, matrix=ScoringMatrix.Blosum95),
     "Gap extend must be greater than zero"),
    *[(lambda c=c: LocalAligner(min_coverage=c), "min_coverage must be between 0 and 1")
      for c in [1.5, float("nan"), -0.1, 1.0000001192092896, 1e300, float("-inf")]],
    (lambda: LocalAligner(min_coverage=2, matrix=ScoringMatrix.Blosum95),
     "min_coverage must be between 0 and 1"),
])
def test_range_checks_are_internal_faults_in_order(call, message):
    error = internal_fault(call)
    assert str(error) == message
    assert error.args == (message,)


@pytest.mark.parametrize("call", [
    lambda: GlobalAligner(gap_open=1, gap_extend=1),
    lambda: LocalAligner(gap_open=1, gap_extend=1),
    lambda: GlobalAligner(gap_open=2**31 - 1, gap_extend=2**31 - 1),
])
def test_smallest_and_largest_gap_penalties_are_accepted(call):
    kernel = call()
    assert 0.0 <= kernel(H6QJ35, A0A0B7J5R9) < 1.0


MATRIX_NAMES = ([f"Blosum{n}" for n in (30, 35, 40, 45, 50, 55, 60, 62, 65, 70, 75, 80, 85, 90,
                                        95, 100)]
                + [f"Pam{10 * i}" for i in range(1, 51)])


@pytest.mark.parametrize("name", MATRIX_NAMES)
def test_every_matrix_aligns_with_the_library_matrix_of_its_name(name):
    matrix = getattr(ScoringMatrix, name)
    a, b = H6QJ35, A0A133HG30
    expected = global_oracle("MaxLength", "nw_stats_scan_sat", name.lower())
    assert_f32(GlobalAligner(matrix=matrix)(a, b), expected(a, b))
    expected = local_oracle("BothQueryTarget", "AlignmentLength", 0.0, "sw_stats_striped_sat",
                            name.lower())
    assert_f32(LocalAligner(matrix=matrix, min_coverage=0.0)(a, b), expected(a, b))


# ---------------------------------------------------------------- BLOSUM95

def blosum95_pairs():
    """Ordered pairs of real proteins and of mutants of them that hold every letter of
    the table, B, Z, X and * included: each protein with its mutants both ways round,
    mutants of one protein together, and a sample of the unrelated pairs."""
    rng = random.Random(95)
    letters = "ARNDCQEGHILKMFPSTWYVBZX*"

    def mutant(sequence):
        out = []
        for letter in sequence:
            r = rng.random()
            if r < 0.04:
                continue  # deletion
            out.append(rng.choice(letters) if r < 0.19 else letter)
            if r > 0.96:
                out.append(rng.choice(letters))  # insertion
        return "".join(out)

    families = [[p, mutant(p), mutant(mutant(p))] for p in PROTEINS]
    related = [pair for family in families for pair in itertools.permutations(family, 2)]
    everything = [s for family in families for s in family]
    unrelated = [(a, b) for a, b in itertools.permutations(everything, 2)
                 if not any(a in f and b in f for f in families)]
    return related + rng.sample(unrelated, 160)


def optimal_statistics(alignments, leading_gap_counts):
    """The (m, L) of every optimal alignment. The library's global length leaves out
    a gap at the start of the alignment, so leading_gap_counts=False does too."""
    found = set()
    for alignment in alignments:
        (t, q), m, length = alignment.coordinates, 0, 0
        for k in range(t.size - 1):
            dt, dq = t[k + 1] - t[k], q[k + 1] - q[k]
            if dt and dq:
                m += sum(alignment.target[t[k] + i] == alignment.query[q[k] + i]
                         for i in range(dt))
                length += dt
            elif length or leading_gap_counts:
                length += dt + dq
        found.add((m, length))
    return found


@pytest.mark.parametrize("mode", ["global", "local"])
def test_blosum95_alignments_agree_with_an_independent_aligner_on_the_same_table(mode):
    substitution_matrices = pytest.importorskip("Bio.Align.substitution_matrices")
    from Bio.Align import PairwiseAligner

    gap_open, gap_extend = 11, 1
    independent = PairwiseAligner(mode=mode, open_gap_score=-gap_open,
                                  extend_gap_score=-gap_extend,
                                  substitution_matrix=substitution_matrices.read(BLOSUM95_FILE))
    # Two kernels per mode give 1 - m/L and 1 - m/min(la, lb): together they pin m and L.
    if mode == "global":
        modes, function = ["AlignmentLength", "MinSeqLength"], "nw_stats_scan_sat"
        kernels = [GlobalAligner(gap_open, gap_extend, ScoringMatrix.Blosum95,
                                 getattr(GlobalIdentityMode, m)) for m in modes]
        expected = lambda m, length, a, b: tuple(expected_global(i, m, length, a, b)
                                                 for i in modes)
    else:
        modes, function = LOCAL_MODES, "sw_stats_striped_sat"
        kernels = [LocalAligner(gap_open, gap_extend, 0.0, matrix=ScoringMatrix.Blosum95,
                                identity_mode=getattr(LocalIdentityMode, m)) for m in modes]
        expected = lambda m, length, a, b: tuple(
            expected_local("BothQueryTarget", i, 0.0, m, length, a, b) for i in modes)

    pairs = blosum95_pairs()
    assert len(pairs) >= 200
    for a, b in pairs:
        got = tuple(f32(kernel(a, b)) for kernel in kernels)
        alignments = independent.align(a, b)  # target a, query b, as the kernels align
        optimal = optimal_statistics(alignments, leading_gap_counts=mode == "local")
        # The kernels' alignment is one of the optimal ones under the table...
        assert got in {expected(m, length, a, b) for m, length in optimal}, pair_name(a, b)
        # ...and the library, reading the same table from the file, finds the same
        # statistics, at the independent aligner's best score.
        score, m, length = library_result(function, "blosum95", gap_open, gap_extend, a, b)
        assert score == alignments.score, pair_name(a, b)
        assert got == expected(m, length, a, b), pair_name(a, b)


# ---------------------------------------------------------------- widths and vectorisations

@pytest.mark.parametrize("width", [DatatypeWidth.Half, DatatypeWidth.Full, DatatypeWidth.Long,
                                   DatatypeWidth.Sat])
def test_local_diag_gives_the_striped_statistics(width):
    # The library's local diagonal functions report wrong statistics; the
    # kernel must still agree with 32-bit striped on every pair.
    kernel = LocalAligner(min_coverage=0.0, vectorization=VectorizationStrategy.Diag, width=width)
    expected = local_oracle("BothQueryTarget", "AlignmentLength", 0.0, "sw_stats_striped_32",
                            "blosum62")
    for a, b in PAIRS:
        assert_f32(kernel(a, b), expected(a, b), pair_name(a, b))


@pytest.mark.parametrize("cls", [GlobalAligner, LocalAligner])
@pytest.mark.parametrize("vectorization", [VectorizationStrategy.Striped,
                                           VectorizationStrategy.Scan,
                                           VectorizationStrategy.Diag])
def test_saturated_8_bit_width_is_an_internal_fault_suggesting_sat(cls, vectorization):
    kernel = cls(vectorization=vectorization, width=DatatypeWidth.Short)
    message = str(internal_fault(kernel, H6QJ35, A0A133HG30))
    assert "8-bit" in message and "DatatypeWidth.Sat" in message
    # A short pair fits in 8 bits and gives the same distance as Sat.
    sat = cls(vectorization=vectorization)
    assert kernel(P84927, A7TBS3) == sat(P84927, A7TBS3)


# Thirteen copies of two close homologues score above 32767 under PAM10.
LONG_A, LONG_B = H6QJ35 * 13, A0A0B7J5R9 * 13


def test_saturated_16_bit_width_is_an_internal_fault_suggesting_sat():
    kernel = GlobalAligner(matrix=ScoringMatrix.Pam10, width=DatatypeWidth.Half)
    message = str(internal_fault(kernel, LONG_A, LONG_B))
    assert "16-bit" in message and "DatatypeWidth.Sat" in message


@pytest.mark.parametrize("cls,expected", [
    (GlobalAligner, global_oracle("MaxLength", "nw_stats_striped_32", "pam10")),
    (LocalAligner, local_oracle("BothQueryTarget", "AlignmentLength", 0.8, "sw_stats_striped_32",
                                "pam10")),
])
def test_sat_width_retries_wider_and_gives_the_32_bit_result(cls, expected):
    assert_f32(cls(matrix=ScoringMatrix.Pam10)(LONG_A, LONG_B), expected(LONG_A, LONG_B))


# ---------------------------------------------------------------- classes and enumerations

ENUMERATIONS = [
    (ScoringMatrix, list(zip(MATRIX_NAMES, range(66)))),
    (GlobalIdentityMode, [("AlignmentLength", 0), ("MaxSeqLength", 1), ("MinSeqLength", 2),
                          ("MaxLength", 3)]),
    (LocalIdentityMode, [("AlignmentLength", 0), ("MinSeqLength", 1)]),
    (CoverageMode, [("BothQueryTarget", 0), ("Target", 1), ("Query", 2), ("LengthRatio", 3),
                    ("ShorterSeq", 4)]),
    (VectorizationStrategy, [("Striped", 0), ("Scan", 1), ("Diag", 2)]),
    (DatatypeWidth, [("Short", 8), ("Half", 16), ("Full", 32), ("Long", 64), ("Sat", 65)]),
]


@pytest.mark.parametrize("enumeration,members", ENUMERATIONS,
                         ids=[e.__name__ for e, _ in ENUMERATIONS])
def test_enumeration_members(enumeration, members):
    assert enumeration.__module__ == "kavrel.kernels.protein.sequence"
    for name, value in members:
        member = getattr(enumeration, name)
        assert type(member) is enumeration
        assert member is getattr(enumeration, name)
        assert int(member) == value and member == value and value == member
        assert repr(member) == str(member) == f"{enumeration.__name__}.{name}"
    if enumeration is ScoringMatrix:
        assert enumeration.__doc__ is None
    else:
        assert all(name in enumeration.__doc__ for name, _ in members)
    with pytest.raises(TypeError):
        enumeration()


def test_enumeration_semantics_of_the_protein_options():
    assert ScoringMatrix.Blosum62 == 7 and ScoringMatrix.Pam250 == 40
    assert DatatypeWidth.Half != 1 and DatatypeWidth.Sat != 4  # bit widths, not positions
    assert CoverageMode.Query != CoverageMode.Target
    assert KernelVariant.ProteinLocal != CoverageMode.Target
    assert not (KernelVariant.ProteinLocal == CoverageMode.Target)
    assert LocalIdentityMode.AlignmentLength != GlobalIdentityMode.AlignmentLength
    with pytest.raises(TypeError):
        CoverageMode.Query < CoverageMode.ShorterSeq
    with pytest.raises(TypeError):
        hash(VectorizationStrategy.Scan)


@pytest.mark.parametrize("cls,signature", [
    (GlobalAligner, "(gap_open=11, gap_extend=1, matrix=..., identity_mode=..., "
                    "vectorization=..., width=...)"),
    (LocalAligner, "(gap_open=11, gap_extend=1, min_coverage=0.8, cov_mode=..., matrix=..., "
                   "identity_mode=..., vectorization=..., width=...)"),
])
def test_aligner_classes(cls, signature):
    assert cls.__module__ == "kavrel.kernels.protein.sequence"
    assert cls.__text_signature__ == signature
    assert cls.call.__text_signature__ == "($self, ref_sample, query)"
    assert cls.__doc__ and cls.call.__doc__
    kernel = cls()
    with pytest.raises(AttributeError):
        kernel.gap_open = 3
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
