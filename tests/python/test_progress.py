"""Progress bars of the exact searches and the HNSW build as a user sees
them: drawn on a real pseudo-terminal, absent from a redirected standard
error."""
import fcntl
import os
import re
import struct
import subprocess
import sys
import termios

import pytest

from conftest import child_env

PRELUDE = """
from kavrel.core import HNSWState, exact_edges, exact_nearest_neighbors
from kavrel.kernels import KernelVariant as V
from kavrel.utils import BitFingerprint
fp = BitFingerprint.from_list([True, False, True])
"""

ANSI = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")
ELAPSED = re.compile(r"\[\d{2,}:\d{2}:\d{2}\]$")




def run_child(code, stderr):
    """Runs `code` in a new interpreter with the given standard error and
    returns its standard output; the child must exit cleanly."""
    proc = subprocess.run([sys.executable, "-c", PRELUDE + code], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=stderr, env=child_env(TERM="xterm"), timeout=60)
    assert proc.returncode == 0, proc.stdout
    return proc.stdout.decode()


def run_on_terminal(code):
    """Runs `code` with standard error on a pseudo-terminal 200 columns wide;
    returns (standard output, everything written to the terminal)."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 200, 0, 0))
    written = bytearray()
    try:
        proc = subprocess.Popen([sys.executable, "-c", PRELUDE + code], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=slave, env=child_env(TERM="xterm"))
        os.close(slave)
        slave = None
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the child has closed the terminal
                break
            if not chunk:
                break
            written += chunk
        stdout, _ = proc.communicate(timeout=60)
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)
    assert proc.returncode == 0, stdout
    return stdout.decode(), written.decode()


def frames(terminal_text, message):
    """The bar's frames as plain text, in drawing order."""
    plain = ANSI.sub("", terminal_text)
    return [f.strip() for f in re.split(r"[\r\n]", plain) if message in f]


# Every ETA the two bar styles print: "estimating…", "-", "42s", "3m", "2h",
# "1d", and the log-factorial style's "1m 29s" and "2h 05m".
ETA = r"(?:estimating…|-|\d+[smhd]|\d+m \d\ds|\d+h \d\dm)"


def finished_frame_pattern(message, total):
    return re.compile(rf"{message} ━{{40}} {total}/{total} ETA {ETA} \[\d\d:\d\d:\d\d\]")


# A built index of ten items, as one expression.
BUILT = "(lambda s: s.build(False) or s)(HNSWState(V.TanimotoBit, [fp] * 10))"

SEARCHES = [
    ("exact_edges(V.TanimotoBit, [fp] * 10, 0.5, 2, True)", "Computing edges", 45),
    ("exact_edges(V.TanimotoBit, [fp], 0.5, 2, True)", "Computing edges", 0),
    ("exact_nearest_neighbors(V.TanimotoBit, [fp] * 3, [fp] * 4, 2, 2, True)", "Computing kNN", 12),
    # The build's bar counts inserted items, in plain numbers.
    ("HNSWState(V.TanimotoBit, [fp] * 1500, n_threads=2).build()", "Building index", 1500),
    ("exact_nearest_neighbors(V.TanimotoBit, [fp] * 1500, [fp] * 1000, 1, 2, True)",
     "Computing kNN", "1.5M"),
    # The search's bar counts queries, through si_num.
    (f"{BUILT}.search([fp] * 1500, 1, 8, 2)", "Searching", "1.5k"),
]


@pytest.mark.parametrize("call,message,total", SEARCHES)
def test_bar_is_drawn_on_a_terminal_and_left_finished(call, message, total):
    stdout, terminal = run_on_terminal(f"{call}\nprint('done')")
    assert stdout == "done\n"
    drawn = frames(terminal, message)
    assert drawn
    assert finished_frame_pattern(message, total).fullmatch(drawn[-1]), drawn[-1]
    # The finished frame stays on the terminal, on a line of its own.
    assert terminal.endswith("\r\n")


@pytest.mark.parametrize("call,message,total", SEARCHES[:4] + SEARCHES[5:])
def test_nothing_is_written_to_a_redirected_stderr(call, message, total, tmp_path):
    log = tmp_path / "stderr.txt"
    with open(log, "wb") as stderr:
        assert run_child(f"{call}\nprint('done')", stderr) == "done\n"
    assert log.read_bytes() == b""


@pytest.mark.parametrize("code", [
    "exact_edges(V.TanimotoBit, [fp] * 10, 0.5, 2, False)\n"
    "exact_nearest_neighbors(V.TanimotoBit, [fp] * 3, [fp] * 4, 2, 2, False)\n"
    "HNSWState(V.TanimotoBit, [fp] * 10).build(False)\n"
    f"{BUILT}.search([fp] * 10, progress=False)\n",
    # A dataset without a length fails before any bar exists.
    "for call in (lambda: exact_edges(V.TanimotoBit, 5),\n"
    "             lambda: exact_nearest_neighbors(V.TanimotoBit, [fp], 5, 1)):\n"
    "    try:\n"
    "        call()\n"
    "    except TypeError:\n"
    "        pass\n",
])
def test_nothing_is_drawn_without_a_bar_even_on_a_terminal(code):
    stdout, terminal = run_on_terminal(code + "print('done')")
    assert (stdout, terminal) == ("done\n", "")


FAILING_RUN = """
try:
    {call}
    print('returned')
except BaseException as error:
    print(type(error).__name__)
"""

EDGES = "exact_edges(V.ProteinGlobal, {data}, 0.5, 4, True{extra})"
BUILD = "HNSWState(V.ProteinGlobal, {data}, n_threads=4).build(){extra}"
# Searches a built index with the queries {data}, or an unbuilt one when
# {extra} is " and False".
SEARCH = ("(lambda s: (s.build(False) if True{extra} else None) or s.search({data}, 1, 8, 4))"
          "(HNSWState(V.ProteinGlobal, ['MKVL', 'MKAL']))")


@pytest.mark.parametrize("call,message,data,extra,error", [
    # The empty sequence makes the aligner fault on a worker thread.
    (EDGES, "Computing edges", '["MKVL", "", "MKV"]', "", "InternalFault"),
    (BUILD, "Building index", '["MKVL", "", "MKV"]', "", "InternalFault"),
    # The kernel is built after the bar was created.
    (EDGES, "Computing edges", '["MKVL", "MKAL", "MKV"]', ", foo=1", "TypeError"),
    # An unbuilt index is refused after the bar was created, and so is a query
    # that does not convert.
    (SEARCH, "Searching", '["MKVL", "MKAL", "MKV"]', " and False", "RuntimeError"),
    (SEARCH, "Searching", '["MKVL", "MKAL", 5]', "", "TypeError"),
])
def test_failing_search_leaves_its_bar_where_the_work_stopped(call, message, data, extra, error):
    def run(data, extra):
        return run_on_terminal(FAILING_RUN.format(call=call.format(data=data, extra=extra)))
    ok_out, ok_terminal = run('["MKVL", "MKAL", "MKV"]', "")
    bad_out, bad_terminal = run(data, extra)
    assert (ok_out, bad_out) == ("returned\n", error + "\n")

    assert finished_frame_pattern(message, 3).fullmatch(frames(ok_terminal, message)[-1])
    bad_frame = frames(bad_terminal, message)[-1]
    stopped = stopped_frame_pattern(message, 3).fullmatch(bad_frame)
    assert stopped and int(stopped["position"]) < 3, bad_frame
    # The stopped frame stays on the terminal, on a line of its own.
    assert bad_terminal.endswith("\r\n")


def stopped_frame_pattern(message, total):
    return re.compile(rf"{message} [━─]{{40}} (?P<position>\S+)/{total} ETA {ETA} \[\d\d:\d\d:\d\d\]")


# A slow machine (the sanitizer build) draws ETAs of minutes and hours, which
# the log-factorial style writes with a space; the patterns must still match.
@pytest.mark.parametrize("eta", ["estimating…", "-", "0s", "42s", "3m", "2h", "1d", "1m 29s", "2h 05m"])
def test_frame_patterns_match_every_eta_form(eta):
    bar = "━" * 3 + "─" * 37
    stopped = stopped_frame_pattern("Building index", 3000).fullmatch(
        f"Building index {bar} 43/3000 ETA {eta} [00:01:02]")
    assert stopped and stopped["position"] == "43"
    assert finished_frame_pattern("Computing kNN", "1.5M").fullmatch(
        f"Computing kNN {'━' * 40} 1.5M/1.5M ETA {eta} [00:00:07]")


# Minutes of work (local alignments of 3000 proteins of 400 letters), which a
# timer's KeyboardInterrupt stops after half a second.
INTERRUPTED_RUN = """
import random, signal
rng = random.Random(11)
seqs = ["".join(rng.choices("ACDEFGHIKLMNPQRSTVWY", k=400)) for _ in range(3000)]
def stop(*_):
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, stop)
signal.setitimer(signal.ITIMER_REAL, 0.5)
try:
    {call}
    print('returned')
except KeyboardInterrupt:
    print('KeyboardInterrupt')
"""


@pytest.mark.parametrize("call,message,total", [
    ("exact_edges(V.ProteinLocal, seqs, 0.5, 4, True)", "Computing edges", "4.5M"),
    ("HNSWState(V.ProteinLocal, seqs, n_threads=4).build()", "Building index", 3000),
])
def test_interrupted_call_leaves_its_bar_where_the_work_stopped(call, message, total):
    stdout, terminal = run_on_terminal(INTERRUPTED_RUN.format(call=call))
    assert stdout == "KeyboardInterrupt\n"
    drawn = frames(terminal, message)
    stopped = stopped_frame_pattern(message, total).fullmatch(drawn[-1])
    assert stopped and stopped["position"] != str(total), drawn[-1]
    assert not any(f"{total}/{total}" in frame for frame in drawn), drawn
    assert terminal.endswith("\r\n")
