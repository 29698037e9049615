"""HNSWState.search, save and load on real data, next to hnswlib in the same run.

Molecules: the Morgan r2 2048-bit fingerprints of molecules_large.smi; the
1,000 molecules spread evenly over the file (numpy.linspace(0, n - 1, Q)
.astype(int), as yardstick anchor a4 picks them) are the queries and the
other 39,494 are indexed.
  - kavrel: TanimotoBit, default settings, built on 8 threads; queries with
    k=10 at ef 16, 64 and 256 on 1 and 8 threads. recall@10 against
    exact_nearest_neighbors, tie-aware: a returned neighbour counts when its
    distance is at most the 10th exact distance.
  - hnswlib, as anchor a4 runs it: the same bits as float32 vectors under
    cosine, M=16, ef_construction=64, built on 8 threads; the same queries,
    k and ef; recall@10 against exact cosine, tie-aware within 1e-6.
  - save and load: kavrel's HNSWState.save and HNSWState.load (the load
    takes the data again and converts it), HNSWIndex.load (the file alone),
    next to hnswlib's save_index and load_index; file sizes (hnswlib's holds
    the vectors, kavrel's does not).
Query runs are interleaved (kavrel, hnswlib, per ef and thread count) and
repeated; the best rate of each is kept. The machine is shared: take every
figure as a range over a few runs.

usage: /usr/bin/python3 bench/hnsw_search.py [--repeats R]
"""
import argparse
import os
import sys
import tempfile
import time

import common
from common import Table, read_smiles

from kavrel.core import HNSWIndex, HNSWState, exact_nearest_neighbors
from kavrel.kernels import KernelVariant

QUERIES = 1000
K = 10
EFS = (16, 64, 256)
THREADS = (1, 8)


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeats", type=int, default=3)
    return parser.parse_args()


def split(items):
    """(indexed, queries): the anchor's held-out queries and the rest."""
    n = len(items)
    chosen = sorted({int(q * (n - 1) / (QUERIES - 1)) for q in range(QUERIES)})
    held = set(chosen)
    return [x for i, x in enumerate(items) if i not in held], [items[i] for i in chosen]


def tie_aware_recall(found, kth, close_enough):
    hits = sum(1 for lst, bound in zip(found, kth) for d in lst if close_enough(d, bound))
    return hits / (K * len(kth))


# ---- kavrel ------------------------------------------------------------------------

def kavrel_index(indexed):
    state = HNSWState(KernelVariant.TanimotoBit, indexed, n_threads=8)
    start = time.perf_counter()
    state.build(progress=False)
    print(f"kavrel build: {time.perf_counter() - start:.3g} s", flush=True)
    return state


def kavrel_queries(state, queries, ef, threads):
    start = time.perf_counter()
    lists = state.search(queries, K, ef, threads, False)
    return time.perf_counter() - start, [[d for _, d in lst] for lst in lists]


def kavrel_files(state, indexed, repeats):
    """Best save, load (with the data), snapshot-load seconds and the size."""
    best = {"save": float("inf"), "load": float("inf"), "index_load": float("inf")}
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "index.hnsw")
        for _ in range(repeats):
            start = time.perf_counter()
            state.save(path)
            best["save"] = min(best["save"], time.perf_counter() - start)
            start = time.perf_counter()
            HNSWState.load(KernelVariant.TanimotoBit, path, indexed)
            best["load"] = min(best["load"], time.perf_counter() - start)
            start = time.perf_counter()
            HNSWIndex.load(path)
            best["index_load"] = min(best["index_load"], time.perf_counter() - start)
        best["bytes"] = os.path.getsize(path)
    return best


# ---- hnswlib -----------------------------------------------------------------------

class Hnswlib:
    """hnswlib's index of the same bits, as anchor a4 builds it."""

    def __init__(self, indexed, queries):
        import numpy as np
        from scipy import sparse
        import hnswlib

        self.np = np
        bits = np.stack([fp.to_np() for fp in indexed]).astype(np.float32)
        qbits = np.stack([fp.to_np() for fp in queries]).astype(np.float32)
        self.base = bits / np.maximum(np.linalg.norm(bits, axis=1, keepdims=True), 1e-30)
        self.queries = qbits / np.maximum(np.linalg.norm(qbits, axis=1, keepdims=True), 1e-30)
        inter = np.asarray((sparse.csr_matrix(bits) @ qbits.T).T)
        sims = inter / np.sqrt(np.maximum(qbits.sum(1)[:, None] * bits.sum(1)[None, :], 1))
        top = np.argpartition(-sims, K, axis=1)[:, :K]
        self.kth = 1.0 - np.sort(np.take_along_axis(sims, top, 1), axis=1)[:, 0]
        self.dim = bits.shape[1]
        self.index = hnswlib.Index(space="cosine", dim=self.dim)
        self.index.init_index(max_elements=len(indexed), M=16, ef_construction=64, random_seed=100)
        start = time.perf_counter()
        self.index.add_items(self.base, np.arange(len(indexed)), num_threads=8)
        print(f"hnswlib build: {time.perf_counter() - start:.3g} s", flush=True)

    def queries_run(self, ef, threads):
        self.index.set_ef(ef)
        start = time.perf_counter()
        ids, _ = self.index.knn_query(self.queries, k=K, num_threads=threads)
        seconds = time.perf_counter() - start
        d = 1.0 - self.np.einsum("qd,qkd->qk", self.queries, self.base[ids.astype(self.np.int64)])
        return seconds, float(self.np.mean(d <= self.kth[:, None] + 1e-6))

    def files(self, repeats):
        import hnswlib
        best = {"save": float("inf"), "load": float("inf")}
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "index.bin")
            for _ in range(repeats):
                start = time.perf_counter()
                self.index.save_index(path)
                best["save"] = min(best["save"], time.perf_counter() - start)
                start = time.perf_counter()
                loaded = hnswlib.Index(space="cosine", dim=self.dim)
                loaded.load_index(path, max_elements=len(self.base))
                best["load"] = min(best["load"], time.perf_counter() - start)
                del loaded
            best["bytes"] = os.path.getsize(path)
        return best


def main():
    opts = arguments()
    print("# making fingerprints with RDKit ...", file=sys.stderr, flush=True)
    indexed, queries = split(common.morgan(read_smiles("molecules_large.smi"), "bit"))
    print(f"{len(indexed)} indexed, {len(queries)} queries", flush=True)

    exact = exact_nearest_neighbors(KernelVariant.TanimotoBit, queries, indexed, K, 8, False)
    kth = [lst[-1][1] for lst in exact]
    state = kavrel_index(indexed)
    peer = Hnswlib(indexed, queries)

    best = {}
    recall = {}
    for _ in range(opts.repeats):
        for ef in EFS:
            for threads in THREADS:
                seconds, found = kavrel_queries(state, queries, ef, threads)
                best["kavrel", ef, threads] = max(best.get(("kavrel", ef, threads), 0), QUERIES / seconds)
                recall["kavrel", ef] = tie_aware_recall(found, kth, lambda d, bound: d <= bound)
                seconds, peer_recall = peer.queries_run(ef, threads)
                best["hnswlib", ef, threads] = max(best.get(("hnswlib", ef, threads), 0), QUERIES / seconds)
                recall["hnswlib", ef] = peer_recall
                print(f"ef={ef} threads={threads}: kavrel {best['kavrel', ef, threads]:.4g} q/s, "
                      f"hnswlib {best['hnswlib', ef, threads]:.4g} q/s", flush=True)

    ours, theirs = kavrel_files(state, indexed, opts.repeats), peer.files(opts.repeats)

    print()
    table = Table("queries/s")
    for ef in EFS:
        for threads in THREADS:
            table.add(f"bit search k=10 ef={ef}", threads, best["kavrel", ef, threads], "hnswlib cosine f32",
                      best["hnswlib", ef, threads], 1.0)
    table.print()
    print()
    print(f"{'ef':>4s} {'kavrel recall@10':>17s} {'hnswlib recall@10':>18s}")
    for ef in EFS:
        print(f"{ef:4d} {recall['kavrel', ef]:17.4f} {recall['hnswlib', ef]:18.4f}"
              f"  {'met' if recall['kavrel', ef] >= recall['hnswlib', ef] else 'MISSED'}")
    print()
    print(f"{'files':10s} {'save s':>8s} {'load s':>8s} {'MB':>8s}")
    print(f"{'kavrel':10s} {ours['save']:8.3g} {ours['load']:8.3g} {ours['bytes'] / 1e6:8.3g}"
          f"   (HNSWIndex.load alone: {ours['index_load']:.3g} s; load converts the data again)")
    print(f"{'hnswlib':10s} {theirs['save']:8.3g} {theirs['load']:8.3g} {theirs['bytes'] / 1e6:8.3g}"
          f"   (its file holds the float32 vectors)")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
