"""HNSWState.build on real data, next to the peers measured in the same run.

Molecules: the Morgan r2 2048-bit fingerprints of molecules_large.smi less the
1,000 queries the HNSW anchor holds out (39,494 items), TanimotoBit, default
settings:
  - build wall time at n_threads=8 next to hnswlib's build in the same run
    (anchor a4: cosine on float32, M=16, ef_construction=64, 8 threads), and
    at n_threads=1 for the scaling; runs interleaved, best of --repeats;
  - the core's own counters (bench_hnsw_core, C++): distance requests and
    kernel calls per insert, the cache hit rate, bytes per node of the graph;
  - peak RSS of a fresh process that builds the index;
  - bytes per node of hnswlib's links at the same M (its saved index less
    the vectors and labels it holds);
  - proximity edges against exact_edges at thresholds 0.3 and 0.5, with the
    defaults and with threshold_based_neighbourhood=True: recall (share of
    the exact edges found) and precision (share of proximity edges that are
    exact pairs below the threshold with the exact distance, bit for bit).
Proteins (skipped with --skip-proteins): LocalAligner defaults, threshold
0.5, n_threads=8 on the 20,000 sequences of proteins_large.fasta, next to
mmseqs2's clustering of the same file (anchor a6, which also runs cd-hit),
at ef_construction 64 (default), 32 and 16; recall against exact_edges on
2,000 sequences spread over the file.

The machine is shared: take every figure as a range over a few runs.

usage: /usr/bin/python3 bench/hnsw_build.py [--skip-yardsticks] [--skip-proteins]
       [--repeats R]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import common
from common import ANCHORS, DATA, ROOT, Table, read_proteins, read_smiles, run_anchor, si, \
    spread_sample

from kavrel.core import HNSWState, exact_edges
from kavrel.kernels import KernelVariant

QUERIES = 1000  # held out by the anchor; the next benchmark searches with them


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--skip-yardsticks", action="store_true")
    parser.add_argument("--skip-proteins", action="store_true")
    parser.add_argument("--repeats", type=int, default=3)
    return parser.parse_args()


def indexed_part(items):
    """The items less the anchor's queries, numpy.linspace(0, n - 1, Q).astype(int)."""
    n = len(items)
    queries = {int(q * (n - 1) / (QUERIES - 1)) for q in range(QUERIES)}
    return [x for i, x in enumerate(items) if i not in queries]


def build_seconds(variant, items, **settings):
    start = time.perf_counter()
    state = HNSWState(variant, items, **settings)
    state.build(progress=False)
    return time.perf_counter() - start, state


# ---- molecules -------------------------------------------------------------------

def molecule_builds(items, repeats):
    """Best build time at 8 and 1 threads, the runs interleaved."""
    best = {8: float("inf"), 1: float("inf")}
    for _ in range(repeats):
        for threads in (8, 1):
            seconds, _ = build_seconds(KernelVariant.TanimotoBit, items, n_threads=threads)
            best[threads] = min(best[threads], seconds)
            print(f"kavrel build bit n={len(items)} threads={threads}: {seconds:.3g} s", flush=True)
    return best


def peak_rss(fingerprints):
    """(before, after) peak RSS in MiB of a fresh process that holds the
    fingerprints and builds their index on 8 threads."""
    before, after = common.peak_rss(fingerprints, """
from kavrel.core import HNSWState
state = HNSWState(KernelVariant.TanimotoBit, fps, n_threads=8)
state.build(progress=False)
print(before, peak_kib())
""")
    return before / 1024, after / 1024


def core_counters():
    """BENCH lines of the C++ core bench (kernel calls, cache hits, graph
    bytes) at 1 and 8 threads, built into build-bench/ on first use."""
    fp_dir = os.path.join(DATA, "fp")
    os.makedirs(fp_dir, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_fingerprints.py"),
                    os.path.join(DATA, "molecules_large.smi"), fp_dir], check=True,
                   stdout=subprocess.DEVNULL)
    build = os.path.join(ROOT, "build-bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DKAVREL_BENCH=ON",
                    "-DKAVREL_DEVELOPER_MODE=OFF", "-DPython_EXECUTABLE=/usr/bin/python3"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", build, "bench_hnsw_core"], check=True, stdout=subprocess.DEVNULL)
    out = subprocess.run([os.path.join(build, "bench", "bench_hnsw_core"),
                          os.path.join(fp_dir, "molecules_large.bits.u64"), "1", "8"],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    rows = {}
    for line in out.splitlines():
        if line.startswith("BENCH "):
            fields = dict(kv.split("=", 1) for kv in line.split()[2:])
            rows[int(fields["threads"])] = fields
    return rows


def packed_bits(fingerprints):
    import numpy as np
    return np.stack([np.packbits(fp.to_np(), bitorder="little") for fp in fingerprints])


def hnswlib_link_bytes(fingerprints):
    """Bytes per element of hnswlib's saved index (M=16, ef_construction=64)
    beyond the float32 vector and the 8-byte label it stores for each: its
    links and their counts (the file has no locks; in memory it adds one
    mutex per element)."""
    import hnswlib
    import numpy as np
    bits = np.unpackbits(packed_bits(fingerprints), axis=1, bitorder="little").astype(np.float32)
    n, dim = bits.shape
    index = hnswlib.Index(space="cosine", dim=dim)
    index.init_index(max_elements=n, M=16, ef_construction=64, random_seed=100)
    index.add_items(bits, np.arange(n), num_threads=8)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "index.bin")
        index.save_index(path)
        size = os.path.getsize(path)
    return (size - n * (dim * 4 + 8)) / n


def exact_pairs(variant, items, threshold):
    return {(i, j): d for i, j, d in exact_edges(variant, items, threshold, 8, False)}


def recall_precision(variant, items, threshold, exact, **settings):
    """(recall, precision, proximity edges, exact edges) of one build, given
    the exact edges {(i, j): d} at the same threshold."""
    _, state = build_seconds(variant, items, proximity_threshold=threshold, n_threads=8, **settings)
    found = [(i, j, d) for i, j, d in state.edges() if i != j]
    true = sum(1 for i, j, d in found if exact.get((i, j)) == d)
    return (true / len(exact) if exact else 1.0, true / len(found) if found else 1.0, len(found),
            len(exact))


def print_recall(rows):
    print(f"{'workload':34s} {'threshold':>9s} {'recall':>7s} {'precision':>9s} "
          f"{'found':>8s} {'exact':>8s}")
    for name, threshold, (recall, precision, found, exact) in rows:
        print(f"{name:34s} {threshold:9g} {recall:7.3f} {precision:9.3f} {found:8d} {exact:8d}")
    sys.stdout.flush()


# ---- proteins ----------------------------------------------------------------------

def protein_part(opts, anchors, table):
    sequences = read_proteins("proteins_large.fasta")
    mmseqs = next((float(a["seconds"]) for a in anchors
                   if a["anchor"] == "a6_mmseqs2_easy_cluster"
                   and a.get("dataset") == "proteins_large.fasta"), None)
    for ef_c in (64, 32, 16):
        seconds, _ = build_seconds(KernelVariant.ProteinLocal, sequences, proximity_threshold=0.5,
                                   n_threads=8, ef_construction=ef_c)
        print(f"kavrel build local n={len(sequences)} ef_construction={ef_c}: {seconds:.4g} s",
              flush=True)
        table.add(f"local build ef_c={ef_c}", 8, len(sequences) / seconds, "mmseqs2 easy-cluster",
                  len(sequences) / mmseqs if mmseqs else None, 0.1 if ef_c == 64 else None)
    subset = spread_sample(sequences, 2000)
    exact = exact_pairs(KernelVariant.ProteinLocal, subset, 0.5)
    return [(f"local 2,000 proteins ef_c={ef_c}", 0.5,
             recall_precision(KernelVariant.ProteinLocal, subset, 0.5, exact, ef_construction=ef_c))
            for ef_c in (64, 32, 16)]


def main():
    opts = arguments()
    print("# making fingerprints with RDKit ...", file=sys.stderr, flush=True)
    items = indexed_part(common.morgan(read_smiles("molecules_large.smi"), "bit"))

    anchors = []
    if not opts.skip_yardsticks:
        anchors += run_anchor([sys.executable, os.path.join(ANCHORS, "a4_hnsw_peers.py")])
    best = molecule_builds(items, opts.repeats)
    counters = core_counters()
    before_mib, after_mib = peak_rss(items)
    link_bytes = hnswlib_link_bytes(items)

    table = Table("items/s")
    hnswlib = next((a for a in anchors if a["anchor"] == "a4_hnswlib_build"), None)
    table.add("bit build (inserts/s)", 8, len(items) / best[8], "hnswlib cosine f32",
              float(hnswlib["inserts_per_s"]) if hnswlib else None, 1.0)
    table.add("bit build scaling 1->8", 8, len(items) / best[8], "kavrel threads=1",
              len(items) / best[1], 6)

    print()
    for threads, row in sorted(counters.items()):
        print(f"core counters, threads={threads}: {row['requests_per_insert']} distance requests and "
              f"{row['kernel_calls_per_insert']} kernel calls per insert, cache hit rate "
              f"{row['cache_hit_rate']}, {row['inserts_per_s']} inserts/s, graph "
              f"{row['graph_bytes_per_node']} bytes per node")
    print(f"graph bytes per node: kavrel {counters[8]['graph_bytes_per_node']} (lists and locks); "
          f"hnswlib {link_bytes:.4g} (links and counts, without its per-element mutex)")
    print(f"peak RSS of a process building the bit index on 8 threads: {after_mib:.0f} MiB "
          f"({before_mib:.0f} MiB before the build: interpreter, module, input)", flush=True)

    recall_rows = []
    for threshold in (0.3, 0.5):
        exact = exact_pairs(KernelVariant.TanimotoBit, items, threshold)
        for name, settings in (("bit defaults", {}),
                               ("bit threshold_based_neighbourhood",
                                {"threshold_based_neighbourhood": True})):
            recall_rows.append((name, threshold, recall_precision(KernelVariant.TanimotoBit, items,
                                                                  threshold, exact, **settings)))

    if not opts.skip_proteins:
        if not opts.skip_yardsticks:
            anchors += run_anchor(["bash", os.path.join(ANCHORS, "a6_protein_clustering.sh"),
                                   "proteins_large.fasta"])
        recall_rows += protein_part(opts, anchors, table)

    print()
    table.print()
    print()
    print_recall(recall_rows)


if __name__ == "__main__":
    main()
