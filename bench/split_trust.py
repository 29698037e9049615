"""Splits users can trust: how many of the close pairs the HNSW build finds, and
how much a train/test split built from its edges leaks, next to exact_edges on
the same data in the same run.

A leak is a test item with an exact partner in train: a pair closer than the
threshold (an edge of exact_edges) with one end on each side. A threshold t
means "similarity at least 1 - t": every search gets t + 1e-7, as the README's
rule says, so pairs at exactly 1 - t count as close. Every split is
partition(clusters, graph, test_ratio=0.2, seed=s) over --seeds seeds.

Builds on several threads differ, and now and then one misses many times
more pairs than the others, so min-max ranges grow with every build added.
Missed pairs and leaks are therefore given as what a typical build does and
the worst seen: "median [p10-p90] max W (k/N)", the middle 80 % of the
builds (of their splits, for leaks) between the brackets, and k of the N
builds coming within half of the worst value W; recall as "median [p10-p90]
min". Costs are "median (min-max)"; other ranges are min-max.

1. Trust tables, per kernel, dataset and threshold:
   - exact edges + connected components (0 leaked by construction: a check);
   - a plain random split (every item its own cluster), for scale;
   - HNSW builds (n_threads=8) with settings from the defaults to larger
     ef_construction, threshold_based_neighbourhood, use_heuristic=False and a
     larger m: missed exact pairs, recall (share of the exact pairs found),
     precision (share of the HNSW edges, self-pairs left out, that are exact
     pairs with the same f32 distance), self-pairs (i, i, 0.0), wall and CPU
     time of the build next to exact_edges' time (threads=8), and the leak of
     a split of the components of the HNSW edges;
   - proteins: MMseqs2's clusters (easy-cluster --min-seq-id 0.5 -c 0.8
     --cov-mode 0 --threads 8, as the yardsticks run it; also at 0.3 beside
     the 30 % threshold), split and counted the same way.
   Data: TanimotoBit on molecules.smi (Morgan r2, 2048 bits) at 0.4 and 0.3;
   TanimotoReal on --counts molecules spread over molecules.smi (hashed Morgan
   r2 counts) at 0.2; ProteinLocal on --proteins sequences spread over
   proteins_large.fasta at 0.7 and 0.5 and on --small-proteins of
   proteins_small.fasta at 0.7; ProteinGlobal on --global-proteins sequences
   spread over proteins_large.fasta at 0.7 and 0.5. Kernels at their
   defaults. exact_edges runs once per round at the block's largest threshold
   (its cost does not depend on the threshold); the lower threshold's exact
   edges are those of its distances below it. Rounds are interleaved (exact,
   then every setting); --builds rounds run every setting (--protein-builds
   in the protein blocks), and the key settings (marked *) run at least
   --key-builds.
2. ProteinLocal: the share of pair distances that are exactly 1.0 (all pairs
   of 500 sequences spread over each protein file, next to ProteinGlobal and
   to ProteinLocal without the coverage rule, min_coverage=0); the recall and
   cost (relative to exact_edges on the same set) of --local-ef values of
   ef_construction (64 to 800) at --local-thresholds, on --local-scaling sizes
   and on the --proteins set of part 1; and exact_edges' cost extrapolated
   to larger sets from the rate measured on --proteins, next to MMseqs2 on all
   of proteins_large.
3. Leiden on molecules.smi, TanimotoBit: the largest component per threshold,
   then at --leiden-thresholds (default 0.4, the README's, and the first
   threshold where one component holds half of the items) a split of the ids
   of find_communities (a fresh Leiden run per seed) without and with
   post_filtering=True: leaked test items, crossing edges (edges of the exact
   graph with one end in train and one in test) and items dropped; from exact
   edges and from the edges of --key-builds HNSW builds (defaults), each
   split with every seed.
4. By size, HNSWState.build (defaults, n_threads=8) against exact_edges
   (threads=8): TanimotoBit at 0.4 over --sizes items (the crossover, with
   costs), TanimotoBit at --leak-thresholds (0.45) and TanimotoReal at 0.2
   over --leak-sizes (16,773, 40,494, 160,000): --size-builds builds per size
   and --crossover-repeats timed exact runs, interleaved, with the missed
   pairs, recall and the leak of each build's component splits. Up to 40,494
   items the sets are spread over the real molecules_large.smi fingerprints;
   beyond, all of them plus perturbed copies: a copy of a real fingerprint
   with a fraction p ~ U(0.05, 0.5) of its set positions moved, value and
   all, to random unset positions (for bits: same bit count, similarity
   (1 - p) / (1 + p) to its origin), so the data keep their clusters and
   their density (~37 on-bits of 2048).

The machine may be shared: the header and the footer give the load average;
take every time as a range over runs, and compare costs only from runs on a
quiet machine (a busy one moves them by up to 2x between runs). The README's
figures come from one run of
  nice -n 19 /usr/bin/python3 bench/split_trust.py --builds 6 --key-builds 20 \
      --protein-builds 1 --protein-key-builds 6 --protein-thresholds 0.7 \
      --small-proteins 0 --size-builds 14 --skip local
(several hours on 8 shared cores); --quick (which sets its own sizes, one
round and three seeds) takes a few minutes.

usage: /usr/bin/python3 bench/split_trust.py [--quick] [--skip SECTION ...]
       [--builds B] [--protein-builds B] [--key-builds B] [--protein-key-builds B]
       [--protein-thresholds T ...] [--seeds S] [--proteins N] [--global-proteins N]
       [--small-proteins N] [--counts N] [--sizes N ...] [--leak-sizes N ...]
       [--leak-thresholds T ...] [--crossover-repeats R] [--size-builds B]
       [--leiden-thresholds T ...] [--local-scaling N ...] [--local-ef EF ...]
       [--local-thresholds T ...]
  sections: molecules, proteins, local, leiden, sizes, mmseqs
"""
import argparse
import datetime
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from collections import Counter

import numpy as np

import common
from common import THRESHOLD_MARGIN, read_proteins, read_smiles, spread_sample

from kavrel.core import EdgeStore, HNSWState, exact_edges, find_communities, find_components, \
    partition
from kavrel.kernels import KernelVariant

THREADS = 8
TEST_RATIO = 0.2
M32 = {"m": 32, "m_max": 32, "m_max0": 64}
TBN = {"threshold_based_neighbourhood": True}

# (label, settings, key): key settings run in at least two rounds.
ALL_SETTINGS = [
    ("defaults (ef_c 64)", {}, True),
    ("ef_c 16", {"ef_construction": 16}, False),
    ("ef_c 200", {"ef_construction": 200}, True),
    ("ef_c 400", {"ef_construction": 400}, False),
    ("ef_c 800", {"ef_construction": 800}, True),
    ("threshold_based_nbh", TBN, False),
    ("use_heuristic=False", {"use_heuristic": False}, False),
    ("m 32/32/64", M32, False),
    ("ef_c 200 + tbn", {"ef_construction": 200, **TBN}, False),
    ("ef_c 200 + m 32", {"ef_construction": 200, **M32}, False),
    ("ef_c 400 + m 32 + tbn", {"ef_construction": 400, **M32, **TBN}, False),
]
SHORT_SETTINGS = ("defaults (ef_c 64)", "ef_c 16", "ef_c 200", "threshold_based_nbh",
                  "use_heuristic=False", "m 32/32/64")


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="small sets, one round, three seeds (a few minutes)")
    parser.add_argument("--skip", nargs="*", default=[],
                        choices=["molecules", "proteins", "local", "leiden", "sizes", "mmseqs"])
    parser.add_argument("--builds", type=int, default=2, help="rounds per block")
    parser.add_argument("--protein-builds", type=int, default=1,
                        help="rounds per protein block (key settings still run --key-builds)")
    parser.add_argument("--key-builds", type=int, default=2,
                        help="rounds of the key settings (*) in every block, at least")
    parser.add_argument("--protein-key-builds", type=int, default=None,
                        help="rounds of the key settings in the protein blocks (default: "
                             "--key-builds)")
    parser.add_argument("--protein-thresholds", type=float, nargs="*", default=[0.7, 0.5],
                        help="thresholds of the ProteinLocal and ProteinGlobal blocks")
    parser.add_argument("--seeds", type=int, default=5)
    parser.add_argument("--proteins", type=int, default=4000)
    parser.add_argument("--global-proteins", type=int, default=1000)
    parser.add_argument("--small-proteins", type=int, default=3697, help="0 skips the block")
    parser.add_argument("--counts", type=int, default=16773)
    parser.add_argument("--sizes", type=int, nargs="*",
                        default=[16773, 40494, 80000, 160000, 320000, 640000],
                        help="sizes of the crossover (TanimotoBit at 0.4)")
    parser.add_argument("--leak-sizes", type=int, nargs="*", default=[16773, 40494, 160000],
                        help="sizes of the leak tables of --leak-thresholds and of TanimotoReal")
    parser.add_argument("--leak-thresholds", type=float, nargs="*", default=[0.45],
                        help="TanimotoBit thresholds of the leak tables, beside the crossover's")
    parser.add_argument("--crossover-repeats", type=int, default=3,
                        help="timed exact_edges runs per size")
    parser.add_argument("--size-builds", type=int, default=None,
                        help="HNSW builds per size (default: --key-builds)")
    parser.add_argument("--leiden-thresholds", type=float, nargs="*", default=None)
    parser.add_argument("--local-scaling", type=int, nargs="*", default=[1000, 2000],
                        help="sizes of the ProteinLocal cost table, beside --proteins")
    parser.add_argument("--local-ef", type=int, nargs="*", default=[64, 200, 400, 800],
                        help="ef_construction values of the ProteinLocal cost table")
    parser.add_argument("--local-thresholds", type=float, nargs="*", default=[0.7, 0.5])
    opts = parser.parse_args()
    if opts.quick:
        opts.builds, opts.protein_builds, opts.seeds = 1, 1, 3
        opts.proteins, opts.global_proteins, opts.small_proteins = 600, 200, 0
        opts.counts, opts.sizes, opts.local_scaling = 4000, [20000, 40494], []
        opts.leak_sizes = [8000, 40494]
    return opts


# ---- edges as arrays --------------------------------------------------------------

def edge_arrays(store):
    """(i, j, d) of an EdgeStore as int64, int64, float32 arrays."""
    rows = store.edges()
    if not rows:
        return np.empty(0, np.int64), np.empty(0, np.int64), np.empty(0, np.float32)
    a = np.array(rows, dtype=np.float64)  # f32 distances and ids below 2^53 survive exactly
    return a[:, 0].astype(np.int64), a[:, 1].astype(np.int64), a[:, 2].astype(np.float32)


class Pairs:
    """The exact edges of one dataset, (i < j) sorted by pair, for lookups."""

    def __init__(self, n, i, j, d):
        order = np.argsort(i * n + j, kind="stable")
        self.n, self.i, self.j, self.d = n, i[order], j[order], d[order]
        self.keys = self.i * n + self.j

    @classmethod
    def of(cls, store):
        return cls(store.node_count(), *edge_arrays(store))

    def below(self, threshold):
        """The pairs whose f32 distance is strictly below the threshold with
        its margin, as exact_edges keeps them."""
        keep = self.d < np.float32(threshold + THRESHOLD_MARGIN)
        return Pairs(self.n, self.i[keep], self.j[keep], self.d[keep])

    def __len__(self):
        return len(self.keys)

    def graph(self):
        return EdgeStore(self.n, list(zip(self.i.tolist(), self.j.tolist(),
                                          self.d.tolist()))).graph()


def compare(exact, store):
    """Recall, precision, self-pairs and duplicates of proximity edges
    against the exact pairs at the same threshold."""
    i, j, d = edge_arrays(store)
    self_pair = i == j
    bad_self = int(np.count_nonzero(d[self_pair] != 0))
    lo, hi, d = np.minimum(i, j)[~self_pair], np.maximum(i, j)[~self_pair], d[~self_pair]
    keys = lo * exact.n + hi
    pos = np.minimum(np.searchsorted(exact.keys, keys), max(len(exact) - 1, 0))
    if len(exact):
        hit = (exact.keys[pos] == keys) & (exact.d[pos] == d)
    else:
        hit = np.zeros(len(keys), bool)
    found = len(np.unique(keys[hit]))
    return {"edges": len(i), "missed": len(exact) - found,
            "recall": found / len(exact) if len(exact) else 1.0,
            "precision": float(hit.mean()) if len(keys) else 1.0,
            "self": int(self_pair.sum()), "bad_self": bad_self,
            "duplicates": len(keys) - len(np.unique(keys))}


# ---- splits and leaks -------------------------------------------------------------

def leak(exact, train, test):
    """(test items with an exact partner in train, exact edges crossing the split)."""
    side = np.full(exact.n, 2, np.int8)  # 2: dropped by post-filtering
    side[np.asarray(train, np.int64)] = 0
    side[np.asarray(test, np.int64)] = 1
    si, sj = side[exact.i], side[exact.j]
    cross = ((si == 0) & (sj == 1)) | ((si == 1) & (sj == 0))
    test_end = np.where(si[cross] == 1, exact.i[cross], exact.j[cross])
    return len(np.unique(test_end)), int(cross.sum())


def split_runs(clusters, graph, exact, seeds, post_filtering=False):
    """One dict per seed: test items, leaked items, crossing edges, dropped."""
    runs = []
    for seed in seeds:
        train, test = partition(clusters, graph, test_ratio=TEST_RATIO, seed=seed,
                                post_filtering=post_filtering)
        leaked, crossing = leak(exact, train, test)
        runs.append({"test": len(test), "leaked": leaked, "crossing": crossing,
                     "dropped": exact.n - len(train) - len(test)})
    return runs


def empty_graph(n):
    return EdgeStore(n, []).graph()


# ---- timing ------------------------------------------------------------------------

def timed(fn):
    """(wall s, CPU s of this process, all threads, result)."""
    cpu, wall = time.process_time(), time.perf_counter()
    result = fn()
    return time.perf_counter() - wall, time.process_time() - cpu, result


def exact_run(variant, items, threshold, kernel_args):
    return timed(lambda: exact_edges(variant, items, threshold + THRESHOLD_MARGIN, THREADS, False,
                                     **kernel_args))


def hnsw_run(variant, items, threshold, settings, kernel_args):
    def build():
        state = HNSWState(variant, items, proximity_threshold=threshold + THRESHOLD_MARGIN,
                          n_threads=THREADS, **settings, **kernel_args)
        state.build(progress=False)
        return state.edges()
    return timed(build)


# ---- output ------------------------------------------------------------------------

def span(values, fmt="{:.3g}"):
    """'min-max' of some values ('min' when they agree, '-' when there are none)."""
    values = list(values)
    if not values:
        return "-"
    lo, hi = fmt.format(min(values)), fmt.format(max(values))
    return lo if lo == hi else f"{lo}-{hi}"


def typical(groups, fmt="{:.3g}"):
    """What a typical build gives and the worst seen, over the values of
    `groups` (one list per build: its splits, or its one count):
    'median [p10-p90] max W (k/N)', the middle 80 % between the brackets, and
    k of the N builds reaching at least half of the worst value W."""
    groups = [list(g) for g in groups]
    values = [v for g in groups for v in g]
    if not values:
        return "-"
    p10, median, p90 = np.percentile(values, [10, 50, 90], method="nearest")
    worst = max(values)
    bad = sum(1 for g in groups if g and max(g) >= worst / 2)
    return (f"{fmt.format(median)} [{fmt.format(p10)}-{fmt.format(p90)}] max {fmt.format(worst)} "
            f"({bad}/{len(groups)})")


def median_span(values, fmt="{:.2f}"):
    """'median (min-max)' of costs, which move with the machine's load."""
    values = list(values)
    if not values:
        return "-"
    return f"{fmt.format(float(np.median(values)))} ({span(values, fmt)})"


def typical_low(values, fmt="{:.3f}"):
    """'median [p10-p90] min W' of values where lower is worse (recall)."""
    values = list(values)
    if not values:
        return "-"
    p10, median, p90 = np.percentile(values, [10, 50, 90], method="nearest")
    return f"{fmt.format(median)} [{fmt.format(p10)}-{fmt.format(p90)}] min {fmt.format(min(values))}"


def print_rows(header, rows):
    lines = [header] + [[str(c) for c in row] for row in rows]
    widths = [max(len(line[k]) for line in lines) for k in range(len(header))]
    for line in lines:
        print("  ".join(cell.rjust(w) if k else cell.ljust(w)
                        for k, (cell, w) in enumerate(zip(line, widths))).rstrip())
    sys.stdout.flush()


def note(text):
    print(f"# {text}", file=sys.stderr, flush=True)


def load_average():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


# ---- MMseqs2 -----------------------------------------------------------------------

def mmseqs_clusters(sequences, min_seq_id):
    """(cluster id per sequence, wall s, CPU s) of mmseqs easy-cluster, or
    None when mmseqs is not installed."""
    if shutil.which("mmseqs") is None:
        return None
    with tempfile.TemporaryDirectory() as tmp:
        fasta = os.path.join(tmp, "in.fasta")
        with open(fasta, "w") as out:
            out.writelines(f">{k}\n{s}\n" for k, s in enumerate(sequences))
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(["mmseqs", "easy-cluster", fasta, os.path.join(tmp, "res"),
                        os.path.join(tmp, "tmp"), "--min-seq-id", str(min_seq_id), "-c", "0.8",
                        "--cov-mode", "0", "--threads", str(THREADS)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        ids, clusters = {}, [None] * len(sequences)
        with open(os.path.join(tmp, "res_cluster.tsv")) as f:
            for line in f:
                rep, member = line.split()
                clusters[int(member)] = ids.setdefault(rep, len(ids))
    missing = [k for k, c in enumerate(clusters) if c is None]
    if missing:
        raise RuntimeError(f"mmseqs left {len(missing)} sequences out of its clusters")
    return clusters, wall, cpu


MMSEQS_MISSING = "MMseqs2 rows skipped: `mmseqs` is not installed (apt-get install mmseqs2)"


# ---- 1. trust tables ---------------------------------------------------------------

STATS = Counter()  # over every HNSW build of the run: builds, self-pairs, ...


def record(found):
    """Adds one build's self-pairs and checks to the run's totals."""
    STATS.update(builds=1, self_pairs=found["self"], bad_self=found["bad_self"],
                 duplicates=found["duplicates"], imprecise=int(found["precision"] < 1))
    STATS["max_self"] = max(STATS["max_self"], found["self"])


class Block:
    """One kernel on one dataset: exact edges and HNSW builds at each threshold,
    splits of their components, and the peers' clusters split the same way."""

    def __init__(self, title, variant, items, thresholds, settings, kernel_args=None):
        self.title, self.variant, self.items = title, variant, items
        self.thresholds = sorted(thresholds, reverse=True)
        self.settings, self.kernel_args = settings, kernel_args or {}
        self.exact_times = []  # (wall, cpu) per round
        self.exact = {}        # threshold -> Pairs
        self.builds = {}       # (threshold, label) -> [(wall, cpu, compare dict, split runs)]
        self.peers = []        # (label, clusters, wall, cpu, thresholds)

    def run(self, rounds, key_rounds, seeds):
        for r in range(max(rounds, key_rounds)):
            self.exact_round()
            for threshold in self.thresholds:
                for label, settings, key in self.settings:
                    if r < rounds or (key and r < key_rounds):
                        self.build(threshold, label, settings, seeds)
        return self

    def exact_round(self):
        wall, cpu, store = exact_run(self.variant, self.items, self.thresholds[0], self.kernel_args)
        self.exact_times.append((wall, cpu))
        note(f"{self.title}: exact_edges {wall:.3g} s wall, {cpu:.3g} s CPU, {len(store)} edges")
        everything = Pairs.of(store)
        for threshold in self.thresholds:
            pairs = everything.below(threshold)
            if threshold in self.exact and len(self.exact[threshold]) != len(pairs):
                raise RuntimeError("exact_edges gave different edges in two rounds")
            self.exact[threshold] = pairs

    def build(self, threshold, label, settings, seeds):
        wall, cpu, store = hnsw_run(self.variant, self.items, threshold, settings, self.kernel_args)
        found = compare(self.exact[threshold], store)
        graph = store.graph()
        runs = split_runs(find_components(graph), graph, self.exact[threshold], seeds)
        self.builds.setdefault((threshold, label), []).append((wall, cpu, found, runs))
        record(found)
        note(f"{self.title} t={threshold} {label}: {wall:.3g} s wall, {cpu:.3g} s CPU, "
             f"recall {found['recall']:.3f}, {found['self']} self-pairs")

    def add_peer(self, label, result, thresholds):
        clusters, wall, cpu = result
        self.peers.append((label, clusters, wall, cpu, thresholds))

    def exact_cpu(self):
        return float(np.median([cpu for _, cpu in self.exact_times]))

    def exact_wall(self):
        return float(np.median([wall for wall, _ in self.exact_times]))

    def recall(self, threshold, label):
        return [found["recall"] for _, _, found, _ in self.builds[threshold, label]]

    def print(self, seeds):
        for threshold in self.thresholds:
            exact = self.exact[threshold]
            print(f"\n{self.title}, threshold {threshold:g}: {len(exact):,} exact edges; "
                  f"exact_edges {span(w for w, _ in self.exact_times)} s wall, "
                  f"{span(c for _, c in self.exact_times)} s CPU ({len(self.exact_times)} runs)")
            print_rows(TRUST_HEADER, self.rows(threshold, exact, seeds))

    def rows(self, threshold, exact, seeds):
        n = len(self.items)
        graph = exact.graph()
        rows = [trust_row("exact edges + components", len(self.exact_times), [len(exact)], [0],
                          [1.0], [1.0], [0], self.exact_times, self,
                          [split_runs(find_components(graph), graph, exact, seeds)])]
        rows.append(trust_row("random split (no groups)", 1, [], [], [], [], [], [], self,
                              [split_runs(list(range(n)), empty_graph(n), exact, seeds)]))
        for label, _, key in self.settings:
            builds = self.builds[threshold, label]
            rows.append(trust_row(
                f"HNSW {label}{' *' if key else ''}", len(builds),
                [f["edges"] for _, _, f, _ in builds], [f["missed"] for _, _, f, _ in builds],
                [f["recall"] for _, _, f, _ in builds],
                [f["precision"] for _, _, f, _ in builds], [f["self"] for _, _, f, _ in builds],
                [(w, c) for w, c, _, _ in builds], self, [runs for *_, runs in builds]))
        for label, clusters, wall, cpu, thresholds in self.peers:
            if threshold in thresholds:
                rows.append(trust_row(label, 1, [], [], [], [], [], [(wall, cpu)], self,
                                      [split_runs(clusters, empty_graph(n), exact, seeds)],
                                      clusters=len(set(clusters))))
        return rows


TRUST_HEADER = ["road", "runs", "edges", "missed", "recall", "precision", "self", "wall s", "CPU s",
                "CPU/exact", "wall/exact", "test items", "leaked", "leaked %"]


def trust_row(label, runs, edges, missed, recall, precision, self_pairs, times, block, splits,
              clusters=None):
    """One row; `splits` holds the split runs of each build (one group for
    the exact road, the random split and the peers). Missed pairs, recall
    and leaks are given as a typical build and the worst one (see typical)."""
    exact_cpu, exact_wall = block.exact_cpu(), block.exact_wall()
    if clusters is not None:
        label = f"{label} ({clusters:,} clusters)"
    return [label, runs, span(edges, "{:,}"), typical([[m] for m in missed], "{:,}"),
            typical_low(recall), f"{min(precision):.3f}" if precision else "-",
            span(self_pairs, "{}"), span((w for w, _ in times), "{:.3g}"),
            span((c for _, c in times), "{:.3g}"), median_span((c / exact_cpu for _, c in times)),
            median_span((w / exact_wall for w, _ in times)),
            span((s["test"] for g in splits for s in g), "{:,}"),
            typical([[s["leaked"] for s in g] for g in splits], "{:,}"),
            typical([[100 * s["leaked"] / max(s["test"], 1) for s in g] for g in splits], "{:.2f}")]


def molecule_blocks(opts, seeds):
    note("making fingerprints with RDKit ...")
    smiles = read_smiles("molecules.smi")
    bits = common.morgan(smiles, "bit")
    counts = common.morgan(spread_sample(smiles, opts.counts), "count")
    yield Block(f"TanimotoBit, molecules.smi ({len(bits):,}, Morgan r2 2048 bits)",
                KernelVariant.TanimotoBit, bits, (0.4, 0.3), ALL_SETTINGS)
    yield Block(f"TanimotoReal, {len(counts):,} molecules spread over molecules.smi (Morgan r2 "
                f"2048 hashed counts)", KernelVariant.TanimotoReal, counts, (0.2,), ALL_SETTINGS)


def protein_blocks(opts, seeds):
    large = read_proteins("proteins_large.fasta")
    local = spread_sample(large, opts.proteins)
    glob = spread_sample(large, opts.global_proteins)
    short = [s for s in ALL_SETTINGS if s[0] in SHORT_SETTINGS]
    blocks = [
        (Block(f"ProteinLocal, {len(local):,} sequences spread over proteins_large.fasta",
               KernelVariant.ProteinLocal, local, opts.protein_thresholds, ALL_SETTINGS),
         opts.protein_thresholds),
        (Block(f"ProteinGlobal, {len(glob):,} sequences spread over proteins_large.fasta",
               KernelVariant.ProteinGlobal, glob, opts.protein_thresholds, short),
         opts.protein_thresholds),
    ]
    if opts.small_proteins:
        small = spread_sample(read_proteins("proteins_small.fasta"), opts.small_proteins)
        picks = [s for s in ALL_SETTINGS if s[0] in ("defaults (ef_c 64)", "ef_c 200", "ef_c 400",
                                                      "ef_c 800", "ef_c 400 + m 32 + tbn")]
        blocks.append((Block(f"ProteinLocal, {len(small):,} sequences of proteins_small.fasta",
                             KernelVariant.ProteinLocal, small, (0.7,), picks), (0.7,)))
    for block, thresholds in blocks:
        add_mmseqs(opts, block, thresholds)
        yield block


def add_mmseqs(opts, block, thresholds):
    if "mmseqs" in opts.skip:
        return
    for identity, at in ((0.5, thresholds), (0.3, (0.7,))):
        result = mmseqs_clusters(block.items, identity)
        if result is None:
            print(MMSEQS_MISSING)
            return
        block.add_peer(f"MMseqs2 {identity:.0%} id, cov 0.8", result, at)


# ---- 2. ProteinLocal ---------------------------------------------------------------

def tie_rows(opts):
    """Shares of all pair distances of spread samples, per kernel."""
    rows = []
    for name in ("proteins_large.fasta", "proteins_small.fasta"):
        sample = spread_sample(read_proteins(name), 200 if opts.quick else 500)
        for label, variant, args in (("ProteinLocal", KernelVariant.ProteinLocal, {}),
                                     ("ProteinLocal min_coverage=0", KernelVariant.ProteinLocal,
                                      {"min_coverage": 0.0}),
                                     ("ProteinGlobal", KernelVariant.ProteinGlobal, {})):
            # A threshold above every distance keeps every pair.
            _, _, d = edge_arrays(exact_edges(variant, sample, 2.0, THREADS, False, **args))
            values, counts = np.unique(d, return_counts=True)
            top = int(np.argmax(counts))
            rows.append([f"{name} ({len(sample)})", label, f"{len(d):,}",
                         f"{100 * np.mean(d == np.float32(1.0)):.2f}",
                         f"{100 * np.mean(d < np.float32(0.7)):.2f}",
                         f"{100 * np.mean(d < np.float32(0.5)):.2f}", f"{len(values):,}",
                         f"{values[top]:.4g} ({100 * counts[top] / len(d):.2f} %)"])
    return rows


def local_section(opts, seeds, main_block):
    print("\n== 2. ProteinLocal: ties at distance 1.0, and what raises its recall ==")
    print("\nAll pairs of samples spread over each file (kernels at their defaults unless said):")
    print_rows(["sample", "kernel", "pairs", "% at 1.0", "% < 0.7", "% < 0.5", "distinct d",
                "most common d"], tie_rows(opts))

    picks = [("defaults (ef_c 64)" if ef == 64 else f"ef_c {ef}", {"ef_construction": ef}, False)
             for ef in opts.local_ef]
    scaled = [main_block] if main_block else []
    for n in opts.local_scaling:
        block = Block(f"ProteinLocal, {n:,} of proteins_large", KernelVariant.ProteinLocal,
                      spread_sample(read_proteins("proteins_large.fasta"), n),
                      opts.local_thresholds, picks)
        scaled.append(block.run(1, 1, seeds))
    print("\nProteinLocal cost and recall against size (sequences spread over "
          "proteins_large.fasta; ratios to exact_edges' median on the same set, "
          "CPU = all threads of the process):")
    rows = []
    for block in sorted(scaled, key=lambda b: len(b.items)):
        for threshold in block.thresholds:
            for label, _, _ in picks:
                builds = block.builds.get((threshold, label))
                if not builds:  # a setting the main block's grid does not hold
                    continue
                rows.append([f"{len(block.items):,}", f"{threshold:g}", label,
                             f"{len(block.exact[threshold]):,}",
                             span((f["missed"] for _, _, f, _ in builds), "{:,}"),
                             span((f["recall"] for _, _, f, _ in builds), "{:.3f}"),
                             span((c / block.exact_cpu() for _, c, _, _ in builds), "{:.2f}"),
                             span((w / block.exact_wall() for w, _, _, _ in builds), "{:.2f}"),
                             f"{block.exact_wall():.3g}"])
    print_rows(["n", "threshold", "HNSW setting", "exact edges", "missed", "recall", "CPU/exact",
                "wall/exact", "exact wall s"], rows)
    if main_block:
        exact_cost(opts, main_block)


def exact_cost(opts, block):
    """exact_edges' cost at larger sizes from the rate measured on the main
    block, next to MMseqs2 on all of proteins_large."""
    n = len(block.items)
    pairs = n * (n - 1) / 2
    cpu_pair, wall_pair = block.exact_cpu() / pairs, block.exact_wall() / pairs
    print(f"\nexact_edges, ProteinLocal, from the rate measured on {n:,} sequences: "
          f"{cpu_pair * 1e6:.0f} us CPU per pair, {wall_pair * 1e6:.1f} us wall per pair on "
          f"{THREADS} threads (pairs grow as n^2; the sizes above {n:,} are extrapolated):")
    rows = [[f"{m:,}", f"{m * (m - 1) / 2:.3g}", f"{wall_pair * m * (m - 1) / 2:.3g}",
             f"{wall_pair * m * (m - 1) / 2 / 3600:.2f}",
             f"{cpu_pair * m * (m - 1) / 2 / 3600:.2f}", "measured" if m == n else "extrapolated"]
            for m in (n, 10000, 20000, 50000, 100000)]
    print_rows(["n", "pairs", "wall s (8 threads)", "wall h", "CPU h", ""], rows)
    if "mmseqs" not in opts.skip:
        large = read_proteins("proteins_large.fasta")
        result = mmseqs_clusters(large, 0.5)
        if result is None:
            print(MMSEQS_MISSING)
        else:
            clusters, wall, cpu = result
            print(f"MMseqs2 easy-cluster, all {len(large):,} of proteins_large.fasta, 50 % id, "
                  f"cov 0.8, 8 threads: {wall:.3g} s wall, {cpu:.3g} s CPU, "
                  f"{len(set(clusters)):,} clusters")


# ---- 3. Leiden ---------------------------------------------------------------------

LEIDEN_CANDIDATES = (0.3, 0.4, 0.5, 0.55, 0.6, 0.65)


def leiden_section(opts, seeds):
    print("\n== 3. Leiden communities: leak without and with post_filtering ==")
    bits = common.morgan(read_smiles("molecules.smi"), "bit")
    n = len(bits)
    everything = Pairs.of(exact_edges(KernelVariant.TanimotoBit, bits,
                                      max(LEIDEN_CANDIDATES) + THRESHOLD_MARGIN, THREADS, False))
    rows, auto = [], None
    for threshold in LEIDEN_CANDIDATES:
        sizes = Counter(find_components(everything.below(threshold).graph())).values()
        share = max(sizes) / n
        if auto is None and share >= 0.5:
            auto = threshold
        rows.append([f"{threshold:g}", f"{len(everything.below(threshold)):,}",
                     f"{len(sizes):,}", f"{max(sizes):,}", f"{100 * share:.1f}"])
    print(f"\nComponents of the exact TanimotoBit graph of molecules.smi ({n:,}) per threshold:")
    print_rows(["threshold", "edges", "components", "largest", "largest %"], rows)
    thresholds = opts.leiden_thresholds or [0.4] + ([auto] if auto and auto != 0.4 else [])
    for threshold in thresholds:
        leiden_table(bits, everything.below(threshold), threshold, seeds, max(key_rounds(opts), 1))


def leiden_table(bits, exact, threshold, seeds, builds):
    n = exact.n
    stores = [hnsw_run(KernelVariant.TanimotoBit, bits, threshold, {}, {})[2] for _ in range(builds)]
    found = [compare(exact, store) for store in stores]
    for f in found:
        record(f)
    # Per road, the graphs its clusters come from: the exact one, or one per build.
    roads = [("exact", [(exact.graph(), exact)]),
             ("HNSW defaults", [(store.graph(), Pairs.of(store)) for store in stores])]
    rows = []
    for road, graphs in roads:
        rows.append(leiden_row(f"{road} + components",
                               [(find_components(graph), graph, own, seed)
                                for graph, own in graphs for seed in seeds], exact, False, []))
        runs, times = [], []
        for graph, own in graphs:
            for seed in seeds:  # Leiden draws from the operating system: one run per seed
                wall, _, ids = timed(lambda: find_communities(graph))
                runs.append((ids, graph, own, seed))
                times.append(wall)
        for post_filtering, suffix in ((False, ""), (True, " + post_filtering")):
            rows.append(leiden_row(f"{road} + Leiden{suffix}", runs, exact, post_filtering, times))
    rows.append(leiden_row("random split (no groups)",
                           [(list(range(n)), empty_graph(n), exact, seed) for seed in seeds],
                           exact, False, []))
    print(f"\nTanimotoBit, molecules.smi ({n:,}), threshold {threshold:g}: {len(exact):,} exact "
          f"edges; {builds} HNSW builds (defaults) found {span((f['edges'] for f in found), '{:,}')} "
          f"(recall {span((f['recall'] for f in found), '{:.3f}')}); {len(seeds)} seeds per "
          f"graph, a fresh Leiden run (modularity, defaults) per seed; the same communities with "
          f"and without post_filtering")
    print_rows(["road", "clusters", "largest", "test items", "leaked", "leaked %",
                "crossing exact", "crossing own", "dropped", "Leiden s"], rows)


def leiden_row(label, runs, exact, post_filtering, times):
    """One row over runs of (cluster ids, graph, the graph's own pairs, seed)."""
    splits, own_crossing, by_graph = [], [], {}
    for clusters, graph, own, seed in runs:
        train, test = partition(clusters, graph, test_ratio=TEST_RATIO, seed=seed,
                                post_filtering=post_filtering)
        leaked, crossing = leak(exact, train, test)
        own_crossing.append(leak(own, train, test)[1])
        splits.append((len(test), leaked, crossing, exact.n - len(train) - len(test)))
        by_graph.setdefault(id(own), []).append(100 * leaked / max(len(test), 1))
    cluster_lists = [clusters for clusters, _, _, _ in runs]
    return [label, span((len(set(c)) for c in cluster_lists), "{:,}"),
            span((max(Counter(c).values()) for c in cluster_lists), "{:,}"),
            span((s[0] for s in splits), "{:,}"), span((s[1] for s in splits), "{:,}"),
            typical(by_graph.values(), "{:.2f}"),
            span((s[2] for s in splits), "{:,}"), span(own_crossing, "{:,}"),
            span((s[3] for s in splits), "{:,}"), span(times, "{:.3g}")]


# ---- 4. sizes: the crossover and the leak by size ---------------------------------

CROSSOVER_THRESHOLD = 0.4
COUNT_THRESHOLD = 0.2


def real_matrix(kind):
    """The Morgan r2 2048 fingerprints of molecules_large.smi ('bit' or
    'count') as kavrel items and as a matrix (bool or float32)."""
    fps = common.morgan(read_smiles("molecules_large.smi"), kind)
    return fps, np.stack([fp.to_np() for fp in fps])


class SizedSets:
    """Sets of n fingerprints of one kind: up to the 40,494 real ones spread
    over molecules_large.smi, beyond all of them plus perturbed copies."""

    def __init__(self, kind, largest):
        self.fps, matrix = real_matrix(kind)
        extra = largest - len(self.fps)
        from kavrel.utils import BitFingerprint, RealFingerprint
        make = BitFingerprint.from_np if matrix.dtype == bool else RealFingerprint.from_np
        self.copies = [make(row) for row in common.perturbed_rows(matrix, max(extra, 0), np.random.default_rng(21))]

    def get(self, n):
        if n <= len(self.fps):
            return spread_sample(self.fps, n), "real, spread over molecules_large"
        return self.fps + self.copies[:n - len(self.fps)], f"real + {n - len(self.fps):,} perturbed"


def size_grids(opts):
    """(title, kernel, kind, threshold, sizes): TanimotoBit at 0.4 over
    --sizes (the crossover), TanimotoBit at --leak-thresholds and
    TanimotoReal at 0.2 over --leak-sizes."""
    grids = [("crossover", KernelVariant.TanimotoBit, "bit", CROSSOVER_THRESHOLD, opts.sizes)]
    grids += [("leak by size", KernelVariant.TanimotoBit, "bit", t, opts.leak_sizes)
              for t in opts.leak_thresholds]
    grids.append(("leak by size", KernelVariant.TanimotoReal, "count", COUNT_THRESHOLD,
                  opts.leak_sizes))
    return [g for g in grids if g[4]]


def size_section(opts, seeds):
    print(f"\n== 4. By size: HNSW builds (defaults, n_threads={THREADS}) against exact_edges "
          f"(threads={THREADS}), recall and the leak of their components' splits ==")
    print(f"(--crossover-repeats {opts.crossover_repeats} timed exact runs and --size-builds "
          f"{size_builds(opts)} builds per size, interleaved; HNSW/exact: each build over the "
          f"median exact time; missed, leaked: median [10th-90th percentile] max (builds of N "
          f"within half of the max); leaks over {len(seeds)} seeds per build)")
    sets = {}
    for title, variant, kind, threshold, sizes in size_grids(opts):
        if kind not in sets:
            largest = max(max(g[4]) for g in size_grids(opts) if g[2] == kind)
            sets[kind] = SizedSets(kind, largest)
        rows = []
        for n in sorted(sizes):
            items, data = sets[kind].get(n)
            rows.append(size_row(variant, items, threshold, opts, seeds, [f"{n:,}", data]))
            note(f"{title} {variant} t={threshold} n={n}: {rows[-1]}")
        print(f"\n{title}: {str(variant).rsplit('.', 1)[-1]} at {threshold:g}")
        print_rows(["n", "data", "exact pairs", "exact s", "HNSW s", "HNSW/exact", "missed",
                    "recall", "test items", "leaked %", "self"], rows)


def size_row(variant, items, threshold, opts, seeds, cells):
    exact_s, builds, exact = [], [], None
    for r in range(max(opts.crossover_repeats, size_builds(opts))):  # interleaved
        if r < opts.crossover_repeats or exact is None:
            wall, _, store = exact_run(variant, items, threshold, {})
            exact_s.append(wall)
            if exact is None:
                exact = Pairs.of(store)
            del store
        if r < size_builds(opts):
            wall, _, store = hnsw_run(variant, items, threshold, {}, {})
            found = compare(exact, store)
            record(found)
            graph = store.graph()
            del store
            builds.append((wall, found, split_runs(find_components(graph), graph, exact, seeds)))
    exact_median = float(np.median(exact_s))
    return cells + [f"{len(exact):,}", median_span(exact_s, "{:.3g}"),
                    median_span((w for w, _, _ in builds), "{:.3g}"),
                    median_span(w / exact_median for w, _, _ in builds),
                    typical([[f["missed"]] for _, f, _ in builds], "{:,}"),
                    typical_low(f["recall"] for _, f, _ in builds),
                    span((s["test"] for _, _, runs in builds for s in runs), "{:,}"),
                    typical([[100 * s["leaked"] / max(s["test"], 1) for s in runs]
                             for _, _, runs in builds], "{:.2f}"),
                    span((f["self"] for _, f, _ in builds), "{}")]


# ---- main --------------------------------------------------------------------------

def header(opts):
    commit = subprocess.run(["git", "-C", common.ROOT, "rev-parse", "--short", "HEAD"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    print(f"split_trust, {datetime.datetime.now():%Y-%m-%d %H:%M}, kavrel {commit.strip()} "
          f"(module from {common.BUILD}), data from {common.DATA}")
    print(f"threads {THREADS} (exact_edges threads=8, HNSWState n_threads=8) on "
          f"{os.cpu_count()} logical processors; load average at start {load_average()}")
    print(f"splits: partition(clusters, graph, test_ratio={TEST_RATIO}, seed=s) for s in "
          f"1..{opts.seeds}; leaked = test items with an exact partner (an exact_edges pair "
          f"below the threshold) in train; missed and leaked as median [p10-p90] max W (k of N "
          f"builds within half of W), recall as median [p10-p90] min, costs as median "
          f"(min-max), other ranges min-max")
    print(f"rounds per block: molecules {opts.builds}, proteins {opts.protein_builds}, key "
          f"settings (*) at least {key_rounds(opts)} (proteins {protein_key_rounds(opts)}); "
          f"builds per size {size_builds(opts)}; CPU = process CPU time, all threads")
    print(f"sizes: TanimotoBit molecules.smi (all), TanimotoReal {opts.counts:,}, ProteinLocal "
          f"{opts.proteins:,} (+ proteins_small {opts.small_proteins:,}), ProteinGlobal "
          f"{opts.global_proteins:,}, crossover {', '.join(f'{n:,}' for n in opts.sizes)}, "
          f"leak by size {', '.join(f'{n:,}' for n in opts.leak_sizes)}")
    sys.stdout.flush()


def key_rounds(opts):
    return 1 if opts.quick else opts.key_builds


def size_builds(opts):
    return key_rounds(opts) if opts.size_builds is None else opts.size_builds


def protein_key_rounds(opts):
    return key_rounds(opts) if opts.protein_key_builds is None else opts.protein_key_builds


def main():
    opts = arguments()
    seeds = list(range(1, opts.seeds + 1))
    header(opts)
    main_local = None
    if "molecules" not in opts.skip or "proteins" not in opts.skip:
        print("\n== 1. Proximity-edge recall and leak of splits, per kernel and HNSW setting ==")
        print("(* key settings, run in more rounds; CPU/exact and wall/exact against the median "
              "of exact_edges' runs on the same data; self = self-pairs (i, i, 0.0) in edges())")
    if "molecules" not in opts.skip:
        for block in molecule_blocks(opts, seeds):
            block.run(opts.builds, key_rounds(opts), seeds).print(seeds)
    if "proteins" not in opts.skip:
        for block in protein_blocks(opts, seeds):
            block.run(opts.protein_builds, protein_key_rounds(opts), seeds).print(seeds)
            if main_local is None:
                main_local = block
    if "local" not in opts.skip:
        local_section(opts, seeds, main_local)
    if "leiden" not in opts.skip:
        leiden_section(opts, seeds)
    if "sizes" not in opts.skip:
        size_section(opts, seeds)
    print(f"\nHNSW builds in this run: {STATS['builds']}; self-pairs (i, i, 0.0) in their "
          f"edges(): {STATS['self_pairs']} in all, at most {STATS['max_self']} in one build "
          f"({STATS['bad_self']} with a distance other than 0.0); duplicate pairs: "
          f"{STATS['duplicates']}; builds with an edge that is not an exact pair at the exact "
          f"distance: {STATS['imprecise']}")
    print(f"load average at the end {load_average()}")


if __name__ == "__main__":
    main()
