"""Ctrl-C during long or blocked calls: each case runs in a child process
that gets SIGINT while the call works or waits, must raise KeyboardInterrupt
within 2 s, and must then run another call normally."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import child_env
from kavrel.core import exact_edges
from kavrel.kernels import KernelVariant

# x86-64 system call numbers, as /proc/PID/syscall shows them.
SYS_READ, SYS_OPENAT = 0, 257

LATENCY_BOUND = 2.0

# The child announces the call, makes it, reports when the KeyboardInterrupt
# arrived (CLOCK_MONOTONIC is shared by all processes), then makes `after`.
HARNESS = textwrap.dedent("""
    import random, sys, time
    from kavrel.core import EdgeStore, exact_edges
    from kavrel.kernels import KernelVariant
    from kavrel.utils import read_fasta

    def run(call, after):
        print("ready", flush=True)
        try:
            call()
            print("returned", flush=True)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), flush=True)
        print("after", after(), flush=True)
""")

# (Not eval: a KeyboardInterrupt leaving eval'd text makes the interpreter
# end itself with SIGINT at exit, even when the exception was caught.)
FILE = HARNESS + textwrap.dedent("""
    path, after, call = sys.argv[1], sys.argv[2], sys.argv[3]
    calls = {
        "read_fasta": lambda: read_fasta(path),
        "EdgeStore.load": lambda: EdgeStore.load(path),
        "EdgeStore.save": lambda: EdgeStore(3, [(0, 1, 0.5)]).save(path),
    }
    run(calls[call], lambda: read_fasta(after))
""")

# About 4.5 million local alignments of 400 letters: more than a minute on
# eight cores, so only an interruption ends it within the bound.
SEARCH = HARNESS + textwrap.dedent("""
    rng = random.Random(11)
    seqs = ["".join(rng.choices("ACDEFGHIKLMNPQRSTVWY", k=400)) for _ in range(3000)]
    small = ["MKTAYIAKQR", "MKTAYIAKQR", "QQWWEERRTT"]
    run(lambda: exact_edges(KernelVariant.ProteinLocal, seqs, 0.5, progress=True),
        lambda: exact_edges(KernelVariant.ProteinLocal, small, 0.5, progress=False).edges())
""")


# Leiden until stable on a random graph without structure: minutes of local
# moving on one thread, so only an interruption ends it within the bound.
COMMUNITIES = HARNESS + textwrap.dedent("""
    from kavrel.core import find_communities
    rng = random.Random(5)
    n = 200_000
    graph = EdgeStore(n, [(rng.randrange(n), rng.randrange(n), 0.5)
                          for _ in range(1_500_000)]).graph()
    small = EdgeStore(4, [(0, 1, 1.0), (2, 3, 1.0)]).graph()
    run(lambda: find_communities(graph, n_iterations=0),
        lambda: find_communities(small))
""")


# A save of tens of megabytes of text over an earlier file; afterwards the
# child lists the directory.
SAVE = HARNESS + textwrap.dedent("""
    import os
    path, source = sys.argv[1], sys.argv[2]
    store = EdgeStore.load(source)
    run(lambda: store.save(path), lambda: sorted(os.listdir(os.path.dirname(path))))
""")


def start_child(code, *args):
    """Starts a child script and waits until it is about to make its call."""
    child = subprocess.Popen([sys.executable, "-c", code, *map(str, args)], env=child_env(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "ready\n"
    return child


def wait_for(condition, what, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"the child never {what}")
        time.sleep(0.01)


def in_syscall(pid, number):
    with open(f"/proc/{pid}/syscall") as handle:
        return handle.read().split()[0] == str(number)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as handle:
        fields = handle.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def interrupt(child):
    """Sends SIGINT now; returns the seconds until the child reported the
    KeyboardInterrupt, and the rest of its output."""
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    try:
        out, err = child.communicate(timeout=300)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail("the child ignored SIGINT")
    assert child.returncode == 0, err
    first, rest = out.split("\n", 1)
    word, *when = first.split()
    assert word == "interrupted", err
    return float(when[0]) - sent, rest


@pytest.fixture
def children():
    """Kills what a failed test leaves running."""
    started = []
    yield started
    for child in started:
        if child.poll() is None:
            child.kill()
            child.wait()


@pytest.mark.parametrize("name,call,blocked_in", [
    (name, call, blocked_in)
    for name, call in [("in.fasta", "read_fasta"), ("in.edgestr", "EdgeStore.load"),
                       ("in.edgelist", "EdgeStore.load")]
    for blocked_in in [SYS_OPENAT, SYS_READ]
] + [("out.edgestr", "EdgeStore.save", SYS_OPENAT), ("out.edgelist", "EdgeStore.save", SYS_OPENAT)])
def test_ctrl_c_ends_a_file_call_blocked_on_a_fifo(tmp_path, children, name, call, blocked_in):
    fifo = tmp_path / name
    os.mkfifo(fifo)
    after = tmp_path / "after.fasta"
    after.write_text(">a\nMK\n")
    child = start_child(FILE, fifo, after, call)
    children.append(child)
    # Without a partner the open itself waits.
    wait_for(lambda: in_syscall(child.pid, SYS_OPENAT), "blocked in open")
    partner = None
    try:
        if blocked_in == SYS_READ:
            # A writer that never writes: the open returns and the first
            # read waits for data that never comes.
            partner = os.open(fifo, os.O_WRONLY)
            wait_for(lambda: in_syscall(child.pid, SYS_READ), "blocked in read")
        latency, rest = interrupt(child)
    finally:
        if partner is not None:
            os.close(partner)
    assert latency < LATENCY_BOUND
    assert rest == "after [('a', 'MK')]\n"


def test_ctrl_c_stops_a_long_exact_edges(children):
    small = ["MKTAYIAKQR", "MKTAYIAKQR", "QQWWEERRTT"]
    expected = exact_edges(KernelVariant.ProteinLocal, small, 0.5, progress=False).edges()
    child = start_child(SEARCH)
    children.append(child)
    # A second of CPU time: the parallel search is under way.
    wait_for(lambda: cpu_seconds(child.pid) > 1.0, "started searching")
    latency, rest = interrupt(child)
    assert latency < LATENCY_BOUND
    assert rest == f"after {expected}\n"


def test_ctrl_c_stops_find_communities(children):
    child = start_child(COMMUNITIES)
    children.append(child)
    started = cpu_seconds(child.pid)
    wait_for(lambda: cpu_seconds(child.pid) > started + 1.0, "started moving nodes")
    latency, rest = interrupt(child)
    assert latency < LATENCY_BOUND
    assert rest == "after [0, 0, 1, 1]\n"


def write_edge_store(path, n, m, seed=3):
    """A binary edge store of m random edges among n nodes, written directly
    in the .edgestr layout (a Python list of millions of tuples takes seconds)."""
    import numpy as np
    rng = np.random.default_rng(seed)
    records = np.empty(m, dtype=[("source", "<u4"), ("target", "<u4"), ("weight", "<f4")])
    records["source"] = rng.integers(0, n, size=m)
    records["target"] = rng.integers(0, n, size=m)
    records["weight"] = rng.random(m, dtype=np.float32)
    with open(path, "wb") as out:
        out.write(b"\x00")
        out.write(np.array([n, m], dtype="<u8").tobytes())
        out.write(records.tobytes())


def temporary_bytes(target):
    """The bytes written so far to the save's temporary file beside `target`
    (0 while there is none): the signal must come while the save writes,
    however fast the machine."""
    for entry in os.scandir(target.parent):
        if entry.name != target.name:
            try:
                return entry.stat().st_size
            except FileNotFoundError:  # renamed or removed meanwhile
                pass
    return 0


def test_ctrl_c_stops_a_save_before_its_rename_and_keeps_the_earlier_file(tmp_path, children):
    # Without checks between the writes the save ran to its end, the new file
    # replaced the earlier one, and only then came the KeyboardInterrupt.
    source = tmp_path / "source" / "big.edgestr"
    source.parent.mkdir()
    write_edge_store(source, 1_000_000, 3_000_000)
    target = tmp_path / "out" / "big.edgelist"
    target.parent.mkdir()
    target.write_text("# n = 2\n0 1 0.5\n")
    child = start_child(SAVE, target, source)
    children.append(child)
    wait_for(lambda: temporary_bytes(target) > 0, "began writing its temporary file")
    latency, rest = interrupt(child)
    assert latency < LATENCY_BOUND
    assert rest == "after ['big.edgelist']\n"  # no temporary file left
    assert target.read_text() == "# n = 2\n0 1 0.5\n"
