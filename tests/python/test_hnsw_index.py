"""HNSW snapshots and index files from Python: HNSWState.index and the
HNSWIndex class, HNSWState.save and load round trips for every variant,
the file's bytes, what a bad file raises, and that a failed save keeps the
earlier file."""
import os
import pathlib
import struct
import subprocess
import sys
import tempfile

import pytest

import kavrel.core
from conftest import UNDER_ASAN, child_env, raises_exactly
from datasets import PROTEINS, clustered_bits, clustered_counts
from kavrel.core import HNSWConfig, HNSWIndex, HNSWState
from kavrel.kernels import KernelVariant
from kavrel.utils import BitFingerprint

V = KernelVariant
A = BitFingerprint.from_list([True, False, True])

# A state over one item with every default, saved before its build.
ONE_ITEM_UNBUILT = bytes.fromhex(
    "01 02 01 00 01 00 00 10 10 20 0A D7 A3 70 3D 0A D7 3F 01 40 "
    "00 01 FC 80 84 1E 00 40 00 00 00 3F 00 00 01 00 00 02 00 00")


def varint(v):
    if v <= 250:
        return bytes([v])
    if v <= 0xFFFF:
        return b"\xfb" + struct.pack("<H", v)
    if v <= 0xFFFFFFFF:
        return b"\xfc" + struct.pack("<I", v)
    return b"\xfd" + struct.pack("<Q", v)


def index_file(n, layers, entry=None, edges=(), built=True, max_layers=None):
    """The bytes of an index file with the default settings."""
    out = varint(n) + varint(len(layers))
    for layer in layers:
        out += varint(len(layer)) + b"".join(varint(len(ids)) + b"".join(map(varint, ids)) for ids in layer)
    out += b"\x00" if entry is None else b"\x01" + varint(entry[0]) + varint(entry[1])
    out += ONE_ITEM_UNBUILT[7:37]  # the sixteen default settings
    out += varint(len(layers) if max_layers is None else max_layers)
    out += varint(len(edges)) + b"".join(varint(i) + varint(j) + struct.pack("<f", d) for i, j, d in edges)
    return out + bytes([built])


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
    assert str(index) == "\n".join([
        "HNSWIndex(", "  dataset_size=5,", "  has_been_built=false,", "  entry_point=None,",
        "  max_layers=3,", "  n_edges=0,", "  layers=[],", "  config=HNSWConfig(threshold=0.3, ef_c=64)", ")"])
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
    assert index.max_layers == len(index.layers) == 4  # ceil(ln 200 * 0.36) + 2
    assert sorted((i, j, d) for (i, j), d in index.proximity_edges) == sorted(state.edges())
    non_empty = sum(1 for layer in index.layers if any(layer))
    assert repr(index) == f"HNSWIndex(dataset_size=200, non_empty_layers={non_empty}, " \
                          f"n_edges={len(index.proximity_edges)})"
    counts = ", ".join(str(sum(1 for ids in layer if ids)) for layer in index.layers if any(layer))
    assert f"  has_been_built=true,\n  entry_point=({node}, {level}),\n" in str(index)
    assert f"  layers=[{counts}],\n" in str(index)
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
    path = str(tmp_path / "index.hnsw")

    unbuilt = HNSWState(variant, items, proximity_threshold=0.6, m=6)
    unbuilt.save(path)
    loaded = HNSWState.load(variant, path, items)
    assert loaded.is_built is False
    assert loaded.config.dict() == unbuilt.config.dict()
    assert repr(loaded.index) == repr(unbuilt.index)
    loaded.build(progress=False)  # a loaded unbuilt state builds
    assert loaded.is_built and len(loaded.edges()) > 0

    state = built(variant, items, proximity_threshold=0.6, m=6)
    state.save(path)
    again = HNSWState.load(variant, path, items)
    assert again.is_built
    assert again.config.dict() == state.config.dict()
    assert all_layers(again) == all_layers(state)
    assert sorted(again.edges()) == sorted(state.edges())
    assert again.search(queries, 4, 16, 1, False) == state.search(queries, 4, 16, 1, False)
    with pytest.raises(RuntimeError):
        again.build(progress=False)


def test_files_are_the_documented_bytes(tmp_path):
    first, second = tmp_path / "a.hnsw", tmp_path / "b.hnsw"
    state = HNSWState(V.TanimotoBit, [A])
    state.save(str(first))
    assert first.read_bytes() == ONE_ITEM_UNBUILT
    # The snapshot writes the same bytes, and reads them back.
    state.index.save(str(second))
    assert second.read_bytes() == ONE_ITEM_UNBUILT
    assert repr(HNSWIndex.load(str(second))) == repr(state.index)

    bigger = built(V.TanimotoBit, clustered_bits(300, [64], 46))
    bigger.save(str(first))
    bigger.save(str(second))
    assert first.read_bytes() == second.read_bytes()  # an unchanged state saves the same bytes
    HNSWIndex.load(str(first)).save(str(second))
    assert first.read_bytes() == second.read_bytes()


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

def test_dataset_size_mismatch(tmp_path):
    path = str(tmp_path / "four.hnsw")
    HNSWState(V.TanimotoBit, [A] * 4).save(path)
    error = raises_exactly(RuntimeError, HNSWState.load, V.TanimotoBit, path, [A] * 3)
    assert str(error) == ("dataset size mismatch: index was built on 4 points, got 3. Considerdeleting "
                          "the current index to refresh it, or changing the index filepath.")


@pytest.mark.parametrize("content,message", [
    (b"", "input ended early: 1 byte missing"),
    (ONE_ITEM_UNBUILT[:-1], "input ended early: 1 byte missing"),
    (ONE_ITEM_UNBUILT[:22], "input ended early: 1 byte missing"),
    (ONE_ITEM_UNBUILT[:23], "input ended early: 4 bytes missing"),  # inside the 4-byte form
    (b"\xfe" + ONE_ITEM_UNBUILT[1:], "unknown integer marker byte: 0xFE"),
    (ONE_ITEM_UNBUILT[:6] + b"\x02" + ONE_ITEM_UNBUILT[7:], "invalid optional tag byte: 0x02"),
    (ONE_ITEM_UNBUILT[:-1] + b"\x02", "invalid bool byte: 0x02"),
    # A count the rest of the file cannot hold fails at once.
    (ONE_ITEM_UNBUILT[:38] + b"\xfd" + struct.pack("<Q", 2**63) + b"\x00",
     f"input ended early: {2**64 - 2} bytes missing"),
])
def test_files_that_do_not_decode(tmp_path, content, message):
    path = tmp_path / "bad.hnsw"
    path.write_bytes(content)
    assert str(raises_exactly(RuntimeError, HNSWIndex.load, str(path))) == message
    assert str(raises_exactly(RuntimeError, HNSWState.load, V.TanimotoBit, str(path), [A])) == message


def test_bytes_after_the_record_and_longer_integer_forms_are_accepted(tmp_path):
    path = tmp_path / "long.hnsw"
    path.write_bytes(b"\xfb\x01\x00" + ONE_ITEM_UNBUILT[1:] + b"\xff\xff")
    assert HNSWState.load(V.TanimotoBit, str(path), [A]).index.dataset_size == 1


def test_a_file_that_does_not_decode_gives_its_decode_error_even_when_it_does_not_fit(tmp_path):
    path = tmp_path / "both.hnsw"
    path.write_bytes(index_file(3, [[[1], [0], []]], edges=[(0, 1, 0.5)])[:-3])
    message = "input ended early: 2 bytes missing"  # of the last distance
    assert str(raises_exactly(RuntimeError, HNSWState.load, V.TanimotoBit, str(path), [A, A])) == message


@pytest.mark.parametrize("content,message", [
    (index_file(2, [[[1], [0, 2]]]), "node id 2 in the list of node 1 on layer 0 is out of range for 2 items"),
    (index_file(2, [[[1], [0]], [[]]]), "layer 1 holds 1 neighbour lists for 2 items"),
    (index_file(2, [[[1], [0]]], entry=(2, 0)), "entry point node 2 is out of range for 2 items"),
    (index_file(2, [[[1], [0]]], entry=(1, 1)), "entry point level 1 is not below the index's 1 layers"),
    (index_file(2, [[[], []]], built=False, max_layers=2),
     "max_layers 2 of an unbuilt index does not fit its 1 layers"),
    (index_file(2, [[[], []]], edges=[(0, 5, 0.25)]), "proximity edge (0, 5) is out of range for 2 items"),
])
def test_files_that_do_not_fit_the_dataset_are_refused_by_the_state_only(tmp_path, content, message):
    path = str(tmp_path / "unfit.hnsw")
    pathlib.Path(path).write_bytes(content)
    assert str(raises_exactly(RuntimeError, HNSWState.load, V.TanimotoBit, path, [A, A])) == message
    assert HNSWIndex.load(path).dataset_size == 2  # the snapshot is a plain decoder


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


def many_edges_file(path, n=3000):
    """An unbuilt index over n items with 1.7 M proximity edges, about 17 MB,
    written through NumPy: every id from 251 up, so each is a 3-byte varint."""
    import numpy as np
    sources, targets = np.meshgrid(np.arange(251, 1251), np.arange(1300, n), indexing="ij")
    records = np.zeros(sources.size, dtype=[("m1", "u1"), ("i", "<u2"), ("m2", "u1"), ("j", "<u2"),
                                            ("d", "<f4")])
    records["m1"] = records["m2"] = 0xFB
    records["i"], records["j"] = sources.ravel(), targets.ravel()
    records["d"] = 0.25
    head = index_file(n, [[[]] * n], built=False)[:-2]  # without the edge count and the built flag
    path.write_bytes(head + varint(len(records)) + records.tobytes() + b"\x00")
    return len(records)



@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer's allocator keeps and recycles memory on its own terms")
def test_saves_and_loads_hold_no_copy_of_the_file(tmp_path):
    # An index file of many proximity edges was encoded whole before it was
    # written (and the state copied into a snapshot first), and read whole
    # and decoded into a list of edges before the state took them in.
    source, target = tmp_path / "many.hnsw", tmp_path / "again.hnsw"
    n_edges = many_edges_file(source)
    size = source.stat().st_size
    state, peak, held = peak_growth(lambda: HNSWState.load(V.TanimotoBit, str(source), [A] * 3000))
    assert peak <= held + size / 4, (peak, held, size)
    _, peak, _ = peak_growth(lambda: state.save(str(target)))
    assert peak <= size / 4, (peak, size)
    assert target.stat().st_size == size  # the same records, in the map's order
    snapshot = HNSWIndex.load(str(target))
    assert f"n_edges={n_edges})" in repr(snapshot)
    _, peak, _ = peak_growth(lambda: snapshot.save(str(target)))
    assert peak <= size / 4, (peak, size)


# ---- failed saves -----------------------------------------------------------------

SAVE_BEYOND_LIMIT = """
import resource, signal, sys
from datasets import clustered_bits
from kavrel.core import HNSWState
from kavrel.kernels import KernelVariant
path, limit = sys.argv[1], int(sys.argv[2])
state = HNSWState(KernelVariant.TanimotoBit, clustered_bits(300, [64], 48))
state.build(progress=False)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
try:
    state.save(path)
except RuntimeError as error:
    print(error)
"""


def test_a_save_that_fails_part_way_leaves_the_earlier_file(tmp_path):
    path = tmp_path / "kept.hnsw"
    HNSWState(V.TanimotoBit, [A] * 300).save(str(path))
    before = path.read_bytes()
    env = child_env()
    env["PYTHONPATH"] += os.pathsep + os.path.dirname(__file__)
    out = subprocess.run([sys.executable, "-c", SAVE_BEYOND_LIMIT, str(path), str(len(before) + 100)],
                         stdout=subprocess.PIPE, env=env, check=True, timeout=60).stdout.decode()
    assert out == "File too large (os error 27)\n"
    assert path.read_bytes() == before
    assert HNSWState.load(V.TanimotoBit, str(path), [A] * 300).index.dataset_size == 300
    assert os.listdir(tmp_path) == ["kept.hnsw"]


def test_a_read_only_directory_refuses_the_save_and_keeps_the_file():
    code = ("import sys\nfrom kavrel.core import HNSWState\nfrom kavrel.kernels import KernelVariant as V\n"
            "from kavrel.utils import BitFingerprint as B\n"
            "state = HNSWState(V.TanimotoBit, [B.from_list([True])] * 3)\n"
            "for p in sys.argv[1:]:\n"
            "    try:\n        state.save(p)\n    except RuntimeError as e:\n        print(e)\n")
    # Permissions do not bind the superuser: the save then runs as nobody,
    # in a directory that nobody may enter (pytest's own are private).
    demote = (lambda: (os.setgid(65534), os.setuid(65534))) if os.geteuid() == 0 else None
    with tempfile.TemporaryDirectory() as top:
        os.chmod(top, 0o755)
        path = pathlib.Path(top) / "ro" / "kept.hnsw"
        path.parent.mkdir()
        HNSWState(V.TanimotoBit, [A]).save(str(path))
        path.chmod(0o444)
        path.parent.chmod(0o555)
        try:
            out = subprocess.run([sys.executable, "-c", code, str(path), str(path.parent / "new.hnsw")],
                                 stdout=subprocess.PIPE, env=child_env(), preexec_fn=demote, check=True,
                                 timeout=60).stdout.decode()
        finally:
            path.parent.chmod(0o755)
        assert out == "Permission denied (os error 13)\n" * 2
        assert path.read_bytes() == ONE_ITEM_UNBUILT
        assert os.listdir(path.parent) == ["kept.hnsw"]
