"""What the workers run. Each block is the result of a task of its own (its
items travel inside the task), so that Dask can make it again on another
worker when the worker holding it dies; scattered data could not be."""
from distributed import get_worker

from kavrel_dask import _search


def hold(block):
    """A block, kept on the worker that ran this task and fetched from there
    by the searches that need it."""
    return block


def search(kernel, rows, targets, threshold, row_offset, target_offset, row_range, wide, threads):
    """The edges of one diagonal block (targets None) or of rows
    [row_range) of a block against another, as packed records, the number
    of distances computed and the address of the worker that ran it."""
    records, computed = _search.block_edges(kernel.build(), rows, targets, threshold, row_offset,
                                            target_offset, *row_range, wide, threads)
    return records, computed, get_worker().address
