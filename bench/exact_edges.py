"""exact_edges on real data, next to the yardsticks measured in the same run.

Workloads (threshold 0.5, progress off, best of --repeats calls):
  bit     TanimotoBit, all pairs of molecules.smi (Morgan r2, 2048 bits)
  large   TanimotoBit, all pairs of molecules_large.smi (8 threads only)
  count   TanimotoReal, all pairs of the first --counts molecules (hashed Morgan r2 counts)
  global  GlobalAligner defaults, all pairs of --proteins sequences spread over proteins_small.fasta
  local   LocalAligner defaults, the same sequences
Yardsticks (anchors/ of the yardsticks): the bit and count ceilings (a2), RDKit
(a1) and parasail through Python and C (a3). They take several minutes;
--skip-yardsticks prints kavrel's figures alone. Each kavrel edge count is
checked against the yardstick's count for the same workload.

Last, a child process runs all pairs of molecules_large on 8 threads and
reports its peak RSS (VmHWM) before and after the search.

usage: /usr/bin/python3 bench/exact_edges.py [--skip-yardsticks] [--repeats R]
       [--counts N] [--proteins K]
"""
import os
import sys

import common
from common import ANCHORS, Table, best_time, find_anchor, morgan, read_proteins, read_smiles, \
    run_anchor, search_arguments, si, spread_sample

from kavrel.core import exact_edges
from kavrel.kernels import KernelVariant

THRESHOLD = 0.5


def measure(variant, items, threads, repeats):
    """(pairs/s, number of edges) of one exact_edges workload."""
    seconds, store = best_time(lambda: exact_edges(variant, items, THRESHOLD, threads, False),
                               repeats)
    pairs = len(items) * (len(items) - 1) // 2
    return pairs / seconds, len(store)


def peak_rss(fingerprints):
    """(n, peak RSS in KiB before and after, edges) of a fresh process that
    holds `fingerprints` and runs all their pairs on 8 threads."""
    return common.peak_rss(fingerprints, """
from kavrel.core import exact_edges
store = exact_edges(KernelVariant.TanimotoBit, fps, 0.5, 8, False)
print(len(fps), before, peak_kib(), len(store))
""")


def yardsticks(n_counts, n_proteins):
    anchors = []
    anchors += run_anchor(["bash", os.path.join(ANCHORS, "a2_tanimoto_ceiling.sh")],
                          env={"N_REAL": str(n_counts)})
    anchors += run_anchor([sys.executable, os.path.join(ANCHORS, "a1_tanimoto_rdkit.py"),
                           "0", str(n_counts), "8"])
    anchors += run_anchor(["bash", os.path.join(ANCHORS, "a3_parasail.sh"), str(n_proteins)],
                          env={"K_BIG": str(n_proteins)})
    return anchors


def main():
    opts = search_arguments(__doc__.split("\n")[0])

    print("# making fingerprints with RDKit ...", file=sys.stderr, flush=True)
    data = {
        "bit": (KernelVariant.TanimotoBit, morgan(read_smiles("molecules.smi"), "bit")),
        "large": (KernelVariant.TanimotoBit, morgan(read_smiles("molecules_large.smi"), "bit")),
        "count": (KernelVariant.TanimotoReal,
                  morgan(read_smiles("molecules.smi", opts.counts), "count")),
    }
    proteins = spread_sample(read_proteins("proteins_small.fasta"), opts.proteins)
    data["global"] = (KernelVariant.ProteinGlobal, proteins)
    data["local"] = (KernelVariant.ProteinLocal, proteins)

    results = {}  # (workload, threads) -> (pairs/s, edges)
    for name, (variant, items) in data.items():
        for threads in ((8,) if name == "large" else (1, 8)):
            # One call is enough where a single-thread run takes many seconds.
            repeats = 1 if name in ("global", "local") and threads == 1 else opts.repeats
            rate, edges = measure(variant, items, threads, repeats)
            results[name, threads] = (rate, edges)
            print(f"kavrel exact_edges {name:6s} n={len(items):6d} threads={threads}: "
                  f"{si(rate)} pairs/s, {edges} edges", flush=True)

    n, before, after, edges = peak_rss(data["large"][1])
    print(f"peak RSS, all pairs of molecules_large (n={n}, {edges} edges, threads=8): "
          f"{after / 1024:.0f} MiB; {before / 1024:.0f} MiB before the search "
          f"(interpreter, module, input), so the search added {(after - before) / 1024:.0f} MiB "
          f"for a result of {edges * 24 / 2**20:.1f} MiB as 64-bit-id edges", flush=True)

    anchors = [] if opts.skip_yardsticks else yardsticks(opts.counts, opts.proteins)
    table = Table()
    rows = [  # workload, anchor name, anchor fields, label, targets by threads, same formula
        ("bit", "a2_tanimoto_bit_ceiling", {"dataset": "molecules.smi", "kernel": "avx512x8"},
         "ceiling avx512x8", {8: 0.5}, True),
        ("bit", "a1_rdkit_tanimoto_bit", {}, "RDKit", {}, False),
        ("large", "a2_tanimoto_bit_ceiling", {"dataset": "molecules_large.smi",
                                              "kernel": "avx512x8"}, "ceiling avx512x8", {8: 0.5},
         True),
        ("count", "a2b_tanimoto_real_ceiling", {"kernel": "gather"}, "ceiling gather",
         {1: 0.7, 8: 0.7}, True),
        ("count", "a1_rdkit_tanimoto_count", {}, "RDKit (min/max form)", {}, False),
        ("global", "a3_parasail_c", {"function": "nw_stats_scan_sat", "k": opts.proteins},
         "parasail C loop", {1: 0.9, 8: 0.9}, True),
        ("global", "a3_parasail_python", {"function": "nw_stats_scan_sat", "k": opts.proteins},
         "parasail Python", {}, False),
        ("local", "a3_parasail_c", {"function": "sw_stats_striped_sat", "k": opts.proteins},
         "parasail C loop", {1: 0.9, 8: 0.9}, True),
        ("local", "a3_parasail_python", {"function": "sw_stats_striped_sat", "k": opts.proteins},
         "parasail Python", {}, False),
    ]
    for workload, anchor, fields, label, targets, same_formula in rows:
        for threads in (1, 8):
            if (workload, threads) not in results:
                continue
            rate, edges = results[workload, threads]
            theirs, line = find_anchor(anchors, anchor, threads=threads, **fields)
            if line is None and anchors:
                continue  # the yardstick has no run with this thread count
            table.add(f"{workload} edges", threads, rate, label, theirs, targets.get(threads))
            # The yardsticks that compute kavrel's f32 distance must find the same edges.
            if same_formula and line is not None and int(line["edges_d_lt_0_5"]) != edges:
                print(f"EDGE COUNTS DIFFER: {workload} threads={threads}: kavrel {edges}, "
                      f"{label} {line['edges_d_lt_0_5']}")
    for workload in ("bit", "count", "global", "local"):
        table.add(f"{workload} scaling 1->8", 8, results[workload, 8][0], "kavrel threads=1",
                  results[workload, 1][0], 6)
    print()
    table.print()


if __name__ == "__main__":
    main()
