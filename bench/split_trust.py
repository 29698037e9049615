"""Splits users can trust: how many of the close pairs the HNSW build finds, and
how much a train/test split built from its edges leaks, next to exact_edges on
the same data in the same run.

A leak is a test item with an exact partner in train: a pair closer than the
threshold (an edge of exact_edges) with one end on each side. A threshold t
means "similarity at least 1 - t": every search gets t + 1e-7, as the README's
rule says, so pairs at exactly 1 - t count as close. Every split is
partition(clusters, graph, test_ratio=0.2, seed=s) over --seeds seeds; ranges
are min-max over the seeds and the builds.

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
   edges and from the edges of --builds HNSW builds (defaults), each split
   with every seed.
4. Crossover, TanimotoBit at 0.4: HNSWState.build (defaults, n_threads=8)
   against exact_edges (threads=8) at --sizes items: --crossover-repeats
   rounds (exact, then HNSW), min-max of the times and of the ratio within a
   round, with the missed pairs and recall of each build. Up to 40,494
   items the sets are spread over the real molecules_large.smi fingerprints;
   beyond, all of them plus perturbed copies: a copy of a real fingerprint
   with a fraction p ~ U(0.05, 0.5) of its on-bits moved to random off-bits
   (same bit count, similarity (1 - p) / (1 + p) to its origin), so the data
   keep their clusters and their density (~37 on-bits of 2048).

The machine may be shared: the header and the footer give the load average;
take every time as a range over runs, and compare costs only from runs on a
quiet machine (a busy one adds 20-50 %). The default run takes 70 minutes on
8 cores (most of it the ProteinLocal grid); the README's figures come from
--builds 6 --key-builds 6 --crossover-repeats 6 (about two hours); --quick
(which sets its own sizes, one round and three seeds) takes a few minutes.

usage: /usr/bin/python3 bench/split_trust.py [--quick] [--skip SECTION ...]
       [--builds B] [--protein-builds B] [--key-builds B] [--seeds S] [--proteins N]
       [--global-proteins N] [--small-proteins N] [--counts N] [--sizes N ...] [--crossover-repeats R]
       [--leiden-thresholds T ...] [--local-scaling N ...] [--local-ef EF ...]
       [--local-thresholds T ...]
  sections: molecules, proteins, local, leiden, crossover, mmseqs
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
                        choices=["molecules", "proteins", "local", "leiden", "crossover", "mmseqs"])
    parser.add_argument("--builds", type=int, default=2, help="rounds per block")
    parser.add_argument("--protein-builds", type=int, default=1,
                        help="rounds per protein block (key settings still run --key-builds)")
    parser.add_argument("--key-builds", type=int, default=2,
                        help="rounds of the key settings (*) in every block, at least")
    parser.add_argument("--seeds", type=int, default=5)
    parser.add_argument("--proteins", type=int, default=4000)
    parser.add_argument("--global-proteins", type=int, default=1000)
    parser.add_argument("--small-proteins", type=int, default=3697, help="0 skips the block")
    parser.add_argument("--counts", type=int, default=16773)
    parser.add_argument("--sizes", type=int, nargs="*",
                        default=[20000, 40494, 80000, 160000, 320000, 640000])
    parser.add_argument("--crossover-repeats", type=int, default=3)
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
                          split_runs(find_components(graph), graph, exact, seeds))]
        rows.append(trust_row("random split (no groups)", 1, [], [], [], [], [], [], self,
                              split_runs(list(range(n)), empty_graph(n), exact, seeds)))
        for label, _, key in self.settings:
            builds = self.builds[threshold, label]
            rows.append(trust_row(
                f"HNSW {label}{' *' if key else ''}", len(builds),
                [f["edges"] for _, _, f, _ in builds], [f["missed"] for _, _, f, _ in builds],
                [f["recall"] for _, _, f, _ in builds],
                [f["precision"] for _, _, f, _ in builds], [f["self"] for _, _, f, _ in builds],
                [(w, c) for w, c, _, _ in builds], self, [r for *_, runs in builds for r in runs]))
        for label, clusters, wall, cpu, thresholds in self.peers:
            if threshold in thresholds:
                rows.append(trust_row(label, 1, [], [], [], [], [], [(wall, cpu)], self,
                                      split_runs(clusters, empty_graph(n), exact, seeds),
                                      clusters=len(set(clusters))))
        return rows


TRUST_HEADER = ["road", "runs", "edges", "missed", "recall", "precision", "self", "wall s", "CPU s",
                "CPU/exact", "wall/exact", "test items", "leaked", "leaked %"]


def trust_row(label, runs, edges, missed, recall, precision, self_pairs, times, block, splits,
              clusters=None):
    exact_cpu, exact_wall = block.exact_cpu(), block.exact_wall()
    if clusters is not None:
        label = f"{label} ({clusters:,} clusters)"
    return [label, runs, span(edges, "{:,}"), span(missed, "{:,}"), span(recall, "{:.3f}"),
            f"{min(precision):.3f}" if precision else "-", span(self_pairs, "{}"),
            span((w for w, _ in times), "{:.3g}"), span((c for _, c in times), "{:.3g}"),
            span((c / exact_cpu for _, c in times), "{:.2f}"),
            span((w / exact_wall for w, _ in times), "{:.2f}"),
            span((s["test"] for s in splits), "{:,}"), span((s["leaked"] for s in splits), "{:,}"),
            span((100 * s["leaked"] / max(s["test"], 1) for s in splits), "{:.1f}")]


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
               KernelVariant.ProteinLocal, local, (0.7, 0.5), ALL_SETTINGS), (0.7, 0.5)),
        (Block(f"ProteinGlobal, {len(glob):,} sequences spread over proteins_large.fasta",
               KernelVariant.ProteinGlobal, glob, (0.7, 0.5), short), (0.7, 0.5)),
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
        leiden_table(bits, everything.below(threshold), threshold, seeds, max(opts.builds, 1))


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
    splits, own_crossing = [], []
    for clusters, graph, own, seed in runs:
        train, test = partition(clusters, graph, test_ratio=TEST_RATIO, seed=seed,
                                post_filtering=post_filtering)
        leaked, crossing = leak(exact, train, test)
        own_crossing.append(leak(own, train, test)[1])
        splits.append((len(test), leaked, crossing, exact.n - len(train) - len(test)))
    cluster_lists = [clusters for clusters, _, _, _ in runs]
    return [label, span((len(set(c)) for c in cluster_lists), "{:,}"),
            span((max(Counter(c).values()) for c in cluster_lists), "{:,}"),
            span((s[0] for s in splits), "{:,}"), span((s[1] for s in splits), "{:,}"),
            span((100 * s[1] / max(s[0], 1) for s in splits), "{:.1f}"),
            span((s[2] for s in splits), "{:,}"), span(own_crossing, "{:,}"),
            span((s[3] for s in splits), "{:,}"), span(times, "{:.3g}")]


# ---- 4. crossover ------------------------------------------------------------------

CROSSOVER_THRESHOLD = 0.4


def real_bits():
    """The Morgan r2 2048-bit fingerprints of molecules_large.smi as a bool matrix."""
    fps = common.morgan(read_smiles("molecules_large.smi"), "bit")
    return fps, np.stack([fp.to_np() for fp in fps]).astype(bool)


def perturbed_copies(matrix, count, rng):
    """`count` fingerprints, copy k of real fingerprint k mod N, with a
    fraction p ~ U(0.05, 0.5) of its on-bits moved to random off-bits."""
    from kavrel.utils import BitFingerprint
    n_real, width = matrix.shape
    copies = []
    for k in range(count):
        row = matrix[k % n_real].copy()
        on = np.flatnonzero(row)
        moved = int(round(rng.uniform(0.05, 0.5) * len(on)))
        if moved:
            off = np.flatnonzero(~row)
            row[rng.choice(on, moved, replace=False)] = False
            row[rng.choice(off, moved, replace=False)] = True
        copies.append(BitFingerprint.from_np(row))
    return copies


def crossover_section(opts):
    print(f"\n== 4. Crossover, TanimotoBit at {CROSSOVER_THRESHOLD:g}: HNSW build (defaults) "
          f"against exact_edges, {THREADS} threads ==")
    fps, matrix = real_bits()
    extra = max(opts.sizes) - len(fps)
    copies = perturbed_copies(matrix, extra, np.random.default_rng(21)) if extra > 0 else []
    rows = []
    for n in sorted(opts.sizes):
        if n <= len(fps):
            items, data = spread_sample(fps, n), "real, spread over molecules_large"
        else:
            items, data = fps + copies[:n - len(fps)], f"real + {n - len(fps):,} perturbed"
        rows.append(crossover_row(n, data, items, opts.crossover_repeats))
        note(f"crossover n={n}: {rows[-1]}")
    print_rows(["n", "data", "exact s", "HNSW s", "HNSW/exact", "exact edges", "missed",
                "recall", "self"], rows)


def crossover_row(n, data, items, repeats):
    exact_s, hnsw_s, recalls, missed, selfs, exact = [], [], [], [], [], None
    for _ in range(repeats):  # interleaved: exact, then HNSW
        wall, _, store = exact_run(KernelVariant.TanimotoBit, items, CROSSOVER_THRESHOLD, {})
        exact_s.append(wall)
        if exact is None:
            exact = Pairs.of(store)
        del store
        wall, _, store = hnsw_run(KernelVariant.TanimotoBit, items, CROSSOVER_THRESHOLD, {}, {})
        hnsw_s.append(wall)
        found = compare(exact, store)
        recalls.append(found["recall"])
        missed.append(found["missed"])
        selfs.append(found["self"])
        record(found)
    ratios = (h / e for h, e in zip(hnsw_s, exact_s))  # paired: the runs of one round
    return [f"{n:,}", data, span(exact_s), span(hnsw_s), span(ratios, "{:.2f}"), f"{len(exact):,}",
            span(missed, "{:,}"), span(recalls, "{:.3f}"), span(selfs, "{}")]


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
          f"below the threshold) in train; ranges min-max over seeds and builds")
    print(f"rounds per block: molecules {opts.builds}, proteins {opts.protein_builds}, key "
          f"settings (*) at least {key_rounds(opts)}; CPU = process CPU time, all threads")
    print(f"sizes: TanimotoBit molecules.smi (all), TanimotoReal {opts.counts:,}, ProteinLocal "
          f"{opts.proteins:,} (+ proteins_small {opts.small_proteins:,}), ProteinGlobal "
          f"{opts.global_proteins:,}, crossover {', '.join(f'{n:,}' for n in opts.sizes)}")
    sys.stdout.flush()


def key_rounds(opts):
    return 1 if opts.quick else opts.key_builds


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
            block.run(opts.protein_builds, key_rounds(opts), seeds).print(seeds)
            if main_local is None:
                main_local = block
    if "local" not in opts.skip:
        local_section(opts, seeds, main_local)
    if "leiden" not in opts.skip:
        leiden_section(opts, seeds)
    if "crossover" not in opts.skip:
        crossover_section(opts)
    print(f"\nHNSW builds in this run: {STATS['builds']}; self-pairs (i, i, 0.0) in their "
          f"edges(): {STATS['self_pairs']} in all, at most {STATS['max_self']} in one build "
          f"({STATS['bad_self']} with a distance other than 0.0); duplicate pairs: "
          f"{STATS['duplicates']}; builds with an edge that is not an exact pair at the exact "
          f"distance: {STATS['imprecise']}")
    print(f"load average at the end {load_average()}")


if __name__ == "__main__":
    main()
