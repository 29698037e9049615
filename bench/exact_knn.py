"""exact_nearest_neighbors on real data, next to yardsticks of the same run.

Workloads (k = 10, progress off, best of --repeats calls):
  bit     TanimotoBit: 1,000 queries spread over molecules_large.smi against
          the other 39,494 molecules (Morgan r2, 2048 bits)
  count   TanimotoReal: 1,000 queries spread over molecules.smi against its
          first --counts molecules (hashed Morgan r2 counts)
  global  GlobalAligner defaults: every 4th of --proteins sequences spread over
          proteins_small.fasta against all of them
  local   LocalAligner defaults, the same queries and references
Yardsticks: a kNN peer timed here (RDKit BulkTanimotoSimilarity per query and a
NumPy top-k, one thread, on the first 200 queries), and the per-pair rates of
the all-pairs ceilings (a2: same kernel arithmetic) and of the parasail C loop
(a3: same alignment function, same threads), which take a few minutes;
--skip-yardsticks leaves those two out. The lists of threads=1 and threads=8
are checked to hold the same distances.

usage: /usr/bin/python3 bench/exact_knn.py [--skip-yardsticks] [--repeats R]
       [--counts N] [--proteins K]
"""
import os
import sys
import time

from common import ANCHORS, Table, best_time, find_anchor, morgan, read_proteins, read_smiles, \
    run_anchor, search_arguments, si, spread_sample

from kavrel.core import exact_nearest_neighbors
from kavrel.kernels import KernelVariant

K = 10
PEER_QUERIES = 200


def split_queries(items, n_queries):
    """n_queries items spread over the list, and the rest as references."""
    step = len(items) / n_queries
    picked = {int(i * step) for i in range(n_queries)}
    return ([x for i, x in enumerate(items) if i in picked],
            [x for i, x in enumerate(items) if i not in picked])


def rdkit_peer(queries, references, count):
    """pairs/s of RDKit's bulk Tanimoto plus a NumPy top-k, one thread."""
    import numpy as np
    from rdkit import DataStructs
    bulk = DataStructs.BulkTanimotoSimilarity
    start = time.perf_counter()
    for q in queries:
        sims = np.fromiter(bulk(q, references), dtype=np.float64, count=len(references))
        top = np.argpartition(-sims, K)[:K]
        top[np.argsort(-sims[top])]
    seconds = time.perf_counter() - start
    label = "RDKit bulk + top-k" + (" (min/max form)" if count else "")
    return len(queries) * len(references) / seconds, label


def rdkit_vectors(smiles, kind):
    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator
    RDLogger.DisableLog("rdApp.*")
    gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    make = gen.GetFingerprint if kind == "bit" else gen.GetCountFingerprint
    return [make(Chem.MolFromSmiles(s)) for s in smiles]


def same_distances(a, b):
    """Lists equal up to the order of equal distances."""
    return all([d for _, d in x] == [d for _, d in y] for x, y in zip(a, b)) and len(a) == len(b)


def main():
    opts = search_arguments(__doc__.split("\n")[0])

    print("# making fingerprints with RDKit ...", file=sys.stderr, flush=True)
    large = read_smiles("molecules_large.smi")
    bit_q, bit_r = split_queries(large, 1000)
    small = read_smiles("molecules.smi")
    count_q = spread_sample(small, 1000)
    count_r = small[:opts.counts]
    proteins = spread_sample(read_proteins("proteins_small.fasta"), opts.proteins)
    workloads = {  # name: (variant, query items, reference items, RDKit inputs or None)
        "bit": (KernelVariant.TanimotoBit, morgan(bit_q, "bit"), morgan(bit_r, "bit"),
                (bit_q, bit_r, "bit")),
        "count": (KernelVariant.TanimotoReal, morgan(count_q, "count"), morgan(count_r, "count"),
                  (count_q, count_r, "count")),
        "global": (KernelVariant.ProteinGlobal, proteins[::4], proteins, None),
        "local": (KernelVariant.ProteinLocal, proteins[::4], proteins, None),
    }

    results, peers = {}, {}
    for name, (variant, queries, references, rdkit_inputs) in workloads.items():
        lists = {}
        for threads in (1, 8):
            repeats = 1 if name in ("global", "local") and threads == 1 else opts.repeats
            seconds, lists[threads] = best_time(
                lambda: exact_nearest_neighbors(variant, queries, references, K, threads, False),
                repeats)
            results[name, threads] = len(queries) * len(references) / seconds
            print(f"kavrel exact_nearest_neighbors {name:6s} {len(queries)} x {len(references)} "
                  f"threads={threads}: {si(results[name, threads])} pairs/s", flush=True)
        if not same_distances(lists[1], lists[8]):
            print(f"LISTS DIFFER between threads=1 and threads=8: {name}")
        if rdkit_inputs:
            q, r, kind = rdkit_inputs
            peers[name] = rdkit_peer(rdkit_vectors(q[:PEER_QUERIES], kind), rdkit_vectors(r, kind),
                                     kind == "count")

    anchors = []
    if not opts.skip_yardsticks:
        anchors += run_anchor(["bash", os.path.join(ANCHORS, "a2_tanimoto_ceiling.sh")],
                              env={"N_REAL": str(opts.counts)})
        anchors += run_anchor(["bash", os.path.join(ANCHORS, "a3_parasail.sh"),
                               str(opts.proteins)], env={"K_BIG": str(opts.proteins)})

    table = Table()
    rows = [  # workload, anchor name, anchor fields, label, targets by threads
        ("bit", "a2_tanimoto_bit_ceiling", {"dataset": "molecules_large.smi", "kernel": "avx512x8"},
         "ceiling avx512x8 (all pairs)", {8: 0.5}),
        ("count", "a2b_tanimoto_real_ceiling", {"kernel": "gather"}, "ceiling gather (all pairs)",
         {1: 0.7, 8: 0.7}),
        ("global", "a3_parasail_c", {"function": "nw_stats_scan_sat", "k": opts.proteins},
         "parasail C loop", {1: 0.9, 8: 0.9}),
        ("local", "a3_parasail_c", {"function": "sw_stats_striped_sat", "k": opts.proteins},
         "parasail C loop", {1: 0.9, 8: 0.9}),
    ]
    for workload, anchor, fields, label, targets in rows:
        for threads in (1, 8):
            theirs, _ = find_anchor(anchors, anchor, threads=threads, **fields)
            table.add(f"{workload} kNN", threads, results[workload, threads], label, theirs,
                      targets.get(threads))
        if workload in peers:
            rate, label = peers[workload]
            table.add(f"{workload} kNN", 1, results[workload, 1], label, rate)
    for workload in ("bit", "count", "global", "local"):
        table.add(f"{workload} scaling 1->8", 8, results[workload, 8], "kavrel threads=1",
                  results[workload, 1], 6)
    print()
    table.print()


if __name__ == "__main__":
    main()
