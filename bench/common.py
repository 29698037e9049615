"""Shared pieces of the Python benchmarks of the exact search: where the data,
the module and the yardsticks are, real datasets as kavrel items, timing, the
yardstick runs and the printed table.

Environment: KAVREL_DATA (default /tmp/kavrel-data, made by the yardsticks'
data/prepare.sh), KAVREL_BUILD (the build directory holding the kavrel module,
default build/ of this repository), KAVREL_YARDSTICKS (default
../shared/yardsticks beside the repository).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep bench/ free of __pycache__

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.environ.get("KAVREL_DATA", "/tmp/kavrel-data")
BUILD = os.environ.get("KAVREL_BUILD", os.path.join(ROOT, "build"))
YARDSTICKS = os.environ.get("KAVREL_YARDSTICKS",
                            os.path.join(os.path.dirname(ROOT), "shared", "yardsticks"))
ANCHORS = os.path.join(YARDSTICKS, "anchors")

sys.path.insert(0, BUILD)


# The README's threshold rule: a distance threshold t stands for "similarity
# of at least 1 - t", and is passed as t + THRESHOLD_MARGIN, so that the pairs
# at exactly 1 - t, whose f32 distance can equal f32(t), are kept.
THRESHOLD_MARGIN = 1e-7


def search_arguments(description):
    """The options shared by the exact-search benchmarks."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--skip-yardsticks", action="store_true")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--counts", type=int, default=4000)
    parser.add_argument("--proteins", type=int, default=400)
    return parser.parse_args()


def ensure_data():
    """Builds the real datasets on first use (Debian packages only)."""
    if not os.path.isfile(os.path.join(DATA, "molecules_large.smi")):
        subprocess.run(["bash", os.path.join(YARDSTICKS, "data", "prepare.sh")], check=True,
                       stdout=subprocess.DEVNULL)


def data_path(name):
    ensure_data()
    return os.path.join(DATA, name)


def read_smiles(name, limit=None):
    with open(data_path(name)) as f:
        smiles = [line.split()[0] for line in f if line.strip()]
    return smiles[:limit] if limit else smiles


def read_proteins(name):
    from kavrel.utils import read_fasta
    return [seq for _, seq in read_fasta(data_path(name))]


def spread_sample(items, k):
    """k items spread evenly over the list: item floor(i * len / k), as the
    yardsticks pick them, so both sides align the same sequences."""
    if k >= len(items):
        return list(items)
    step = len(items) / k
    return [items[int(i * step)] for i in range(k)]


def morgan(smiles, kind):
    """Morgan radius-2, 2048-bit fingerprints as kavrel items: BitFingerprint
    from the bit vector ('bit') or RealFingerprint from the hashed count
    vector ('count')."""
    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator
    from kavrel.utils import BitFingerprint, RealFingerprint
    RDLogger.DisableLog("rdApp.*")
    gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    mols = [Chem.MolFromSmiles(s) for s in smiles]
    if kind == "bit":
        return [BitFingerprint(gen.GetFingerprint(m)) for m in mols]
    return [RealFingerprint(gen.GetCountFingerprint(m)) for m in mols]


def perturbed_rows(matrix, count, rng):
    """`count` fingerprint rows beyond the real ones: copy k of row k mod N,
    with a fraction p ~ U(0.05, 0.5) of its set positions moved, value and
    all, to random unset positions."""
    import numpy as np
    rows = np.empty((count, matrix.shape[1]), dtype=matrix.dtype)
    for k, row in enumerate(rows):
        row[:] = matrix[k % len(matrix)]
        on = np.flatnonzero(row)
        moved = int(round(rng.uniform(0.05, 0.5) * len(on)))
        if moved:
            off = np.flatnonzero(row == 0)
            source = rng.choice(on, moved, replace=False)
            row[rng.choice(off, moved, replace=False)] = row[source]
            row[source] = 0
    return rows


def best_time(fn, repeats):
    """(best wall time in seconds, result of the last call)."""
    best, result = float("inf"), None
    for _ in range(repeats):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


# ---- the README's recipes ---------------------------------------------------------

def readme_namespace(marker):
    """Runs the README's one Python block that holds `marker` and returns the
    names it defines, so that a benchmark measures the recipe as written."""
    with open(os.path.join(ROOT, "README.md")) as f:
        blocks = re.findall(r"```python\n(.*?)```", f.read(), re.S)
    block, = [b for b in blocks if marker in b]
    namespace = {}
    exec(block, namespace)
    return namespace


# ---- a state with a large index file -------------------------------------------

# The state of the index-file benchmarks: 40,494 molecules at a threshold
# loose enough that the build records about 17.7 M proximity edges (a file of
# about 173 MiB), built once and kept, so that every module measures one file.
HNSW_FILE = os.path.join(tempfile.gettempdir(), "kavrel-bench-files.hnsw")
HNSW_FILE_THRESHOLD = 0.8


def hnsw_file_state(fingerprints=None):
    """HNSWState.load of HNSW_FILE over the molecules_large.smi fingerprints
    (or `fingerprints`), building and saving the state first when the file is
    missing."""
    from kavrel.core import HNSWState
    from kavrel.kernels import KernelVariant
    fps = fingerprints if fingerprints is not None else morgan(read_smiles("molecules_large.smi"), "bit")
    if not os.path.exists(HNSW_FILE):
        state = HNSWState(KernelVariant.TanimotoBit, fps, proximity_threshold=HNSW_FILE_THRESHOLD)
        state.build(progress=False)
        state.save(HNSW_FILE)
    return HNSWState.load(KernelVariant.TanimotoBit, HNSW_FILE, fps)


# ---- edge stores from arrays -------------------------------------------------


def write_edge_store(path, n, sources, targets, weights):
    """Writes edges given as arrays to a .edgestr file with 32-bit ids (id
    width byte 0, the node and edge counts, then the records), so that
    EdgeStore.load reads millions of edges without a Python tuple each."""
    import numpy as np
    records = np.empty(len(sources), dtype=[("source", "<u4"), ("target", "<u4"),
                                            ("weight", "<f4")])
    records["source"], records["target"], records["weight"] = sources, targets, weights
    with open(path, "wb") as out:
        out.write(np.uint8(0).tobytes())
        out.write(np.array([n, len(records)], dtype="<u8").tobytes())
        out.write(records.tobytes())


def planted_edges(n, m, mean_group=1000, inside=0.9, seed=7):
    """(sources, targets, distances) of a seeded graph of n nodes and about m
    edges with hidden groups of random size (mean_group on average) on
    shuffled node ids: a share `inside` of the edges joins two nodes of one
    group, the rest two random nodes; distances uniform in [0, 0.5). No
    self-loops."""
    import numpy as np
    rng = np.random.default_rng(seed)
    cuts = np.unique(rng.integers(1, n, size=n // mean_group))
    starts = np.concatenate([[0], cuts])
    sizes = np.diff(np.concatenate([starts, [n]]))
    group_of = np.repeat(np.arange(len(starts)), sizes)
    first = rng.integers(0, n, size=m)
    group = group_of[first]
    in_group = starts[group] + (rng.random(m) * sizes[group]).astype(np.int64)
    second = np.where(rng.random(m) < inside, in_group, rng.integers(0, n, size=m))
    order = rng.permutation(n)
    keep = first != second  # no self-loops, whose modularity terms igraph counts twice
    distances = (rng.random(m) * 0.5).astype(np.float32)
    return order[first[keep]], order[second[keep]], distances[keep]


# ---- peak memory ---------------------------------------------------------------

# The child reads its peak from VmHWM: ru_maxrss of a process started by
# fork/vfork and exec carries over the parent's peak.
PEAK_RSS_PRELUDE = """
import sys
import numpy as np
sys.path.insert(0, sys.argv[2])
from kavrel.kernels import KernelVariant
from kavrel.utils import BitFingerprint
fps = [BitFingerprint.from_np(np.unpackbits(row, bitorder="little").astype(bool))
       for row in np.load(sys.argv[1])]
def peak_kib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
before = peak_kib()
"""


def peak_rss(fingerprints, body):
    """Runs `body` in a fresh process that holds `fingerprints` as `fps` and
    its peak RSS so far (KiB) as `before`, and returns what it printed, split
    into ints. The input travels as packed bits, so RDKit never enters that
    process; `body` prints peak_kib() after its work."""
    import numpy as np
    packed = np.stack([np.packbits(fp.to_np(), bitorder="little") for fp in fingerprints])
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bits.npy")
        np.save(path, packed)
        out = subprocess.run([sys.executable, "-c", PEAK_RSS_PRELUDE + body, path, BUILD],
                             check=True, stdout=subprocess.PIPE, text=True).stdout
    return [int(x) for x in out.split()]


# ---- yardsticks -------------------------------------------------------------

ANCHOR_LINE = re.compile(r"^ANCHOR (\S+) (.*)$")


def run_anchor(command, env=None):
    """Runs one yardstick command and returns its ANCHOR lines as dicts
    (with 'anchor' set to the line's name)."""
    print(f"# yardstick: {' '.join(command)}", file=sys.stderr, flush=True)
    proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          env=dict(os.environ, KAVREL_DATA=DATA, **(env or {})), check=True)
    anchors = []
    for line in proc.stdout.splitlines():
        match = ANCHOR_LINE.match(line)
        if match:
            fields = dict(kv.split("=", 1) for kv in match.group(2).split())
            fields["anchor"] = match.group(1)
            anchors.append(fields)
    return anchors


def find_anchor(anchors, name, **fields):
    """pairs/s of the first ANCHOR line named `name` whose fields match."""
    for a in anchors:
        if a["anchor"] == name and all(a.get(k) == str(v) for k, v in fields.items()):
            return float(a.get("pairs_per_s") or a.get("job_pairs_per_s")), a
    return None, None


# ---- output -------------------------------------------------------------------

def si(x):
    if x is None:
        return "-"
    for factor, unit in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if x >= factor:
            return f"{x / factor:.3g}{unit}"
    return f"{x:.3g}"


class Table:
    """Rows of (workload, threads, kavrel rate, yardstick, its rate, target
    ratio); prints ratios and whether each target is met. Rates are in
    `unit` (higher is better)."""

    def __init__(self, unit="pairs/s"):
        self.unit = unit
        self.rows = []

    def add(self, workload, threads, ours, yardstick="", theirs=None, target=None):
        self.rows.append((workload, threads, ours, yardstick, theirs, target))

    def print(self):
        header = ("workload", "T", f"kavrel {self.unit}", "yardstick", self.unit, "ratio", "target")
        lines = [header]
        for workload, threads, ours, yardstick, theirs, target in self.rows:
            ratio = ours / theirs if ours and theirs else None
            verdict = ""
            if target is not None and ratio is not None:
                verdict = f">= {target:g} {'met' if ratio >= target else 'MISSED'}"
            lines.append((workload, str(threads), si(ours), yardstick, si(theirs),
                          f"{ratio:.3g}x" if ratio is not None else "-", verdict))
        widths = [max(len(row[i]) for row in lines) for i in range(len(header))]
        for row in lines:
            print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
        sys.stdout.flush()
