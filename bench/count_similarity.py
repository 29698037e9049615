"""Which similarity TanimotoReal computes on count fingerprints, next to the
count Tanimoto RDKit gives on the same vectors.

TanimotoReal takes the dot-product form a.b / (|a|^2 + |b|^2 - a.b);
RDKit's DataStructs.TanimotoSimilarity on two count vectors is
sum(min) / sum(max). The two differ widely on Morgan counts, where a few
positions hold large counts. On every pair of molecules.smi (16,773; hashed
Morgan radius 2 counts, 2048 positions) this script measures:

1. per RDKit-form similarity s in 0.5, 0.55, ..., 0.9: the pairs at s or
   above (RDKit, in worker processes) and the largest connected component of
   that graph; the dot-product similarity s' whose pairs at s' or above come
   nearest in number (s' to two decimals), its pairs, its largest component
   and how many pairs the two sets share; and what TanimotoReal keeps at s
   itself (exact_edges at 1 - s + 1e-7): pairs and largest component.
2. example pairs: every pair whose forms round to --example (0.617 and
   0.248 by default), with their SMILES, shortest first.

Needs RDKit; about ten minutes on 8 shared cores (the RDKit form of 140
million pairs, in --workers processes).

usage: /usr/bin/python3 bench/count_similarity.py [--workers W] [--example DOT RDKIT]
"""
import argparse
import multiprocessing
import os
import time

import numpy as np

from common import THRESHOLD_MARGIN, read_smiles
from split_trust import THREADS, edge_arrays, load_average, print_rows

from kavrel.core import exact_edges, find_components
from kavrel.kernels import KernelVariant
from kavrel.utils import RealFingerprint

LEVELS = [round(0.5 + 0.05 * k, 2) for k in range(9)]  # 0.5 .. 0.9
FLOOR = 0.45  # RDKit-form pairs kept for the table
LOOSEST_DOT = 0.5  # dot-product pairs kept to find each s'


def count_vectors(smiles):
    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator
    RDLogger.DisableLog("rdApp.*")
    generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    return [generator.GetCountFingerprint(Chem.MolFromSmiles(s)) for s in smiles]


# ---- the RDKit form, in worker processes ---------------------------------------------

_VECTORS = None


def _start(smiles):
    global _VECTORS
    _VECTORS = count_vectors(smiles)


def _rows(bounds):
    """Pairs (i, j > i) of rows lo..hi-1 with RDKit's form at FLOOR or above,
    and those whose form lies in the example window."""
    from rdkit import DataStructs
    lo, hi, window = bounds
    kept, near = [], []
    for i in range(lo, hi):
        sims = np.array(DataStructs.BulkTanimotoSimilarity(_VECTORS[i], _VECTORS[i + 1:]))
        for j in np.flatnonzero(sims >= FLOOR):
            kept.append((i, i + 1 + j, sims[j]))
        for j in np.flatnonzero((sims >= window[0]) & (sims < window[1])):
            near.append((i, i + 1 + j, sims[j]))
    return kept, near


def rdkit_pairs(smiles, workers, window):
    n = len(smiles)
    # Row i holds n - 1 - i pairs: cut the rows into chunks of about equal work.
    chunks, lo, per = [], 0, n * (n - 1) / 2 / (workers * 16)
    while lo < n - 1:
        hi, work = lo, 0
        while hi < n - 1 and work < per:
            work += n - 1 - hi
            hi += 1
        chunks.append((lo, hi, window))
        lo = hi
    kept, near = [], []
    with multiprocessing.Pool(workers, _start, (smiles,)) as pool:
        for k, n_ in pool.imap_unordered(_rows, chunks):
            kept += k
            near += n_
    arr = np.array(kept, dtype=[("i", "<i8"), ("j", "<i8"), ("s", "<f8")])
    return np.sort(arr, order=["i", "j"]), near


# ---- graphs -----------------------------------------------------------------------------

def largest_component(n, i, j):
    """Size of the largest connected component of the graph of n nodes with
    edges (i, j)."""
    from kavrel.core import EdgeStore
    store = EdgeStore(n, list(zip(i.tolist(), j.tolist(), [0.0] * len(i))))
    return int(np.bincount(find_components(store.graph())).max())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", type=int, default=os.cpu_count())
    parser.add_argument("--example", type=float, nargs=2, default=[0.617, 0.248],
                        metavar=("DOT", "RDKIT"))
    opts = parser.parse_args()
    dot_example, rdkit_example = opts.example
    window = (rdkit_example - 0.0005, rdkit_example + 0.0005)

    smiles = read_smiles("molecules.smi")
    n = len(smiles)
    print(f"count_similarity, molecules.smi ({n:,}), hashed Morgan r2 counts of 2048 positions; "
          f"load average at start {load_average()}")
    counts = [RealFingerprint(v) for v in count_vectors(smiles)]

    start = time.perf_counter()
    rdkit, near = rdkit_pairs(smiles, opts.workers, window)
    print(f"RDKit form, all {n * (n - 1) // 2:,} pairs: {time.perf_counter() - start:.0f} s "
          f"in {opts.workers} processes; {len(rdkit):,} pairs at {FLOOR} or above")

    store = exact_edges(KernelVariant.TanimotoReal, counts, 1 - LOOSEST_DOT + THRESHOLD_MARGIN,
                        THREADS, False)
    di, dj, dd = edge_arrays(store)
    del store
    dot = 1 - dd.astype(np.float64)
    print(f"dot-product form (TanimotoReal): {len(dot):,} pairs at {LOOSEST_DOT} or above")
    dot_sorted = np.sort(dot)[::-1]
    dot_keys = di * n + dj
    rdkit_keys = rdkit["i"] * n + rdkit["j"]

    rows = []
    for s in LEVELS:
        at = rdkit["s"] >= s - 1e-12  # RDKit's doubles of exact ratios
        wanted = int(at.sum())
        candidates = [round(x, 2) for x in np.arange(LOOSEST_DOT, 1.0, 0.01)]
        kept = {c: int(np.searchsorted(-dot_sorted, -(c - 1e-9), side="right")) for c in candidates}
        match = min(candidates, key=lambda c: abs(kept[c] - wanted))
        chosen = dot >= match - 1e-9
        shared = len(np.intersect1d(rdkit_keys[at], dot_keys[chosen]))
        real = exact_edges(KernelVariant.TanimotoReal, counts, 1 - s + THRESHOLD_MARGIN, THREADS,
                           False)
        real_largest = int(np.bincount(find_components(real.graph())).max())
        rows.append([f"{s:.2f}", f"{wanted:,}",
                     f"{100 * largest_component(n, rdkit['i'][at], rdkit['j'][at]) / n:.1f}",
                     f"{match:.2f}", f"{kept[match]:,}",
                     f"{100 * largest_component(n, di[chosen], dj[chosen]) / n:.1f}",
                     f"{shared:,} ({100 * shared / max(wanted, 1):.0f} %)",
                     f"{len(real):,}", f"{100 * real_largest / n:.1f}"])
    print("\nPer RDKit-form similarity s: the dot-product similarity s' keeping about as many "
          "pairs, and what TanimotoReal keeps at s itself (largest component in % of the "
          f"{n:,} molecules)")
    print_rows(["RDKit s", "pairs >= s", "largest %", "dot s'", "pairs >= s'", "largest %",
                "shared pairs", "TanimotoReal at s: pairs", "largest %"], rows)

    print(f"\nPairs whose forms round to {dot_example} (dot product) and {rdkit_example} "
          f"(RDKit):")
    position = {k: x for k, x in zip(dot_keys.tolist(), dot.tolist())}
    found = [(i, j, s, position[i * n + j]) for i, j, s in near
             if round(position.get(i * n + j, -1), 3) == dot_example]
    for i, j, s, d in sorted(found, key=lambda f: len(smiles[f[0]]) + len(smiles[f[1]])):
        print(f"  {i} {j}: RDKit {s:.4f}, dot product {d:.4f}: {smiles[i]}  {smiles[j]}")
    if not found:
        print("  none")


if __name__ == "__main__":
    main()
