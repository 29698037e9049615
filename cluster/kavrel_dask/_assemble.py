"""The tasks' edges gathered on the client into one kavrel EdgeStore, in the
order kavrel's exact_edges gives: ascending (i, j)."""
import os
import tempfile

import numpy as np

from kavrel.core import EdgeStore

from kavrel_dask import _search

# Packed edge records as the tasks return them (the binary edge file's layout).
RECORD = {
    False: np.dtype([("i", "<u4"), ("j", "<u4"), ("d", "<f4")]),
    True: np.dtype([("i", "<u8"), ("j", "<u8"), ("d", "<f4")]),
}


def ordered_records(parts, n_blocks, wide):
    """One array of every record in ascending (i, j), made from
    parts[(a, b, r0)] (the records of rows r0... of block a against block
    b >= a), which it empties."""
    dtype = RECORD[wide]
    out = np.empty(sum(len(p) for p in parts.values()) // dtype.itemsize, dtype=dtype)
    at = 0
    keys = [[] for _ in range(n_blocks)]
    for key in sorted(parts):
        keys[key[0]].append(key)
    for a in range(n_blocks):
        rows = np.concatenate([np.frombuffer(parts.pop(key), dtype=dtype) for key in keys[a]])
        # Each part is in ascending (i, j) and the parts' (b, r0) ascend, so
        # ordering block a's rows by source alone, stably, gives (i, j).
        out[at:at + len(rows)] = rows[np.argsort(rows["i"], kind="stable")]
        at += len(rows)
    return out


def edge_store(node_count, records, wide, path=None):
    """The EdgeStore of the records, written by the core's edge-file writer
    to `path` (format by its extension) or to a temporary .edgestr file, and
    loaded with EdgeStore.load: far less memory and time than a list of
    tuples for EdgeStore(n, edges)."""
    if path is not None:
        _search.save_edges(path, node_count, records, wide)
        return EdgeStore.load(path)
    with tempfile.TemporaryDirectory(prefix="kavrel-dask-") as folder:
        temporary = os.path.join(folder, "edges.edgestr")
        _search.save_edges(temporary, node_count, records, wide)
        return EdgeStore.load(temporary)
