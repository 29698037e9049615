"""What the resolution `gamma` of find_communities does to a train/test split of
a graph with one giant component.

Graph: the exact TanimotoBit edges of molecules.smi (16,773 molecules, Morgan
radius 2, 2048 bits) at similarity >= --similarity (default 0.45, threshold
1 - similarity + 1e-7: exact_edges keeps distances strictly below the
threshold, and the margin keeps the pairs at exactly that similarity in f32).
The header gives the largest component's share of the items.

Per objective and gamma (modularity at --modularity-gammas, the constant Potts
model at --cpm-gammas), --runs fresh find_communities runs (Leiden takes no
seed), each split by partition(ids, graph, test_ratio=0.2, seed=s) for s in
1..--seeds, without and with post_filtering=True. Per row, over every run and
seed: communities (count and largest, min-max), the test side's share of the
items, the edges of the graph crossing the split without post-filtering, the
items post-filtering drops (count and share) and the train side's share with
post-filtering (min / median / max each; without post-filtering the train
share is 100 % minus the test share). Connected components (one run, the same
seeds) come first for comparison. Every split with post-filtering is checked
to leave no crossing edge.

The graph's weights are similarities 1 / (1 + d), between 0.645 and 1 here, and
CPM's gamma acts as the edge density a community must exceed: on this graph
gamma 1e-5 still keeps most of the giant component in one community, and from
about 0.7 up most items end up alone, so the default CPM gammas lie between.
The run takes well under a minute (Leiden takes a few hundredths of a second
per call here).

usage: /usr/bin/python3 bench/leiden_resolution.py [--runs R] [--seeds S]
       [--similarity X] [--modularity-gammas G ...] [--cpm-gammas G ...]
"""
import argparse
import datetime
import statistics
import subprocess
import sys
from collections import Counter

import common
from common import THRESHOLD_MARGIN, read_smiles
from split_trust import TEST_RATIO, THREADS, Pairs, leak, load_average, print_rows, span

from kavrel.core import LeidenObjective, exact_edges, find_communities, find_components, partition
from kavrel.kernels import KernelVariant



def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=6, help="find_communities runs per gamma")
    parser.add_argument("--seeds", type=int, default=5, help="partition seeds 1..S per run")
    parser.add_argument("--similarity", type=float, default=0.45)
    parser.add_argument("--modularity-gammas", type=float, nargs="*",
                        default=[0.5, 1, 2, 4, 8, 16, 32, 64, 128, 256])
    parser.add_argument("--cpm-gammas", type=float, nargs="*",
                        default=[0.0001, 0.001, 0.005, 0.01, 0.05, 0.1, 0.3, 0.5])
    return parser.parse_args()


def spread(values, fmt):
    """'min / median / max' of some values."""
    values = sorted(values)
    return " / ".join(fmt.format(v) for v in (values[0], statistics.median(values), values[-1]))


def splits(clusters, graph, exact, seeds):
    """One (test, crossing, dropped, train) tuple of item counts per seed:
    test and crossing edges from the plain split, dropped and train from the
    one with post-filtering (the test side is the same in both)."""
    out = []
    for seed in seeds:
        plain_train, test = partition(clusters, graph, test_ratio=TEST_RATIO, seed=seed)
        crossing = leak(exact, plain_train, test)[1]
        train, filtered_test = partition(clusters, graph, test_ratio=TEST_RATIO, seed=seed,
                                         post_filtering=True)
        if filtered_test != test or leak(exact, train, test)[1]:
            raise RuntimeError(f"post_filtering changed the test side or left a crossing edge "
                               f"(seed {seed})")
        out.append((len(test), crossing, exact.n - len(train) - len(test), len(train)))
    return out


def row(label, gamma, runs, graph, exact, seeds):
    """A table row over some cluster id lists (one per run), each split at every seed."""
    n = exact.n
    counts = [Counter(ids) for ids in runs]
    results = [s for ids in runs for s in splits(ids, graph, exact, seeds)]
    test, crossing, dropped, train = zip(*results)
    return [label, gamma, span((len(c) for c in counts), "{:,}"),
            span((max(c.values()) for c in counts), "{:,}"),
            spread((100 * t / n for t in test), "{:.1f}"), spread(crossing, "{:,.0f}"),
            spread(dropped, "{:,.0f}"), spread((100 * d / n for d in dropped), "{:.1f}"),
            spread((100 * t / n for t in train), "{:.1f}")]


def header(opts, n, edges, largest, components):
    commit = subprocess.run(["git", "-C", common.ROOT, "rev-parse", "--short", "HEAD"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    print(f"leiden_resolution, {datetime.datetime.now():%Y-%m-%d %H:%M}, kavrel {commit.strip()} "
          f"(module from {common.BUILD}), data from {common.DATA}; load average {load_average()}")
    threshold = 1 - opts.similarity + THRESHOLD_MARGIN
    print(f"TanimotoBit, molecules.smi ({n:,}), similarity >= {opts.similarity:g} "
          f"(threshold {threshold:.7g}): {edges:,} edges, {components:,} components, the "
          f"largest {largest:,} items ({100 * largest / n:.1f} %)")
    print(f"{opts.runs} find_communities runs per gamma (defaults but gamma and objective), each "
          f"split by partition(test_ratio={TEST_RATIO}, seed=s) for s in 1..{opts.seeds}, "
          f"without and with post_filtering; communities min-max over runs, the rest "
          f"min / median / max over runs x seeds; train % with post_filtering")
    sys.stdout.flush()


def main():
    opts = arguments()
    seeds = list(range(1, opts.seeds + 1))
    bits = common.morgan(read_smiles("molecules.smi"), "bit")
    store = exact_edges(KernelVariant.TanimotoBit, bits, 1 - opts.similarity + THRESHOLD_MARGIN, THREADS,
                        False)
    exact = Pairs.of(store)
    graph = store.graph()
    components = find_components(graph)
    sizes = Counter(components).values()
    header(opts, len(bits), len(exact), max(sizes), len(sizes))

    rows = [row("components", "-", [components], graph, exact, seeds)]
    for label, objective, gammas in (("modularity", LeidenObjective.Modularity,
                                      opts.modularity_gammas),
                                     ("CPM", LeidenObjective.CPM, opts.cpm_gammas)):
        for gamma in gammas:
            runs = [find_communities(graph, gamma=gamma, objective=objective)
                    for _ in range(opts.runs)]
            rows.append(row(label, f"{gamma:g}", runs, graph, exact, seeds))
            print(f"# {label} gamma {gamma:g} done", file=sys.stderr, flush=True)
    print()
    print_rows(["clusters", "gamma", "communities", "largest", "test %", "crossing (no pf)",
                "dropped (pf)", "dropped %", "train % (pf)"], rows)
    print(f"\nevery split with post_filtering kept the test side and left 0 crossing edges; "
          f"load average at the end {load_average()}")


if __name__ == "__main__":
    main()
