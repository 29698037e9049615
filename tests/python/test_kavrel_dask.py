"""kavrel_dask.exact_edges on a cluster of worker processes on the loopback
interface: the EdgeStore equals kavrel's exact_edges on one machine (same
edges, distances bit for bit, same order) for every kernel, item form and
block layout; the errors are kavrel's, raised before the cluster sees the
run; a worker killed mid-run and Ctrl-C on the client leave no trace."""
import logging
import os
import random
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from dask.distributed import Client, LocalCluster, WorkerPlugin

from conftest import child_env
from datasets import PROTEINS
from kavrel.core import EdgeStore, exact_edges
from kavrel.kernels import KernelVariant
from kavrel.kernels.protein.sequence import CoverageMode, DatatypeWidth, LocalAligner
from kavrel.utils import BitFingerprint, RealFingerprint

import kavrel_dask

MOLECULES = "/usr/share/RDKit/Contrib/FreeWilson/data/CHEMBL2321810.smi"  # rdkit-data


def keep_at_least(s):
    """The threshold that keeps every pair of similarity s or more."""
    return 1 - s + 1e-7


# Dask's own event loop set-up, not this package.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


def make_cluster(n_workers):
    """Single-threaded worker processes; every socket, the HTTP servers'
    included, listens on the loopback interface only."""
    return LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                        dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                        silence_logs=logging.CRITICAL)


@pytest.fixture(scope="module")
def client():
    """Three single-threaded worker processes, shared by the module's tests."""
    with make_cluster(3) as cluster, Client(cluster) as client:
        yield client


def kavrel_tasks(client):
    """Keys of this package's tasks that the scheduler holds. A finished run
    releases its blocks as any dropped future is released, in the
    background, so keys of earlier runs can linger a moment; a test compares
    the keys before and after its own run (lingering keys only go away)."""
    return set(key for key in client.run_on_scheduler(lambda dask_scheduler: list(dask_scheduler.tasks))
               if str(key).startswith("kavrel-"))


@pytest.fixture
def no_submissions(monkeypatch):
    """Fails the test if anything is submitted to a cluster."""
    def submitted(*args, **kwargs):
        raise AssertionError("a task was submitted")
    monkeypatch.setattr(Client, "submit", submitted)
    monkeypatch.setattr(Client, "map", submitted)


def road(client, variant, data, threshold, *args, **kwargs):
    return kavrel_dask.exact_edges(client, variant, data, threshold, *args, progress=False, **kwargs)


def assert_same_store(got, expected):
    assert type(got) is EdgeStore
    assert got.node_count() == expected.node_count()
    assert got.edges() == expected.edges()  # pairs, f32 distances and order


AMINO_ACIDS = "ACDEFGHIKLMNPQRSTVWY"


def protein_variants(n, seed):
    """Sequences mutated from the real proteins at rates from close to
    unrelated, some with indels and some cut to fragments, so that pairs fall
    on both sides of 40 % identity and coverage differs between the two
    sides of a pair."""
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        s = [rng.choice(AMINO_ACIDS) if rng.random() < rate else c
             for rate in [rng.choice((0.05, 0.2, 0.35, 0.5, 0.7))] for c in rng.choice(PROTEINS)]
        for _ in range(rng.randrange(3)):
            at = rng.randrange(len(s))
            if rng.random() < 0.5:
                del s[at]
            else:
                s.insert(at, rng.choice(AMINO_ACIDS))
        if rng.random() < 0.3:
            s = s[rng.randrange(len(s) // 4):len(s) - rng.randrange(len(s) // 4)]
        out.append("".join(s))
    return out


SEQUENCES = protein_variants(120, seed=7)


@pytest.mark.parametrize("kwargs", [{"min_coverage": 0.8},
                                    {"min_coverage": 0.8, "cov_mode": CoverageMode.Target}],
                         ids=["both-sides-covered", "target-covered"])
# 37 does not divide 120, 119 leaves a block of one item, 120 and 500 make
# one block for three workers.
@pytest.mark.parametrize("block_size", [37, 119, 120, 500])
def test_protein_local_edges_equal_kavrels(client, kwargs, block_size):
    expected = exact_edges(KernelVariant.ProteinLocal, SEQUENCES, keep_at_least(0.4), progress=False, **kwargs)
    assert 50 < len(expected) < 1000
    got = road(client, KernelVariant.ProteinLocal, SEQUENCES, keep_at_least(0.4), block_size=block_size, **kwargs)
    assert_same_store(got, expected)


def test_the_item_of_the_smaller_index_is_aligned_against(client):
    # Under CoverageMode.Target only the target (the first item) must be
    # covered: a fragment is, as the first item; a whole sequence against its
    # fragment is not. A pair computed in the other order changes the edges.
    aligner = LocalAligner(min_coverage=0.8, cov_mode=CoverageMode.Target)
    whole = PROTEINS[5]
    fragment = whole[10:60]
    assert aligner(whole, fragment) != aligner(fragment, whole)
    data = [whole, PROTEINS[0], fragment, PROTEINS[1], whole, fragment]
    kwargs = {"min_coverage": 0.8, "cov_mode": CoverageMode.Target}
    expected = exact_edges(KernelVariant.ProteinLocal, data, 0.5, progress=False, **kwargs)
    pairs = [(i, j) for i, j, _ in expected.edges()]
    assert (2, 4) in pairs and (0, 2) not in pairs  # the fragment covered as the target only
    for block_size in (1, 2, 3):
        assert_same_store(road(client, KernelVariant.ProteinLocal, data, 0.5, block_size=block_size, **kwargs),
                          expected)


@pytest.mark.parametrize("variant", [KernelVariant.ProteinGlobal, KernelVariant.ProteinLocal])
def test_positional_kernel_arguments_reach_the_kernel(client, variant):
    # gap_open 5, gap_extend 2, as kavrel passes them on.
    expected = exact_edges(variant, SEQUENCES[:40], 0.7, 0, False, 5, 2)
    assert_same_store(road(client, variant, SEQUENCES[:40], 0.7, 5, 2, block_size=15), expected)


@pytest.fixture(scope="module")
def molecules():
    """Morgan fingerprints (radius 2, 2048 bits) of 1,017 close analogues."""
    from rdkit import Chem
    from rdkit.Chem import rdFingerprintGenerator

    with open(MOLECULES) as handle:
        mols = [Chem.MolFromSmiles(line.split()[0]) for line in handle if line.strip()]
    generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    return ([generator.GetFingerprint(m) for m in mols if m is not None],
            [generator.GetCountFingerprint(m) for m in mols if m is not None])


def bit_forms(vectors):
    """The same fingerprints in each form a caller may hand over."""
    matrix = np.zeros((len(vectors), vectors[0].GetNumBits()), dtype=bool)
    for row, v in zip(matrix, vectors):
        row[list(v.GetOnBits())] = True
    kavrel_objects = [BitFingerprint(v) for v in vectors]
    forms = {
        "2-D bool array": matrix,
        "uint8 arrays, any non-zero byte set": [row.astype(np.uint8) * 7 for row in matrix],
        "RDKit ExplicitBitVect": vectors,
        "kavrel BitFingerprint": kavrel_objects,
        "int64 arrays": list(matrix.astype(np.int64)),
    }
    every = list(forms.values())
    forms["mixed"] = [every[i % len(every)][i] for i in range(len(vectors))]
    return forms


def count_forms(vectors):
    matrix = np.zeros((len(vectors), vectors[0].GetLength()), dtype=np.float32)
    for row, v in zip(matrix, vectors):
        for index, count in v.GetNonzeroElements().items():
            row[index] = count
    return {
        "2-D float32 array": matrix,
        "RDKit UIntSparseIntVect": vectors,
        "kavrel RealFingerprint": [RealFingerprint(v) for v in vectors],
        "float64 arrays": list(matrix.astype(np.float64)),
        "lists of ints, then float32 arrays": [[int(x) for x in row] for row in matrix[:300]] + list(matrix[300:]),
    }


BIT_FORMS = ["2-D bool array", "uint8 arrays, any non-zero byte set", "RDKit ExplicitBitVect",
             "kavrel BitFingerprint", "int64 arrays", "mixed"]
COUNT_FORMS = ["2-D float32 array", "RDKit UIntSparseIntVect", "kavrel RealFingerprint", "float64 arrays",
               "lists of ints, then float32 arrays"]
# (variant, similarity, fewest edges expected, block size, item form)
FINGERPRINT_CASES = ([(KernelVariant.TanimotoBit, 0.55, 20_000, 300, form) for form in BIT_FORMS] +
                     [(KernelVariant.TanimotoReal, 0.8, 40_000, 256, form) for form in COUNT_FORMS])


@pytest.mark.parametrize("variant,similarity,fewest,block_size,form", FINGERPRINT_CASES,
                         ids=[f"{case[0]!r}-{case[4]}" for case in FINGERPRINT_CASES])
def test_tanimoto_edges_equal_kavrels_for_every_item_form(client, molecules, variant, similarity, fewest,
                                                          block_size, form):
    bits, counts = molecules
    data = (bit_forms(bits) if variant == KernelVariant.TanimotoBit else count_forms(counts))[form]
    expected = exact_edges(variant, data, keep_at_least(similarity), progress=False)
    assert len(expected) > fewest
    assert_same_store(road(client, variant, data, keep_at_least(similarity), block_size=block_size), expected)


def test_default_block_size_and_progress_bar(client, molecules, capsys):
    expected = exact_edges(KernelVariant.TanimotoBit, molecules[0], keep_at_least(0.55), progress=False)
    got = kavrel_dask.exact_edges(client, KernelVariant.TanimotoBit, molecules[0], keep_at_least(0.55))
    assert_same_store(got, expected)
    assert "Computing edges: 100%" in capsys.readouterr().err


def test_fingerprints_of_different_lengths_keep_their_own(client):
    # Padding the shorter ones would change their cached sums (a count
    # fingerprint's squared norm starts from -0.0), so each keeps its length.
    rng = np.random.default_rng(3)
    lengths = [63, 64, 65, 130, 2048]
    bits = [rng.random(lengths[i % 5]) < 0.3 for i in range(200)]
    counts = [np.where(rng.random(lengths[i % 5]) < 0.2, rng.integers(1, 4, lengths[i % 5]), 0)
              .astype(np.float32) * rng.choice([1, -1]) for i in range(200)]
    counts[7][:] = -0.0
    for variant, data, threshold in [(KernelVariant.TanimotoBit, bits, 0.8),
                                     (KernelVariant.TanimotoReal, counts, 0.9)]:
        expected = exact_edges(variant, data, threshold, progress=False)
        assert len(expected) > 100
        assert_same_store(road(client, variant, data, threshold, block_size=33), expected)


@pytest.mark.parametrize("data", [[], ["MKVLAT"], ["MKVLAT", "MKVLAT"]], ids=["empty", "one", "two"])
def test_datasets_of_fewer_than_three_items(client, data):
    expected = exact_edges(KernelVariant.ProteinGlobal, data, 0.5, progress=False)
    assert_same_store(road(client, KernelVariant.ProteinGlobal, data, 0.5), expected)


def test_writes_the_edges_to_a_file_in_either_format(client, tmp_path):
    expected = exact_edges(KernelVariant.ProteinLocal, SEQUENCES, keep_at_least(0.4), progress=False)
    for name in ("edges.edgestr", "edges.edgelist"):
        path = tmp_path / name
        got = road(client, KernelVariant.ProteinLocal, SEQUENCES, keep_at_least(0.4), block_size=50, path=path)
        assert_same_store(got, expected)
        assert_same_store(EdgeStore.load(str(path)), expected)
    expected.save(str(tmp_path / "kavrel.edgestr"))
    assert (tmp_path / "edges.edgestr").read_bytes() == (tmp_path / "kavrel.edgestr").read_bytes()


FPS = [BitFingerprint.from_list([True, False]), BitFingerprint.from_list([True, True])]

# (variant, data, threshold, extra positional, extra keyword): each fails in
# kavrel's exact_edges, and must fail the same way here.
KAVREL_ERRORS = [
    (KernelVariant.TanimotoBit, FPS, 0.5, (), {"foo": 1}),
    (KernelVariant.TanimotoReal, FPS, 0.5, (5,), {}),
    (KernelVariant.ProteinLocal, PROTEINS, 0.5, (), {"gap_opne": 3}),
    (KernelVariant.ProteinLocal, PROTEINS, 0.5, (), {"min_coverage": 80}),
    (KernelVariant.ProteinGlobal, PROTEINS, 0.5, (-1,), {}),
    (KernelVariant.ProteinLocal, PROTEINS, 0.5, (), {"cov_mode": 1}),
    (KernelVariant.ProteinLocal, "MKVLAT", 0.5, (), {}),
    (KernelVariant.ProteinLocal, ["MKVLAT", 5], 0.5, (), {}),
    (KernelVariant.ProteinGlobal, ["MKVLAT", ""], 0.5, (), {}),
    (KernelVariant.ProteinGlobal, ["", "MKVLAT", "MKV"], 0.5, (), {}),
    (KernelVariant.ProteinGlobal, ["MK\0VLAT", "MKV"], 0.5, (), {}),
    (KernelVariant.TanimotoBit, [np.array([0.5, 1.0])], 0.5, (), {}),
    (KernelVariant.TanimotoBit, [np.array([0, 256])], 0.5, (), {}),
    (KernelVariant.TanimotoBit, [np.array([True, False]), [1, 0]], 0.5, (), {}),
    (KernelVariant.TanimotoBit, {1, 2}, 0.5, (), {}),
    (KernelVariant.TanimotoBit, np.array([True, False]), 0.5, (), {}),
    (KernelVariant.TanimotoReal, ["12"], 0.5, (), {}),
    (KernelVariant.TanimotoReal, FPS, 0.5, (), {}),
    (2, FPS, 0.5, (), {}),
    (KernelVariant.TanimotoBit, FPS, "0.5", (), {}),
    (KernelVariant.TanimotoBit, 5, 0.5, (), {}),
]


@pytest.mark.parametrize("variant,data,threshold,args,kwargs", KAVREL_ERRORS)
def test_errors_are_kavrels_and_nothing_reaches_the_cluster(client, no_submissions, capfd, variant, data,
                                                            threshold, args, kwargs):
    with pytest.raises(BaseException) as theirs:
        exact_edges(variant, data, threshold, 0, False, *args, **kwargs)
    with pytest.raises(BaseException) as ours:
        road(client, variant, data, threshold, *args, **kwargs)
    assert type(ours.value) is type(theirs.value)
    assert str(ours.value) == str(theirs.value)
    capfd.readouterr()  # internal faults report on standard error


@pytest.mark.parametrize("options,error,message", [
    ({"block_size": 0}, ValueError, "block_size must be a positive int or None, not 0"),
    ({"block_size": 2.5}, ValueError, "block_size must be a positive int or None, not 2.5"),
    ({"block_size": True}, ValueError, "block_size must be a positive int or None, not True"),
    ({"threads": -1}, ValueError, "threads must be a non-negative int, not -1"),
    ({"path": "edges.bin"}, OSError, "unknown extension '.bin': expected .edgelist or .edgestr"),
    ({"path": "edges"}, OSError, "cannot determine extension of 'edges'"),
])
def test_own_argument_errors(client, no_submissions, options, error, message):
    with pytest.raises(error) as raised:
        road(client, KernelVariant.ProteinLocal, SEQUENCES, 0.5, **options)
    assert str(raised.value) == message
    with pytest.raises(TypeError, match="client must be a dask.distributed.Client, not NoneType"):
        kavrel_dask.exact_edges(None, KernelVariant.ProteinLocal, SEQUENCES, 0.5)


def test_a_kernel_fault_on_a_worker_is_an_error_with_kavrels_text(client, capfd):
    # 8-bit scores of a long sequence against itself overflow; kavrel stops
    # with its internal fault, the road with a RuntimeError that carries it.
    data = [PROTEINS[5] * 3, PROTEINS[0], PROTEINS[5] * 3]
    with pytest.raises(BaseException) as theirs:
        exact_edges(KernelVariant.ProteinLocal, data, 0.5, 0, False, width=DatatypeWidth.Short)
    assert type(theirs.value).__name__ == "InternalFault"
    before = kavrel_tasks(client)
    with pytest.raises(RuntimeError) as ours:
        road(client, KernelVariant.ProteinLocal, data, 0.5, width=DatatypeWidth.Short, block_size=1)
    assert str(theirs.value) in str(ours.value)
    assert kavrel_tasks(client) <= before  # the run's tasks are cancelled before it raises
    capfd.readouterr()


# (items, block size, workers and their threads)
PLAN_CASES = [(0, 5, {"w0": 1}), (1, 5, {"w0": 1, "w1": 1}), (100, 7, {}), (100, 7, {"w0": 1}),
              (100, 100, {f"w{k}": 1 for k in range(8)}), (1000, 37, {"w0": 2, "w1": 1, "w2": 4}),
              (3000, 100, {f"w{k}": 1 for k in range(8)})]


@pytest.mark.parametrize("n,size,workers", PLAN_CASES)
def test_the_plan_gives_every_pair_of_rows_once_whatever_runs_where(n, size, workers):
    # Results come back in random order, some from another worker than the
    # one a task was placed on (a steal, a worker that died) or from one the
    # plan never heard of; every row of every block pair is searched once.
    from kavrel_dask._plan import Plan

    rng = random.Random(n + size + len(workers))
    blocks = [(lo, min(lo + size, n)) for lo in range(0, n, size)]
    plan = Plan(blocks, workers)
    given = []
    for worker in dict.fromkeys(plan.holder):
        given += [(task, worker) for task in plan.refill(worker, 1)]
    for worker in dict.fromkeys(plan.holder + list(workers)):
        given += [(task, worker) for task in plan.refill(worker)]
    outstanding, done = list(given), []
    while outstanding:
        task, placed = outstanding.pop(rng.randrange(len(outstanding)))
        ran = placed if rng.random() < 0.7 else rng.choice(list(workers) + ["late-joiner"])
        plan.done(task, placed, ran)
        done.append(task)
        for worker in dict.fromkeys([ran, placed]):
            outstanding += [(t, worker) for t in plan.refill(worker)]
    rows = {}
    for a, b, r0, r1 in done:
        assert a <= b and 0 <= r0 < r1 <= blocks[a][1] - blocks[a][0]
        assert a < b or (r0, r1) == (0, blocks[a][1] - blocks[a][0])  # a diagonal task is whole
        rows.setdefault((a, b), []).append((r0, r1))
    assert sorted(rows) == [(a, b) for a in range(len(blocks)) for b in range(a, len(blocks))]
    for (a, b), ranges in rows.items():
        ranges.sort()
        assert [r0 for r0, _ in ranges] == [0] + [r1 for _, r1 in ranges[:-1]]  # no gap, no overlap
        assert ranges[-1][1] == blocks[a][1] - blocks[a][0]


def test_a_worker_killed_mid_run_gives_the_same_store(tmp_path):
    class KillFirstSearch(WorkerPlugin):
        """Kills its own worker process the moment the first search task of
        the cluster starts; the marker file makes that happen once."""

        def __init__(self, marker):
            self.marker = marker

        def transition(self, key, start, finish, **kwargs):
            if finish == "executing" and str(key).startswith("kavrel-edges-"):
                try:
                    os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL))
                except FileExistsError:
                    return
                os.kill(os.getpid(), signal.SIGKILL)

    marker = tmp_path / "killed"
    expected = exact_edges(KernelVariant.ProteinLocal, SEQUENCES, keep_at_least(0.4), progress=False,
                           min_coverage=0.8)
    with make_cluster(2) as cluster, Client(cluster) as client:
        client.register_worker_plugin(KillFirstSearch(str(marker)), name="kill-first-search")
        got = road(client, KernelVariant.ProteinLocal, SEQUENCES, keep_at_least(0.4), block_size=20,
                   min_coverage=0.8)
        assert marker.exists()
    assert_same_store(got, expected)


# The child runs a search that no test machine finishes (hours of alignments
# in blocks of 20 sequences) on the module's cluster and reports how many of
# its tasks the scheduler still holds after Ctrl-C.
CTRL_C = textwrap.dedent("""
    import random, sys
    from dask.distributed import Client
    from kavrel.kernels import KernelVariant
    import kavrel_dask
    rng = random.Random(1)
    data = ["".join(rng.choices("ACDEFGHIKLMNPQRSTVWY", k=400)) for _ in range(20_000)]
    def kavrel_tasks(client):
        return {k for k in client.run_on_scheduler(lambda dask_scheduler: list(dask_scheduler.tasks))
                if str(k).startswith("kavrel-")}
    with Client(sys.argv[1]) as client:
        before = kavrel_tasks(client)
        try:
            kavrel_dask.exact_edges(client, KernelVariant.ProteinLocal, data, 0.5, block_size=20)
        except KeyboardInterrupt:
            print("interrupted", len(kavrel_tasks(client) - before), flush=True)
""")


def test_ctrl_c_cancels_the_runs_tasks_and_raises_keyboard_interrupt(client):
    child = subprocess.Popen([sys.executable, "-c", CTRL_C, client.scheduler.address], env=child_env(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # The bar is drawn once the tasks are on the cluster; tqdm ends its
        # frames with a carriage return.
        seen = b""
        while b"pair" not in seen:
            byte = child.stderr.read(1)
            assert byte, f"the child ended before its progress began: {seen!r}"
            seen += byte
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert out.decode() == "interrupted 0\n", err.decode()[-2000:]


def test_the_readme_example_runs_as_written(tmp_path, monkeypatch, capsys):
    from test_readme import read_blocks

    (block,) = [b for b in read_blocks() if "kavrel_dask.exact_edges(client" in b.code]
    monkeypatch.chdir(tmp_path)
    # The example's own file, with sequences that make edges.
    (tmp_path / "proteins.fasta").write_text("".join(f">p{i}\n{s}\n" for i, s in enumerate(SEQUENCES)))
    exec(block.code, {"__name__": "__main__"})
    expected = exact_edges(KernelVariant.ProteinLocal, SEQUENCES, keep_at_least(0.4), progress=False,
                           min_coverage=0.8)
    assert capsys.readouterr().out.startswith(f"{len(expected)} edges; ")
    assert_same_store(EdgeStore.load("proteins.edgestr"), expected)
