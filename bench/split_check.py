"""The README's split check against the truth, and the alignment pairs whose
distance depends on the order of the two sequences.

1. Order: exact_edges measures the pair i < j as kernel(items[i], items[j]).
   On --proteins sequences spread over proteins_large.fasta, exact_edges of
   the list and of the reversed list (which measures every pair the other
   way round) at --threshold: the pairs closer than it in either order, those
   whose distance differs between the orders, those close in one order only,
   and the largest difference; ProteinLocal and ProteinGlobal at defaults.
2. The check: the README's leaked_test_items (run as the README writes it)
   on a split of exact components (expected: nothing leaks) and on a random
   split (every item its own cluster), against the truth from exact_edges
   (test items with an exact pair partner in train), and, for proteins, a
   single exact_nearest_neighbors(test, train) search, which measures every
   pair with the test item first. Data: molecules.smi (16,773; Morgan r2 2048)
   TanimotoBit at similarity 0.6 and TanimotoReal (hashed counts) at 0.8; the
   protein sample at 1 - --threshold identity.

Thresholds through keep_at_least. About ten minutes on 8 shared cores.

usage: /usr/bin/python3 bench/split_check.py [--proteins N] [--threshold T]
"""
import argparse
import time

import numpy as np

import common
from common import THRESHOLD_MARGIN, read_proteins, read_smiles, spread_sample
from split_trust import THREADS, Pairs, edge_arrays, load_average, print_rows

from kavrel.core import exact_edges, exact_nearest_neighbors, find_components, partition
from kavrel.kernels import KernelVariant



def order_rows(sequences, threshold):
    rows = []
    n = len(sequences)
    for variant in (KernelVariant.ProteinLocal, KernelVariant.ProteinGlobal):
        # A threshold above every distance: all pairs, each way round.
        i, j, forward = edge_arrays(exact_edges(variant, sequences, 2.0, THREADS, False))
        ri, rj, backward = edge_arrays(exact_edges(variant, sequences[::-1], 2.0, THREADS, False))
        # Pair (ri, rj) of the reversed list is (n-1-rj, n-1-ri) of the list, measured
        # with n-1-rj second: the other way round.
        order = np.lexsort((n - 1 - ri, n - 1 - rj))
        assert np.array_equal(i, n - 1 - rj[order]) and np.array_equal(j, n - 1 - ri[order])
        backward = backward[order]
        t = np.float32(threshold + THRESHOLD_MARGIN)
        close = (forward < t) | (backward < t)
        differ = close & (forward != backward)
        one_way = (forward < t) != (backward < t)
        gap = np.abs(forward - backward)[close]
        rows.append([str(variant).rsplit(".", 1)[-1], f"{len(i):,}", f"{int(close.sum()):,}",
                     f"{int(differ.sum()):,}", f"{int(one_way.sum()):,}",
                     f"{gap.max():.3f}" if len(gap) else "-",
                     f"{int((forward < t).sum()):,} / {int((backward < t).sum()):,}"])
    return rows


def truth(exact, train, test):
    """Test items with an exact pair partner in train."""
    side = np.full(exact.n, 2, np.int8)
    side[np.asarray(train, np.int64)] = 0
    side[np.asarray(test, np.int64)] = 1
    si, sj = side[exact.i], side[exact.j]
    return set(exact.i[(si == 1) & (sj == 0)].tolist()) | set(exact.j[(si == 0) & (sj == 1)].tolist())


def check_rows(label, variant, items, threshold, check):
    rows = []
    wall, store = common.best_time(lambda: exact_edges(variant, items, threshold, THREADS, False), 1)
    exact = Pairs.of(store)
    graph = store.graph()
    n = len(items)
    for split_label, clusters in (("exact components", find_components(graph)),
                                  ("random (no groups)", list(range(n)))):
        train, test = partition(clusters, graph, test_ratio=0.2, seed=1)
        expected = truth(exact, train, test)
        start = time.perf_counter()
        found = set(check["leaked_test_items"](variant, items, train, test, threshold))
        check_wall = time.perf_counter() - start
        one_search = "-"
        if variant in (KernelVariant.ProteinLocal, KernelVariant.ProteinGlobal):
            nearest = exact_nearest_neighbors(variant, [items[t] for t in test],
                                              [items[r] for r in train], k=1, progress=False)
            naive = {t for t, hits in zip(test, nearest) if hits and hits[0][1] < threshold}
            one_search = f"{len(naive):,} ({len(naive - expected)} extra, {len(expected - naive)} missed)"
        rows.append([label, split_label, f"{len(test):,}", f"{len(expected):,}", f"{len(found):,}",
                     "yes" if found == expected else
                     f"NO ({len(found - expected)} extra, {len(expected - found)} missed)",
                     one_search, f"{check_wall:.3g}", f"{wall:.3g}",
                     f"{check['crossing_edges'](store, train, test):,}"])
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--proteins", type=int, default=1500)
    parser.add_argument("--threshold", type=float, default=0.7)
    opts = parser.parse_args()
    check = common.readme_namespace("def leaked_test_items")
    keep_at_least = check["keep_at_least"]
    print(f"split_check; load average at start {load_average()}")

    sequences = spread_sample(read_proteins("proteins_large.fasta"), opts.proteins)
    print(f"\n1. Pairs of {len(sequences):,} sequences spread over proteins_large.fasta, both ways "
          f"round, at threshold {opts.threshold:g} (kernels at their defaults)")
    print_rows(["kernel", "pairs", "close either way", "distance differs", "close one way only",
                "largest difference", "close as exact_edges / swapped"],
               order_rows(sequences, opts.threshold))

    rows = []
    smiles = read_smiles("molecules.smi")
    rows += check_rows("TanimotoBit, molecules.smi, similarity 0.6", KernelVariant.TanimotoBit,
                       common.morgan(smiles, "bit"), keep_at_least(0.6), check)
    rows += check_rows("TanimotoReal, molecules.smi, similarity 0.8", KernelVariant.TanimotoReal,
                       common.morgan(smiles, "count"), keep_at_least(0.8), check)
    identity = 1 - opts.threshold
    for variant in (KernelVariant.ProteinLocal, KernelVariant.ProteinGlobal):
        rows += check_rows(f"{str(variant).rsplit('.', 1)[-1]}, {len(sequences):,} proteins, "
                           f"{identity:.0%} identity", variant, sequences, keep_at_least(identity),
                           check)
    print("\n2. The README's leaked_test_items against the truth (test items with an exact_edges "
          "partner in train); partition(test_ratio=0.2, seed=1)")
    print_rows(["data", "split", "test items", "leaked (truth)", "check", "check agrees",
                "one search, test first", "check s", "exact_edges s", "crossing edges"], rows)
    print(f"\nload average at the end {load_average()}")


if __name__ == "__main__":
    main()
