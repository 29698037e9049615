"""Which worker runs which search task, decided on the client as results
come in, so that a worker mostly meets blocks it already holds and never
waits for the scheduler to move work to it.

A task is (a, b, r0, r1): rows [r0, r1) of block a against block b > a, or
against the later rows of block a itself when b == a (a diagonal task,
always whole). Each worker first holds the blocks dealt to it round-robin
and runs their diagonal tasks, which need no transfer; from then on it gets
the open block pair that needs the fewest blocks it lacks. Once few pairs
are left, each is cut into row pieces, so that the workers' last tasks are
short and end close together. Placement is only a preference: Dask may run
a task elsewhere (a worker that died, a worker that steals it), and the
result says where it ran. The plan keeps one byte per block pair."""
import collections

import numpy as np

# Recently met blocks a worker is matched against (it holds more, but
# looking further back costs client time and rarely finds anything).
RECENT = 16

# Row pieces per block pair once the open pairs are fewer than
# TAIL_PER_SLOT per worker slot.
PIECES = 2
TAIL_PER_SLOT = 1


class Plan:
    """The open tasks and what each worker holds.

    blocks: (lo, hi) item ranges of the blocks; workers: worker address ->
    threads (may be empty: tasks are then placed on no worker in
    particular, until results name their workers)."""

    def __init__(self, blocks, workers):
        count = len(blocks)
        self.sizes = [hi - lo for lo, hi in blocks]
        self.open = np.triu(np.ones((count, count), dtype=bool))
        self.open_count = count * (count + 1) // 2
        self.pieces = collections.deque()
        self.recent = collections.defaultdict(list)
        self.threads = dict(workers)
        self.slots = max(1, sum(self.threads.values()))
        self.queued = collections.Counter()
        order = list(workers) or [None]
        self.holder = [order[a % len(order)] for a in range(count)]
        for a, worker in enumerate(self.holder):
            self._met(worker, a)
        self.cursor = 0

    def depth(self, worker):
        """Tasks a worker is given at once: one per thread and one waiting,
        whose blocks it fetches while the others run."""
        return self.threads.get(worker, 1) + 1

    def refill(self, worker, limit=None):
        """Tasks for `worker` up to its depth (or `limit` more), each counted
        as queued there."""
        tasks = []
        while self.queued[worker] < self.depth(worker) and (limit is None or len(tasks) < limit):
            task = self._next(worker)
            if task is None:
                break
            self.queued[worker] += 1
            tasks.append(task)
        return tasks

    def done(self, task, placed, ran):
        """A task placed on `placed` ran on `ran`, which now holds its blocks."""
        self.queued[placed] -= 1
        if ran not in self.threads:
            self.threads[ran] = 1
        a, b = task[0], task[1]
        self._met(ran, a)
        self._met(ran, b)

    def _met(self, worker, block):
        recent = self.recent[worker]
        if block in recent:
            recent.remove(block)
        recent.append(block)
        del recent[:-RECENT]

    def _next(self, worker):
        local = self.recent[worker]
        if self.pieces:
            return self._piece(local)
        pair = self._pair(local)
        if pair is None:
            return None
        a, b = pair
        self.open[a, b] = False
        self.open_count -= 1
        if a == b or self.open_count >= TAIL_PER_SLOT * self.slots:
            return (a, b, 0, self.sizes[a])
        cuts = [self.sizes[a] * k // PIECES for k in range(PIECES + 1)]
        pieces = [(a, b, lo, hi) for lo, hi in zip(cuts, cuts[1:]) if hi > lo]
        self.pieces.extend(pieces[1:])
        return pieces[0]

    def _piece(self, local):
        """The waiting piece with the most of its blocks on the worker."""
        best = max(range(len(self.pieces)),
                   key=lambda k: (self.pieces[k][0] in local) + (self.pieces[k][1] in local))
        piece = self.pieces[best]
        del self.pieces[best]
        return piece

    def _pair(self, local):
        """The open pair needing the fewest blocks the worker lacks: a
        diagonal of a block it holds, then a pair of two it holds, then a
        pair with one; else the first open pair in row order."""
        for a in local:
            if self.open[a, a]:
                return a, a
        for i, a in enumerate(local):
            for b in local[i + 1:]:
                if self.open[min(a, b), max(a, b)]:
                    return min(a, b), max(a, b)
        for a in reversed(local):
            later = np.flatnonzero(self.open[a, a + 1:])
            if later.size:
                return a, a + 1 + int(later[0])
            earlier = np.flatnonzero(self.open[:a, a])
            if earlier.size:
                return int(earlier[-1]), a
        count = len(self.sizes)
        while self.cursor < count:
            row = np.flatnonzero(self.open[self.cursor, self.cursor:])
            if row.size:
                return self.cursor, self.cursor + int(row[0])
            self.cursor += 1
        return None
