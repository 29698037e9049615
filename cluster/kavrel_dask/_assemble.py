"""The tasks' edges gathered on the client into one kavrel EdgeStore, in the
order kavrel's exact_edges gives: ascending (i, j)."""
from kavrel_dask import _search


def edge_store(node_count, blocks, parts, wide, path=None):
    """The EdgeStore of parts[(a, b, r0)] (the packed records of rows r0...
    of block a against block b >= a), which it empties, also written to
    `path` (format by its extension) when given. The extension places each
    block row's records by source, the row's parts given in (b, r0) order."""
    rows = [(lo, hi, []) for lo, hi in blocks]
    for key in sorted(parts):
        rows[key[0]][2].append(parts[key])
    parts.clear()
    return _search.edge_store(node_count, rows, wide, path)
