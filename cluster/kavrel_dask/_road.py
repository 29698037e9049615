"""exact_edges over a Dask cluster: blocks, tasks, progress and the result."""
import math
import numbers
import os
import sys
import uuid
import warnings

import dask
import numpy as np
from dask.distributed import Client, as_completed
from tqdm import tqdm

import kavrel.core

from kavrel_dask import _search, _tasks
from kavrel_dask._assemble import edge_store
from kavrel_dask._items import Sequences, canonical_items, first_unalignable_pair
from kavrel_dask._kernel import KERNEL_CLASSES, KernelSpec
from kavrel_dask._plan import Plan

# Block sizes chosen when the caller gives none: enough tasks for about
# TASKS_PER_THREAD per worker thread (so that the last ones end close
# together), within bounds per kind of item. Below the lower bound a task's
# scheduling (milliseconds) is no longer small beside its distances; above
# the upper one a task runs so long that a lost worker loses minutes.
TASKS_PER_THREAD = 8
BLOCK_BOUNDS = {"proteins": (32, 1000), "fingerprints": (4096, 32768)}

# Dask reads the source around every submission for its dashboard, 1-2 ms
# of the client's time each; the road's submissions (one per batch of
# results) are no code of the caller's, so every frame is passed over.
_NO_CALLER_CODE = {"distributed.diagnostics.computations.ignore-modules": [".*"]}


def default_block_size(n, proteins, threads):
    """Items per block for n items on a cluster of `threads` worker threads."""
    low, high = BLOCK_BOUNDS["proteins" if proteins else "fingerprints"]
    blocks = 1
    while blocks * (blocks + 1) // 2 < TASKS_PER_THREAD * threads:
        blocks += 1
    return max(low, min(high, math.ceil(n / blocks)))


def f32(value):
    """The float32 that kavrel makes of a threshold: IEEE round to nearest."""
    with np.errstate(over="ignore"):
        return float(np.float64(float(value)).astype(np.float32))


def _is_int(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def run(client, variant, data, proximity_threshold, args, kwargs, block_size=None, threads=1,
        progress=True, path=None):
    """exact_edges' work; returns the EdgeStore and the number of distances
    the tasks computed (always n * (n - 1) / 2)."""
    if not isinstance(client, Client):
        raise TypeError(f"client must be a dask.distributed.Client, not {type(client).__name__}")
    if block_size is not None and (not _is_int(block_size) or block_size < 1):
        raise ValueError(f"block_size must be a positive int or None, not {block_size!r}")
    if not _is_int(threads) or threads < 0:
        raise ValueError(f"threads must be a non-negative int, not {threads!r}")
    block_size, threads = block_size and int(block_size), int(threads)
    if path is not None:
        path = os.fspath(path)
        _search.check_edge_path(path)
    # kavrel's own checks of the variant and the threshold, on no data.
    kavrel.core.exact_edges(variant, [], proximity_threshold, 1, False)
    n = len(data)
    items = canonical_items(variant, data, args, kwargs)
    proteins = isinstance(items, Sequences)
    if proteins and n >= 2:
        pair = first_unalignable_pair(items)
        if pair is not None:
            # kavrel stops with its internal fault on any pair holding such a
            # sequence; raise that here, before the cluster sees the run, as
            # the kernel call of such a pair raises it.
            i, j = pair
            KERNEL_CLASSES[int(variant)](*args, **kwargs)(items.items[i], items.items[j])
    workers = client.nthreads()
    size = block_size or default_block_size(n, proteins, max(1, sum(workers.values())))
    blocks = [(lo, min(lo + size, n)) for lo in range(0, n, size)]
    search = _Search(client, KernelSpec(variant, args, kwargs), f32(proximity_threshold),
                     n > 0xFFFFFFFF, threads)
    parts, distances = search.run(items, blocks, workers, progress)
    expected = n * (n - 1) // 2
    if distances != expected:
        raise RuntimeError(f"the tasks computed {distances} distances instead of {expected}")
    return edge_store(n, blocks, parts, search.wide, path), distances


class _Search:
    """One run's tasks on the cluster: a task per block that holds its items,
    and search tasks over block pairs, rows of a pair and diagonal blocks,
    each placed on a worker by the plan (see _plan) and submitted as results
    come in. Whatever way the run ends (done, a task's error, Ctrl-C),
    nothing of it stays on the cluster."""

    def __init__(self, client, kernel, threshold, wide, threads):
        self.client, self.kernel, self.threshold = client, kernel, threshold
        self.wide, self.threads = wide, threads
        self.token = uuid.uuid4().hex

    def run(self, items, blocks, workers, progress):
        """Packed records per task (a, b, r0) and the distances computed."""
        plan = Plan(blocks, workers)
        held, running, finished = [None] * len(blocks), {}, False
        n = blocks[-1][1] if blocks else 0
        try:
            # Results are fetched in the background as tasks finish, not one
            # round trip at a time here.
            pending = as_completed(with_results=True)
            # Each worker gets its blocks and at once its first task, a
            # diagonal one that needs nothing else; its further tasks may need
            # blocks of any worker, so they follow once every block is out.
            for worker in dict.fromkeys(plan.holder):
                mine = [a for a, holder in enumerate(plan.holder) if holder == worker]
                self._hold(items, blocks, mine, worker, held)
                pending.update(self._submit(held, blocks, plan.refill(worker, 1), worker, running))
            for worker in dict.fromkeys(list(plan.holder) + list(workers)):
                pending.update(self._submit(held, blocks, plan.refill(worker), worker, running))
            parts, distances = {}, 0
            with tqdm(total=n * (n - 1) // 2, desc="Computing edges", unit="pair", unit_scale=True,
                      disable=not progress, file=sys.stderr) as bar:
                for batch in pending.batches():
                    touched = []
                    for future, (records, computed, ran) in batch:
                        _, task, placed = running.pop(future.key)
                        parts[task[:3]] = records
                        distances += computed
                        bar.update(computed)
                        future.release()
                        plan.done(task, placed, ran)
                        touched += [ran, placed]
                    for worker in dict.fromkeys(touched):
                        pending.update(self._submit(held, blocks, plan.refill(worker), worker, running))
            finished = True
            return parts, distances
        finally:
            held = [future for future in held if future is not None]
            if not finished:
                # The run ends early (an error, Ctrl-C): take its tasks off the
                # cluster before returning.
                self.client.cancel([future for future, _, _ in running.values()] + held)
            for future in held:
                # Asynchronous and quick; Client.cancel would also wait for
                # keys the scheduler has already forgotten.
                future.release()

    def _hold(self, items, blocks, mine, worker, held):
        with warnings.catch_warnings(), dask.config.set(_NO_CALLER_CODE):
            # The items travel inside their block's task on purpose (see _tasks).
            warnings.filterwarnings("ignore", message="Large object")
            futures = self.client.map(_tasks.hold, [items.block(*blocks[a]) for a in mine],
                                      key=[f"kavrel-block-{self.token}-{a}" for a in mine], pure=False,
                                      **_placed_on(worker))
        for a, future in zip(mine, futures):
            held[a] = future

    def _submit(self, held, blocks, tasks, worker, running):
        if not tasks:
            return []
        with dask.config.set(_NO_CALLER_CODE):
            futures = self.client.map(
                _tasks.search, [self.kernel] * len(tasks), [held[a] for a, _, _, _ in tasks],
                [None if a == b else held[b] for a, b, _, _ in tasks], [self.threshold] * len(tasks),
                [blocks[a][0] for a, _, _, _ in tasks], [blocks[b][0] for _, b, _, _ in tasks],
                [(r0, r1) for _, _, r0, r1 in tasks], [self.wide] * len(tasks), [self.threads] * len(tasks),
                key=[f"kavrel-edges-{self.token}-{a}-{b}-{r0}" for a, b, r0, _ in tasks], pure=False,
                **_placed_on(worker))
        for future, task in zip(futures, tasks):
            running[future.key] = (future, task, worker)
        return futures


def _placed_on(worker):
    """Client.map's arguments that prefer `worker` (None: any) but let Dask
    run the task elsewhere, as it must when the worker is gone."""
    return {} if worker is None else {"workers": [worker], "allow_other_workers": True}


