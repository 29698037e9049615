"""Ctrl-C during long or blocked calls: each case runs in a child process
that gets SIGINT while the call waits, must raise KeyboardInterrupt within
2 s, and must then run another call normally."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

# x86-64 system call numbers, as /proc/PID/syscall shows them.
SYS_READ, SYS_OPENAT = 0, 257

LATENCY_BOUND = 2.0

CHILD = textwrap.dedent("""
    import sys, time
    from kavrel.core import EdgeStore
    from kavrel.utils import read_fasta
    path, after = sys.argv[1], sys.argv[2]
    load = EdgeStore.load if path.endswith((".edgestr", ".edgelist")) else read_fasta
    print("ready", flush=True)
    try:
        load(path)
        print("returned", flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
    print("after", read_fasta(after), flush=True)
""")


def wait_until_in_syscall(pid, number, timeout=30.0):
    """Waits until the child's main thread sleeps in system call `number`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/syscall") as handle:
            if handle.read().split()[0] == str(number):
                return
        time.sleep(0.01)
    pytest.fail(f"child never blocked in system call {number}")


def start_child(*args):
    """Starts the child script with `args` and waits until it is about to call."""
    child = subprocess.Popen([sys.executable, "-c", CHILD, *map(str, args)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "ready\n"
    return child


def interrupt_when_blocked(child, blocked_in):
    """Sends SIGINT once the child sleeps in `blocked_in`; returns the seconds
    until it reported the KeyboardInterrupt, and the rest of its output."""
    wait_until_in_syscall(child.pid, blocked_in)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    try:
        out, err = child.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail("the child ignored SIGINT")
    assert child.returncode == 0, err
    first, rest = out.split("\n", 1)
    word, when = first.split()
    assert word == "interrupted"
    return float(when) - sent, rest


@pytest.mark.parametrize("name", ["in.fasta", "in.edgestr", "in.edgelist"])
@pytest.mark.parametrize("blocked_in", [SYS_OPENAT, SYS_READ])
def test_ctrl_c_ends_a_load_blocked_on_a_fifo(tmp_path, name, blocked_in):
    fifo = tmp_path / name
    os.mkfifo(fifo)
    after = tmp_path / "after.fasta"
    after.write_text(">a\nMK\n")
    child = start_child(fifo, after)
    writer = None
    try:
        if blocked_in == SYS_READ:
            # A writer that never writes: the child's open returns and its
            # first read waits for data that never comes.
            wait_until_in_syscall(child.pid, SYS_OPENAT)
            writer = os.open(fifo, os.O_WRONLY)
        latency, rest = interrupt_when_blocked(child, blocked_in)
    finally:
        if writer is not None:
            os.close(writer)
        if child.poll() is None:
            child.kill()
            child.wait()
    assert latency < LATENCY_BOUND
    assert rest == "after [('a', 'MK')]\n"
