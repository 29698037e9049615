"""Pairs at exactly a round similarity, and the threshold that keeps them.

exact_edges keeps a pair when its f32 distance, 1.0f - float(c) / float(u), is
strictly below the f32 threshold. Bit-fingerprint similarities are ratios of
small integers, so many pairs sit at exactly a round similarity s, and their
distance comes out equal to f32(1 - s): threshold 1 - s drops them. This script
measures how many pairs that is and checks the rule: threshold 1 - s + 1e-7
keeps every pair with similarity >= s, and 1 - s - 1e-7 keeps exactly those
with similarity > s.

Truth is integer arithmetic only: c = common on-bits and u = |a| + |b| - c
(TanimotoBit), or the dot product and |a|^2 + |b|^2 - dot of the hashed Morgan
counts (TanimotoReal), compared with s = p/q as c*q against p*u. The products
come in blocks of rows of the upper triangle: each row's nonzeros pick rows of
the transposed integer matrix, scaled by the value and summed in uint16.

What exact_edges keeps: one call at threshold 2.0 returns every pair with its
f32 distance, in (i, j) order, and each distance is compared with
1.0f - float(c) / float(u) from the exact integers (mismatches are printed,
expected 0). The distance is then a function of the similarity c/u, and the
kept counts at any threshold follow from the count of pairs per similarity.
Every threshold of the tables of 1 and 2 is also passed to exact_edges itself
and its edge count compared with that prediction.

1. TanimotoBit on molecules.smi (16,773; Morgan radius 2, 2048 bits): for s in
   0.30, 0.35, ..., 0.90 the pairs at exactly s, the pairs >= s and what
   thresholds 1 - s and 1 - s + 1e-7 keep of them (kept, missed, extra = kept
   pairs below s); the pairs > s against 1 - s and 1 - s - 1e-7. "1 - s" is the
   double nearest 1 - s, as a user types 0.3.
2. The same for TanimotoReal on the same molecules (hashed Morgan counts).
3. Gaps: per s, the largest similarity below s and the smallest above s that
   occur, next to the bound 1/(q*N) for s = p/q in lowest terms (N = 2048 bits,
   or for counts the largest |a|^2 + |b|^2 - dot of any pair), and the largest
   safe margin (gap - 7.5e-8: a distance at exactly s is within 4.5e-8 of 1 - s,
   the f32 threshold within 3e-8 of the double). Then per resolution (every s
   with one, two or three decimals): the smallest gaps, the margin safe for all
   of them, and the s where +-1e-7 would keep a pair on the wrong side.
4. The leak, molecules_large.smi (40,494; TanimotoBit): exact_edges at 0.3 and
   at 0.3 + 1e-7, connected components, partition(clusters, graph,
   test_ratio=0.2, seed=s) for s in 1..5; test items with a train partner at
   similarity >= 0.7 (truth), and how many of them have no such partner but at
   exactly 0.7.
5. A summary of the figures a README would quote.

The run takes a few minutes on 8 cores; memory peaks at a few GB (every pair
of molecules.smi with its distance, memory-mapped from a temporary file).

usage: KAVREL_BUILD=/path/to/module /usr/bin/python3 bench/threshold_boundary.py
"""
import datetime
import os
import subprocess
import tempfile
from fractions import Fraction

import numpy as np

import common
from common import read_smiles
from split_trust import TEST_RATIO, THREADS, Pairs, edge_arrays, leak, load_average, print_rows

from kavrel.core import exact_edges, find_components, partition
from kavrel.kernels import KernelVariant

NBITS = 2048
MARGIN = common.THRESHOLD_MARGIN
# f32 rounding of a distance at exactly s (at most 2^-25 + 2^-26, 4.5e-8) and
# of the threshold (at most 2^-25, 3e-8): a margin must exceed their sum.
ROUNDING = 7.5e-8
ROUND = [Fraction(k, 100) for k in range(30, 95, 5)]
QUOTED = [Fraction(7, 10), Fraction(45, 100), Fraction(1, 2)]
LEAK_SIMILARITY = Fraction(7, 10)
SEEDS = range(1, 6)
BLOCK = 512  # rows per block of products: 512 x 40,494 uint16 and int64 arrays
RECORD = np.dtype([("i", "<u4"), ("j", "<u4"), ("d", "<f4")])


# ---- exact integer products ----------------------------------------------------------

def integer_matrix(fingerprints):
    """The fingerprints as an n x 2048 uint8 matrix (bits, or counts checked
    to be integers below 256)."""
    values = np.stack([fp.to_np() for fp in fingerprints])
    matrix = values.astype(np.uint8)
    if not np.array_equal(matrix, values):
        raise ValueError("fingerprint values are not integers in 0..255")
    return matrix


class Products:
    """Exact dot products of the rows of a nonnegative integer matrix, by blocks
    of rows of the upper triangle. A row's nonzeros pick rows of the transposed
    matrix (an index past the end picks a zero row, padding short rows), which
    are scaled by the value and summed: a sparse-by-dense product in uint16."""

    def __init__(self, matrix):
        self.n, width = matrix.shape
        self.norms = (matrix.astype(np.int64) ** 2).sum(axis=1)
        if self.norms.max() >= 2 ** 16:  # a dot product is at most the larger norm
            raise ValueError("norms too large for uint16 products")
        self.transposed = np.zeros((width + 1, self.n), np.uint8)
        self.transposed[:width] = matrix.T
        rows, cols = np.nonzero(matrix)
        per_row = np.bincount(rows, minlength=self.n)
        slot = np.arange(len(rows)) - np.repeat(np.cumsum(per_row) - per_row, per_row)
        self.length = per_row
        self.index = np.full((self.n, per_row.max()), width)
        self.index[rows, slot] = cols
        self.value = np.zeros((self.n, per_row.max()), np.uint16)
        self.value[rows, slot] = matrix[rows, cols]
        self.binary = matrix.max() <= 1

    def blocks(self):
        """(i, j, dots, unions) per block of rows: the pairs i < j of those rows
        in (i, j) order, as int64 arrays."""
        for r0 in range(0, self.n - 1, BLOCK):
            r1 = min(r0 + BLOCK, self.n - 1)
            full = self.block(r0, r1)
            upper = np.arange(r0, self.n)[None, :] > np.arange(r0, r1)[:, None]
            dots = full[upper].astype(np.int64)
            i, j = np.nonzero(upper)
            i += r0
            j += r0
            yield i, j, dots, self.norms[i] + self.norms[j] - dots

    def block(self, r0, r1):
        """dots[a, b] = row r0+a . row r0+b for every b in 0..n-r0-1."""
        columns = np.ascontiguousarray(self.transposed[:, r0:])
        index, value = self.index[r0:r1], self.value[r0:r1]
        dots = np.zeros((r1 - r0, self.n - r0), np.uint16)
        for k in range(self.length[r0:r1].max()):
            picked = columns[index[:, k]]
            dots += picked if self.binary else value[:, k, None] * picked
        return dots

    def pairs_at_least(self, s):
        """(i, j, exactly) of the pairs i < j with dot/union >= s, `exactly`
        marking those at exactly s."""
        p, q = s.numerator, s.denominator
        found = []
        for i, j, dots, unions in self.blocks():
            keep = dots * q >= p * unions
            found.append((i[keep], j[keep], (dots * q == p * unions)[keep]))
        return tuple(np.concatenate(parts) for parts in zip(*found))


def kernel_distance(dots, unions):
    """1.0f - float(c) / float(u), as the Tanimoto kernels compute it."""
    return np.float32(1) - dots.astype(np.float32) / unions.astype(np.float32)


# ---- every pair's distance from exact_edges -------------------------------------------

def all_distances(variant, items, directory):
    """exact_edges' f32 distances of every pair, in (i, j) order, memory-mapped
    from the store saved as .edgestr (17-byte header, then (u4, u4, f4))."""
    path = os.path.join(directory, "all.edgestr")
    exact_edges(variant, items, 2.0, THREADS, False).save(path)
    header = np.fromfile(path, np.uint8, count=17)
    nodes, count = header[1:].view("<u8")
    n = len(items)
    if header[0] != 0 or nodes != n or count != n * (n - 1) // 2:
        raise RuntimeError(f"unexpected store: id width byte {header[0]}, {nodes} nodes, "
                           f"{count} edges")
    return np.memmap(path, RECORD, mode="r", offset=17, shape=(int(count),))


class Similarities:
    """The pairs of a dataset per distinct similarity c/u (reduced, ascending),
    with exact_edges' f32 distance of that similarity and the pair count."""

    def __init__(self, products, records):
        codes, counts = [], []
        self.mismatches, self.examples, self.max_union = 0, [], 0
        offset = 0
        for i, j, dots, unions in products.blocks():
            if not unions.min() > 0:
                raise ValueError("a pair of empty fingerprints")
            part = records[offset:offset + len(dots)]
            self.check(part, i, j, dots, unions)
            offset += len(dots)
            code, count = np.unique(dots * (2 ** 20) + unions, return_counts=True)
            codes.append(code)
            counts.append(count)
            self.max_union = max(self.max_union, int(unions.max()))
        self.pairs = offset
        self.aggregate(np.concatenate(codes), np.concatenate(counts))

    def check(self, part, i, j, dots, unions):
        """The store's pairs are the expected ones; counts the distances that
        differ from the kernel's formula on the exact integers."""
        if not (np.array_equal(part["i"], i) and np.array_equal(part["j"], j)):
            raise RuntimeError(f"exact_edges' pairs are not in (i, j) order from row {i[0]}")
        wrong = np.flatnonzero(part["d"] != kernel_distance(dots, unions))
        self.mismatches += len(wrong)
        for k in wrong[:5 - len(self.examples)]:
            self.examples.append((int(i[k]), int(j[k]), int(dots[k]), int(unions[k]),
                                  float(part["d"][k])))

    def aggregate(self, codes, counts):
        code, inverse = np.unique(codes, return_inverse=True)
        count = np.bincount(inverse, weights=counts).astype(np.int64)
        dots, unions = code >> 20, code & (2 ** 20 - 1)
        common_factor = np.gcd(dots, unions)
        num, den = dots // common_factor, unions // common_factor
        distance = kernel_distance(dots, unions)  # checked equal to exact_edges' above
        key, inverse = np.unique(num * (2 ** 20) + den, return_inverse=True)
        num, den = key >> 20, key & (2 ** 20 - 1)
        order = np.argsort(num / den, kind="stable")
        self.num, self.den = num[order], den[order]
        value = self.num / self.den
        if not np.all(np.diff(value) > 0):
            raise RuntimeError("two similarities share a float64 value")
        self.count = np.bincount(inverse, weights=count).astype(np.int64)[order]
        per = np.zeros(len(key), np.float32)
        per[inverse] = distance
        if not np.array_equal(per[inverse], distance):
            raise RuntimeError("one similarity with two f32 distances")
        self.distance = per[order]
        if not np.all(np.diff(self.distance) <= 0):
            raise RuntimeError("f32 distances not monotone in the similarity")
        self.value = value
        self.below = np.concatenate([[0], np.cumsum(self.count)])  # pairs below index k

    def first_at_least(self, s, strict=False):
        """Index of the first similarity >= s (> s when strict), exactly."""
        p, q = s.numerator, s.denominator
        k = int(np.searchsorted(self.value, float(s)))

        def before(idx):  # the similarity at idx lies below the cut
            lhs, rhs = int(self.num[idx]) * q, p * int(self.den[idx])
            return lhs <= rhs if strict else lhs < rhs
        while k > 0 and not before(k - 1):
            k -= 1
        while k < len(self.value) and before(k):
            k += 1
        return k

    def first_kept(self, threshold):
        """Index of the first similarity whose distance is below f32(threshold)."""
        return int(np.searchsorted(-self.distance, -np.float32(threshold), side="right"))

    def kept(self, threshold):
        return int(self.below[-1] - self.below[self.first_kept(threshold)])

    def outcome(self, cut, threshold):
        """(kept, missed, extra) of a threshold against the pairs from index cut on."""
        first = self.first_kept(threshold)
        missed = int(self.below[first] - self.below[cut]) if first > cut else 0
        extra = int(self.below[cut] - self.below[first]) if first < cut else 0
        return self.kept(threshold), missed, extra

    def at(self, k):
        return Fraction(int(self.num[k]), int(self.den[k]))


# ---- 1 and 2: the pairs at and around round similarities ------------------------------

def thresholds(s):
    """(1 - s, 1 - s + margin, 1 - s - margin) as doubles."""
    plain = float(1 - s)
    return plain, plain + MARGIN, plain - MARGIN


def round_tables(title, sims):
    """The >= s and > s tables of one kernel; returns {s: (pairs at s, >= s,
    missed by 1 - s, missed by 1 - s + 1e-7)}."""
    at_least_rows, above_rows, quoted = [], [], {}
    for s in ROUND:
        plain, wide, narrow = thresholds(s)
        ge, gt = sims.first_at_least(s), sims.first_at_least(s, strict=True)
        truth_ge, truth_gt = sims.below[-1] - sims.below[ge], sims.below[-1] - sims.below[gt]
        exactly = truth_ge - truth_gt
        plain_ge, wide_ge = sims.outcome(ge, plain), sims.outcome(ge, wide)
        quoted[s] = (int(exactly), int(truth_ge), plain_ge[1], wide_ge[1])
        at_least_rows.append([f"{float(s):.2f}", f"{s.numerator}/{s.denominator}",
                              f"{exactly:,}", f"{truth_ge:,}", *cells(plain_ge), *cells(wide_ge)])
        above_rows.append([f"{float(s):.2f}", f"{truth_gt:,}", *cells(sims.outcome(gt, plain)),
                           *cells(sims.outcome(gt, narrow))])
    print(f"\n{title}: similarity >= s (kept = all pairs exact_edges keeps; missed = pairs "
          f">= s it drops; extra = kept pairs below s)")
    print_rows(["s", "p/q", "= s", ">= s", "kept @1-s", "missed", "extra", "kept @1-s+1e-7",
                "missed", "extra"], at_least_rows)
    print(f"\n{title}: similarity > s (missed = pairs > s dropped; extra = kept pairs <= s)")
    print_rows(["s", "> s", "kept @1-s", "missed", "extra", "kept @1-s-1e-7", "missed", "extra"],
               above_rows)
    return quoted


def cells(outcome):
    kept, missed, extra = outcome
    return [f"{kept:,}", f"{missed:,}", f"{extra:,}"]


def confirm_counts(variant, items, sims):
    """Passes every table threshold to exact_edges: (thresholds, [mismatches])."""
    checked, wrong = 0, []
    for s in ROUND:
        for threshold in thresholds(s):
            got = len(exact_edges(variant, items, threshold, THREADS, False))
            checked += 1
            if got != sims.kept(threshold):
                wrong.append((threshold, got, sims.kept(threshold)))
    return checked, wrong


def kernel_section(number, title, variant, items, matrix):
    print(f"\n== {number}. {title} ==", flush=True)
    products = Products(matrix)
    with tempfile.TemporaryDirectory() as directory:
        sims = Similarities(products, all_distances(variant, items, directory))
    print(f"{sims.pairs:,} pairs, {len(sims.value):,} distinct similarities; largest union "
          f"{sims.max_union:,}; f32 distances that differ from 1.0f - float(c) / float(u) "
          f"on the exact integers: {sims.mismatches:,}")
    for i, j, dot, union, d in sims.examples:
        print(f"  pair ({i}, {j}): c {dot}, u {union}, exact_edges {d!r}, formula "
              f"{float(kernel_distance(np.array([dot]), np.array([union]))[0])!r}")
    quoted = round_tables(title, sims)
    checked, wrong = confirm_counts(variant, items, sims)
    print(f"exact_edges' edge count at each of the {checked} thresholds above equals the pairs "
          f"whose distance is below f32(threshold): {'yes' if not wrong else 'NO'}")
    for threshold, got, expected in wrong:
        print(f"  threshold {threshold!r}: exact_edges {got:,}, predicted {expected:,}")
    return sims, quoted, sims.mismatches + len(wrong)


# ---- 3. gaps -----------------------------------------------------------------------

class Gap:
    """The similarities next to s in the data, and the bound 1/(q*N)."""

    def __init__(self, sims, s, n):
        self.s = s
        ge, gt = sims.first_at_least(s), sims.first_at_least(s, strict=True)
        self.below = sims.at(ge - 1) if ge > 0 else None
        self.above = sims.at(gt) if gt < len(sims.value) else None
        self.gap_below = float(s - self.below) if self.below is not None else float(s)
        self.gap_above = float(self.above - s) if self.above is not None else float(1 - s)
        self.bound = 1 / (s.denominator * n)
        wide, narrow = thresholds(s)[1:]
        # The rules' failures: a pair below s kept by 1 - s + 1e-7, a pair
        # above s dropped by 1 - s - 1e-7, and a pair at exactly s lost by either.
        self.wide = sims.outcome(ge, wide)
        self.narrow = sims.outcome(gt, narrow)
        # The similarity nearest s on the wrong side of each rule, when there is one.
        self.wide_wrong = crossing(sims, sims.first_kept(wide), wide) if self.wide[2] else None
        self.narrow_wrong = (crossing(sims, sims.first_kept(narrow) - 1, narrow)
                             if self.narrow[1] else None)


def crossing(sims, k, threshold):
    """(similarity, its f32 distance, the f32 threshold) of index k."""
    return sims.at(k), sims.distance[k], np.float32(threshold)


def fraction_text(f):
    return "-" if f is None else f"{f.numerator}/{f.denominator} = {float(f):.7f}"


def gap_rows(sims, n):
    rows = []
    for s in ROUND:
        g = Gap(sims, s, n)
        rows.append([f"{float(s):.2f}", fraction_text(g.below), f"{g.gap_below:.3g}",
                     fraction_text(g.above), f"{g.gap_above:.3g}", f"{g.bound:.3g}",
                     f"{g.gap_below - ROUNDING:.3g}", f"{g.gap_above - ROUNDING:.3g}",
                     f"{g.bound - ROUNDING:.3g}"])
    return rows


def resolution_rows(sims, n):
    """Per number of decimals, over every s = k/10^d in (0, 1): the table's
    rows, the s where a rule fails (those of three decimals, which hold every
    s of fewer) and per resolution the counts of s where each rule fails."""
    rows, failing = [], []
    for decimals in (1, 2, 3):
        scale = 10 ** decimals
        gaps = [Gap(sims, Fraction(k, scale), n) for k in range(1, scale)]
        low = min(gaps, key=lambda g: g.gap_below)
        high = min(gaps, key=lambda g: g.gap_above)
        bound = min(g.bound for g in gaps)
        wrong_wide = [g for g in gaps if g.wide[1] or g.wide[2]]
        wrong_narrow = [g for g in gaps if g.narrow[1] or g.narrow[2]]
        rows.append([str(decimals), f"{len(gaps)}",
                     f"{low.gap_below:.3g} (s={float(low.s):g})",
                     f"{high.gap_above:.3g} (s={float(high.s):g})", f"{bound:.3g}",
                     f"{min(low.gap_below, high.gap_above) - ROUNDING:.3g}",
                     f"{bound - ROUNDING:.3g}", failures(wrong_wide, "wide"),
                     failures(wrong_narrow, "narrow")])
        failing.append((len(wrong_wide), len(wrong_narrow)))
    return rows, wrong_wide + [g for g in wrong_narrow if g not in wrong_wide], failing


def failures(gaps, rule):
    """'0', or the count and the first few s with (missed, extra) pairs."""
    if not gaps:
        return "0"
    shown = ", ".join(f"{float(g.s):g} ({getattr(g, rule)[1]}, {getattr(g, rule)[2]})"
                      for g in gaps[:3])
    return (f"{len(gaps)} in {float(gaps[0].s):g}..{float(gaps[-1].s):g}: {shown}"
            + (" ..." if len(gaps) > 3 else ""))


def gap_section(kernels):
    """Prints the gap tables; returns {kernel: [(s where +1e-7 fails, where
    -1e-7 fails) per resolution]}."""
    print("\n== 3. Gaps to the next similarity, and the largest safe margin ==")
    print(f"(gap = distance from s to the nearest similarity below / above it in the data; "
          f"bound = 1/(q*N); safe margin = gap - {ROUNDING:g}: a margin between ~{ROUNDING:g} "
          f"and it keeps every pair at s and none beyond)")
    failing = {}
    for title, sims, n, n_text in kernels:
        print(f"\n{title}, N = {n_text} = {n:,}:")
        print_rows(["s", "largest below s", "gap", "smallest above s", "gap", "1/(q*N)",
                    "safe +margin", "safe -margin", "safe by bound"], gap_rows(sims, n))
        rows, wrong, failing[title] = resolution_rows(sims, n)
        print(f"\n{title}, every s with 1, 2 or 3 decimals (failures of the rules: "
              f"count of s, then s (missed, extra))")
        print_rows(["decimals", "s values", "smallest gap below", "smallest gap above",
                    "smallest 1/(q*N)", "margin safe at all", "by bound",
                    "+1e-7 fails (>= s)", "-1e-7 fails (> s)"], rows)
        explain(wrong)
    return failing


def explain(wrong):
    """Why a rule fails: its first and its worst s, with the similarity on the
    wrong side, its f32 distance and the f32 threshold."""
    for label, example, count in (
            ("1 - s + 1e-7", lambda g: g.wide_wrong, lambda g: g.wide[2]),
            ("1 - s - 1e-7", lambda g: g.narrow_wrong, lambda g: g.narrow[1])):
        failing = [g for g in wrong if example(g) is not None]
        for g in dict.fromkeys(failing[:1] + [max(failing, key=count)] if failing else []):
            sim, distance, threshold = example(g)
            print(f"  {label} at s = {float(g.s):g}: {count(g):,} pairs on the wrong side; "
                  f"nearest similarity {sim.numerator}/{sim.denominator} = {float(sim):.9f}, "
                  f"{float(abs(sim - g.s)):.3g} from s: distance {float(distance):.9g} vs f32 "
                  f"threshold {float(threshold):.9g}, "
                  f"{'kept' if distance < threshold else 'dropped'}")


# ---- 4. the leak ---------------------------------------------------------------------

def leak_section():
    s = LEAK_SIMILARITY
    print(f"\n== 4. Leak of a component split, molecules_large.smi, TanimotoBit, similarity "
          f">= {float(s):g} ==", flush=True)
    items = common.morgan(read_smiles("molecules_large.smi"), "bit")
    n = len(items)
    i, j, exactly = Products(integer_matrix(items)).pairs_at_least(s)
    zeros = np.zeros(len(i), np.float32)
    truth = Pairs(n, i, j, zeros)
    above = Pairs(n, i[~exactly], j[~exactly], zeros[~exactly])
    print(f"{n:,} molecules; pairs >= {float(s):g}: {len(truth):,}, of them at exactly "
          f"{float(s):g}: {int(exactly.sum()):,}")
    rows, results = [], {}
    for label, threshold in (("1 - s", float(1 - s)), ("1 - s + 1e-7", float(1 - s) + MARGIN)):
        store = exact_edges(KernelVariant.TanimotoBit, items, threshold, THREADS, False)
        ei, ej, _ = edge_arrays(store)
        edges = set((ei * n + ej).tolist())
        keys = set((truth.i * n + truth.j).tolist())
        graph = store.graph()
        clusters = find_components(graph)
        leaked = []
        for seed in SEEDS:
            train, test = partition(clusters, graph, test_ratio=TEST_RATIO, seed=seed)
            total, crossing = leak(truth, train, test)
            strict, strict_crossing = leak(above, train, test)
            leaked.append((total, total - strict, crossing, crossing - strict_crossing,
                           len(test)))
            rows.append([f"{threshold!r} ({label})", str(seed), f"{len(test):,}", f"{total:,}",
                         f"{100 * total / len(test):.2f}", f"{total - strict:,}",
                         f"{crossing:,}", f"{crossing - strict_crossing:,}"])
        results[label] = leaked
        print(f"threshold {threshold!r}: {len(store):,} edges, {len(keys - edges):,} pairs "
              f">= {float(s):g} missing, {len(edges - keys):,} edges below {float(s):g}; "
              f"{len(set(clusters)):,} components")
    print(f"\nleaked = test items with a train partner at similarity >= {float(s):g}; "
          f"only at {float(s):g} = of those, the ones whose train partners are all at exactly "
          f"{float(s):g}; crossing = pairs >= {float(s):g} with one end on each side")
    print_rows(["threshold", "seed", "test items", "leaked", "leaked %", f"only at {float(s):g}",
                "crossing", f"at {float(s):g}"], rows)
    return results


# ---- 5. summary ------------------------------------------------------------------------

def summary(n_molecules, quoted, failing, leaks, faults):
    print("\n== 5. Summary ==")
    for title, table in quoted:
        parts = [f"{float(s):g}: {at:,} of {total:,} ({pct(at, total)} %), missed by 1 - s "
                 f"{plain:,}, by 1 - s + 1e-7 {wide:,}"
                 for s, (at, total, plain, wide) in ((s, table[s]) for s in QUOTED)]
        print(f"{title}, molecules.smi ({n_molecules:,}), pairs at exactly s of those >= s: "
              + "; ".join(parts))
    for title, counts in failing.items():
        print(f"{title}, s with 1 / 2 / 3 decimals where 1 - s + 1e-7 keeps a pair below s or "
              f"drops one >= s: {' / '.join(str(w) for w, _ in counts)}; where 1 - s - 1e-7 "
              f"gets > s wrong: {' / '.join(str(n) for _, n in counts)}")
    for label, runs in leaks.items():
        print(f"molecules_large, threshold {label}, seeds {SEEDS[0]}..{SEEDS[-1]}: "
              f"{span_of(r[0] for r in runs)} test items "
              f"({span_of((100 * r[0] / r[4] for r in runs), '{:.2f}')} %) with a train partner "
              f"at similarity >= {float(LEAK_SIMILARITY):g}, {span_of(r[1] for r in runs)} of "
              f"them only through pairs at exactly {float(LEAK_SIMILARITY):g}; "
              f"{span_of(r[2] for r in runs)} crossing pairs")
    print(f"distance mismatches and exact_edges count mismatches in the run: {faults}")


def pct(part, whole):
    return f"{100 * part / whole:.1f}" if whole else "-"


def span_of(values, fmt="{:,}"):
    values = list(values)
    lo, hi = fmt.format(min(values)), fmt.format(max(values))
    return lo if lo == hi else f"{lo}-{hi}"


def main():
    commit = subprocess.run(["git", "-C", common.ROOT, "rev-parse", "--short", "HEAD"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    print(f"threshold_boundary, {datetime.datetime.now():%Y-%m-%d %H:%M}, kavrel {commit.strip()} "
          f"(module from {common.BUILD}), data from {common.DATA}; exact_edges threads="
          f"{THREADS}; load average at start {load_average()}", flush=True)
    smiles = read_smiles("molecules.smi")
    bits, counts = common.morgan(smiles, "bit"), common.morgan(smiles, "count")
    bit_sims, bit_quoted, bit_faults = kernel_section(
        1, "TanimotoBit, molecules.smi", KernelVariant.TanimotoBit, bits, integer_matrix(bits))
    count_sims, count_quoted, count_faults = kernel_section(
        2, "TanimotoReal, molecules.smi (hashed counts)", KernelVariant.TanimotoReal, counts,
        integer_matrix(counts))
    failing = gap_section([("TanimotoBit", bit_sims, NBITS, "bits"),
                           ("TanimotoReal", count_sims, count_sims.max_union, "largest union")])
    leaks = leak_section()
    summary(len(bits), [("TanimotoBit", bit_quoted), ("TanimotoReal", count_quoted)], failing,
            leaks, bit_faults + count_faults)
    print(f"load average at the end {load_average()}")


if __name__ == "__main__":
    main()
