"""Writes Morgan radius-2, 2048-bit fingerprints of a SMILES file for the C++ benches.

Outputs, next to each other in OUT_DIR (little-endian, no header):
  NAME.bits.u64    N x 32 uint64 words, bit i of a fingerprint = bit i%64 of word i/64
  NAME.counts.f32  the first N_COUNT molecules as dense hashed count vectors, N x 2048 float32
Molecules that RDKit cannot parse are skipped in both files, so row k is the same
molecule in each. Files that exist already are kept.

usage: /usr/bin/python3 make_fingerprints.py SMILES_FILE OUT_DIR [N_COUNT]
"""
import os
import sys

import numpy as np
from rdkit import Chem, RDLogger
from rdkit.Chem import rdFingerprintGenerator

NBITS = 2048


def main():
    smiles_path, out_dir = sys.argv[1], sys.argv[2]
    n_count = int(sys.argv[3]) if len(sys.argv) > 3 else 4000
    name = os.path.splitext(os.path.basename(smiles_path))[0]
    bits_path = os.path.join(out_dir, name + ".bits.u64")
    counts_path = os.path.join(out_dir, name + ".counts.f32")
    if os.path.exists(bits_path) and os.path.exists(counts_path):
        return
    RDLogger.DisableLog("rdApp.*")
    gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=NBITS)
    with open(smiles_path) as f:
        mols = [Chem.MolFromSmiles(line.split()[0]) for line in f if line.strip()]
    mols = [m for m in mols if m is not None]

    bits = np.zeros((len(mols), NBITS), dtype=np.uint8)
    for i, m in enumerate(mols):
        bits[i, list(gen.GetFingerprint(m).GetOnBits())] = 1
    np.packbits(bits, axis=1, bitorder="little").view("<u8").tofile(bits_path)

    counts = np.zeros((min(n_count, len(mols)), NBITS), dtype="<f4")
    for i in range(len(counts)):
        for k, v in gen.GetCountFingerprint(mols[i]).GetNonzeroElements().items():
            counts[i, k] = v
    counts.tofile(counts_path)
    print(f"{name}: {len(mols)} bit fingerprints, {len(counts)} count vectors -> {out_dir}")


if __name__ == "__main__":
    main()
