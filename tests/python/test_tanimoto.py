"""The Tanimoto kernels TanimotoBit and TanimotoReal."""
import itertools
import math

import numpy as np
import pytest

from kavrel.kernels.molecules import TanimotoBit, TanimotoReal
from kavrel.utils import BitFingerprint, RealFingerprint

inf, nan = math.inf, math.nan
B = BitFingerprint.from_list
R = RealFingerprint.from_list


# ---- independent f32 computations ----------------------------------------------

def f32_bit_distance(a, b):
    """1 - c / (|a| + |b| - c) over the words both fingerprints have, in f32."""
    words = min((len(a) + 63) // 64, (len(b) + 63) // 64)
    bits_a = int("".join("1" if x else "0" for x in reversed(a.to_list())) or "0", 2)
    bits_b = int("".join("1" if x else "0" for x in reversed(b.to_list())) or "0", 2)
    common = bin(bits_a & bits_b & ((1 << (64 * words)) - 1)).count("1")
    den = a.count() + b.count() - common
    if den == 0:
        return np.float32(0.0)
    return np.float32(1.0) - np.float32(common) / np.float32(den)


def sequential_f32_sum(terms):
    """-0.0 + t0 + t1 + ... in f32, strictly left to right: ufunc.accumulate
    is defined by r[i] = r[i-1] + t[i]."""
    if len(terms) == 0:
        return np.float32(-0.0)
    return np.add.accumulate(terms, dtype=np.float32)[-1]


def f32_real_distance(a, b):
    """The dot-product form with every product and sum rounded to f32, in
    index order."""
    va = np.asarray(a, dtype=np.float32)
    vb = np.asarray(b, dtype=np.float32)
    k = min(len(va), len(vb))
    with np.errstate(all="ignore"):
        dot = sequential_f32_sum(va[:k] * vb[:k])
        norms = np.float32(sequential_f32_sum(va * va) + sequential_f32_sum(vb * vb))
        den = np.float32(norms - dot)
        if den == 0:
            return np.float32(0.0)
        return np.float32(np.float32(1.0) - np.float32(dot / den))


def same_f32(result, expected):
    """Bit-identical f32 results (any NaN matches any NaN)."""
    if math.isnan(expected):
        return math.isnan(result)
    got = np.float32(result)
    return float(got) == result and got.tobytes() == np.float32(expected).tobytes()


# ---- fixed cases --------------------------------------------------------------

T, F = True, False

BIT_CASES = [
    ([T, F, T, T], [T, T, T, F], 0.5),
    ([F, F, F], [F, F, F], 0.0),
    ([], [], 0.0),
    ([], [T], 1.0),
    ([T, F, T], [T, F, T], 0.0),
    ([T, F], [F, T], 1.0),
    ([T] * 64, [T] * 128, 0.5),
    # bits of the longer one beyond the common words count only in its count
    ([T] * 65, [T] * 64, float(np.float32(1) - np.float32(64) / np.float32(65))),
    ([F] * 64 + [T], [F] * 64, 1.0),
    ([T] * 70, [T] * 70, 0.0),
]


@pytest.mark.parametrize("a,b,expected", BIT_CASES)
def test_bit_distance(a, b, expected):
    kernel = TanimotoBit()
    fa, fb = B(a), B(b)
    assert kernel.call(fa, fb) == expected
    assert kernel(fa, fb) == expected
    assert kernel(b=fa, a=fb) == expected
    assert same_f32(kernel(fa, fb), f32_bit_distance(fa, fb))


REAL_CASES = [
    ([1.0, 0.0, 1.0], [0.0, 1.0, 1.0], 0.6666666269302368),
    ([1.0, 1.0], [2.0, 2.0], 0.3333333134651184),
    ([1.0], [-1.0], 1.3333333730697632),
    ([0.0, 0.0], [1.0, 2.0], 1.0),
    ([], [], 0.0),
    ([0.0], [0.0], 0.0),
    ([-0.0], [-0.0], 0.0),
    ([], [3.0], 1.0),
    ([2.5, 1.0], [2.5, 1.0], 0.0),
    # NaN anywhere, or an infinity both vectors have, gives NaN
    ([nan], [1.0], nan),
    ([1.0], [1.0, nan], nan),
    ([inf], [1.0], nan),
    ([inf], [0.0], nan),
    ([-inf, 1.0], [-inf, 1.0], nan),
    # an infinity beyond the common length only makes the denominator infinite
    ([1.0, inf], [1.0], 1.0),
    ([1.0, -inf], [1.0], 1.0),
    # values beyond the common length count in the norm only
    ([1.0, 1.0], [1.0], 0.5),
]


@pytest.mark.parametrize("a,b,expected", REAL_CASES)
def test_real_distance(a, b, expected):
    kernel = TanimotoReal()
    fa, fb = R(a), R(b)
    for result in (kernel.call(fa, fb), kernel(fa, fb), kernel(fb, fa), kernel(a=fa, b=fb)):
        if math.isnan(expected):
            assert math.isnan(result)
        else:
            assert result == expected
        assert same_f32(result, f32_real_distance(a, b))


def test_one_kernel_object_serves_many_calls_and_kernels_hold_no_state():
    a, b = B([T, F, T, T]), B([T, T, T, F])
    first = TanimotoBit()
    assert [first(a, b) for _ in range(3)] == [0.5] * 3
    assert TanimotoBit()(a, b) == 0.5


# ---- argument checks ----------------------------------------------------------

@pytest.mark.parametrize("kernel,good,bad,bad_type", [
    (TanimotoBit(), B([T]), R([1.0]), "RealFingerprint"),
    (TanimotoBit(), B([T]), [True], "list"),
    (TanimotoReal(), R([1.0]), B([T]), "BitFingerprint"),
    (TanimotoReal(), R([1.0]), np.array([1.0], dtype=np.float32), "ndarray"),
])
def test_arguments_must_be_fingerprints_of_the_kernel_type(kernel, good, bad, bad_type):
    expected = type(good).__name__
    for call in (kernel.call, kernel):
        with pytest.raises(TypeError) as info:
            call(bad, good)
        assert str(info.value) == \
            f"argument 'a': '{bad_type}' object is not an instance of '{expected}'"
        with pytest.raises(TypeError) as info:
            call(good, bad)
        assert str(info.value).startswith("argument 'b': ")


@pytest.mark.parametrize("cls", [TanimotoBit, TanimotoReal])
def test_constructors_take_no_arguments(cls):
    name = cls.__name__
    with pytest.raises(TypeError, match=fr"^{name}.__new__\(\) takes 0 positional arguments but 1 was given$"):
        cls(1)
    with pytest.raises(TypeError, match=f"unexpected keyword argument 'x'"):
        cls(x=1)


# ---- agreement with the f32 definition on real fingerprints ---------------------

def test_bit_kernel_matches_the_definition_on_real_fingerprints(morgan):
    fps = [BitFingerprint(v) for v in morgan.bits]
    kernel = TanimotoBit()
    for a, b in itertools.combinations(fps, 2):
        d = kernel(a, b)
        assert same_f32(d, f32_bit_distance(a, b))
        assert d == kernel(b, a)


def with_specials(values, seed):
    """The vector with a few of its values replaced by -0.0, NaN or +-inf."""
    rng = np.random.default_rng(seed)
    values = list(values)
    for special in rng.choice([-0.0, nan, inf, -inf], size=2):
        values[int(rng.integers(len(values)))] = float(special)
    return values


def test_real_kernel_is_bit_identical_to_sequential_f32_sums(morgan):
    dense = [RealFingerprint(v).to_list() for v in morgan.counts]
    # real counts, the same scaled to non-integers, and vectors holding
    # -0.0, NaN and infinities (which rule out any skipping of zeros)
    scaled = [[v * 0.37 - 0.01 * (i % 3) for i, v in enumerate(values)] for values in dense[:8]]
    special = [with_specials(values, seed) for seed, values in enumerate(dense[:8])]
    vectors = dense + scaled + special + [[-0.0] * 2048, [0.0] * 2048, dense[0][:1000]]
    fps = [RealFingerprint.from_list(v) for v in vectors]
    kernel = TanimotoReal()
    for (va, fa), (vb, fb) in itertools.combinations(zip(vectors, fps), 2):
        d = kernel(fa, fb)
        assert same_f32(d, f32_real_distance(va, vb)), (va[:5], vb[:5])
        assert same_f32(d, kernel(fb, fa))
