"""BitFingerprint and RealFingerprint: lists, NumPy arrays and RDKit vectors
in and out."""
import math
import random

import numpy as np
import pytest
from rdkit import DataStructs

from conftest import MorganFingerprints, internal_fault
from kavrel.utils import BitFingerprint, RealFingerprint
from stand_ins import BitVector, CountVector, Index, Real, SparseBitVect, SparseIntVect, ToList

# lengths around the 64-bit word boundaries
LENGTHS = [0, 1, 63, 64, 65, 127, 128, 129]


def random_bits(n, seed):
    rng = random.Random(seed)
    return [rng.random() < 0.5 for _ in range(n)]


def f32_norm_sq(values):
    """Sequential f32 sum of squares, starting from -0.0."""
    total = np.float32(-0.0)
    for v in np.asarray(values, dtype=np.float32):
        total = np.float32(total + np.float32(v * v))
    return float(total)


# ---- lists ------------------------------------------------------------------

@pytest.mark.parametrize("n", LENGTHS)
@pytest.mark.parametrize("pattern", ["random", "all", "none", "last"])
def test_bit_list_round_trip(n, pattern):
    bits = {"random": random_bits(n, n), "all": [True] * n, "none": [False] * n,
            "last": [i == n - 1 for i in range(n)]}[pattern]
    fp = BitFingerprint.from_list(bits)
    assert len(fp) == n
    assert fp.count() == sum(bits)
    assert fp.to_list() == bits
    assert all(type(b) is bool for b in fp.to_list())


def test_bit_from_list_takes_numpy_bools():
    fp = BitFingerprint.from_list([np.bool_(True), False, np.bool_(False), True])
    assert fp.to_list() == [True, False, False, True]


@pytest.mark.parametrize("values,message", [
    ([1, 0], "'int' object is not an instance of 'bool'"),
    ([True, None], "'None' is not an instance of 'bool'"),
    ([True, np.int8(1)], "'int8' object is not an instance of 'bool'"),
    ("10", "a 'str' cannot be converted to a list; pass a list of items"),
    ({True}, "'set' object is not an instance of 'Sequence'"),
])
def test_bit_from_list_refusals(values, message):
    with pytest.raises(TypeError) as info:
        BitFingerprint.from_list(values)
    assert str(info.value) == f"argument 'values': {message}"


@pytest.mark.parametrize("n", LENGTHS)
def test_real_list_round_trip(n):
    rng = random.Random(n)
    values = [float(np.float32(rng.uniform(-5, 5))) for _ in range(n)]
    fp = RealFingerprint.from_list(values)
    assert len(fp) == n
    assert fp.to_list() == values
    assert math.copysign(1.0, fp.norm_sq()) == math.copysign(1.0, f32_norm_sq(values))
    assert fp.norm_sq() == f32_norm_sq(values)


@pytest.mark.parametrize("values,expected", [
    ([1, True, 2.5], [1.0, 1.0, 2.5]),
    ([0.1], [float(np.float32(0.1))]),
    ([1e39, -1e39], [math.inf, -math.inf]),
    ([Real(0.25), Index(7), np.float64(3.0), np.int64(-2)], [0.25, 7.0, 3.0, -2.0]),
    ([-0.0], [-0.0]),
])
def test_real_from_list_reads_numbers_as_f32(values, expected):
    got = RealFingerprint.from_list(values).to_list()
    assert got == expected
    assert [math.copysign(1, v) for v in got] == [math.copysign(1, v) for v in expected]


def test_real_norm_sq_of_empty_and_zero_vectors():
    empty = RealFingerprint.from_list([])
    assert len(empty) == 0
    assert empty.norm_sq() == 0.0 and math.copysign(1, empty.norm_sq()) == -1
    zero = RealFingerprint.from_list([0.0, -0.0])
    assert math.copysign(1, zero.norm_sq()) == 1
    assert math.isnan(RealFingerprint.from_list([1.0, math.nan]).norm_sq())
    assert RealFingerprint.from_list([1e20]).norm_sq() == math.inf


def test_real_norm_sq_is_the_sequential_f32_sum():
    # values whose sum of squares depends on the order of the additions
    values = [1e8, 1.0, -1e8, 3.3, 2.2e-3] * 7
    assert RealFingerprint.from_list(values).norm_sq() == f32_norm_sq(values)


@pytest.mark.parametrize("values,error", [
    ("12", TypeError), ([1.0, "2"], TypeError), ([[1.0]], TypeError), ([None], TypeError),
    ([2**1024], OverflowError),
])
def test_real_from_list_refusals(values, error):
    with pytest.raises(error) as info:
        RealFingerprint.from_list(values)
    assert (str(info.value).startswith("argument 'values': ")) == (error is TypeError)


# ---- NumPy ---------------------------------------------------------------------

@pytest.mark.parametrize("n", LENGTHS)
def test_bit_numpy_round_trip(n):
    bits = random_bits(n, 100 + n)
    fp = BitFingerprint.from_list(bits)
    array = fp.to_np()
    assert array.dtype == np.bool_ and array.shape == (n,)
    assert array.tolist() == fp.to_list()
    again = BitFingerprint.from_np(array)
    assert again.to_list() == bits and again.count() == fp.count()


@pytest.mark.parametrize("n", LENGTHS)
def test_real_numpy_round_trip(n):
    values = np.random.default_rng(n).normal(size=n).astype(np.float32)
    fp = RealFingerprint.from_np(values)
    array = fp.to_np()
    assert array.dtype == np.float32 and array.shape == (n,)
    assert array.tobytes() == values.tobytes()
    assert array.tolist() == fp.to_list()
    assert RealFingerprint.from_np(array).norm_sq() == fp.norm_sq()


@pytest.mark.parametrize("fp", [BitFingerprint.from_list([True, False, True]),
                                RealFingerprint.from_list([1.0, 2.0, 3.0])],
                         ids=["bit", "real"])
def test_to_np_returns_an_owned_copy(fp):
    first = fp.to_np()
    assert first.flags.owndata and first.flags.writeable
    before = fp.to_list()
    first[:] = first[::-1] if first.dtype == np.bool_ else -first
    assert fp.to_list() == before
    assert fp.to_np().tolist() == before


@pytest.mark.parametrize("array,bits", [
    (np.array([0, 2, 255], dtype=np.uint8), [False, True, True]),
    (np.array([True, False, True]), [True, False, True]),
    (np.array([], dtype=np.uint8), []),
])
def test_bit_from_np(array, bits):
    assert BitFingerprint.from_np(array).to_list() == bits


def test_bit_from_np_reads_bytes_from_tolist():
    fp = BitFingerprint.from_np(ToList(b"\x00\x01\x00\x07"))
    assert fp.to_list() == [False, True, False, True]
    assert BitFingerprint.from_np(ToList(bytearray(b"\x05"))).count() == 1


@pytest.mark.parametrize("array,error", [
    (np.array([0, 256]), OverflowError),
    (np.array([0, -1]), OverflowError),
    (np.array([0.0, 1.0]), TypeError),
    (np.zeros((2, 2), dtype=bool), TypeError),
    (ToList("01"), TypeError),
    ([True, False], AttributeError),
])
def test_bit_from_np_refusals(array, error):
    with pytest.raises(error):
        BitFingerprint.from_np(array)


@pytest.mark.parametrize("array,values", [
    (np.array([1, 2, 3]), [1.0, 2.0, 3.0]),
    (np.array([0.1, 1e39]), [float(np.float32(0.1)), math.inf]),
    (np.array([0.5, -2.0], dtype=np.float32), [0.5, -2.0]),
])
def test_real_from_np(array, values):
    assert RealFingerprint.from_np(array).to_list() == values


@pytest.mark.parametrize("array,error", [
    (np.zeros((2, 2)), TypeError), (ToList("12"), TypeError), ([1.0], AttributeError),
])
def test_real_from_np_refusals(array, error):
    with pytest.raises(error):
        RealFingerprint.from_np(array)


# ---- RDKit ---------------------------------------------------------------------

def dense_counts(vector):
    values = [0.0] * vector.GetLength()
    for index, count in vector.GetNonzeroElements().items():
        values[index] = float(count)
    return values


@pytest.mark.parametrize("fp_size", [2048, 1000])
def test_bit_fingerprints_from_rdkit(morgan, fp_size):
    fps = morgan if fp_size == 2048 else MorganFingerprints(fp_size)
    for vector in fps.bits:
        fp = BitFingerprint(vector)
        assert len(fp) == vector.GetNumBits() == fp_size
        assert fp.count() == vector.GetNumOnBits()
        assert [i for i, b in enumerate(fp.to_list()) if b] == list(vector.GetOnBits())
        exported = fp.to_rdkit()
        assert isinstance(exported, DataStructs.ExplicitBitVect)
        assert exported == vector
        assert BitFingerprint(exported).to_list() == fp.to_list()


@pytest.mark.parametrize("fp_size", [2048, 1000])
def test_count_fingerprints_from_rdkit(morgan, fp_size):
    fps = morgan if fp_size == 2048 else MorganFingerprints(fp_size)
    assert max(max(v.GetNonzeroElements().values()) for v in fps.counts) > 1
    for vector in fps.counts:
        fp = RealFingerprint(vector)
        assert len(fp) == vector.GetLength() == fp_size
        assert fp.to_list() == dense_counts(vector)
        assert fp.norm_sq() == sum(c * c for c in vector.GetNonzeroElements().values())
        exported = fp.to_rdkit()
        assert isinstance(exported, DataStructs.UIntSparseIntVect)
        assert exported.GetLength() == fp_size
        assert exported.GetNonzeroElements() == vector.GetNonzeroElements()
        assert RealFingerprint(exported).to_list() == fp.to_list()


def test_constructors_take_keyword_and_refuse_plain_lists(morgan):
    assert BitFingerprint(fp=morgan.bits[0]).count() == morgan.bits[0].GetNumOnBits()
    with pytest.raises(AttributeError, match="GetNumBits"):
        BitFingerprint([0, 1])
    with pytest.raises(AttributeError, match="GetLength"):
        RealFingerprint(morgan.bits[0])
    assert BitFingerprint.from_list([True, False]).to_list() == [True, False]


SPARSE_BIT_MESSAGE = ("SparseBitVect (from GetSparseFingerprint) is not supported. "
                      "Use GetFingerprint, which returns an ExplicitBitVect.")


def test_sparse_bit_vectors_are_refused_by_type_name():
    from rdkit import Chem
    from rdkit.Chem import rdFingerprintGenerator

    generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    with pytest.raises(TypeError) as info:
        BitFingerprint(generator.GetSparseFingerprint(Chem.MolFromSmiles("CCO")))
    assert str(info.value) == SPARSE_BIT_MESSAGE

    sparse = SparseBitVect(8, [1])
    with pytest.raises(TypeError) as info:
        BitFingerprint(sparse)
    assert str(info.value) == SPARSE_BIT_MESSAGE
    assert sparse.calls == []


def test_bit_vector_stand_ins():
    fp = BitFingerprint(BitVector(8, [1, 3, 3]))
    assert len(fp) == 8 and fp.count() == 2
    assert fp.to_list() == [False, True, False, True, False, False, False, False]
    assert BitFingerprint(BitVector(0, ())).to_list() == []


@pytest.mark.parametrize("on_bits", [[8], [0, 2**40]])
def test_on_bit_beyond_the_length_is_an_internal_fault(on_bits):
    fault = internal_fault(BitFingerprint, BitVector(8, on_bits))
    assert str(on_bits[-1]) in str(fault) and "8" in str(fault)


@pytest.mark.parametrize("vector,error", [
    (BitVector(-1, []), OverflowError),
    (BitVector(8.0, []), TypeError),
    (BitVector(8, "13"), TypeError),
    (BitVector(8, {1, 3}), TypeError),
    (BitVector(8, [1, -3]), OverflowError),
])
def test_bit_vector_errors_pass_unchanged(vector, error):
    with pytest.raises(error) as info:
        BitFingerprint(vector)
    assert not str(info.value).startswith("argument")


@pytest.mark.huge_allocation
@pytest.mark.parametrize("on_bits", [[], [5], [2**63]])
def test_bit_count_near_2_to_the_64_fails_cleanly(on_bits):
    # the word count must not wrap around to a too-small buffer
    with pytest.raises(MemoryError):
        BitFingerprint(BitVector(2**64 - 1, on_bits))


def test_count_vector_length_limit():
    with pytest.raises(TypeError) as info:
        RealFingerprint(CountVector(16777217, {}))
    assert str(info.value) == (
        "Fingerprint length 16777217 looks like a ULongSparseIntVect from "
        "GetSparseCountFingerprint, which uses the full 64-bit hash space and cannot be stored "
        "as a dense vector. Use GetCountFingerprint so the length equals fpSize.")
    largest = RealFingerprint(CountVector(16777216, {16777215: 2}))
    assert len(largest) == 16777216 and largest.norm_sq() == 4.0


def test_rdkit_sparse_count_vectors_are_refused_by_length():
    from rdkit import Chem
    from rdkit.Chem import rdFingerprintGenerator

    generator = rdFingerprintGenerator.GetMorganGenerator(radius=2)
    vector = generator.GetSparseCountFingerprint(Chem.MolFromSmiles("CCO"))
    with pytest.raises(TypeError, match=f"^Fingerprint length {vector.GetLength()} looks like"):
        RealFingerprint(vector)


def test_count_vector_stand_ins():
    fp = RealFingerprint(CountVector(4, {1: 3, 10: 5}))
    assert fp.to_list() == [0.0, 3.0, 0.0, 0.0]
    assert fp.norm_sq() == 9.0
    assert RealFingerprint(CountVector(2, {0: -4})).to_list() == [-4.0, 0.0]
    # counts are rounded to the nearest f32
    assert RealFingerprint(CountVector(1, {0: 2**24 + 1})).to_list() == [16777216.0]


def test_count_vector_read_safely_when_a_key_changes_the_dict():
    class Count:
        __slots__ = ("value",)  # emptied when the object is freed

        def __init__(self, value):
            self.value = value

        def __index__(self):
            return self.value

    class Key:
        def __init__(self, index, owner=None):
            self.index, self.owner = index, owner

        def __hash__(self):
            return self.index

        def __index__(self):
            if self.owner is not None:
                self.owner.clear()  # drops the dict's hold on every count
            return self.index

    elements = {}
    elements[Key(0, elements)] = Count(5)
    elements.update({Key(i): Count(i) for i in range(1, 100)})
    assert RealFingerprint(CountVector(4, elements)).to_list()[0] == 5.0


@pytest.mark.parametrize("elements,error", [
    ([(1, 3)], TypeError), ({-1: 3}, OverflowError), ({1: 2.5}, TypeError), ({"1": 3}, TypeError),
])
def test_count_vector_errors_pass_unchanged(elements, error):
    with pytest.raises(error):
        RealFingerprint(CountVector(4, elements))


def test_real_to_rdkit_saturates_counts(monkeypatch):
    values = [1.0, -2.5, 5e9, math.nan, 0.0, -0.0, 3.9, 4294967295.0, math.inf]
    fp = RealFingerprint.from_list(values)
    monkeypatch.setattr(DataStructs, "UIntSparseIntVect", SparseIntVect)
    SparseIntVect.made.clear()
    assert fp.to_rdkit() is SparseIntVect.made[0]
    recorded = SparseIntVect.made[0]
    assert recorded.n == len(values)
    assert recorded.items == [(0, 1), (1, 0), (2, 4294967295), (3, 0), (6, 3), (7, 4294967295),
                              (8, 4294967295)]


def test_real_to_rdkit_with_rdkit():
    exported = RealFingerprint.from_list([1.0, -2.5, 1e9, math.nan, 0.0]).to_rdkit()
    assert exported.GetLength() == 5
    assert exported.GetNonzeroElements() == {0: 1, 2: 1000000000}
    # RDKit keeps its counts as signed ints: a saturated count fails there,
    # and its error ends the export unchanged
    with pytest.raises(OverflowError):
        RealFingerprint.from_list([5e9]).to_rdkit()
