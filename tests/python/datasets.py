"""Small datasets shared by the search tests: real proteins with close and
distant pairs, and seeded fingerprints mutated from a few centres."""
import random
import struct

from kavrel.utils import BitFingerprint, RealFingerprint

# Real short proteins (a bacterial RefSeq genome): a family of five related
# hypothetical proteins, two IS66 family proteins, a related pair and one
# unrelated sequence, so that thresholds cut between close and distant pairs.
PROTEINS = [
    "MVVPTDYVSFYLFCDFKLYFSERSFAVVPTFKESIYKIQISTFFRIIGSLRPARVSIEIGFIFRRKIKL",
    "MVICNSSHIILQTNLSFVVVLTDYVSFYLFCDFKSYFSERNFVIVPTFKESICKVHFRIMNSLRQTHVKNRNQTFL",
    "MVVVPTNYVSFYLFCDFKPYFSERNFAVVPTFKEWIYKIQILTFFGIMVFMPNLSQNKFLF",
    "MNFYFLNCGSSYRLRLFYLFCDFKSYFSERNFAVVPTFKESIYKVQIPTFFRIMVFLHRIHVR",
    "MVVTKNYVSFYLFYDFKLYFSERNFAVVPTFKKSIYKVQILTFFRITDDFLHLIYVVYHC",
    "MELNPGNRKVYLRPGATDLRKSINTLSVIVESNMKKDPYSESVFLFCNRKKDKLKMLYWDKSGFCLWQKRLEESKFPWPNTEEEVNEIPV"
    "ERFHWLLNGIDFFKEHKKLKYKSFG",
    "MELNPGNRKVYLRPGATDLKKSINTLSVIVEGKMKKDPYSESLYLFCNKKKDKLKMLYWDRTGFCLWQKRLEESKFPWPNTEEEVHEIPV"
    "ERFHWLLKGDRFFQGTQETKIT",
    "MVINYFTIKPLNFTESELDEYSKHIGFPLYNEDKEAILKYNGFRKALAIRKRLKLSSLENISLSDLLNKE",
    "MVINYFKIKPLDITESELDEYEKCIGIPLQKEDREAILKFTSFRKVLTIKNRLRLNSLNHFFSDDLENDEEFPI",
    "MSSALENENEFSKSVSSYSLVFTVILRFCKSSHIYFLTVKQKFKEQIPYTELALKNTTNSGFTAF",
]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def clustered_bits(n, lengths, seed, flip=0.08):
    """Fingerprints mutated from a few random centres, so that some pairs are
    close; each takes its length from `lengths` (centres are cut to it)."""
    rng = random.Random(seed)
    longest = max(lengths)
    centres = [[rng.random() < 0.3 for _ in range(longest)] for _ in range(max(1, n // 20))]
    items = []
    for _ in range(n):
        centre = rng.choice(centres)[:rng.choice(lengths)]
        items.append(BitFingerprint.from_list([b != (rng.random() < flip) for b in centre]))
    return items


def clustered_counts(n, dim, seed):
    rng = random.Random(seed)
    centres = [[rng.choice((0, 0, 0, 1, 2, 5)) for _ in range(dim)] for _ in range(max(1, n // 20))]
    return [RealFingerprint.from_list([max(0, c + rng.choice((-1, 0, 0, 0, 1)))
                                       for c in rng.choice(centres)]) for _ in range(n)]
