"""kavrel_dask.exact_edges on a LocalCluster against kavrel's exact_edges at
equal cores, interleaved in one run.

Workloads (the README's threshold rule: similarity s is passed as 1 - s + 1e-7):
  proteins   ProteinLocal, s = 0.4, min_coverage=0.8, every 5th sequence of
             proteins_large.fasta (--proteins N of them, default 4,000)
  molecules  TanimotoBit, s = 0.55, Morgan radius 2, 2048 bits, of
             molecules_large.smi (--molecules N, default all 40,494; beyond
             them, perturbed copies of the real ones)

For each core count c of --cores (default 1 2 4 8): exact_edges with c
threads, and kavrel_dask on a LocalCluster of c single-threaded worker
processes (loopback only; every cluster is started before the timing and
kept for the run), one after the other, --rounds times over all counts.
Each call runs in a child process that loads its data first and reports:
wall time of the call; the growth of its peak RSS over the call (VmHWM
reset through /proc/self/clear_refs before it); for kavrel_dask the
distances the tasks computed, the tasks' compute time (Dask's task stream),
the client's time before the first task and after the last, and how the
edges compare with exact_edges' (both written as .edgestr, compared byte
for byte). Inputs are what a caller would hold: for exact_edges the
sequences or BitFingerprint objects converted before the timing, for
kavrel_dask the sequences or one 2-D bool array.

  scheduling share = 1 - task compute time / (wall time x workers)

is the share of the cores' time the road spends on anything but distances:
client work, transfers, scheduling and idle workers at the end.

usage: /usr/bin/python3 bench/dask_exact_edges.py [--workloads proteins molecules]
       [--cores 1 2 4 8] [--rounds R] [--proteins N] [--molecules N]
       [--protein-block B] [--molecule-block B]
"""
import argparse
import json
import logging
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap
import warnings

import numpy as np

import common
from common import BUILD, THRESHOLD_MARGIN, data_path, read_proteins, read_smiles

# Runs in the child: loads the workload, then makes one timed call.
CHILD = textwrap.dedent("""
    import json, sys, time
    sys.path.insert(0, sys.argv[1])
    import numpy as np
    from kavrel.core import exact_edges
    from kavrel.kernels import KernelVariant
    from kavrel.utils import BitFingerprint
    (_, _, mode, workload, data_file, cores, address, block, out_file) = sys.argv
    cores, block = int(cores), int(block) or None
    if workload == "proteins":
        with open(data_file) as f:
            items = f.read().split()
        variant, threshold, kwargs = KernelVariant.ProteinLocal, 1 - 0.4 + 1e-7, {"min_coverage": 0.8}
    else:
        bits = np.unpackbits(np.load(data_file), axis=1, bitorder="little").astype(bool)
        items = bits if mode == "road" else [BitFingerprint.from_np(row) for row in bits]
        variant, threshold, kwargs = KernelVariant.TanimotoBit, 1 - 0.55 + 1e-7, {}

    def status(key):
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith(key))

    report = {}
    if mode == "exact":
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        before = status("VmRSS:")
        start = time.perf_counter()
        store = exact_edges(variant, items, threshold, cores, False, **kwargs)
        report["seconds"] = time.perf_counter() - start
    else:
        from dask.distributed import Client, get_task_stream
        import kavrel_dask._road as road
        marks = {}
        search_run = road._Search.run
        def timed_run(self, *args):
            marks["cluster start"] = time.perf_counter()
            try:
                return search_run(self, *args)
            finally:
                marks["cluster end"] = time.perf_counter()
        road._Search.run = timed_run
        with Client(address) as client:
            with open("/proc/self/clear_refs", "w") as f:
                f.write("5")
            before = status("VmRSS:")
            with get_task_stream(client) as stream:
                start = time.perf_counter()
                store, distances = road.run(client, variant, items, threshold, (), kwargs, block_size=block,
                                            progress=False)
                report["seconds"] = time.perf_counter() - start
            compute = sum(s["stop"] - s["start"] for task in stream.data if task["key"].startswith("kavrel-edges")
                          for s in task["startstops"] if s["action"] == "compute")
        report.update(distances=distances, compute=compute, workers=cores,
                      before_tasks=marks["cluster start"] - start,
                      after_tasks=start + report["seconds"] - marks["cluster end"])
    report["peak_growth_mib"] = (status("VmHWM:") - before) / 1024
    report["edges"] = len(store)
    store.save(out_file)
    print(json.dumps(report))
""")


def child(mode, workload, data_file, cores, address, block, out_file):
    out = subprocess.run([sys.executable, "-c", CHILD, BUILD, mode, workload, data_file, str(cores), address or "-",
                          str(block or 0), out_file], check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def prepare(workload, opts, folder):
    """Writes the workload's items to a file the children read; returns
    (path, n)."""
    if workload == "proteins":
        sequences = read_proteins("proteins_large.fasta")[::5][:opts.proteins]
        path = os.path.join(folder, "proteins.txt")
        with open(path, "w") as f:
            f.write("\n".join(sequences))
        return path, len(sequences)
    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator
    RDLogger.DisableLog("rdApp.*")
    generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    smiles = read_smiles("molecules_large.smi", opts.molecules)
    bits = np.zeros((len(smiles), 2048), dtype=bool)
    for row, s in zip(bits, smiles):
        row[list(generator.GetFingerprint(Chem.MolFromSmiles(s)).GetOnBits())] = True
    if opts.molecules and opts.molecules > len(bits):
        extra = common.perturbed_rows(bits, opts.molecules - len(bits), np.random.default_rng(21))
        bits = np.concatenate([bits, extra])
    path = os.path.join(folder, "molecules.npy")
    np.save(path, np.packbits(bits, axis=1, bitorder="little"))
    return path, len(bits)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--workloads", nargs="+", default=["proteins", "molecules"])
    parser.add_argument("--cores", nargs="+", type=int, default=[1, 2, 4, 8])
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--proteins", type=int, default=4000)
    parser.add_argument("--molecules", type=int, default=None)
    parser.add_argument("--protein-block", type=int, default=None, help="default: the road's own choice")
    parser.add_argument("--molecule-block", type=int, default=None, help="default: the road's own choice")
    opts = parser.parse_args()
    sys.path.insert(0, BUILD)
    from dask.distributed import LocalCluster

    warnings.filterwarnings("ignore", category=DeprecationWarning)
    print(f"# load average at start: {os.getloadavg()}", flush=True)
    clusters = {c: LocalCluster(n_workers=c, threads_per_worker=1, processes=True, host="127.0.0.1",
                                dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                silence_logs=logging.CRITICAL) for c in opts.cores}
    try:
        with tempfile.TemporaryDirectory() as folder:
            for workload in opts.workloads:
                data_file, n = prepare(workload, opts, folder)
                block = opts.protein_block if workload == "proteins" else opts.molecule_block
                runs = {c: {"exact": [], "road": []} for c in opts.cores}
                for r in range(opts.rounds):
                    for c in opts.cores:
                        exact_file = os.path.join(folder, "exact.edgestr")
                        road_file = os.path.join(folder, "road.edgestr")
                        runs[c]["exact"].append(child("exact", workload, data_file, c, None, None, exact_file))
                        road = child("road", workload, data_file, c, clusters[c].scheduler_address, block,
                                     road_file)
                        with open(exact_file, "rb") as a, open(road_file, "rb") as b:
                            road["same"] = a.read() == b.read()
                        runs[c]["road"].append(road)
                        print(f"# {workload} round {r + 1} cores {c}: exact {runs[c]['exact'][-1]['seconds']:.2f} s,"
                              f" road {road['seconds']:.2f} s, load {os.getloadavg()[0]:.1f}", flush=True)
                report(workload, n, runs)
    finally:
        for cluster in clusters.values():
            cluster.close()
    print(f"# load average at end: {os.getloadavg()}")


def report(workload, n, runs):
    pairs = n * (n - 1) // 2
    print(f"\n{workload}: n = {n:,}, n(n-1)/2 = {pairs:,} pairs (medians over rounds)")
    print("| cores | exact_edges s | kavrel_dask s | ratio | distances computed | edges equal | "
          "scheduling share | client before / after tasks s | client peak growth MiB "
          "(exact_edges / kavrel_dask) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for c, both in runs.items():
        exact = statistics.median(r["seconds"] for r in both["exact"])
        road = statistics.median(r["seconds"] for r in both["road"])
        share = statistics.median(1 - r["compute"] / (r["seconds"] * r["workers"]) for r in both["road"])
        distances = {r["distances"] for r in both["road"]}
        equal = all(r["same"] for r in both["road"])
        before = statistics.median(r["before_tasks"] for r in both["road"])
        after = statistics.median(r["after_tasks"] for r in both["road"])
        peak_exact = max(r["peak_growth_mib"] for r in both["exact"])
        peak_road = max(r["peak_growth_mib"] for r in both["road"])
        print(f"| {c} | {exact:.2f} | {road:.2f} | {road / exact:.3f} | "
              f"{', '.join(f'{d:,}' for d in distances)} ({'exact' if distances == {pairs} else 'OFF'}) | "
              f"{'yes' if equal else 'NO'} | {share:.1%} | {before:.2f} / {after:.2f} | "
              f"{peak_exact:.0f} / {peak_road:.0f} |")


if __name__ == "__main__":
    main()
