"""KernelVariant dispatch: the order of the entry points' steps, the kernel
built from the caller's extra arguments, and the conversion of datasets into
items of each variant."""
import itertools

import numpy as np
import pytest
from rdkit import DataStructs

from conftest import internal_fault
from kavrel.core import exact_edges, exact_nearest_neighbors
from kavrel.kernels import KernelVariant
from kavrel.kernels.molecules import TanimotoBit, TanimotoReal
from kavrel.kernels.protein.sequence import CoverageMode, GlobalAligner, LocalAligner
from kavrel.utils import BitFingerprint, RealFingerprint
from stand_ins import BitVector, CountVector, FailingProbe, SparseBitVect

KV = KernelVariant
STR_FOR_LIST = "a 'str' cannot be converted to a list; pass a list of items"
NOT_BIT = ("cannot convert to BitFingerprint: expected ExplicitBitVect, numpy array, "
           "or list of booleans")
NOT_REAL = ("cannot convert to RealFingerprint: expected UIntSparseIntVect, numpy array, "
            "or list of floats")

# fragments of real proteins (insulin B chain, ubiquitin, lysozyme, myoglobin)
PROTEINS = [
    "FVNQHLCGSHLVEALYLVCGERGFFYTPKT",
    "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQ",
    "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG",
    "KVFGRCELAAAMKRHGLDNYRGYSLGNWVCAAKFESNFNTQATNRNTDGSTDYGILQINSRWWCNDG",
    "MVLSEGEWQLVLHVWAKVEADVAGHGQDILIRLFKSHPETLEKFDRVKHLKTEAEMKASEDLKKHG",
]


def edges_of(variant, data, *args, **kwargs):
    return exact_edges(variant, data, 2.0, 1, False, *args, **kwargs).edges()


def raised(call):
    with pytest.raises(BaseException) as info:
        call()
    return info.value


# ---- KernelVariant as a parameter -----------------------------------------------

@pytest.mark.parametrize("variant,type_name", [
    (CoverageMode.Target, "CoverageMode"), (True, "bool"), (2, "int"), ("TanimotoBit", "str"),
])
def test_variant_accepts_only_members(variant, type_name):
    error = raised(lambda: exact_edges(variant, [], progress=False))
    assert type(error) is TypeError
    assert str(error) == \
        f"argument 'variant': '{type_name}' object is not an instance of 'KernelVariant'"


def test_members_of_other_enumerations_are_not_equal():
    assert int(KV.ProteinLocal) == int(CoverageMode.Target) == 1
    assert KV.ProteinLocal != CoverageMode.Target
    assert not (KV.ProteinLocal == CoverageMode.Target)
    assert KV.TanimotoBit.__eq__(2.0) is NotImplemented
    assert KV.TanimotoBit.__lt__(3) is NotImplemented


def test_members_are_class_attributes_in_declaration_order():
    members = [name for name, value in vars(KV).items() if isinstance(value, KV)]
    assert members == ["ProteinGlobal", "ProteinLocal", "TanimotoBit", "TanimotoReal"]


# ---- step order ------------------------------------------------------------------

def test_variant_is_checked_before_the_length_of_data():
    assert str(raised(lambda: exact_edges(1, 5))).startswith("argument 'variant'")


@pytest.mark.parametrize("data,type_name", [(5, "int"), ((p for p in PROTEINS), "generator")])
def test_length_of_data_is_taken_before_the_kernel_is_built(data, type_name):
    # the extra argument would make the aligner fault
    error = raised(lambda: exact_edges(KV.ProteinGlobal, data, 0.5, 0, False, -1))
    assert type(error) is TypeError
    assert str(error) == f"object of type '{type_name}' has no len()"


def test_kernel_is_built_before_data_is_converted():
    fault = internal_fault(exact_edges, KV.ProteinLocal, "MKV", 0.5, 0, False, -1)
    assert "Gap open must be greater than zero" in str(fault)
    error = raised(lambda: exact_edges(KV.TanimotoBit, "10", foo=1))
    assert str(error) == "TanimotoBit.__new__() got an unexpected keyword argument 'foo'"
    # with a kernel that builds, the str is refused, without naming 'data'
    error = raised(lambda: exact_edges(KV.ProteinLocal, "MKV", progress=False))
    assert type(error) is TypeError and str(error) == STR_FOR_LIST


def test_nearest_neighbors_step_order():
    def knn(queries, references, **kwargs):
        return lambda: exact_nearest_neighbors(KV.TanimotoBit, queries, references, 1,
                                               progress=False, **kwargs)

    # both lengths before the kernel
    assert str(raised(knn([], 5, foo=1))) == "object of type 'int' has no len()"
    # the kernel before either conversion
    assert "unexpected keyword argument 'foo'" in str(raised(knn("ab", "ab", foo=1)))
    # queries before references
    assert str(raised(knn([[1, 0]], "ab"))) == NOT_BIT
    assert str(raised(knn([[True]], "ab"))) == STR_FOR_LIST
    assert str(raised(knn([[True]], [[1, 0]]))) == NOT_BIT


# ---- the kernel from the extra arguments --------------------------------------------

def expected_edges(kernel, data):
    return [(i, j, kernel(data[i], data[j])) for i, j in itertools.combinations(range(len(data)), 2)]


@pytest.mark.parametrize("args,kwargs,kernel", [
    ((5,), {}, GlobalAligner(5)),
    ((), {"gap_open": 5}, GlobalAligner(gap_open=5)),
    ((5, 2), {}, GlobalAligner(5, 2)),
])
def test_extra_arguments_reach_the_global_aligner(args, kwargs, kernel):
    got = edges_of(KV.ProteinGlobal, PROTEINS, *args, **kwargs)
    assert got == expected_edges(kernel, PROTEINS)
    # the penalties matter for these proteins, so the defaults give other distances
    assert got != expected_edges(GlobalAligner(), PROTEINS)


def test_extra_arguments_reach_the_local_aligner_in_both_entry_points():
    kernel = LocalAligner(5, 2, min_coverage=0.0)
    assert edges_of(KV.ProteinLocal, PROTEINS, 5, 2, min_coverage=0.0) == \
        expected_edges(kernel, PROTEINS)
    lists = exact_nearest_neighbors(KV.ProteinLocal, PROTEINS[:1], PROTEINS, 5, 1, False,
                                    5, 2, min_coverage=0.0)
    assert sorted(d for _, d in lists[0]) == sorted(kernel(PROTEINS[0], p) for p in PROTEINS)


@pytest.mark.parametrize("variant,args,kwargs,message", [
    (KV.TanimotoBit, (), {"foo": 1}, "TanimotoBit.__new__() got an unexpected keyword argument 'foo'"),
    (KV.TanimotoReal, (7,), {}, "TanimotoReal.__new__() takes 0 positional arguments but 1 was given"),
    (KV.ProteinGlobal, (1, 1, None), {},
     "argument 'matrix': 'None' is not an instance of 'ScoringMatrix'"),
    (KV.ProteinLocal, (), {"gap_open": 1.5},
     "argument 'gap_open': 'float' object cannot be interpreted as an integer"),
])
def test_kernel_constructor_errors_pass_unchanged(variant, args, kwargs, message):
    error = raised(lambda: exact_edges(variant, [], 0.5, 0, False, *args, **kwargs))
    assert type(error) is TypeError and str(error) == message


# ---- dataset items ---------------------------------------------------------------

def rdkit_bits(n, on):
    vector = DataStructs.ExplicitBitVect(n)
    for i in on:
        vector.SetBit(i)
    return vector


def rdkit_counts(n, elements):
    vector = DataStructs.UIntSparseIntVect(n)
    for i, c in elements.items():
        vector[i] = c
    return vector


def same_items_then_one_other(data, distance_to_other):
    """Edges of items that all convert to one fingerprint, followed by one
    item at the given distance from them."""
    n = len(data)
    return [(i, j, 0.0 if j < n - 1 else distance_to_other)
            for i, j in itertools.combinations(range(n), 2)]


def test_bit_items_in_every_accepted_form():
    data = [
        [True, False, True],
        [np.bool_(True), np.bool_(False), np.bool_(True)],
        BitFingerprint.from_list([True, False, True]),
        np.array([True, False, True]),
        np.array([7, 0, 1], dtype=np.uint8),
        rdkit_bits(3, [0, 2]),
        BitVector(3, [2, 0]),
        [False, True, False],
    ]
    assert edges_of(KV.TanimotoBit, data) == same_items_then_one_other(data, 1.0)
    assert edges_of(KV.TanimotoBit, tuple(data)) == same_items_then_one_other(data, 1.0)


def test_real_items_in_every_accepted_form():
    data = [
        [1.0, 2.0],
        [1, 2],
        RealFingerprint.from_list([1.0, 2.0]),
        np.array([1.0, 2.0]),
        np.array([1, 2]),
        np.array([1.0, 2.0], dtype=np.float32),
        rdkit_counts(2, {0: 1, 1: 2}),
        CountVector(2, {1: 2, 0: 1, 7: 9}),
        [2.0, 1.0],
    ]
    other = TanimotoReal()(RealFingerprint.from_list([1, 2]), RealFingerprint.from_list([2, 1]))
    assert other == 0.3333333134651184
    assert edges_of(KV.TanimotoReal, data) == same_items_then_one_other(data, other)


@pytest.mark.parametrize("variant", [KV.TanimotoBit, KV.TanimotoReal])
def test_a_two_dimensional_array_is_a_dataset_of_rows(variant):
    rows = np.array([[1, 0, 1], [1, 0, 1], [0, 1, 0]], dtype=np.uint8)
    data = rows.astype(bool) if variant == KV.TanimotoBit else rows.astype(np.float64)
    assert edges_of(variant, data) == [(0, 1, 0.0), (0, 2, 1.0), (1, 2, 1.0)]


def test_fingerprints_come_from_real_rdkit_vectors(morgan):
    bits = [BitFingerprint(v) for v in morgan.bits[:6]]
    counts = [RealFingerprint(v) for v in morgan.counts[:6]]
    assert edges_of(KV.TanimotoBit, morgan.bits[:6]) == expected_edges(TanimotoBit(), bits)
    assert edges_of(KV.TanimotoReal, morgan.counts[:6]) == expected_edges(TanimotoReal(), counts)


@pytest.mark.parametrize("variant", [KV.ProteinGlobal, KV.ProteinLocal])
def test_protein_items(variant):
    class Sequence(str):
        pass

    kernel = GlobalAligner() if variant == KV.ProteinGlobal else LocalAligner()
    data = [PROTEINS[1], Sequence(PROTEINS[2])]
    assert edges_of(variant, tuple(data)) == expected_edges(kernel, PROTEINS[1:3])
    for item, error, message in [
        (b"MKV", TypeError, "'bytes' object is not an instance of 'str'"),
        (None, TypeError, "'None' is not an instance of 'str'"),
        (["MKV"], TypeError, "'list' object is not an instance of 'str'"),
        ("MK\ud800", UnicodeEncodeError, None),
    ]:
        got = raised(lambda: edges_of(variant, data + [item]))
        assert type(got) is error
        assert message is None or str(got) == message


@pytest.mark.parametrize("variant,item,message", [
    (KV.TanimotoBit, [1, 0], NOT_BIT),
    (KV.TanimotoBit, "10", NOT_BIT),
    (KV.TanimotoBit, [True, None], NOT_BIT),
    (KV.TanimotoBit, None, NOT_BIT),
    (KV.TanimotoBit, RealFingerprint.from_list([1.0]), NOT_BIT),
    (KV.TanimotoBit, rdkit_counts(2, {0: 1}), NOT_BIT),
    (KV.TanimotoReal, "12", NOT_REAL),
    (KV.TanimotoReal, [1.0, "2"], NOT_REAL),
    (KV.TanimotoReal, 5, NOT_REAL),
    (KV.TanimotoReal, BitFingerprint.from_list([True]), NOT_REAL),
])
def test_items_read_as_lists_are_refused_with_the_fixed_messages(variant, item, message):
    error = raised(lambda: edges_of(variant, [item]))
    assert type(error) is TypeError and str(error) == message


@pytest.mark.parametrize("variant,item,error,text", [
    # rdkit and numpy routes keep their own errors
    (KV.TanimotoBit, SparseBitVect(3, [0]), TypeError, "SparseBitVect (from GetSparseFingerprint)"),
    (KV.TanimotoBit, BitVector(-1, []), OverflowError, ""),
    (KV.TanimotoBit, np.array([0.5]), TypeError, "'float' object cannot be interpreted"),
    (KV.TanimotoBit, np.array([0, 300]), OverflowError, ""),
    (KV.TanimotoReal, CountVector(16777217, {}), TypeError, "Fingerprint length 16777217 looks"),
    (KV.TanimotoReal, CountVector(2, [(0, 1)]), TypeError, "'list' object is not an instance"),
    (KV.TanimotoReal, np.zeros((2, 2)), TypeError, "must be real number"),
    # an attribute probe failing with anything but AttributeError ends it
    (KV.TanimotoBit, FailingProbe("GetNumBits", ValueError("probe")), ValueError, "probe"),
    (KV.TanimotoBit, FailingProbe("dtype", KeyError("probe")), KeyError, "probe"),
    (KV.TanimotoReal, FailingProbe("GetNonzeroElements", ValueError("probe")), ValueError, "probe"),
])
def test_errors_of_the_rdkit_and_numpy_routes_pass_unchanged(variant, item, error, text):
    got = raised(lambda: edges_of(variant, [item]))
    assert type(got) is error
    assert text in str(got)
    assert "cannot convert" not in str(got)


def test_out_of_range_on_bit_in_a_dataset_is_an_internal_fault():
    fault = internal_fault(edges_of, KV.TanimotoBit, [[True] * 8, BitVector(8, [8])])
    assert "8" in str(fault)


@pytest.mark.parametrize("variant", [KV.ProteinGlobal, KV.ProteinLocal, KV.TanimotoBit,
                                     KV.TanimotoReal], ids=repr)
@pytest.mark.parametrize("data,message", [
    ("", STR_FOR_LIST),
    ("MKV", STR_FOR_LIST),
    ({"MKV"}, "'set' object is not an instance of 'Sequence'"),
    ({"MKV": 1}, "'dict' object is not an instance of 'Sequence'"),
])
def test_datasets_that_are_not_sequences_are_refused(variant, data, message):
    error = raised(lambda: edges_of(variant, data))
    assert type(error) is TypeError and str(error) == message


def test_a_failed_conversion_leaves_its_inputs_unchanged_and_returns_nothing():
    good = BitFingerprint.from_list([True, True, False])
    data = [good, [True, False, False], np.array([False, True, True]), [1, 1, 0]]
    snapshot = [good.to_list(), list(data[1]), data[2].tolist(), list(data[3])]
    result = None
    with pytest.raises(TypeError):
        result = edges_of(KV.TanimotoBit, data)
    assert result is None
    assert len(data) == 4
    assert [good.to_list(), list(data[1]), data[2].tolist(), list(data[3])] == snapshot
    assert edges_of(KV.TanimotoBit, data[:3]) == expected_edges(
        TanimotoBit(), [good, BitFingerprint.from_list(data[1]), BitFingerprint.from_np(data[2])])
