"""The dataset on the client: checked as kavrel checks it, held in one
canonical form per variant, and packed block by block for the workers.

Every item ends up bit for bit as kavrel's own conversion makes it. NumPy
arrays that kavrel reads without any choice (1-D bool or uint8 arrays for
bits, a set bit wherever a byte is not zero; 1-D float32 arrays for counts;
2-D arrays of such rows) are taken as they are. Everything else (RDKit
vectors, lists, other dtypes, kavrel's fingerprint objects) is converted
once by kavrel itself and read back with to_np(), and every error is the
one kavrel raises, as kavrel raises it: the items that need converting go
through kavrel's dataset conversion first. Items keep their own lengths;
none is padded."""
import numpy as np

from kavrel.core import exact_nearest_neighbors
from kavrel.kernels import KernelVariant
from kavrel.utils import BitFingerprint, RealFingerprint

from kavrel_dask._kernel import KERNEL_CLASSES

_PROTEINS = (int(KernelVariant.ProteinGlobal), int(KernelVariant.ProteinLocal))


def check_with_kavrel(variant, data, args, kwargs):
    """kavrel's kernel construction and dataset conversion of `data`, with
    no reference to compare it with: raises exactly what kavrel's exact
    search raises for these arguments and items, and computes nothing."""
    exact_nearest_neighbors(variant, data, [], 0, 1, False, *args, **kwargs)


class Sequences:
    """Protein sequences as exact str objects; a block is a list of them."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def block(self, lo, hi):
        return self.items[lo:hi]


class Fingerprints:
    """Fingerprints as one 2-D array of rows or a list of 1-D arrays. A
    block is (flat, lengths): bits packed into ceil(length / 64)
    little-endian u64 words per item, or float32 values, back to back."""

    def __init__(self, items, bits):
        self.items = items
        self.bits = bits

    def __len__(self):
        return len(self.items)

    def block(self, lo, hi):
        rows = self.items[lo:hi]
        if isinstance(rows, np.ndarray):
            lengths = np.full(len(rows), rows.shape[1], dtype=np.uint64)
            flat = _pack_bits(rows) if self.bits else np.ascontiguousarray(rows).ravel()
        else:
            lengths = np.array([len(r) for r in rows], dtype=np.uint64)
            flat = np.concatenate([_pack_bits(r[np.newaxis, :]) if self.bits else r for r in rows])
        return flat, lengths


def _pack_bits(rows):
    """Rows of bool or uint8 (any non-zero byte a set bit) as u64 words,
    ceil(width / 64) per row, bits past the width clear."""
    packed = np.packbits(rows, axis=1, bitorder="little")
    words = -(-rows.shape[1] // 64)
    if packed.shape[1] != words * 8:
        padded = np.zeros((rows.shape[0], words * 8), dtype=np.uint8)
        padded[:, :packed.shape[1]] = packed
        packed = padded
    return packed.view("<u8").ravel()


def _taken_as_is(item, dtypes):
    return type(item) is np.ndarray and item.ndim == 1 and item.dtype in dtypes


def _kavrel_converted(cls, probe, item):
    """The item as kavrel's item rule converts it (the same probes in the
    same order), exported with to_np(). Only for items kavrel accepted."""
    if type(item) is cls:
        fingerprint = item
    elif hasattr(item, probe):
        fingerprint = cls(item)
    elif hasattr(item, "dtype"):
        fingerprint = cls.from_np(item)
    else:
        fingerprint = cls.from_list(item)
    return fingerprint.to_np()


def canonical_items(variant, data, args, kwargs):
    """The dataset's items in the canonical form of `variant` (Sequences or
    Fingerprints), after kavrel's own checks of the kernel arguments and the
    items."""
    value = int(variant)
    if value in _PROTEINS:
        check_with_kavrel(variant, data, args, kwargs)
        # Exact str objects: a subclass would need its own class on the workers.
        return Sequences([str.__str__(s) for s in data])
    bits = value == int(KernelVariant.TanimotoBit)
    dtypes = (np.dtype(np.bool_), np.dtype(np.uint8)) if bits else (np.dtype(np.float32),)
    if type(data) is np.ndarray and data.ndim == 2 and data.dtype in dtypes:
        KERNEL_CLASSES[value](*args, **kwargs)  # only the kernel arguments can fail
        return Fingerprints(data, bits)
    if isinstance(data, (list, tuple)):
        # Only the items kavrel would convert can fail.
        check_with_kavrel(variant, [x for x in data if not _taken_as_is(x, dtypes)], args, kwargs)
    else:
        # Another kind of sequence (or none at all): kavrel checks it whole.
        check_with_kavrel(variant, data, args, kwargs)
        data = list(data)
    cls, probe = (BitFingerprint, "GetNumBits") if bits else (RealFingerprint, "GetNonzeroElements")
    items = [x if _taken_as_is(x, dtypes) else _kavrel_converted(cls, probe, x) for x in data]
    return Fingerprints(items, bits)


def first_unalignable_pair(sequences):
    """The first pair (i, j), i < j, that exact_edges aligns holding a sequence
    that stops an alignment (empty, or holding a NUL character), or None:
    (0, b) for the first such sequence b, or (0, 1) when it is the first."""
    bad = next((b for b, s in enumerate(sequences.items) if not s or "\0" in s), None)
    if bad is None:
        return None
    return (0, bad) if bad > 0 else (0, 1)
