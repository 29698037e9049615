"""find_components and partition from Python, next to SciPy's connected_components.

Graphs (seeded, so every run sees the same ones):
- uniform:   1,000,000 nodes, 10,000,000 edges between uniformly drawn nodes
             (one giant component: the longest union-find paths);
- clustered: 1,000,000 nodes in about 100,000 hidden groups of random size, nodes
             shuffled, 10,000,000 edges drawn inside groups (many components);
- molecules: the bit-Tanimoto graph with distance < 0.5 of molecules_large.smi, when
             the yardstick data has been prepared (bash /work/shared/yardsticks/data/prepare.sh).

Per graph, best and median of 7 runs, graph construction excluded on both sides:
- kavrel find_components(graph), returning a list of ints;
- SciPy connected_components(csr, directed=False) on the matrix with each edge
  stored once (what a user builds), returning a NumPy array;
- kavrel partition(components, graph), without and with post-filtering.
The edges reach kavrel through a binary .edgestr file written with NumPy, so no
10-million-tuple list is built in Python.

usage: PYTHONPATH=build /usr/bin/python3 bench/pipeline_clustering.py [NODES EDGES]
"""
import os
import sys
import tempfile
import time

import numpy as np
from scipy import sparse
from scipy.sparse.csgraph import connected_components

from common import write_edge_store
from kavrel.core import EdgeStore, exact_edges, find_components, partition
from kavrel.kernels import KernelVariant

REPEATS = 7
DATA = os.environ.get("KAVREL_DATA", "/tmp/kavrel-data")


def uniform_graph(rng, n, m):
    return rng.integers(0, n, size=m), rng.integers(0, n, size=m)


def clustered_graph(rng, n, m, mean_group=10):
    """Edges inside hidden groups; the groups are runs of a random node order."""
    cuts = np.unique(rng.integers(1, n, size=n // mean_group))
    starts = np.concatenate([[0], cuts])
    sizes = np.diff(np.concatenate([starts, [n]]))
    group_of = np.repeat(np.arange(len(starts)), sizes)
    order = rng.permutation(n)
    first = rng.integers(0, n, size=m)
    group = group_of[first]
    second = starts[group] + (rng.random(m) * sizes[group]).astype(np.int64)
    return order[first], order[second]


def molecule_graph():
    """Exact bit-Tanimoto edges of the prepared molecule set, or None without it."""
    path = os.path.join(DATA, "molecules_large.smi")
    if not os.path.isfile(path):
        return None
    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator
    RDLogger.DisableLog("rdApp.*")
    generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    with open(path) as lines:
        molecules = [Chem.MolFromSmiles(line.split()[0]) for line in lines if line.strip()]
    fingerprints = [generator.GetFingerprint(m) for m in molecules if m is not None]
    store = exact_edges(KernelVariant.TanimotoBit, fingerprints, 0.5, progress=False)
    edges = np.array([(u, v) for u, v, _ in store.edges()], dtype=np.int64).reshape(-1, 2)
    return len(fingerprints), edges[:, 0], edges[:, 1]


def load_store(workdir, n, sources, targets):
    path = os.path.join(workdir, "graph.edgestr")
    write_edge_store(path, n, sources, targets, 0.5)
    store = EdgeStore.load(path)
    os.remove(path)
    return store


def time_it(name, fn):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        result = fn()
        times.append((time.perf_counter() - start) * 1000)
    times.sort()
    print(f"  {name:<46} best {times[0]:8.1f} ms   median {times[len(times) // 2]:8.1f} ms")
    return result, times[0]


def compare(title, n, sources, targets):
    print(f"{title}: {n} nodes, {len(sources)} edges")
    with tempfile.TemporaryDirectory() as workdir:
        start = time.perf_counter()
        store = load_store(workdir, n, sources, targets)
        graph = store.graph()
        print(f"  (EdgeStore.load + graph: {time.perf_counter() - start:.2f} s)")
    ones = np.ones(len(sources), dtype=np.float32)
    matrix = sparse.coo_matrix((ones, (sources, targets)), shape=(n, n)).tocsr()

    components, ours = time_it("kavrel find_components", lambda: find_components(graph))
    (count, labels), peer = time_it("scipy connected_components",
                                    lambda: connected_components(matrix, directed=False))
    # Both number components in the order of their lowest node.
    assert np.array_equal(np.asarray(components), labels), "the two disagree on the components"
    sizes = np.bincount(labels)
    print(f"  {count} components, largest {sizes.max()} nodes, {np.sum(sizes == 1)} singletons;"
          f" kavrel / scipy = {ours / peer:.2f}")
    (train, test), _ = time_it("kavrel partition",
                               lambda: partition(components, graph, seed=1))
    time_it("kavrel partition, post_filtering", lambda: partition(components, graph, seed=1,
                                                                  post_filtering=True))
    print(f"  train {len(train)}, test {len(test)}\n")


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    m = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000_000
    rng = np.random.default_rng(20240601)
    compare("uniform", n, *uniform_graph(rng, n, m))
    compare("clustered", n, *clustered_graph(rng, n, m))
    molecules = molecule_graph()
    if molecules is None:
        print(f"molecules: skipped, {DATA}/molecules_large.smi not prepared")
    else:
        compare("molecules (Tanimoto distance < 0.5)", *molecules)


if __name__ == "__main__":
    main()
