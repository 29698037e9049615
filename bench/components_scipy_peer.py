"""SciPy's connected_components on the graph of bench_components_partition.

Reads the edge list that `bench_components_partition --dump PATH` writes (u64 node
count, u64 edge count, u32 sources, u32 targets) and times
scipy.sparse.csgraph.connected_components(directed=False) on it, best of 7, CSR
construction excluded: once on the matrix with each edge stored once (what a user
builds), once on the symmetric matrix (what CsrGraph holds).

usage: /usr/bin/python3 bench/components_scipy_peer.py PATH
"""
import sys
import time

import numpy as np
from scipy import sparse
from scipy.sparse.csgraph import connected_components

REPEATS = 7


def load(path):
    with open(path, "rb") as f:
        n, m = np.fromfile(f, dtype="<u8", count=2)
        src = np.fromfile(f, dtype="<u4", count=int(m))
        dst = np.fromfile(f, dtype="<u4", count=int(m))
    return int(n), src, dst


def time_it(name, fn):
    times = []
    for _ in range(REPEATS):
        t = time.perf_counter()
        out = fn()
        times.append((time.perf_counter() - t) * 1000)
    times.sort()
    print(f"{name:<44} min {times[0]:8.1f} ms  median {times[len(times) // 2]:8.1f} ms"
          f"  max {times[-1]:8.1f} ms")
    return out


def main():
    n, src, dst = load(sys.argv[1])
    ones = np.ones(len(src), dtype=np.float32)
    once = sparse.coo_matrix((ones, (src, dst)), shape=(n, n)).tocsr()
    both = sparse.coo_matrix((np.concatenate([ones, ones]),
                              (np.concatenate([src, dst]), np.concatenate([dst, src]))),
                             shape=(n, n)).tocsr()
    print(f"graph: {n} nodes, {len(src)} edges")
    count, labels = time_it("scipy connected_components (edges once)",
                            lambda: connected_components(once, directed=False))
    print(f"  {count} components, largest {np.bincount(labels).max()} nodes")
    time_it("scipy connected_components (symmetric)",
            lambda: connected_components(both, directed=False))


if __name__ == "__main__":
    main()
