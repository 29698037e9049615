"""NumPy peers for bench_edge_store_io, on the very files it keeps.

Reads DIR/bench.edgestr with numpy.fromfile (a structured dtype over the
17-byte header and the 12-byte records) and parses DIR/bench.edgelist with
numpy.loadtxt (skipping the "# n = N" header as a comment), best of a few
runs, and prints MB/s of file size next to the figures of the C++ bench.

usage: bench_edge_store_io --keep DIR && /usr/bin/python3 bench/edge_store_io_peer.py DIR
"""
import os
import sys
import time

import numpy as np

RECORD = np.dtype([("source", "<u4"), ("target", "<u4"), ("weight", "<f4")])


def time_it(name, path, fn, repeats):
    size = os.path.getsize(path) / 1e6
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    times.sort()
    print(f"{name:34s} {size:8.1f} MB  best {times[0] * 1e3:7.1f} ms ({size / times[0]:7.0f} MB/s)"
          f"  median {times[len(times) // 2] * 1e3:7.1f} ms  worst {times[-1] * 1e3:7.1f} ms")


def load_binary(path):
    with open(path, "rb") as f:
        header = np.fromfile(f, dtype=np.uint8, count=17)
        assert header[0] == 0, "the bench writes 32-bit ids"
        count = int(header[9:17].view("<u8")[0])
        records = np.fromfile(f, dtype=RECORD, count=count)
    assert len(records) == count
    return records


def load_text(path):
    return np.loadtxt(path, dtype=np.float64, comments="#", ndmin=2)


def main():
    directory = sys.argv[1]
    binary = os.path.join(directory, "bench.edgestr")
    text = os.path.join(directory, "bench.edgelist")
    time_it("numpy.fromfile .edgestr", binary, lambda: load_binary(binary), 5)
    time_it("numpy.loadtxt .edgelist", text, lambda: load_text(text), 2)


if __name__ == "__main__":
    main()
