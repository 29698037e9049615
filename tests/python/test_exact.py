"""exact_edges and exact_nearest_neighbors, checked against pairwise calls of
the kernel classes themselves, for all four kernel variants."""
import math
import random
import struct
import subprocess
import sys

import pytest

from conftest import child_env, internal_fault, raises_exactly
from kavrel.core import exact_edges, exact_nearest_neighbors
from kavrel.kernels import KernelVariant
from kavrel.kernels.molecules import TanimotoBit, TanimotoReal
from kavrel.kernels.protein.sequence import (
    CoverageMode, GlobalAligner, GlobalIdentityMode, LocalAligner)
from kavrel.utils import BitFingerprint, RealFingerprint

from datasets import PROTEINS, clustered_bits, clustered_counts, f32, f32_bits

V = KernelVariant
# Enumeration members are not hashable: tables are keyed by their values.
KERNEL_CLASS = {int(V.ProteinGlobal): GlobalAligner, int(V.ProteinLocal): LocalAligner,
                int(V.TanimotoBit): TanimotoBit, int(V.TanimotoReal): TanimotoReal}

def order_key(d):
    """Total order of f32: negative NaNs, -inf ... -0.0, +0.0 ... +inf, positive NaNs."""
    bits = struct.unpack("<i", struct.pack("<f", d))[0]
    return bits ^ 0x7FFFFFFF if bits < 0 else bits


def oracle_edges(kernel, items, threshold):
    t = f32(threshold)
    return [(i, j, d) for i in range(len(items)) for j in range(i + 1, len(items))
            if (d := kernel(items[i], items[j])) < t]


def assert_nearest(lists, kernel, queries, references, k):
    """Each list holds min(k, len(references)) distinct references with their
    exact distances, and those are the smallest distances in ascending total
    order. Equal distances may come in any order."""
    assert len(lists) == len(queries)
    for query, got in zip(queries, lists):
        dists = [kernel(query, r) for r in references]
        assert len(got) == min(k, len(references))
        indices = [j for j, _ in got]
        assert len(set(indices)) == len(indices)
        assert [f32_bits(d) for _, d in got] == [f32_bits(dists[j]) for j in indices]
        assert [order_key(d) for _, d in got] == sorted(map(order_key, dists))[:len(got)]


def bits(*values):
    return BitFingerprint.from_list(list(values))


def reals(*values):
    return RealFingerprint.from_list(list(values))


def awkward_reals(n, seed):
    """Mixed lengths (empty included), zeros, negatives, NaN, infinities and
    values whose squares overflow f32: the inputs a fast path must not skip."""
    rng = random.Random(seed)
    specials = (math.nan, math.inf, -math.inf, -0.0, -3.5, 1e30, 1e-30)

    def value():
        return rng.choice(specials) if rng.random() < 0.05 else float(rng.choice((0, 0, 1, 2, -1)))
    return [RealFingerprint.from_list([value() for _ in range(rng.choice((0, 1, 5, 16, 33)))])
            for _ in range(n)]


# name: (variant, items, threshold, kernel keyword arguments)
DATASETS = {
    "bits-2048": (V.TanimotoBit, lambda: clustered_bits(240, [2048], 1), 0.5, {}),
    # More items than one tile of targets, fingerprints of a word and a bit.
    "bits-65": (V.TanimotoBit, lambda: clustered_bits(1100, [65], 2), 0.5, {}),
    "bits-mixed-lengths": (V.TanimotoBit, lambda: clustered_bits(200, [0, 1, 63, 64, 128, 2048], 3),
                           0.5, {}),
    "counts": (V.TanimotoReal, lambda: clustered_counts(600, 64, 4), 0.5, {}),
    "reals-non-finite": (V.TanimotoReal, lambda: awkward_reals(120, 5), math.inf, {}),
    "proteins-global": (V.ProteinGlobal, lambda: PROTEINS, 0.5, {}),
    "proteins-local": (V.ProteinLocal, lambda: PROTEINS, 0.5, {}),
    # Target coverage makes the local kernel asymmetric, so the argument order shows.
    "proteins-local-target": (V.ProteinLocal, lambda: PROTEINS, 0.5,
                              {"cov_mode": CoverageMode.Target, "min_coverage": 0.7}),
}

_cache = {}


def dataset(name):
    """(variant, items, threshold, kwargs, oracle kernel, oracle edges), built once."""
    if name not in _cache:
        variant, make, threshold, kwargs = DATASETS[name]
        items = make()
        kernel = KERNEL_CLASS[int(variant)](**kwargs)
        edges = oracle_edges(kernel, items, threshold)
        pairs = len(items) * (len(items) - 1) // 2
        assert 0 < len(edges) < pairs, "the dataset must have both edges and non-edges"
        _cache[name] = (variant, items, threshold, kwargs, kernel, edges)
    return _cache[name]


@pytest.mark.parametrize("threads", [1, 3, 8])
@pytest.mark.parametrize("name", list(DATASETS))
def test_edges_equal_pairwise_kernel_calls_for_any_thread_count(name, threads):
    variant, items, threshold, kwargs, _, expected = dataset(name)
    store = exact_edges(variant, items, threshold, threads, False, **kwargs)
    assert store.node_count() == len(items)
    assert store.edges() == expected


@pytest.mark.parametrize("threads", [1, 8])
@pytest.mark.parametrize("name", list(DATASETS))
def test_nearest_neighbors_equal_pairwise_kernel_calls_for_any_thread_count(name, threads):
    variant, items, _, kwargs, kernel, _ = dataset(name)
    queries, references = items[::7], items[3::2]
    lists = exact_nearest_neighbors(variant, queries, references, 5, threads, False, **kwargs)
    assert_nearest(lists, kernel, queries, references, 5)


THREADS_CHILD = """
import sys
from kavrel.core import exact_edges, exact_nearest_neighbors
from kavrel.kernels import KernelVariant
from kavrel.utils import BitFingerprint
fps = [BitFingerprint.from_list([(i >> b) & 1 == 1 for b in range(7)]) for i in range(1, 90)]
threads = int(sys.argv[1])
def edges(t):
    return exact_edges(KernelVariant.TanimotoBit, fps, 0.5, t, False).edges()
def neighbours(t):  # every reference, so ties cannot reorder what is compared
    return [sorted(l) for l in exact_nearest_neighbors(KernelVariant.TanimotoBit, fps[:9], fps,
                                                        len(fps), t, False)]
assert edges(threads) == edges(1) and edges(1)
assert neighbours(threads) == neighbours(1)
print("ok")
"""


@pytest.mark.parametrize("threads", [2**23 - 1, 2**31 - 1, 2**64 - 1])
def test_thread_counts_beyond_the_runtime_run_on_a_capped_pool(threads):
    # In a child process, because a pool of that size used to crash the
    # interpreter. The result equals the one-thread result, and nothing (no
    # warning of the runtime either) is written to stderr.
    result = subprocess.run([sys.executable, "-c", THREADS_CHILD, str(threads)],
                            capture_output=True, text=True, env=child_env(), timeout=300)
    assert (result.returncode, result.stdout, result.stderr) == (0, "ok\n", "")


def test_nearest_neighbors_of_queries_longer_or_shorter_than_the_references():
    references = clustered_bits(300, [128], 8)
    queries = clustered_bits(40, [1, 64, 100, 128, 129, 2048], 8)
    lists = exact_nearest_neighbors(V.TanimotoBit, queries, references, 6, 8, False)
    assert_nearest(lists, TanimotoBit(), queries, references, 6)


def test_asymmetric_kernel_gets_the_smaller_index_first_for_edges_and_the_query_first_for_knn():
    variant, items, threshold, kwargs, kernel, _ = dataset("proteins-local-target")
    flipped = [(i, j) for i in range(len(items)) for j in range(i + 1, len(items))
               if (kernel(items[i], items[j]) < threshold) != (kernel(items[j], items[i]) < threshold)]
    assert flipped, "the kernel must be asymmetric on this data"
    i, j = flipped[0]
    kept = exact_edges(variant, [items[i], items[j]], threshold, 0, False, **kwargs).edges()
    assert kept == oracle_edges(kernel, [items[i], items[j]], threshold)
    [[(_, forward)]] = exact_nearest_neighbors(variant, [items[i]], [items[j]], 1, 0, False, **kwargs)
    [[(_, backward)]] = exact_nearest_neighbors(variant, [items[j]], [items[i]], 1, 0, False, **kwargs)
    assert (forward, backward) == (kernel(items[i], items[j]), kernel(items[j], items[i]))


A = bits(True, True)
B = bits(False, True)


@pytest.mark.parametrize("threshold,expected", [
    (0.5, [(0, 1, 0.0)]),  # distances equal to the threshold are not kept
    (0.5000001, [(0, 1, 0.0), (0, 2, 0.5), (1, 2, 0.5)]),
    (0.0, []),
    (math.inf, [(0, 1, 0.0), (0, 2, 0.5), (1, 2, 0.5)]),
    (math.nan, []),
])
def test_threshold_keeps_distances_strictly_below_it(threshold, expected):
    store = exact_edges(V.TanimotoBit, [A, A, B], proximity_threshold=threshold, progress=False)
    assert store.edges() == expected
    assert store.node_count() == 3


def test_nan_distances_are_never_edges():
    items = [reals(1.0, 2.0), reals(math.nan, 1.0), reals(1.0, 2.0), reals(math.inf, 0.0)]
    kernel = TanimotoReal()
    assert any(math.isnan(kernel(items[0], x)) for x in items[1:])
    store = exact_edges(V.TanimotoReal, items, math.inf, progress=False)
    assert store.edges() == [(0, 2, 0.0)]


ONE_ITEM = [(V.ProteinGlobal, "MKV"), (V.ProteinLocal, "MKV"),
            (V.TanimotoBit, bits(True)), (V.TanimotoReal, reals(1.0))]


@pytest.mark.parametrize("variant,item", ONE_ITEM)
@pytest.mark.parametrize("n", [0, 1])
def test_datasets_without_pairs_give_stores_of_their_size(variant, item, n):
    store = exact_edges(variant, [item] * n, 2.0, progress=False)
    assert (store.node_count(), store.edges()) == (n, [])


def test_single_item_is_never_passed_to_the_kernel():
    # An empty sequence faults in the aligner, but with one item there is no pair.
    store = exact_edges(V.ProteinGlobal, [""], progress=False)
    assert (store.node_count(), store.edges()) == (1, [])


def test_data_may_be_any_sequence():
    store = exact_edges(V.TanimotoBit, (A, A, B), 0.5, progress=False)
    assert store.edges() == [(0, 1, 0.0)]
    assert exact_nearest_neighbors(V.TanimotoBit, (B,), (A, B), 1, progress=False) == [[(1, 0.0)]]


def test_nearest_neighbors_ties_may_come_in_either_order():
    result = exact_nearest_neighbors(V.TanimotoBit, [B], [A, B, A], 2, progress=False)
    assert result in ([[(1, 0.0), (0, 0.5)]], [[(1, 0.0), (2, 0.5)]])


@pytest.mark.parametrize("variant,item", ONE_ITEM)
def test_nearest_neighbors_list_lengths(variant, item):
    assert exact_nearest_neighbors(variant, [], [item] * 3, 2, progress=False) == []
    assert exact_nearest_neighbors(variant, [item] * 2, [], 2, progress=False) == [[], []]
    assert exact_nearest_neighbors(variant, [item] * 2, [item] * 3, 0, progress=False) == [[], []]
    full = exact_nearest_neighbors(variant, [item], [item] * 3, 10, progress=False)
    assert sorted(j for j, _ in full[0]) == [0, 1, 2]


def test_k_zero_still_computes_every_distance():
    # The empty reference faults in the aligner, so the call shows it was evaluated.
    internal_fault(exact_nearest_neighbors, V.ProteinGlobal, ["MKV"], ["MKV", ""], 0, 1, False)


@pytest.mark.parametrize("call,place", [
    # Edge searches pass the item with the smaller index first...
    (lambda: exact_edges(V.ProteinGlobal, ["", "MKV"], progress=False), "first"),
    (lambda: exact_edges(V.ProteinLocal, ["MKV", "MKVL", ""], threads=2, progress=False),
     "second"),
    # ...and nearest-neighbour searches the query.
    (lambda: exact_nearest_neighbors(V.ProteinLocal, [""], ["MKV"], 1, progress=False), "first"),
    (lambda: exact_nearest_neighbors(V.ProteinGlobal, ["MKV"], ["MKV", ""], 1, progress=False),
     "second"),
])
def test_empty_sequence_fault_names_its_place_in_the_pair(call, place):
    assert str(internal_fault(call)) == f"Failed to align: the {place} sequence is empty"


def test_nearest_neighbors_follow_the_total_order_of_floats():
    query = reals(-91.17)
    references = [
        reals(math.nan),    # NaN propagated from the input: sign bit clear, last
        reals(91.17),       # 1 - (-1/3): above 1
        reals(-91.169),     # rounding puts a.b above the denominator: just below 0
        reals(math.inf),    # inf / inf inside the kernel: NaN with the sign bit set, first
        reals(-91.17),      # identical: +0.0
        reals(-45.0),
    ]
    kernel = TanimotoReal()
    dists = [kernel(query, r) for r in references]
    assert f32_bits(dists[0]) >> 31 == 0 and math.isnan(dists[0])
    assert f32_bits(dists[3]) >> 31 == 1 and math.isnan(dists[3])
    assert dists[2] < 0 and dists[4] == 0.0 and 0 < dists[5] < 1 < dists[1]

    [got] = exact_nearest_neighbors(V.TanimotoReal, [query], references, 10, progress=False)
    assert [j for j, _ in got] == [3, 2, 4, 5, 1, 0]
    assert [f32_bits(d) for _, d in got] == [f32_bits(dists[j]) for j in (3, 2, 4, 5, 1, 0)]


def test_extra_arguments_reach_the_kernel_constructor():
    args, kwargs = (5, 2), {"identity_mode": GlobalIdentityMode.MinSeqLength}
    kernel = GlobalAligner(*args, **kwargs)
    expected = oracle_edges(kernel, PROTEINS, 0.6)
    assert expected != oracle_edges(GlobalAligner(), PROTEINS, 0.6)
    assert exact_edges(V.ProteinGlobal, PROTEINS, 0.6, 0, False, *args, **kwargs).edges() == expected

    args, kwargs = (5, 2), {"min_coverage": 0.0}
    lists = exact_nearest_neighbors(V.ProteinLocal, PROTEINS[:3], PROTEINS, 4, 0, False,
                                    *args, **kwargs)
    assert_nearest(lists, LocalAligner(*args, **kwargs), PROTEINS[:3], PROTEINS, 4)
    assert lists != exact_nearest_neighbors(V.ProteinLocal, PROTEINS[:3], PROTEINS, 4, 0, False)


def test_kernel_argument_errors_are_the_kernel_class_errors():
    with pytest.raises(TypeError) as direct:
        TanimotoBit(extra=1)
    for call in (lambda: exact_edges(V.TanimotoBit, [A], extra=1),
                 lambda: exact_nearest_neighbors(V.TanimotoBit, [A], [A], 1, extra=1)):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == str(direct.value)


@pytest.mark.parametrize("call,error,message", [
    (lambda: exact_edges(2, [A]), TypeError, "argument 'variant'"),
    (lambda: exact_nearest_neighbors(3, [A], [A], 1), TypeError, "argument 'variant'"),
    (lambda: exact_edges(V.TanimotoBit, "ab"), TypeError, "'str'"),
    (lambda: exact_nearest_neighbors(V.TanimotoBit, "ab", [A], 1), TypeError, "'str'"),
    (lambda: exact_nearest_neighbors(V.TanimotoBit, [A], "ab", 1), TypeError, "'str'"),
    (lambda: exact_edges(V.TanimotoBit, [reals(1.0)]), TypeError, "BitFingerprint"),
    (lambda: exact_edges(V.TanimotoBit, 5), TypeError, "len"),
    (lambda: exact_edges(V.TanimotoBit, [A], "0.5"), TypeError, "argument 'proximity_threshold'"),
    (lambda: exact_edges(V.TanimotoBit, [A], threads=-1), OverflowError, ""),
    (lambda: exact_nearest_neighbors(V.TanimotoBit, [A], [A], -1), OverflowError, ""),
    (lambda: exact_nearest_neighbors(V.TanimotoBit, [A], [A], 1, threads=-1), OverflowError, ""),
    (lambda: exact_nearest_neighbors(V.TanimotoBit, [A], [A]), TypeError, "'k'"),
    # Queries are converted before the references are looked at.
    (lambda: exact_nearest_neighbors(V.TanimotoBit, [1.5], "ab", 1), TypeError, "BitFingerprint"),
    # The length is asked before the kernel is built (gap_open=-1 would fault).
    (lambda: exact_edges(V.ProteinGlobal, 5, 0.5, 0, False, -1), TypeError, "len"),
])
def test_argument_errors(call, error, message):
    assert message in str(raises_exactly(error, call))


def test_kernel_is_built_before_data_is_converted():
    # A str dataset is refused only after the constructor ran, so its fault wins.
    internal_fault(exact_edges, V.ProteinLocal, "MKV", 0.5, 0, False, -1)


@pytest.mark.parametrize("bad,message", [
    ("", ""),
    ("MK\0V", "Failed to align, there must be a configuration problem"),
])
@pytest.mark.parametrize("search", ["edges", "knn"])
def test_kernel_fault_on_a_worker_reaches_the_caller_and_returns_nothing(search, bad, message):
    data = PROTEINS * 4
    poisoned = data[:23] + [bad] + data[23:]

    def run(items):
        if search == "edges":
            return exact_edges(V.ProteinGlobal, items, 0.5, 4, False)
        return exact_nearest_neighbors(V.ProteinGlobal, items, data, 3, 4, False)
    error = internal_fault(run, poisoned)
    assert str(error).startswith(message)
    assert run(data)  # nothing was left broken


def test_inputs_keep_their_reference_counts():
    items = clustered_bits(20, [64], 7)
    data = list(items)
    before = [sys.getrefcount(x) for x in items], sys.getrefcount(data)
    for _ in range(3):
        exact_edges(V.TanimotoBit, data, 0.5, 2, False)
        exact_nearest_neighbors(V.TanimotoBit, data, data, 3, 2, False)
        with pytest.raises(TypeError):
            exact_edges(V.TanimotoBit, data + [reals(1.0)], 0.5, 2, False)
    assert ([sys.getrefcount(x) for x in items], sys.getrefcount(data)) == before
