"""read_fasta from Python on about 100 MB of protein FASTA.

The file (seeded random letters in 60-letter lines, UniProt-like headers) is
written once to PATH. Timed, best and median of 5, with the file in the page
cache (warm) and after asking the kernel to drop its pages (cold):
- kavrel read_fasta, the whole list of (header, sequence) tuples;
- a plain read of the file into one bytes object, the ceiling for any reader;
- Biopython's SimpleFastaParser, the common pure-Python peer (warm only).

usage: PYTHONPATH=build /usr/bin/python3 bench/read_fasta_python.py [PATH [MEGABYTES]]
"""
import os
import sys
import time

import numpy as np
from Bio.SeqIO.FastaIO import SimpleFastaParser

from kavrel.utils import read_fasta

REPEATS = 5
AMINO_ACIDS = np.frombuffer(b"ACDEFGHIKLMNPQRSTVWY", dtype=np.uint8)


def write_fasta(path, megabytes):
    rng = np.random.default_rng(1)
    target = megabytes * 1_000_000
    written, record = 0, 0
    with open(path, "wb") as out:
        while written < target:
            chunk = []
            for _ in range(1000):
                header = (f">sp|P{100000 + record}|PROT{record}_HUMAN Protein {record} "
                          f"OS=Homo sapiens OX=9606\n").encode()
                letters = AMINO_ACIDS[rng.integers(0, 20, size=int(rng.integers(50, 850)))]
                lines = [letters[i:i + 60].tobytes() for i in range(0, len(letters), 60)]
                chunk.append(header + b"\n".join(lines) + b"\n")
                record += 1
            data = b"".join(chunk)
            out.write(data)
            written += len(data)
    return written


def drop_from_page_cache(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def biopython(path):
    with open(path) as handle:
        return list(SimpleFastaParser(handle))


def plain_read(path):
    with open(path, "rb") as handle:
        return handle.read()


def time_it(name, fn, size, cold=False):
    times = []
    for _ in range(REPEATS):
        if cold:
            drop_from_page_cache(PATH)
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
        del result
    times.sort()
    best, median = times[0], times[len(times) // 2]
    print(f"{name:<34} best {best * 1000:7.1f} ms ({size / best / 1e6:6.0f} MB/s)"
          f"   median {median * 1000:7.1f} ms ({size / median / 1e6:6.0f} MB/s)")


PATH = sys.argv[1] if len(sys.argv) > 1 else "/tmp/kavrel-bench-python.fasta"


def main():
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    size = write_fasta(PATH, megabytes)
    records = read_fasta(PATH)
    assert records == biopython(PATH), "read_fasta and Biopython disagree"
    print(f"{PATH}: {size / 1e6:.1f} MB, {len(records)} records")
    del records
    time_it("kavrel read_fasta (warm)", lambda: read_fasta(PATH), size)
    time_it("plain read into bytes (warm)", lambda: plain_read(PATH), size)
    time_it("Biopython SimpleFastaParser (warm)", lambda: biopython(PATH), size)
    time_it("kavrel read_fasta (cold)", lambda: read_fasta(PATH), size, cold=True)
    time_it("plain read into bytes (cold)", lambda: plain_read(PATH), size, cold=True)


if __name__ == "__main__":
    main()
