"""Leakage-free train/test splits of a protein set and a molecule set.

For each dataset: compute every pair of items closer than a distance
threshold (exact search), build the similarity graph, cluster it twice (into
connected components, and into Leiden communities, which split large
components into densely linked groups), and split the dataset along each
clustering so that no cluster has members on both sides. Each step is timed.
Leiden draws its random choices afresh on every run, so its line can differ
a little from run to run.

The data are real sets shipped by two Debian packages:
- mmseqs2-examples: 20,000 UniProt protein sequences (example-data/DB.fasta.gz),
  of which the first 1,000 are used to keep the all-pairs alignment short,
- rdkit-data: 5,000 molecules from the NCI set (Data/NCI/first_5K.smi).

Run with:  PYTHONPATH=build /usr/bin/python3 examples/demo.py
"""
import gzip
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any, Callable, ParamSpec, TypeVar

from rdkit import Chem, RDLogger
from rdkit.Chem import rdFingerprintGenerator

from kavrel.core import (CsrGraph, EdgeStore, exact_edges, find_communities, find_components,
                         partition)
from kavrel.kernels import KernelVariant
from kavrel.utils import largest_cluster, read_fasta

# Distance thresholds: proteins closer than 0.7 share at least 30% identity
# over 80% of both sequences; molecules closer than 0.3 have a Tanimoto
# similarity above 0.7 (close analogues).
PROTEIN_THRESHOLD = 0.7
MOLECULE_THRESHOLD = 0.3
TEST_RATIO = 0.2
SEED = 2024
PROTEIN_COUNT = 1000


P = ParamSpec("P")
R = TypeVar("R")


def packaged_file(package: str, suffix: str) -> Path:
    """Path of the file of a Debian package whose path ends with `suffix`."""
    listing = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True)
    for line in listing.stdout.splitlines():
        if line.endswith(suffix):
            return Path(line)
    sys.exit(f"demo: {suffix} not found; install the Debian package {package} "
             f"(scripts/demo does so)")


class Steps:
    """Runs named steps and records how long each took."""

    def __init__(self) -> None:
        self.times: list[tuple[str, float]] = []

    def run(self, name: str, fn: Callable[P, R], *args: P.args, **kwargs: P.kwargs) -> R:
        start = time.perf_counter()
        result = fn(*args, **kwargs)
        self.times.append((name, time.perf_counter() - start))
        return result


# A clustering's name, its cluster ids, and the train and test sides of its split.
Split = tuple[str, list[int], list[int], list[int]]

CLUSTERINGS: list[tuple[str, Callable[[CsrGraph], list[int]]]] = [
    ("components", find_components), ("communities", find_communities)]


def cluster_and_split(steps: Steps, variant: KernelVariant, items: list[Any],
                      threshold: float) -> tuple[EdgeStore, list[Split]]:
    """Exact edges and graph of `items`, then for each clustering its cluster
    ids and a train/test split: (edges, [(name, clusters, train, test), ...])."""
    edges = steps.run("edges", exact_edges, variant, items, proximity_threshold=threshold,
                      progress=False)
    graph = steps.run("graph", edges.graph)
    splits: list[Split] = []
    for name, find_clusters in CLUSTERINGS:
        clusters = steps.run(name, find_clusters, graph)
        train, test = steps.run(f"partition by {name}", partition, clusters, graph,
                                test_ratio=TEST_RATIO, seed=SEED)
        splits.append((name, clusters, train, test))
    return edges, splits


def read_proteins(path: Path, workdir: str) -> list[tuple[str, str]]:
    """(header, sequence) records of a gzip-compressed FASTA file."""
    fasta = Path(workdir) / path.name.removesuffix(".gz")
    with gzip.open(path, "rb") as source, open(fasta, "wb") as target:
        shutil.copyfileobj(source, target)
    return read_fasta(str(fasta))


def read_molecules(path: Path) -> tuple[list[Any], int]:
    """Morgan radius-2 fingerprints of 2048 bits of every parsable SMILES line."""
    generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    fingerprints, unparsable = [], 0
    with open(path) as lines:
        for line in lines:
            molecule = Chem.MolFromSmiles(line.split()[0]) if line.strip() else None
            if molecule is None:
                unparsable += 1
            else:
                fingerprints.append(generator.GetFingerprint(molecule))
    return fingerprints, unparsable


def milliseconds(seconds: float) -> str:
    return f"{seconds * 1000:.1f} ms" if seconds >= 0.001 else f"{seconds * 1000:.3f} ms"


def report(title: str, n_items: int, edges: EdgeStore, splits: list[Split], steps: Steps,
           note: str = "") -> None:
    print(f"{title}{note}")
    print(f"  items            {n_items}")
    print(f"  edges            {len(edges)}")
    for name, clusters, train, test in splits:
        cluster_id, cluster_size = largest_cluster(clusters)
        dropped = n_items - len(train) - len(test)
        print(f"  by {name:<13} {max(clusters, default=-1) + 1} clusters, largest id {cluster_id}"
              f" with {cluster_size} items; train / test {len(train)} / {len(test)}"
              + (f" ({dropped} dropped)" if dropped else ""))
    print("  time             " + ", ".join(f"{name} {milliseconds(seconds)}"
                                            for name, seconds in steps.times))
    print()


def main() -> None:
    RDLogger.DisableLog("rdApp.*")  # RDKit would print every unparsable SMILES
    print(f"Splits with test_ratio={TEST_RATIO}, seed={SEED}\n")

    steps = Steps()
    with tempfile.TemporaryDirectory() as workdir:
        fasta = packaged_file("mmseqs2-examples", "example-data/DB.fasta.gz")
        records = steps.run("read", read_proteins, fasta, workdir)
    sequences = [sequence for _, sequence in records[:PROTEIN_COUNT]]
    results = cluster_and_split(steps, KernelVariant.ProteinLocal, sequences, PROTEIN_THRESHOLD)
    report(f"Proteins: first {len(sequences)} of {fasta.name}, local alignment, distance < {PROTEIN_THRESHOLD}",
           len(sequences), *results, steps)

    steps = Steps()
    smiles = packaged_file("rdkit-data", "Data/NCI/first_5K.smi")
    fingerprints, unparsable = steps.run("fingerprints", read_molecules, smiles)
    results = cluster_and_split(steps, KernelVariant.TanimotoBit, fingerprints,
                                MOLECULE_THRESHOLD)
    report(f"Molecules: {smiles.name}, Tanimoto on Morgan fingerprints, "
           f"distance < {MOLECULE_THRESHOLD}", len(fingerprints), *results, steps,
           note=f" ({unparsable} unparsable SMILES skipped)" if unparsable else "")


if __name__ == "__main__":
    main()
