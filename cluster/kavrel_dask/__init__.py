"""Exact edges over a Dask cluster.

kavrel_dask.exact_edges spreads kavrel's exact_edges over the workers of a
dask.distributed cluster and returns the EdgeStore kavrel's exact_edges
returns on one machine: the same edges, with the same distances bit for bit,
in the same order. Every worker needs the same kavrel and kavrel_dask as the
client, on the same Python."""
from kavrel_dask._road import run as _run

__all__ = ["exact_edges"]


def exact_edges(client, variant, data, proximity_threshold, *args, block_size=None, threads=1,
                progress=True, path=None, **kwargs):
    """Computes the similarity graph of a dataset by brute force on a Dask cluster.

    The items are cut into blocks of `block_size`; one task per diagonal
    block compares the pairs inside it, and one task per pair of blocks
    compares every item of the first with every item of the second, so that
    n * (n - 1) / 2 distances are computed in all, each exactly once, with
    the item of the smaller index as the kernel's first argument, as
    kavrel.core.exact_edges does. The edges are the pairs whose distance is
    strictly below proximity_threshold, as (i, j, distance) with i < j, in
    ascending (i, j).

    Each block travels to a worker once and is fetched by the other workers
    that need it; a task holds two blocks, never the whole dataset. A worker
    that dies mid-run has its tasks (and its blocks) made again elsewhere, and
    the result is the same. Ctrl-C on the client cancels every task of the run
    on the cluster and raises KeyboardInterrupt; a task already running ends
    its block pair first, as a worker cannot stop a task midway.

    Parameters:
        client (dask.distributed.Client): the cluster to run on.
        variant (KernelVariant): the kernel and item type, as for
            kavrel.core.exact_edges.
        data (sequence): protein sequences (str) or fingerprints: NumPy arrays
            of bits (bool or uint8, a non-zero byte is a set bit) or of counts
            (float32 is taken as it is, other dtypes as kavrel converts them),
            a 2-D array with one fingerprint per row, RDKit vectors, lists or
            kavrel fingerprint objects. They are checked and converted as
            kavrel.core.exact_edges converts them, with the same errors.
        proximity_threshold (float): keep pairs whose distance is strictly
            below this.
        *args, **kwargs: passed to the kernel class's constructor, as
            kavrel.core.exact_edges passes them (min_coverage=0.8, ...).
        block_size (int or None): items per block. None chooses one from n and
            the cluster's worker threads (about eight tasks per thread, 32 to
            1,000 protein sequences or 4,096 to 32,768 fingerprints a block).
        threads (int): threads each task computes with (0: one per logical
            processor of the worker). Keep 1 on workers that run one task per
            thread, as `dask worker --nthreads` does.
        progress (bool): show a progress bar of the distances computed on
            standard error.
        path (str or os.PathLike or None): also write the edges to this file
            (.edgestr or .edgelist, as EdgeStore.save writes them).

    Returns:
        EdgeStore: n nodes and the edges, as kavrel.core.exact_edges returns.

    Raises:
        The errors kavrel.core.exact_edges raises for the same arguments and
        items, before anything runs on the cluster (an empty or NUL-holding
        protein sequence among two or more raises kavrel's internal fault
        there too). A kernel fault on a worker (a score that saturates an
        8-bit width, say) is a RuntimeError carrying kavrel's fault text.
        OSError when `path` cannot be written.

    Example:
        >>> from dask.distributed import Client, LocalCluster
        >>> cluster = LocalCluster(n_workers=4, threads_per_worker=1)
        >>> client = Client(cluster)
        >>> edges = exact_edges(client, KernelVariant.ProteinLocal, sequences, 0.6,
        ...                     min_coverage=0.8)
    """
    return _run(client, variant, data, proximity_threshold, args, kwargs, block_size, threads, progress,
                path)[0]
