"""HNSW index files: wall time and peak memory of HNSWState.save,
HNSWIndex.save, HNSWState.load and HNSWIndex.load on a state whose file is
large.

The state: HNSWState(TanimotoBit, Morgan fingerprints (radius 2, 2048 bits)
of molecules_large.smi (40,494 molecules), proximity_threshold=0.8), built
once with the defaults and saved to common.HNSW_FILE, which is kept so that
builds of two commits measure the same file (the first module measured makes
it when it is missing). At 0.8 the build records about 17.7 M proximity
edges, a file of about 173 MiB, most of it edges.

A fresh child interpreter per module holds the fingerprints, then --repeats
times: loads the file into a new state (HNSWState.load), saves that state
(HNSWState.save), takes its snapshot (HNSWState.index) and saves it
(HNSWIndex.save), and loads the file as a snapshot (HNSWIndex.load). Each save's sha256 is printed: a loaded state keeps its
edges in its own map order, which need not be the file's, but two modules
that load the same file must save the same bytes. For every call it reports the wall time and the peak growth: the
highest resident size during the call (VmHWM, reset before it through
/proc/self/clear_refs) less the resident size before it. For the loads it
also reports what the new object holds once loaded (resident size after less
before).

Run it on a quiet machine: times are wall-clock.

usage: /usr/bin/python3 bench/hnsw_files.py [--build DIR ...] [--repeats R]
Each DIR is a build folder holding the kavrel module (default: build/ of this
repository, or KAVREL_BUILD); several are measured in turn, each in its own
child, so that two commits compare in one run.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import common  # noqa: E402

CHILD = """
import hashlib, os, sys, time
import numpy as np
bits, build, bench, repeats, workdir = sys.argv[1:6]
sys.path[:0] = [build, bench]
from common import HNSW_FILE as index_path, hnsw_file_state
from kavrel.core import HNSWIndex, HNSWState
from kavrel.kernels import KernelVariant
from kavrel.utils import BitFingerprint
fps = [BitFingerprint.from_np(np.unpackbits(row, bitorder="little").astype(bool))
       for row in np.load(bits)]

def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key)) * 1024

def measured(call):
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets VmHWM to the current resident size
    before = status("VmRSS:")
    start = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - start
    return result, seconds, status("VmHWM:") - before, status("VmRSS:") - before

def digest(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()

if not os.path.exists(index_path):
    hnsw_file_state(fps)  # builds and saves it; the state returned is dropped
expected = digest(index_path)
print("file", os.path.getsize(index_path), expected[:16], flush=True)
out = os.path.join(workdir, "out.hnsw")
for _ in range(int(repeats)):
    state, seconds, peak, held = measured(lambda: HNSWState.load(KernelVariant.TanimotoBit, index_path, fps))
    print("load", seconds, peak, held, flush=True)
    _, seconds, peak, _ = measured(lambda: state.save(out))
    print("state.save", seconds, peak, digest(out)[:16], flush=True)
    snapshot = state.index
    _, seconds, peak, _ = measured(lambda: snapshot.save(out))
    print("index.save", seconds, peak, digest(out)[:16], flush=True)
    del state, snapshot
    snapshot, seconds, peak, held = measured(lambda: HNSWIndex.load(index_path))
    print("index.load", seconds, peak, held, flush=True)
    del snapshot
"""


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", nargs="*", default=[common.BUILD])
    parser.add_argument("--repeats", type=int, default=5)
    return parser.parse_args()


def packed_fingerprints(path):
    import numpy as np
    sys.path.insert(0, common.BUILD)
    fps = common.morgan(common.read_smiles("molecules_large.smi"), "bit")
    np.save(path, np.stack([np.packbits(fp.to_np(), bitorder="little") for fp in fps]))


def mib(x):
    return f"{x / 2**20:,.0f}"


def summary(rows, column, scale=lambda x: f"{x:.3f}"):
    values = [row[column] for row in rows]
    return f"{scale(min(values))}-{scale(max(values))} (median {scale(statistics.median(values))})"


def parse(value):
    try:
        return float(value)
    except ValueError:
        return value


def main():
    args = arguments()
    with tempfile.TemporaryDirectory() as workdir:
        bits = os.path.join(workdir, "bits.npy")
        packed_fingerprints(bits)
        for build in args.build:
            env = dict(os.environ, KAVREL_BUILD=build)
            out = subprocess.run([sys.executable, "-c", CHILD, bits, build, BENCH, str(args.repeats), workdir],
                                 check=True, stdout=subprocess.PIPE, text=True, env=env).stdout
            lines = [line.split() for line in out.splitlines()]
            size = int(lines[0][1])
            print(f"module {build}: file {common.HNSW_FILE}, {mib(size)} MiB, sha256 {lines[0][2]}...")
            for call in ("load", "state.save", "index.save", "index.load"):
                rows = [[parse(x) for x in line[1:]] for line in lines
                        if line[0] == call]
                line = (f"  {call:<11} {summary(rows, 0)} s, peak growth {summary(rows, 1, mib)} MiB "
                        f"({summary(rows, 1, lambda x: f'{x / size:.2f}')} of the file)")
                if call.endswith("load"):
                    line += f", object held {summary(rows, 2, mib)} MiB"
                else:
                    line += f", sha256 {' '.join(sorted(set(row[2] for row in rows)))}..."
                print(line, flush=True)


if __name__ == "__main__":
    main()
