"""HNSWConfig and HNSWState from Python: the settings' conversions and
properties, the state's construction and its argument errors in order, the
build's errors and Ctrl-C, and the proximity edges and clusters a build finds
with each kernel variant, checked against the kernel classes and exact_edges.
The core's rules (text forms, layer counts, the build's invariants, extreme
settings) are tested in C++ (tests/cpp/test_hnsw_*.cpp)."""
import math
import signal
import sys

import pytest

import kavrel.core
from conftest import internal_fault, raises_exactly
from datasets import PROTEINS, clustered_bits, clustered_counts, f32, f32_bits
from kavrel.core import HNSWConfig, HNSWState, exact_edges, find_components
from kavrel.kernels import KernelVariant
from kavrel.kernels.molecules import TanimotoBit, TanimotoReal
from kavrel.kernels.protein.sequence import GlobalAligner, LocalAligner
from kavrel.utils import BitFingerprint, RealFingerprint

V = KernelVariant

SETTINGS = ["m", "m_max", "m_max0", "m_l", "ef_init", "ef_construction", "extend_candidates",
            "keep_pruned_connections", "cache_capacity", "cache_shards", "proximity_threshold",
            "n_threads", "shuffle", "use_heuristic", "strict_ef", "threshold_based_neighbourhood"]
DEFAULTS = {"m": 16, "m_max": 16, "m_max0": 32, "m_l": 0.36, "ef_init": 1, "ef_construction": 64,
            "extend_candidates": False, "keep_pruned_connections": True, "cache_capacity": 2000000,
            "cache_shards": 64, "proximity_threshold": 0.5, "n_threads": 0, "shuffle": False,
            "use_heuristic": True, "strict_ef": False, "threshold_based_neighbourhood": False}
CONSTRUCTOR_ORDER = ["proximity_threshold", "ef_construction", "m", "m_max", "m_max0", "m_l", "ef_init",
                     "extend_candidates", "keep_pruned_connections", "cache_capacity", "cache_shards",
                     "n_threads", "shuffle", "use_heuristic", "strict_ef",
                     "threshold_based_neighbourhood"]
SIGNATURE_SETTINGS = ", ".join(f"{name}={DEFAULTS[name]}" for name in CONSTRUCTOR_ORDER)


def bits(*values):
    return BitFingerprint.from_list(list(values))


def test_classes_are_registered_first_in_core():
    assert kavrel.core.__all__[:2] == ["HNSWState", "HNSWConfig"]
    assert HNSWState.__module__ == HNSWConfig.__module__ == "kavrel.core"


@pytest.mark.parametrize("obj,signature", [
    (HNSWConfig, f"({SIGNATURE_SETTINGS})"),
    (HNSWConfig.dict, "($self)"),
    (HNSWState, f"(variant, data, *args, {SIGNATURE_SETTINGS}, **kwargs)"),
    (HNSWState.build, "($self, progress=True)"),
    (HNSWState.edges, "($self)"),
    (HNSWState.get_layer, "($self, layer_idx)"),
])
def test_text_signatures(obj, signature):
    assert obj.__text_signature__ == signature


# ---- HNSWConfig -------------------------------------------------------------------

def test_default_configuration_and_its_text_forms():
    config = HNSWConfig()
    assert config.dict() == DEFAULTS
    assert list(config.dict()) == SETTINGS  # declaration order, not the constructor's
    assert {name: getattr(config, name) for name in SETTINGS} == DEFAULTS
    # str() is the eight-line long form, repr() the short one.
    lines = str(config).splitlines()
    assert (len(lines), lines[0], lines[1]) == (8, "HNSWConfig(", "  proximity_threshold=0.5, ef_construction=64,")
    assert repr(config) == "HNSWConfig(threshold=0.5, ef_c=64)"


@pytest.mark.parametrize("threshold,stored", [
    (0.3, f32(0.3)),                     # narrowed to 32 bits
    (1, 1.0),                            # an int is accepted
    (1e39, math.inf),                    # beyond the f32 range
    (-0.0, -0.0),
    (math.nan, math.nan),
    (3.4028235e38, 3.4028234663852886e38),
])
def test_threshold_is_an_f32(threshold, stored):
    config = HNSWConfig(threshold)
    assert f32_bits(config.proximity_threshold) == f32_bits(stored)
    assert f32_bits(config.dict()["proximity_threshold"]) == f32_bits(stored)


def test_every_setting_is_stored_unchecked_by_position_and_keyword():
    values = [1e-7, 0, 0, 5, 0, 1e300, 7, True, False, 0, 0, 3, True, False, True, True]
    by_position = HNSWConfig(*values)
    by_keyword = HNSWConfig(**dict(zip(CONSTRUCTOR_ORDER, values)))
    expected = dict(zip(CONSTRUCTOR_ORDER, values), proximity_threshold=f32(1e-7))
    assert by_position.dict() == by_keyword.dict() == expected
    assert HNSWConfig(m_l=0.36).m_l == 0.36  # 64 bits wide


def test_configurations_are_distinct_read_only_objects():
    a, b = HNSWConfig(), HNSWConfig()
    assert a is not b and a != b
    with pytest.raises(AttributeError):
        a.m = 3


@pytest.mark.parametrize("kwargs,error,message", [
    ({"m": 1.5}, TypeError, "argument 'm'"),
    ({"shuffle": 1}, TypeError, "argument 'shuffle'"),
    ({"proximity_threshold": "0.5"}, TypeError, "argument 'proximity_threshold'"),
    ({"m": -1}, OverflowError, ""),
    ({"cache_capacity": 2**64}, OverflowError, ""),
    # The first failing parameter in constructor order decides.
    ({"m": -1, "ef_construction": "x"}, TypeError, "argument 'ef_construction'"),
    ({"n_threads": -1, "m_l": "x"}, TypeError, "argument 'm_l'"),
    ({"mm": 1}, TypeError, "HNSWConfig.__new__() got an unexpected keyword argument 'mm'"),
])
def test_configuration_argument_errors(kwargs, error, message):
    text = str(raises_exactly(error, HNSWConfig, **kwargs))
    assert message in text
    if error is OverflowError:
        assert "argument" not in text


# ---- HNSWState: construction, layers, errors ------------------------------------

@pytest.mark.parametrize("n,layers", [(0, 2), (10, 3)])
def test_new_state_is_empty(n, layers):
    data = clustered_bits(n, [64], 1) if n else []
    state = HNSWState(V.TanimotoBit, data)
    assert state.is_built is False
    for layer in range(layers):
        assert state.get_layer(layer) == [[] for _ in range(n)]
    with pytest.raises(IndexError) as info:
        state.get_layer(layers)
    assert str(info.value) == (f"layer index {layers} out of range: index has {layers} layers "
                               f"(0..{layers - 1})")
    store = state.edges()
    assert (store.node_count(), len(store)) == (n, 0)
    with pytest.raises(OverflowError):
        state.get_layer(-1)


def test_config_is_a_fresh_copy_of_the_keyword_settings():
    state = HNSWState(V.TanimotoBit, [bits(True)], proximity_threshold=0.3, m=0, cache_shards=0)
    first, second = state.config, state.config
    assert first is not second
    assert first.dict() == second.dict() == dict(DEFAULTS, proximity_threshold=f32(0.3), m=0,
                                                 cache_shards=0)


A = bits(True, False)


class NoLength:
    def __iter__(self):
        return iter([A])


@pytest.mark.parametrize("call,error,message", [
    (lambda: HNSWState(), TypeError, "missing 2 required positional arguments: 'variant' and 'data'"),
    (lambda: HNSWState(2, [A]), TypeError,
     "argument 'variant': 'int' object is not an instance of 'KernelVariant'"),
    (lambda: HNSWState(V.TanimotoBit, [A], m="x"), TypeError, "argument 'm'"),
    (lambda: HNSWState(V.TanimotoBit, [A], m=-1), OverflowError, ""),
    # Settings come before the data: neither its length nor its items are looked at yet.
    (lambda: HNSWState(V.TanimotoBit, NoLength(), m=-1), OverflowError, ""),
    (lambda: HNSWState(V.TanimotoBit, [object()], shuffle=0), TypeError, "argument 'shuffle'"),
    # The length comes before the kernel (which would refuse foo).
    (lambda: HNSWState(V.TanimotoBit, NoLength(), foo=1), TypeError, "has no len()"),
    # A keyword that is no setting, misspelt ones included, reaches the kernel class.
    (lambda: HNSWState(V.TanimotoBit, [A], ef_constrution=8), TypeError,
     "got an unexpected keyword argument 'ef_constrution'"),
    (lambda: HNSWState(V.TanimotoBit, [A], 5), TypeError, "takes 0 positional arguments"),
    (lambda: HNSWState(V.TanimotoBit, "ab"), TypeError, "str"),
    (lambda: HNSWState(V.TanimotoBit, [A, RealFingerprint.from_list([1.0])]), TypeError, "BitFingerprint"),
])
def test_argument_errors_in_order(call, error, message):
    assert message in str(raises_exactly(error, call))


def test_kernel_is_built_before_the_data_is_converted():
    # A str dataset is refused only after the kernel constructor ran, so its fault wins.
    internal_fault(HNSWState, V.ProteinLocal, "MKV", -1)
    with pytest.raises(TypeError):
        HNSWState(V.ProteinLocal, "MKV")


def test_extra_arguments_reach_the_kernel_constructor():
    # LocalAligner(min_coverage=0.0) accepts every alignment; the default refuses short ones.
    data = [PROTEINS[0], PROTEINS[0][:20]]
    strict, loose = HNSWState(V.ProteinLocal, data), HNSWState(V.ProteinLocal, data, min_coverage=0.0)
    strict.build(progress=False)
    loose.build(progress=False)
    assert len(strict.edges()) == 0 and len(loose.edges()) == 1


def test_inputs_keep_their_reference_counts():
    items = clustered_bits(20, [64], 7)
    data = list(items)
    before = [sys.getrefcount(x) for x in items], sys.getrefcount(data)
    for _ in range(3):
        state = HNSWState(V.TanimotoBit, data, n_threads=2)
        state.build(progress=False)
        state.edges()
        with pytest.raises(TypeError):
            HNSWState(V.TanimotoBit, data + [1.5])
    del state
    assert ([sys.getrefcount(x) for x in items], sys.getrefcount(data)) == before


# ---- build and proximity edges --------------------------------------------------

KERNELS = {int(V.ProteinGlobal): GlobalAligner, int(V.ProteinLocal): LocalAligner,
           int(V.TanimotoBit): TanimotoBit, int(V.TanimotoReal): TanimotoReal}


def morgan_bits(morgan):
    return [BitFingerprint(fp) for fp in morgan.bits]


def morgan_counts(morgan):
    return [RealFingerprint(fp) for fp in morgan.counts]


# name: (variant, items from the morgan fixture or a fixed list, threshold)
WORKLOADS = {
    "morgan-bits": (V.TanimotoBit, morgan_bits, 0.7),
    "morgan-counts": (V.TanimotoReal, morgan_counts, 0.7),
    "clustered-counts": (V.TanimotoReal, lambda _: clustered_counts(300, 64, 4), 0.5),
    "proteins-global": (V.ProteinGlobal, lambda _: PROTEINS, 0.6),
    "proteins-local": (V.ProteinLocal, lambda _: PROTEINS, 0.6),
}


@pytest.mark.parametrize("threads", [0, 1, 4])
@pytest.mark.parametrize("name", list(WORKLOADS))
def test_every_proximity_edge_is_an_exact_pair_below_the_threshold(morgan, name, threads):
    variant, make, threshold = WORKLOADS[name]
    items = make(morgan)
    kernel = KERNELS[int(variant)]()
    state = HNSWState(variant, items, proximity_threshold=threshold, n_threads=threads)
    state.build(progress=False)
    assert state.is_built
    store = state.edges()
    assert store.node_count() == len(items)
    exact = {(i, j): d for i, j, d in exact_edges(variant, items, threshold, 2, False)}
    found = {}
    for i, j, d in store:
        assert (i, j) not in found  # one edge per pair
        found[(i, j)] = d
        # The pair's kernel distance, smaller index first; self-pairs are at 0.
        assert i <= j < len(items)
        assert f32_bits(d) == f32_bits(kernel(items[i], items[j]))
        assert d < f32(threshold)
    assert {k: v for k, v in found.items() if k[0] != k[1]}.items() <= exact.items()
    assert found  # every workload has close pairs, and a search meets some of them


@pytest.mark.parametrize("n_threads", [1, 4])
def test_well_separated_clusters_are_found_whole(n_threads):
    # 20 clusters of about 20 fingerprints: within a cluster the distance is
    # around 0.1, between clusters around 0.8. Nearly every close pair must
    # come out as an edge, and on one thread every cluster as one connected
    # component of the proximity edges. Concurrent insertions may overwrite
    # each other's links (a shrink replaces a list copied before another
    # thread linked to it), so a node can now and then miss all of its
    # cluster's pairs; with several threads only the recall is required.
    items = clustered_bits(400, [2048], 11, flip=0.02)
    exact = exact_edges(V.TanimotoBit, items, 0.5, 0, False)
    state = HNSWState(V.TanimotoBit, items, n_threads=n_threads)
    state.build(progress=False)
    edges = state.edges()
    found = {(i, j) for i, j, _ in edges if i != j}
    truth = {(i, j) for i, j, _ in exact}
    assert found <= truth
    assert len(found) >= 0.95 * len(truth)
    if n_threads == 1:
        assert find_components(edges.graph()) == find_components(exact.graph())


def test_one_item_and_a_second_build():
    state = HNSWState(V.TanimotoBit, [A])
    state.build()  # with its progress bar
    assert state.is_built
    error = raises_exactly(RuntimeError, state.build, progress=False)
    assert str(error) == "Index has already been built. Construct a new HNSWState to build again."
    assert state.is_built


def test_ctrl_c_leaves_a_new_state_and_the_next_build_is_a_fresh_one():
    # A build stopped by a KeyboardInterrupt used to keep its links, entry
    # point and edges, and the next build inserted every item again on top
    # (what the state holds after a stop, and the next build's lists, are
    # checked in C++ at every stop; here the stop comes from a signal).
    import numpy as np
    rng = np.random.default_rng(1)
    fps = [BitFingerprint.from_np(rng.random(1024) < 0.05) for _ in range(3000)]
    state = HNSWState(V.TanimotoBit, fps, n_threads=3)
    armed = True

    def stop(*_):
        if armed:
            raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, stop)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.1)  # the build takes several times as long
        try:
            state.build(progress=False)
            interrupted = False
        except KeyboardInterrupt:
            interrupted = True
        finally:
            armed = False
            signal.setitimer(signal.ITIMER_REAL, 0)
    finally:
        signal.signal(signal.SIGALRM, previous)
    if not interrupted:
        pytest.skip("the build ended before the timer")

    index = state.index
    assert state.is_built is False and index.entry_point is None and len(state.edges()) == 0
    assert all(lists == [[]] * len(fps) for lists in index.layers)
    state.build(progress=False)
    assert state.is_built
