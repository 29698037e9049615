"""How close a split comes to a share of the items: partition's test_ratio
counts cluster ids, and the README's recipe (split_near, run as the README
writes it) searches, per seed, the number of clusters drawn and keeps the
split of ten seeds nearest the share.

Per dataset (exact edges, connected components; Leiden communities with
post_filtering=True where named), for a wanted test share of 0.2:
  - partition(clusters, graph, test_ratio=0.2, seed=s), s = 0..99: what a
    user gets today;
  - the best of ten seeds without groups, over ten disjoint blocks of seeds;
  - split_near(clusters, graph) as written (seeds 0..9), and over ten
    disjoint blocks of ten seeds.
Shares are test items over all items, as "median [p10-p90] (min-max)" in %,
with how many of the outcomes lie within one point of 20 %, and the time of
one split_near call (ten seeds).

Datasets: molecules.smi (16,773; Morgan r2 2048) TanimotoBit at similarity
0.6 and TanimotoReal (hashed counts) at 0.6, and Leiden communities (defaults)
of TanimotoBit at 0.45; molecules_large.smi (40,494) TanimotoBit at 0.55,
0.65 and 0.42; --proteins sequences spread over proteins_large.fasta,
ProteinLocal at 40 % and 30 % identity (coverage 0.8). Thresholds through the
README's keep_at_least. Takes about ten minutes on 8 shared cores, most of
it the ProteinLocal edges.

usage: /usr/bin/python3 bench/test_share.py [--proteins N] [--skip-proteins]
"""
import argparse
import time

import numpy as np

import common
from common import read_proteins, read_smiles, spread_sample
from split_trust import THREADS, Pairs, load_average, print_rows

from kavrel.core import exact_edges, find_communities, find_components, partition
from kavrel.kernels import KernelVariant

SHARE = 0.2


def summary(shares):
    shares = 100 * np.asarray(shares)
    p10, median, p90 = np.percentile(shares, [10, 50, 90], method="nearest")
    near = int(np.sum(np.abs(shares - 100 * SHARE) <= 1))
    return (f"{median:.2f} [{p10:.2f}-{p90:.2f}] ({shares.min():.2f}-{shares.max():.2f}); "
            f"{near}/{len(shares)} within 1 point")


def rows_for(label, clusters, graph, recipe, options):
    n = len(clusters)

    def share(seed, ids=clusters):
        return len(partition(ids, graph, test_ratio=SHARE, seed=seed, **options)[1]) / n

    plain = [share(s) for s in range(100)]
    best_of_ten = [min((share(s) for s in range(10 * b, 10 * b + 10)), key=lambda x: abs(x - SHARE))
                   for b in range(10)]
    start = time.perf_counter()
    near = [len(recipe["split_near"](clusters, graph, SHARE, range(10 * b, 10 * b + 10),
                                     **options)[1]) / n for b in range(10)]
    wall = (time.perf_counter() - start) / 10
    largest = np.bincount(clusters).max()
    print(f"\n{label}: {n:,} items, {len(set(clusters)):,} clusters (ids 0..{max(clusters):,}), "
          f"largest {largest:,} ({100 * largest / n:.1f} %); split_near {wall:.2g} s")
    print_rows(["recipe", "test share, %"], [
        ["partition(test_ratio=0.2), 100 seeds", summary(plain)],
        ["best of 10 seeds, 10 blocks", summary(best_of_ten)],
        ["split_near as written (seeds 0..9)", f"{100 * near[0]:.2f}"],
        ["split_near, 10 blocks of 10 seeds", summary(near)],
    ])


def components(pairs):
    graph = pairs.graph()
    return find_components(graph), graph


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--proteins", type=int, default=4000)
    parser.add_argument("--skip-proteins", action="store_true")
    opts = parser.parse_args()
    recipe = common.readme_namespace("def split_near")
    print(f"test_share, wanted share {SHARE}; load average at start {load_average()}")

    bits = common.morgan(read_smiles("molecules.smi"), "bit")
    loosest = Pairs.of(exact_edges(KernelVariant.TanimotoBit, bits, 1 - 0.45 + 1e-7, THREADS, False))
    for similarity in (0.6,):
        clusters, graph = components(loosest.below(1 - similarity))
        rows_for(f"molecules.smi, TanimotoBit at similarity {similarity}", clusters, graph, recipe, {})
    graph = loosest.graph()
    communities = find_communities(graph)
    rows_for("molecules.smi, TanimotoBit at 0.45, Leiden communities, post_filtering=True",
             communities, graph, recipe, {"post_filtering": True})

    counts = common.morgan(read_smiles("molecules.smi"), "count")
    clusters, graph = components(Pairs.of(exact_edges(KernelVariant.TanimotoReal, counts,
                                                      1 - 0.6 + 1e-7, THREADS, False)))
    rows_for("molecules.smi, TanimotoReal at similarity 0.6", clusters, graph, recipe, {})

    large = common.morgan(read_smiles("molecules_large.smi"), "bit")
    loosest = Pairs.of(exact_edges(KernelVariant.TanimotoBit, large, 1 - 0.42 + 1e-7, THREADS, False))
    for similarity in (0.55, 0.65, 0.42):
        clusters, graph = components(loosest.below(1 - similarity))
        rows_for(f"molecules_large.smi, TanimotoBit at similarity {similarity}", clusters, graph,
                 recipe, {})

    if not opts.skip_proteins:
        proteins = spread_sample(read_proteins("proteins_large.fasta"), opts.proteins)
        loosest = Pairs.of(exact_edges(KernelVariant.ProteinLocal, proteins, 1 - 0.3 + 1e-7,
                                       THREADS, False))
        for identity in (0.4, 0.3):
            clusters, graph = components(loosest.below(1 - identity))
            rows_for(f"{len(proteins):,} of proteins_large.fasta, ProteinLocal at {identity:.0%} "
                     f"identity, coverage 0.8", clusters, graph, recipe, {})
    print(f"\nload average at the end {load_average()}")


if __name__ == "__main__":
    main()
