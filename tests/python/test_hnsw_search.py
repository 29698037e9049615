"""HNSWState.search from Python: answers checked against the kernel classes
for all four kernel variants and against exact_nearest_neighbors for recall,
the result as Python values, the queries' conversion, and the argument errors
in order. The search's rules (a wide beam is exact, k beyond the dataset,
nothing in the state changes, any thread count gives the same answers) are
tested in C++ (tests/cpp/test_hnsw_query.cpp)."""
import sys

import pytest

from conftest import raises_exactly
from datasets import PROTEINS, clustered_bits, clustered_counts, f32_bits
from kavrel.core import HNSWState, exact_nearest_neighbors
from kavrel.kernels import KernelVariant
from kavrel.kernels.molecules import TanimotoBit, TanimotoReal
from kavrel.kernels.protein.sequence import GlobalAligner, LocalAligner
from kavrel.utils import BitFingerprint, RealFingerprint

V = KernelVariant
KERNELS = {int(V.ProteinGlobal): GlobalAligner, int(V.ProteinLocal): LocalAligner,
           int(V.TanimotoBit): TanimotoBit, int(V.TanimotoReal): TanimotoReal}
NOT_BUILT = "Index has not been built yet. Call build() before search()."


def order_key(d):
    """The total order of f32 distances as an integer."""
    bits = f32_bits(d)
    return bits ^ 0x7FFFFFFF if bits & 0x80000000 else bits


def mutated(protein, k):
    """The protein with every k-th letter replaced: a query close to it but
    not in the dataset."""
    return "".join("W" if i % k == 0 else c for i, c in enumerate(protein))


# name: (variant, items, queries)
def workload(name):
    if name == "bits":
        items = clustered_bits(400, [512, 500], 21)
        return V.TanimotoBit, items, clustered_bits(30, [512, 500], 22)
    if name == "counts":
        return V.TanimotoReal, clustered_counts(300, 48, 23), clustered_counts(30, 48, 24)
    variant = V.ProteinGlobal if name == "global" else V.ProteinLocal
    return variant, PROTEINS, [mutated(p, 7) for p in PROTEINS[:6]] + PROTEINS[-2:]


WORKLOADS = ["bits", "counts", "global", "local"]


def built(variant, items, **settings):
    state = HNSWState(variant, items, **{"n_threads": 2, **settings})
    state.build(progress=False)
    return state


@pytest.mark.parametrize("k,ef", [(1, 64), (5, 8), (10, 64), (3, 1), (50, 16)])
@pytest.mark.parametrize("name", WORKLOADS)
def test_results_are_the_kernel_distances_of_the_returned_ids_in_order(name, k, ef):
    variant, items, queries = workload(name)
    kernel = KERNELS[int(variant)]()
    lists = built(variant, items).search(queries, k, ef, 2, False)
    assert len(lists) == len(queries)
    for query, found in zip(queries, lists):
        assert 1 <= len(found) <= k
        ids = [i for i, _ in found]
        assert len(set(ids)) == len(ids) and all(0 <= i < len(items) for i in ids)
        # The query is the kernel's first argument.
        assert [f32_bits(d) for _, d in found] == [f32_bits(kernel(query, items[i])) for i in ids]
        keys = [order_key(d) for _, d in found]
        assert keys == sorted(keys)


def test_recall_on_clustered_fingerprints():
    items = clustered_bits(2000, [1024], 25, flip=0.05)
    queries = clustered_bits(100, [1024], 25, flip=0.05)  # the same centres
    exact = exact_nearest_neighbors(V.TanimotoBit, queries, items, 10, 0, False)
    found = built(V.TanimotoBit, items, n_threads=4).search(queries, 10, 64, 0, False)
    hits = 0
    for ours, truth in zip(found, exact):
        kth = truth[-1][1]
        hits += sum(1 for _, d in ours if d <= kth)  # ties with the 10th count
    assert hits / (10 * len(queries)) >= 0.95


def test_results_as_python_values():
    item = BitFingerprint.from_list([True, False, True, True])
    near = BitFingerprint.from_list([True, False, False, True])
    state = built(V.TanimotoBit, [item])
    # A list per query of (id, distance) tuples, the query the kernel's first argument.
    assert state.search([near, item], 3) == [[(0, TanimotoBit()(near, item))], [(0, 0.0)]]
    assert state.search([near, item], 0) == [[], []]
    assert state.search([], 5) == []


def test_queries_convert_by_the_state_variant():
    items = clustered_counts(50, 16, 27)
    state = built(V.TanimotoReal, items)
    as_lists = [fp.to_list() for fp in items[:4]]
    assert state.search(as_lists, 2) == state.search(items[:4], 2)
    with pytest.raises(TypeError):
        state.search([BitFingerprint.from_list([True])])


def test_unbuilt_state_refuses_after_the_queries_are_converted():
    state = HNSWState(V.TanimotoBit, clustered_bits(5, [64], 28))
    for queries in ([], clustered_bits(2, [64], 29)):
        assert str(raises_exactly(RuntimeError, state.search, queries)) == NOT_BUILT
    # A str or an unconvertible query is refused first, built or not.
    assert "str" in str(raises_exactly(TypeError, state.search, "ab"))
    raises_exactly(TypeError, state.search, [1.5])


class NoLength:
    def __iter__(self):
        return iter([])


@pytest.mark.parametrize("args,kwargs,error,message", [
    ((), {}, TypeError, "HNSWState.search() missing 1 required positional argument: 'queries'"),
    (([], 1, 64, 0, True, 5), {}, TypeError,
     "HNSWState.search() takes from 1 to 5 positional arguments but 6 were given"),
    (([],), {"kk": 1}, TypeError, "HNSWState.search() got an unexpected keyword argument 'kk'"),
    (([], 1.5), {}, TypeError, "argument 'k'"),
    (([],), {"ef": "64"}, TypeError, "argument 'ef'"),
    (([],), {"threads": None}, TypeError, "argument 'threads'"),
    (([],), {"progress": 1}, TypeError, "argument 'progress'"),
    (([], -1), {}, OverflowError, ""),
    (([],), {"threads": 2**64}, OverflowError, ""),
    # k, ef, threads and progress are extracted in that order, then the
    # length of the queries is taken.
    (([], 1, -1), {"progress": 0}, OverflowError, ""),
    (([], 1, 64, "x"), {"progress": 0}, TypeError, "argument 'threads'"),
    ((NoLength(),), {"k": -1}, OverflowError, ""),
    ((NoLength(),), {}, TypeError, "has no len()"),
    ((5,), {}, TypeError, "has no len()"),
])
def test_argument_errors_in_order(args, kwargs, error, message):
    state = built(V.TanimotoBit, clustered_bits(5, [64], 30))
    text = str(raises_exactly(error, state.search, *args, **kwargs))
    assert message in text
    if error is OverflowError:
        assert "argument" not in text


def test_inputs_keep_their_reference_counts():
    items = clustered_bits(30, [64], 31)
    state = built(V.TanimotoBit, items)
    queries = list(items[:5])
    before = [sys.getrefcount(x) for x in queries], sys.getrefcount(queries)
    for _ in range(3):
        state.search(queries, 3, 8, 1, False)
        with pytest.raises(TypeError):
            state.search(queries + [1.5])
    assert ([sys.getrefcount(x) for x in queries], sys.getrefcount(queries)) == before
