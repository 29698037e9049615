"""Cost of converting a dataset of RDKit fingerprints into kavrel's items,
next to what RDKit spends making those fingerprints from SMILES.

100,000 Morgan radius-2, 2048-bit fingerprints (bit vectors and count
vectors) of the real molecules of molecules_large.smi, cycled to reach
100,000. The conversion is timed through exact_nearest_neighbors with the
fingerprints as queries, no references and k = 0: the call converts every
query and computes no distance. RDKit is timed making the same
fingerprints from SMILES (parse + fingerprint) and from parsed molecules
(fingerprint only). Each figure is the range over several runs, in
microseconds per item.

usage: /usr/bin/python3 bench/dataset_conversion.py [N] [REPEATS]
Environment: see bench/common.py (KAVREL_DATA, KAVREL_BUILD).
"""
import itertools
import sys
import time

import common

N = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
REPEATS = int(sys.argv[2]) if len(sys.argv) > 2 else 3


def timings(fn):
    """Wall times of REPEATS calls, in microseconds per item."""
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) / N * 1e6)
    return times


def show(label, times, reference=None):
    text = f"{label:<58} {min(times):8.3f} - {max(times):8.3f} us/item"
    if reference is not None:
        text += f"   {min(times) / min(reference):6.1%} of RDKit from SMILES"
    print(text, flush=True)


def main():
    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator
    from kavrel.core import exact_nearest_neighbors
    from kavrel.kernels import KernelVariant
    from kavrel.utils import BitFingerprint

    RDLogger.DisableLog("rdApp.*")
    unique = [s for s in common.read_smiles("molecules_large.smi") if Chem.MolFromSmiles(s)]
    smiles = list(itertools.islice(itertools.cycle(unique), N))
    generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)
    molecules = [Chem.MolFromSmiles(s) for s in unique]
    cycled = list(itertools.islice(itertools.cycle(molecules), N))
    print(f"{N} fingerprints cycled from {len(unique)} molecules, best/worst of {REPEATS} runs")

    def convert(variant, data):
        result = exact_nearest_neighbors(variant, data, [], 0, threads=1, progress=False)
        assert len(result) == N

    for kind, make, variant in [
        ("bit (ExplicitBitVect)", generator.GetFingerprint, KernelVariant.TanimotoBit),
        ("count (UIntSparseIntVect)", generator.GetCountFingerprint, KernelVariant.TanimotoReal),
    ]:
        from_smiles = timings(lambda: [make(Chem.MolFromSmiles(s)) for s in smiles])
        show(f"RDKit {kind} from SMILES", from_smiles)
        show(f"RDKit {kind} from parsed molecules", timings(lambda: [make(m) for m in cycled]))
        fps = [make(m) for m in cycled]
        show(f"kavrel conversion of {kind}", timings(lambda: convert(variant, fps)), from_smiles)
        del fps

    # the floor: copying items that are kavrel fingerprints already
    own = [BitFingerprint(generator.GetFingerprint(m)) for m in molecules]
    own = list(itertools.islice(itertools.cycle(own), N))
    show("kavrel copy of BitFingerprint objects",
         timings(lambda: convert(KernelVariant.TanimotoBit, own)))


if __name__ == "__main__":
    main()
