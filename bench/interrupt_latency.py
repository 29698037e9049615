"""Ctrl-C latency of the long calls: the time from SIGINT to the
KeyboardInterrupt in Python, median and worst of N trials, for

- build:  HNSWState.build of 40,000 random bit fingerprints (1024 bits, each
          set with probability 0.05; default settings, so all cores);
- leiden: find_communities (default settings) on 1,000,000 nodes and
          5,000,000 edges: planted groups of about 1,000 nodes, nine edges in
          ten inside a group (the graph of bench/leiden.py, half the edges);
- save:   EdgeStore.save of a 5,000,000-edge store to .edgelist (about 90 MB),
          the store (i, i + 1, 0.5) for i below 999,999, five times, over an
          earlier small file;
- hnsw-save: HNSWState.save of the state of bench/hnsw_files.py (40,494
          molecules at proximity_threshold 0.8, a file of about 173 MiB),
          loaded from its index file, over an earlier small file.

Each case runs in a child interpreter that makes its data once. The parent
first times one uninterrupted call, then for each trial tells the child to
make the call and, once the child has reported its start, waits a uniformly
random part of that duration and sends SIGINT from its own process. The
child reports time.monotonic() when the KeyboardInterrupt reached it
(CLOCK_MONOTONIC is shared by all processes); the latency is that minus the
parent's clock when it sent the signal. A trial whose call ended before the
signal is drawn again. After an interrupted save the child also checks that
the earlier file is whole and no temporary file is left ("kept"); a save
whose rename had happened when the signal came counts as "saved". After an
interrupted build it checks that the state is a new one again ("new") or
still holds what the build made ("leftovers").

Run it on a quiet machine: the numbers are wall-clock times.

usage: /usr/bin/python3 bench/interrupt_latency.py [--trials N] [--cases build leiden save hnsw-save]
                                                   [--build DIR] [--seed S]
DIR is the build folder holding the kavrel module (default: build/ of this
repository, or KAVREL_BUILD), so a build of another commit can be measured
with the same script.
"""
import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)

# The child: makes the case's data, says "ready", then serves commands from
# standard input: "time" (one call, reports its duration) and "trial" (one
# call that the parent interrupts).
CHILD = textwrap.dedent("""
    import os, sys, time
    import numpy as np
    case, workdir = sys.argv[1], sys.argv[2]
    sys.path.insert(0, sys.argv[3])
    from common import planted_edges, write_edge_store

    # A save of `saved` over an earlier small file; afterwards "kept" (the
    # earlier file whole, no temporary file left), "saved" (the new file in
    # place) or "torn".
    def save_case(saved, name):
        out_dir = os.path.join(workdir, "out")
        os.mkdir(out_dir)
        target = os.path.join(out_dir, name)
        EARLIER = b"# n = 2\\n0 1 0.5\\n"
        def prepare():
            with open(target, "wb") as f:
                f.write(EARLIER)
        def call(_):
            saved.save(target)
        def after(_, interrupted):
            names = os.listdir(out_dir)
            with open(target, "rb") as f:
                head = f.read(len(EARLIER) + 1)
            if names != [name]:
                return f"torn:{names}"
            return "kept" if head == EARLIER else "saved"
        return prepare, call, after

    if case == "build":
        from kavrel.core import HNSWState
        from kavrel.kernels import KernelVariant
        from kavrel.utils import BitFingerprint
        rng = np.random.default_rng(1)
        fps = [BitFingerprint.from_np(rng.random(1024) < 0.05) for _ in range(40_000)]
        def prepare():
            return HNSWState(KernelVariant.TanimotoBit, fps)
        def call(state):
            state.build(progress=False)
        def after(state, interrupted):
            # "new": unbuilt with no entry point and no edge, as a build never
            # run; "leftovers": what the interrupted build made is still there.
            if state.is_built:
                return "built"
            fresh = state.index.entry_point is None and len(state.edges()) == 0
            return "new" if fresh else "leftovers"
    elif case == "leiden":
        from kavrel.core import EdgeStore, find_communities
        n = 1_000_000
        first, second, distances = planted_edges(n, 5_000_000)
        path = os.path.join(workdir, "graph.edgestr")
        write_edge_store(path, n, first, second, distances)
        graph = EdgeStore.load(path).graph()
        os.remove(path)
        def prepare():
            return None
        def call(_):
            find_communities(graph)
        def after(_, interrupted):
            return ""
    elif case == "save":
        from kavrel.core import EdgeStore
        n = 1_000_000
        i = np.tile(np.arange(n - 1), 5)
        source = os.path.join(workdir, "store.edgestr")
        write_edge_store(source, n, i, i + 1, np.full(len(i), 0.5, dtype=np.float32))
        store = EdgeStore.load(source)
        os.remove(source)
        prepare, call, after = save_case(store, "big.edgelist")
    elif case == "hnsw-save":
        from common import hnsw_file_state
        prepare, call, after = save_case(hnsw_file_state(), "big.hnsw")
    else:
        raise SystemExit(f"unknown case {case}")

    print("ready", flush=True)
    while True:
        try:
            if not sys.stdin.readline():
                break
            subject = prepare()
            try:
                start = time.monotonic()
                print("start", start, flush=True)
                call(subject)
                end = time.monotonic()
                print("returned", end - start, after(subject, False), flush=True)
            except KeyboardInterrupt:
                now = time.monotonic()
                print("interrupted", now, after(subject, True), flush=True)
        except KeyboardInterrupt:  # a signal that came after the call
            print("late", flush=True)
""")


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--trials", type=int, default=10)
    parser.add_argument("--cases", nargs="*", default=["build", "leiden", "save", "hnsw-save"],
                        choices=["build", "leiden", "save", "hnsw-save"])
    parser.add_argument("--build", default=os.environ.get("KAVREL_BUILD", os.path.join(ROOT, "build")))
    parser.add_argument("--seed", type=int, default=None, help="seed of the signal times")
    return parser.parse_args()


class Child:
    def __init__(self, case, build, workdir):
        env = dict(os.environ, PYTHONPATH=build, KAVREL_BUILD=build)
        self.proc = subprocess.Popen([sys.executable, "-c", CHILD, case, workdir, BENCH], env=env, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.expect("ready")

    def expect(self, word):
        line = self.proc.stdout.readline()
        fields = line.split()
        if not fields or fields[0] != word:
            raise RuntimeError(f"child said {line!r}, expected {word}")
        return fields[1:]

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def measure(case, args, rng):
    """Returns (duration of one call, latencies, outcomes of the trials)."""
    with tempfile.TemporaryDirectory() as workdir:
        child = Child(case, args.build, workdir)
        try:
            child.send("time")
            child.expect("start")
            duration = float(child.expect("returned")[0])
            latencies, outcomes = [], []
            while len(latencies) < args.trials:
                child.send("trial")
                child.expect("start")
                time.sleep(rng.uniform(0.0, duration))
                sent = time.monotonic()
                child.proc.send_signal(signal.SIGINT)
                fields = child.proc.stdout.readline().split()
                if fields[0] == "returned":
                    # The call ended before the signal came (this one ran faster
                    # than the timed one): the child reports the signal late; draw again.
                    child.proc.stdout.readline()
                    continue
                if fields[0] != "interrupted":
                    raise RuntimeError(f"child said {fields}")
                latencies.append(float(fields[1]) - sent)
                outcomes.append(fields[2] if len(fields) > 2 else "")
            return duration, latencies, outcomes
        finally:
            child.close()


def main():
    args = arguments()
    rng = random.Random(args.seed)
    print(f"module: {args.build}")
    print(f"{'case':<8} {'call (s)':>9} {'median (s)':>11} {'worst (s)':>10}  outcomes / latencies")
    for case in args.cases:
        duration, latencies, outcomes = measure(case, args, rng)
        summary = ", ".join(f"{o}={outcomes.count(o)}" for o in sorted(set(outcomes)) if o)
        detail = " ".join(f"{x:.3f}" for x in latencies)
        print(f"{case:<8} {duration:>9.2f} {statistics.median(latencies):>11.3f} {max(latencies):>10.3f}"
              f"  {summary}{' / ' if summary else ''}{detail}", flush=True)


if __name__ == "__main__":
    main()
