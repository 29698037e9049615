"""HNSW snapshots and index files from Python: HNSWState.index and the
HNSWIndex class, HNSWState.save and load round trips for every variant, the
exception each kind of failure raises and the order of the argument checks,
files read from a pipe, and the memory a save or a load takes. The file's
bytes and the decoder's rules are the core's, tested in C++
(tests/cpp/test_hnsw_index.cpp)."""
import os
import pathlib
import subprocess

import pytest

import kavrel.core
from conftest import UNDER_ASAN, raises_exactly
from datasets import PROTEINS, clustered_bits, clustered_counts
from kavrel.core import HNSWConfig, HNSWIndex, HNSWState
from kavrel.kernels import KernelVariant
from kavrel.utils import BitFingerprint

V = KernelVariant
A = BitFingerprint.from_list([True, False, True])


def built(variant, items, **settings):
    state = HNSWState(variant, items, **{"n_threads": 2, **settings})
    state.build(progress=False)
    return state


def all_layers(state):
    layers = []
    while True:
        try:
            layers.append(state.get_layer(len(layers)))
        except IndexError:
            return layers


# ---- the class ---------------------------------------------------------------------

def test_hnsw_index_is_registered_after_the_config():
    assert kavrel.core.__all__[:3] == ["HNSWState", "HNSWConfig", "HNSWIndex"]
    assert HNSWIndex.__module__ == "kavrel.core"
    assert HNSWIndex.__text_signature__ is None and "snapshot" in HNSWIndex.__doc__
    with pytest.raises(AttributeError):
        HNSWState(V.TanimotoBit, [A]).index.dataset_size = 3


@pytest.mark.parametrize("obj,signature", [
    (HNSWState.search, "($self, queries, k=1, ef=64, threads=0, progress=True)"),
    (HNSWState.save, "($self, path)"),
    (HNSWState.load, "(variant, path, data, *args, **kwargs)"),
    (HNSWIndex.save, "($self, path)"),
    (HNSWIndex.load, "(path)"),
])
def test_text_signatures(obj, signature):
    assert obj.__text_signature__ == signature


def test_snapshot_of_an_unbuilt_state():
    state = HNSWState(V.TanimotoBit, [A] * 5, proximity_threshold=0.3)
    index = state.index
    assert index is not state.index  # a new snapshot at every read
    assert repr(index) == "HNSWIndex(dataset_size=5, non_empty_layers=0, n_edges=0)"
    assert str(index).splitlines()[0] == "HNSWIndex(" and "  layers=[],\n" in str(index)
    assert (index.dataset_size, index.entry_point, index.max_layers, index.proximity_edges) == (5, None, 3, [])
    assert index.layers == [[[]] * 5] * 3
    assert isinstance(index.config, HNSWConfig) and index.config is not index.config
    assert index.config.dict() == state.config.dict()


def test_snapshot_of_a_built_state_is_independent_of_it():
    items = clustered_bits(200, [128], 41)
    state = built(V.TanimotoBit, items, proximity_threshold=0.4)
    index = state.index
    assert index.layers == all_layers(state)
    node, level = index.entry_point
    assert 0 <= node < 200 and 0 <= level < index.max_layers
    assert sorted((i, j, d) for (i, j), d in index.proximity_edges) == sorted(state.edges())
    assert f"n_edges={len(index.proximity_edges)})" in repr(index)
    del state
    assert index.dataset_size == 200  # owns its data


# ---- round trips ----------------------------------------------------------------

def workload(variant):
    if variant == V.TanimotoBit:
        return clustered_bits(150, [256], 42), clustered_bits(10, [256], 43)
    if variant == V.TanimotoReal:
        return clustered_counts(150, 32, 44), clustered_counts(10, 32, 45)
    return PROTEINS, PROTEINS[::3]


@pytest.mark.parametrize("variant", list(V.__dict__[name] for name in
                                          ("ProteinGlobal", "ProteinLocal", "TanimotoBit", "TanimotoReal")))
def test_loaded_states_are_the_saved_ones(variant, tmp_path):
    items, queries = workload(variant)
    path, again = str(tmp_path / "index.hnsw"), str(tmp_path / "again.hnsw")

    unbuilt = HNSWState(variant, items, proximity_threshold=0.6, m=6)
    unbuilt.save(path)
    loaded = HNSWState.load(variant, path, items)
    assert loaded.is_built is False
    assert loaded.config.dict() == unbuilt.config.dict()
    assert repr(loaded.index) == repr(unbuilt.index)

    state = built(variant, items, proximity_threshold=0.6, m=6)
    state.save(path)
    loaded = HNSWState.load(variant, path, items)
    assert loaded.is_built
    assert loaded.config.dict() == state.config.dict()
    assert all_layers(loaded) == all_layers(state)
    assert sorted(loaded.edges()) == sorted(state.edges())
    assert loaded.search(queries, 4, 16, 1, False) == state.search(queries, 4, 16, 1, False)
    # The snapshot's own file calls write what the state wrote.
    HNSWIndex.load(path).save(again)
    assert pathlib.Path(again).read_bytes() == pathlib.Path(path).read_bytes()


def test_another_variant_of_the_same_size_loads(tmp_path):
    path = str(tmp_path / "x.hnsw")
    built(V.TanimotoBit, clustered_bits(10, [64], 47)).save(path)
    state = HNSWState.load(V.ProteinGlobal, path, PROTEINS)
    assert state.is_built and len(state.search(PROTEINS[:2], 3)) == 2


def test_load_passes_extra_arguments_to_the_kernel_and_keeps_the_file_settings(tmp_path):
    path = str(tmp_path / "p.hnsw")
    HNSWState(V.ProteinLocal, PROTEINS, m=3).save(path)
    state = HNSWState.load(V.ProteinLocal, path, PROTEINS, 11, min_coverage=0.0)
    assert state.config.m == 3
    with pytest.raises(TypeError, match="unexpected keyword argument 'm'"):
        HNSWState.load(V.ProteinLocal, path, PROTEINS, m=4)  # settings are the file's, not arguments


# ---- errors ----------------------------------------------------------------------

def test_dataset_size_mismatch_is_refused_by_the_state_only(tmp_path):
    path = str(tmp_path / "four.hnsw")
    HNSWState(V.TanimotoBit, [A] * 4).save(path)
    error = raises_exactly(RuntimeError, HNSWState.load, V.TanimotoBit, path, [A] * 3)
    assert str(error) == ("dataset size mismatch: index was built on 4 points, got 3. Considerdeleting "
                          "the current index to refresh it, or changing the index filepath.")
    assert HNSWIndex.load(path).dataset_size == 4  # the snapshot checks nothing against data


@pytest.mark.parametrize("keep", [-1, 0])  # cut short by its last byte, or empty
def test_a_file_that_does_not_decode_raises_the_decoders_text(tmp_path, keep):
    path = tmp_path / "bad.hnsw"
    HNSWState(V.TanimotoBit, [A]).save(str(path))
    path.write_bytes(path.read_bytes()[:keep])
    message = "input ended early: 1 byte missing"
    assert str(raises_exactly(RuntimeError, HNSWIndex.load, str(path))) == message
    assert str(raises_exactly(RuntimeError, HNSWState.load, V.TanimotoBit, str(path), [A])) == message


def test_file_system_errors_carry_the_system_text(tmp_path):
    missing = str(tmp_path / "missing.hnsw")
    no_dir = str(tmp_path / "no" / "dir.hnsw")
    state = HNSWState(V.TanimotoBit, [A])
    for call in (lambda: HNSWIndex.load(missing), lambda: HNSWState.load(V.TanimotoBit, missing, [A]),
                 lambda: state.save(no_dir), lambda: state.index.save(no_dir)):
        assert str(raises_exactly(RuntimeError, call)) == "No such file or directory (os error 2)"
    assert str(raises_exactly(RuntimeError, state.save, str(tmp_path))) == "Is a directory (os error 21)"


class NoLength:
    def __iter__(self):
        return iter([A])


@pytest.mark.parametrize("call,error,message", [
    (lambda p: HNSWState.load(), TypeError,
     "HNSWState.load() missing 3 required positional arguments: 'variant', 'path', and 'data'"),
    (lambda p: HNSWState.load(2, p, [A]), TypeError, "argument 'variant'"),
    (lambda p: HNSWState.load(V.TanimotoBit, pathlib.Path(p), [A]), TypeError, "argument 'path'"),
    (lambda p: HNSWState.load(V.TanimotoBit, 5, NoLength()), TypeError, "argument 'path'"),
    (lambda p: HNSWState.load(V.TanimotoBit, p, NoLength()), TypeError, "has no len()"),
    (lambda p: HNSWState.load(V.TanimotoBit, p, [A], foo=1), TypeError, "unexpected keyword argument 'foo'"),
    (lambda p: HNSWState.load(V.TanimotoBit, p, "ab"), TypeError, "str"),
    (lambda p: HNSWState.load(V.TanimotoBit, p, [1.5]), TypeError, ""),
    (lambda p: HNSWState(V.TanimotoBit, [A]).save(pathlib.Path(p)), TypeError, "argument 'path'"),
    (lambda p: HNSWState(V.TanimotoBit, [A]).save(), TypeError, "missing 1 required positional argument"),
    (lambda p: HNSWIndex.load(p.encode()), TypeError, "argument 'path'"),
    (lambda p: HNSWState(V.TanimotoBit, [A]).index.save(None), TypeError, "argument 'path'"),
])
def test_argument_errors_come_before_the_file_is_opened(tmp_path, call, error, message):
    path = str(tmp_path / "never-made" / "x.hnsw")  # opening it would raise RuntimeError
    assert message in str(raises_exactly(error, call, path))


def test_an_index_loads_from_a_pipe(tmp_path):
    state = built(V.TanimotoBit, clustered_bits(40, [64], 48))
    saved = tmp_path / "saved.hnsw"
    state.save(str(saved))
    fifo = tmp_path / "pipe.hnsw"
    os.mkfifo(fifo)
    for load in (lambda: HNSWState.load(V.TanimotoBit, str(fifo), clustered_bits(40, [64], 48)).index,
                 lambda: HNSWIndex.load(str(fifo))):
        # Another process writes: the load holds the interpreter lock throughout.
        writer = subprocess.Popen(["cp", str(saved), str(fifo)])
        try:
            assert repr(load()) == repr(state.index)
        finally:
            assert writer.wait(timeout=60) == 0


# ---- memory of saves and loads ----------------------------------------------------

def resident(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key)) * 1024


def peak_growth(call):
    """What `call` returns, and the highest resident size during it less the
    resident size before it."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak (VmHWM) starts again from the resident size
    before = resident("VmRSS:")
    result = call()
    return result, resident("VmHWM:") - before, resident("VmRSS:") - before


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer's allocator keeps and recycles memory on its own terms")
def test_saves_and_loads_hold_no_copy_of_the_file(tmp_path):
    # An index file of many proximity edges was encoded whole before it was
    # written (and the state copied into a snapshot first), and read whole
    # and decoded into a list of edges before the state took them in. Above
    # every distance, the threshold makes each pair the build computes an
    # edge: about 1.6 million pairs of 1,800 items, a file of about 16 MB.
    import numpy as np
    rng = np.random.default_rng(14)
    items = [BitFingerprint.from_np(rng.random(64) < 0.5) for _ in range(1800)]
    source, target = tmp_path / "many.hnsw", tmp_path / "again.hnsw"
    state = built(V.TanimotoBit, items, proximity_threshold=1.5, n_threads=0)
    n_edges = len(state.edges())
    _, save_peak, _ = peak_growth(lambda: state.save(str(source)))
    del state
    size = source.stat().st_size
    assert size > 10_000_000, size
    assert save_peak <= size / 4, (save_peak, size)
    state, peak, held = peak_growth(lambda: HNSWState.load(V.TanimotoBit, str(source), items))
    assert peak <= held + size / 4, (peak, held, size)
    _, peak, _ = peak_growth(lambda: state.save(str(target)))
    assert peak <= size / 4, (peak, size)
    assert target.stat().st_size == size  # the same records, in the map's order
    snapshot = HNSWIndex.load(str(target))
    assert f"n_edges={n_edges})" in repr(snapshot)
    _, peak, _ = peak_growth(lambda: snapshot.save(str(target)))
    assert peak <= size / 4, (peak, size)
