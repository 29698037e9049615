"""kavrel_dask.exact_edges against kavrel's exact_edges at full scale: the
same edges, distances bit for bit and order, on

  proteins  ProteinLocal, similarity 0.4, min_coverage=0.8: 2,000 sequences
            of proteins_large.fasta (every 10th)
  bits      TanimotoBit, similarity 0.55: the 16,773 molecules of molecules.smi
            (Morgan radius 2, 2048 bits)
  counts    TanimotoReal, similarity 0.8: the same molecules' count fingerprints

The road runs on a LocalCluster of --workers single-threaded worker processes
(loopback only) with its own block size, exact_edges on as many threads; the
road gets the items as a caller holds them (sequences, RDKit vectors).

usage: /usr/bin/python3 bench/dask_equality.py [--workers W] [--workloads proteins bits counts]
"""
import argparse
import logging
import os
import sys
import time
import warnings

from common import BUILD, read_proteins, read_smiles

sys.path.insert(0, BUILD)


def workloads(names):
    from kavrel.kernels import KernelVariant
    if "proteins" in names:
        yield "proteins", KernelVariant.ProteinLocal, read_proteins("proteins_large.fasta")[::10][:2000], \
            1 - 0.4 + 1e-7, {"min_coverage": 0.8}
    if "bits" in names or "counts" in names:
        from rdkit import Chem, RDLogger
        from rdkit.Chem import rdFingerprintGenerator
        RDLogger.DisableLog("rdApp.*")
        generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
        molecules = [Chem.MolFromSmiles(s) for s in read_smiles("molecules.smi")]
        if "bits" in names:
            yield "bits", KernelVariant.TanimotoBit, [generator.GetFingerprint(m) for m in molecules], \
                1 - 0.55 + 1e-7, {}
        if "counts" in names:
            yield "counts", KernelVariant.TanimotoReal, [generator.GetCountFingerprint(m) for m in molecules], \
                1 - 0.8 + 1e-7, {}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--workloads", nargs="+", default=["proteins", "bits", "counts"])
    opts = parser.parse_args()
    from dask.distributed import Client, LocalCluster
    from kavrel.core import exact_edges
    import kavrel_dask._road as road

    warnings.filterwarnings("ignore", category=DeprecationWarning)
    print(f"# load average at start: {os.getloadavg()}")
    print("| workload | n | edges | equal (pairs, distances, order) | distances computed | exact_edges s | kavrel_dask s |")
    print("|---|---|---|---|---|---|---|")
    with LocalCluster(n_workers=opts.workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                      silence_logs=logging.CRITICAL) as cluster, Client(cluster) as client:
        for name, variant, items, threshold, kwargs in workloads(opts.workloads):
            start = time.perf_counter()
            expected = exact_edges(variant, items, threshold, opts.workers, False, **kwargs)
            exact_seconds = time.perf_counter() - start
            start = time.perf_counter()
            got, distances = road.run(client, variant, items, threshold, (), kwargs, progress=False)
            road_seconds = time.perf_counter() - start
            n = len(items)
            same = got.node_count() == expected.node_count() and got.edges() == expected.edges()
            print(f"| {name} | {n:,} | {len(expected):,} | {'yes' if same else 'NO'} | {distances:,} "
                  f"({'= n(n-1)/2' if distances == n * (n - 1) // 2 else 'OFF'}) | {exact_seconds:.1f} | "
                  f"{road_seconds:.1f} |", flush=True)
    print(f"# load average at end: {os.getloadavg()}")


if __name__ == "__main__":
    main()
