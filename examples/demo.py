"""Leakage-free train/test splits of a protein set and a molecule set.

For each dataset: compute every pair of items at least as similar as a
chosen similarity (exact search, with the threshold rule of keep_at_least),
build the similarity graph, cluster it twice (into
connected components, and into Leiden communities, which split large
components into densely linked groups), and split the dataset along each
clustering so that no cluster has members on both sides. Each step is timed.
Leiden draws its random choices afresh on every run, so its lines can differ
a little from run to run.

Then the two roads that trade exactness for scale, on the molecules:
- an HNSW index finds the close pairs while it is built; its edges are
  exact but can miss pairs, so the demo prints their recall against the
  exact edges and the exact edges that cross a split made from them;
- at a looser threshold the components merge into one large cluster, which
  Leiden communities split; a split of communities cuts edges unless
  partition drops the train items that touch the test side
  (post_filtering=True), so the demo prints the edges crossing each split.
Progress bars are drawn when standard error is a terminal.

The data are real sets shipped by two Debian packages:
- mmseqs2-examples: 20,000 UniProt protein sequences (example-data/DB.fasta.gz),
  of which the first 1,000 are used to keep the all-pairs alignment short,
- rdkit-data: the molecules of the NCI set (Data/NCI/first_5K.smi), 4,993 of
  whose 5,000 SMILES RDKit parses.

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

from kavrel.core import (CsrGraph, EdgeStore, HNSWState, exact_edges, find_communities,
                         find_components, partition)
from kavrel.kernels import KernelVariant
from kavrel.utils import BitFingerprint, largest_cluster, read_fasta


def keep_at_least(similarity: float) -> float:
    """The distance threshold that keeps every pair of at least `similarity`.
    A search keeps a pair when its distance, 1 - similarity as a 32-bit
    float, is strictly below the threshold; a pair at exactly the similarity
    can come out at exactly 1 - similarity, so the margin keeps it, and is too
    small to take in the next similarity below (the README's rule)."""
    return 1 - similarity + 1e-7


# Proteins sharing at least 30% identity over 80% of both sequences; molecules
# of Tanimoto similarity at least 0.7 (close analogues).
PROTEIN_IDENTITY = 0.3
MOLECULE_SIMILARITY = 0.7
# Similarity of at least 0.4 links most of the molecules into one component.
LOOSE_MOLECULE_SIMILARITY = 0.4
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


def cluster_and_split(steps: Steps, edges: EdgeStore,
                      post_filtering: tuple[bool, ...] = (False,)) -> list[Split]:
    """The graph of `edges`, then for each clustering its cluster ids and a
    train/test split, once per `post_filtering` value:
    [(name, clusters, train, test), ...]."""
    graph = steps.run("graph", edges.graph)
    splits: list[Split] = []
    for name, find_clusters in CLUSTERINGS:
        clusters = steps.run(name, find_clusters, graph)
        for filtered in post_filtering:
            label = f"{name}, post-filtered" if filtered else name
            train, test = steps.run(f"partition by {label}", partition, clusters, graph,
                                    test_ratio=TEST_RATIO, seed=SEED, post_filtering=filtered)
            splits.append((label, clusters, train, test))
    return splits


def exact_road(steps: Steps, variant: KernelVariant, items: list[Any], threshold: float,
               post_filtering: tuple[bool, ...] = (False,)) -> tuple[EdgeStore, list[Split]]:
    """Every pair of `items` closer than `threshold`, and the splits along its
    clusterings: (edges, splits)."""
    edges = steps.run("edges", exact_edges, variant, items, proximity_threshold=threshold)
    return edges, cluster_and_split(steps, edges, post_filtering)


def hnsw_road(steps: Steps, fingerprints: list[BitFingerprint],
              threshold: float) -> tuple[EdgeStore, list[Split]]:
    """The pairs closer than `threshold` that an HNSW index meets while it is
    built, and the splits along their clusterings: (edges, splits)."""
    index = HNSWState(KernelVariant.TanimotoBit, fingerprints, proximity_threshold=threshold)
    steps.run("build", index.build)
    edges = steps.run("edges", index.edges)
    return edges, cluster_and_split(steps, edges)


def close_pairs(edges: EdgeStore) -> set[tuple[int, int]]:
    """The pairs of an edge store as (lower id, higher id). A parallel HNSW
    build can record an item against itself, (i, i, 0.0); such a self-pair
    joins no two items and is left out."""
    return {(min(i, j), max(i, j)) for i, j, _ in edges if i != j}


def crossing_edges(edges: EdgeStore, train: list[int], test: list[int]) -> int:
    """The edges with one end in train and the other in test: pairs of similar
    items that the split puts on both sides (a leak-free split has none)."""
    side = dict.fromkeys(train, "train") | dict.fromkeys(test, "test")
    return sum(1 for i, j, _ in edges if {side.get(i), side.get(j)} == {"train", "test"})


def read_proteins(path: Path, workdir: str) -> list[tuple[str, str]]:
    """(header, sequence) records of a gzip-compressed FASTA file."""
    fasta = Path(workdir) / path.name.removesuffix(".gz")
    with gzip.open(path, "rb") as source, open(fasta, "wb") as target:
        shutil.copyfileobj(source, target)
    return read_fasta(str(fasta))


def read_molecules(path: Path) -> tuple[list[BitFingerprint], int]:
    """Morgan radius-2 fingerprints of 2048 bits of every parsable SMILES line,
    converted once so that every search below reads them directly."""
    generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    fingerprints, unparsable = [], 0
    with open(path) as lines:
        for line in lines:
            molecule = Chem.MolFromSmiles(line.split()[0]) if line.strip() else None
            if molecule is None:
                unparsable += 1
            else:
                fingerprints.append(BitFingerprint(generator.GetFingerprint(molecule)))
    return fingerprints, unparsable


def milliseconds(seconds: float) -> str:
    return f"{seconds * 1000:.1f} ms" if seconds >= 0.001 else f"{seconds * 1000:.3f} ms"


def report(title: str, n_items: int, edges: EdgeStore, splits: list[Split], steps: Steps,
           exact: EdgeStore | None = None, note: str = "") -> None:
    """Prints a road's results. With `exact`, the edges came from an
    approximate search: their recall is given, and crossing edges are counted
    among the exact ones, which are the pairs a split must keep together."""
    reference = edges if exact is None else exact
    print(f"{title}{note}")
    print(f"  items            {n_items}")
    if exact is None:
        print(f"  edges            {len(edges)}")
    else:
        found, wanted = close_pairs(edges), close_pairs(exact)
        hits = len(found & wanted)
        print(f"  edges            {hits} of the {len(wanted)} exact pairs, recall "
              f"{hits / max(len(wanted), 1):.4f}; {len(found - wanted)} pairs that are not exact")
    print(f"  {'split by':<28} {'clusters':>8} {'largest':>8} {'train':>6} {'test':>6} "
          f"{'dropped':>7} {'edges across' if exact is None else 'exact edges across':>18}")
    for name, clusters, train, test in splits:
        _, cluster_size = largest_cluster(clusters)
        print(f"  {name:<28} {max(clusters, default=-1) + 1:>8} {cluster_size:>8} {len(train):>6} "
              f"{len(test):>6} {n_items - len(train) - len(test):>7} "
              f"{crossing_edges(reference, train, test):>18}")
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
    results = exact_road(steps, KernelVariant.ProteinLocal, sequences, keep_at_least(PROTEIN_IDENTITY))
    report(f"Proteins: first {len(sequences)} of {fasta.name}, local alignment, "
           f"identity >= {PROTEIN_IDENTITY:.0%}", len(sequences), *results, steps)

    steps = Steps()
    smiles = packaged_file("rdkit-data", "Data/NCI/first_5K.smi")
    fingerprints, unparsable = steps.run("fingerprints", read_molecules, smiles)
    exact, splits = exact_road(steps, KernelVariant.TanimotoBit, fingerprints,
                               keep_at_least(MOLECULE_SIMILARITY))
    report(f"Molecules: {smiles.name}, Tanimoto on Morgan fingerprints, "
           f"similarity >= {MOLECULE_SIMILARITY}", len(fingerprints), exact, splits, steps,
           note=f" ({unparsable} unparsable SMILES skipped)" if unparsable else "")

    steps = Steps()
    results = hnsw_road(steps, fingerprints, keep_at_least(MOLECULE_SIMILARITY))
    report(f"Molecules through an HNSW index, similarity >= {MOLECULE_SIMILARITY} (its edges are "
           f"exact pairs, but it can miss some)", len(fingerprints), *results, steps, exact=exact)

    steps = Steps()
    results = exact_road(steps, KernelVariant.TanimotoBit, fingerprints,
                         keep_at_least(LOOSE_MOLECULE_SIMILARITY), post_filtering=(False, True))
    report(f"Molecules at similarity >= {LOOSE_MOLECULE_SIMILARITY}: one large component, which "
           f"Leiden communities split", len(fingerprints), *results, steps)


if __name__ == "__main__":
    main()
