"""Edge store files through Python, next to NumPy (and pandas) in the same run.

Makes 10,000,000 random edges over 1,000,000 nodes (32-bit ids, weights in
[0, 1)), writes them as an .edgestr file with numpy (17-byte header, then the
structured records), and loads that once into a kavrel.core.EdgeStore, which
is far quicker than building the store from a list of 10 M tuples. Then it
times, best of a few runs, in MB/s of file size:

- EdgeStore.save / EdgeStore.load of the binary file, beside ndarray.tofile
  and numpy.fromfile of the same bytes;
- EdgeStore.save / EdgeStore.load of the text file, beside numpy.loadtxt and
  (when pandas is installed) pandas.read_csv with its C engine on the same
  text;
- CsrGraph construction of the 10 M edges through EdgeStore.graph().

Files are read from the page cache after the first run, for us and the peers
alike. Every file the store writes is checked against the numpy bytes.

usage: PYTHONPATH=build /usr/bin/python3 bench/edge_store_io.py [--edges N] [--nodes N] [--dir D]
"""
import argparse
import os
import shutil
import struct
import tempfile
import time

import numpy as np

from kavrel.core import EdgeStore

RECORD = np.dtype([("s", "<u4"), ("t", "<u4"), ("w", "<f4")])
HEADER = 17

try:
    import pandas
except ImportError:
    pandas = None


def run_times(fn, repeats):
    """Seconds of `repeats` runs of fn, fastest first."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return sorted(times)


def time_it(name, path, fn, repeats):
    """Prints best/median/worst of fn and returns the best MB/s of the file
    at `path` (sized after the runs, since a save creates it)."""
    times = run_times(fn, repeats)
    mb = os.path.getsize(path) / 1e6
    rate = mb / times[0]
    print(f"{name:36s} {mb:8.1f} MB  best {times[0]:7.3f} s ({rate:6.0f} MB/s)"
          f"  median {times[len(times) // 2]:7.3f} s  worst {times[-1]:7.3f} s", flush=True)
    return rate


def random_records(edges, nodes, seed):
    rng = np.random.default_rng(seed)
    records = np.empty(edges, dtype=RECORD)
    records["s"] = rng.integers(0, nodes, edges, dtype=np.uint32)
    records["t"] = rng.integers(0, nodes, edges, dtype=np.uint32)
    records["w"] = rng.random(edges, dtype=np.float32)
    return records


def numpy_save(path, nodes, records):
    with open(path, "wb") as f:
        f.write(struct.pack("<BQQ", 0, nodes, len(records)))
        records.tofile(f)


def numpy_load(path):
    with open(path, "rb") as f:
        count = struct.unpack_from("<Q", f.read(HEADER), 9)[0]
    records = np.fromfile(path, dtype=RECORD, offset=HEADER)
    assert len(records) == count
    return records


def numpy_loadtxt(path):
    return np.loadtxt(path, dtype=np.float64, comments="#", ndmin=2)


def pandas_read_csv(path):
    return pandas.read_csv(path, sep=" ", header=None, skiprows=1, names=["s", "t", "w"],
                           dtype={"s": np.uint32, "t": np.uint32, "w": np.float32}, engine="c")


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 24), fb.read(1 << 24)
            if x != y:
                return False
            if not x:
                return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--edges", type=int, default=10_000_000)
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--dir", default=None, help="where to keep the files (default: a temp dir)")
    args = parser.parse_args()

    directory = args.dir or tempfile.mkdtemp(prefix="kavrel-edge-bench-")
    os.makedirs(directory, exist_ok=True)
    reference = os.path.join(directory, "numpy.edgestr")
    binary = os.path.join(directory, "bench.edgestr")
    text = os.path.join(directory, "bench.edgelist")
    check = os.path.join(directory, "check.edgestr")
    try:
        print(f"{args.edges} edges over {args.nodes} nodes, files in {directory}")
        print(f"numpy {np.__version__}, pandas {pandas.__version__ if pandas else 'not installed'}")
        records = random_records(args.edges, args.nodes, seed=20240611)
        numpy_save(reference, args.nodes, records)
        store = EdgeStore.load(reference)
        assert len(store) == args.edges and store.node_count() == args.nodes

        print("\nbinary (.edgestr)")
        save_rate = time_it("EdgeStore.save", binary, lambda: store.save(binary), 5)
        assert same_bytes(binary, reference), "binary save differs from the numpy bytes"
        peer_save = time_it("numpy tofile", reference,
                            lambda: numpy_save(reference, args.nodes, records), 5)
        load_rate = time_it("EdgeStore.load", binary, lambda: EdgeStore.load(binary), 5)
        peer_load = time_it("numpy.fromfile", reference, lambda: numpy_load(reference), 5)

        print("\ntext (.edgelist)")
        time_it("EdgeStore.save", text, lambda: store.save(text), 3)
        text_load = time_it("EdgeStore.load", text, lambda: EdgeStore.load(text), 3)
        EdgeStore.load(text).save(check)
        assert same_bytes(check, reference), "text round trip changed the edges"
        peers = {"numpy.loadtxt": time_it("numpy.loadtxt", text, lambda: numpy_loadtxt(text), 2)}
        if pandas is not None:
            peers["pandas.read_csv (C engine)"] = time_it(
                "pandas.read_csv (C engine)", text, lambda: pandas_read_csv(text), 3)

        print("\nCSR graph")
        times = run_times(store.graph, 3)
        print(f"{'EdgeStore.graph()':36s} best {times[0]:7.3f} s  median {times[1]:7.3f} s"
              f"  worst {times[2]:7.3f} s  ({args.edges / times[0] / 1e6:.0f} M edges/s)")

        best_peer, best_rate = max(peers.items(), key=lambda item: item[1])
        print("\nratios (best runs)")
        ratios = [("binary save / numpy tofile", save_rate / peer_save, ""),
                  ("binary load / numpy.fromfile", load_rate / peer_load, "  (target >= 0.5x)")]
        ratios += [(f"text load / {name}", text_load / rate, "") for name, rate in peers.items()]
        for label, ratio, note in ratios:
            print(f"{label:40s} {ratio:5.2f}x{note}")
        print(f"text load beats the fastest peer ({best_peer}): {text_load > best_rate}")
    finally:
        if args.dir is None:
            shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
