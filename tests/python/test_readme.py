"""The README's Python examples, run as written, and what its recipes promise.

How README blocks are run (keep to this when adding one):
- Every block fenced ```python runs as a script, as written, in a fresh
  temporary working directory, with the interpreter running the tests and
  the kavrel it imports. Fences in any other language, or none (```,
  ```sh, ```text, ```cpp, ...), never run.
- A block runs alone unless an HTML comment on the line right above its fence
  says otherwise. The comment reads `<!-- test: KEY=VALUE ... -->` with keys
      name=NAME        later blocks may continue this one;
      continues=A,B    the script is blocks A and B (each with the blocks it
                       continues, every block once, in README order) followed
                       by this one;
      raises=ERROR     the block ends by raising ERROR on purpose (the class
                       name its traceback ends with).
  A block that raises cannot be continued.

The README is found beside this file's checkout (two directories up), so the
tests run against whichever kavrel the interpreter imports, an installed one
included."""
import builtins
import dataclasses
import pathlib
import re
import subprocess
import sys

import pytest

from conftest import child_env
from kavrel.core import exact_edges, find_components
from kavrel.kernels import KernelVariant
from kavrel.utils import BitFingerprint, RealFingerprint

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
DIRECTIVE = re.compile(r"^\s*<!--\s*test:(.*?)-->\s*$")
FENCE = re.compile(r"^(\s*)```(.*)$")
KEYS = {"name", "continues", "raises"}


@dataclasses.dataclass
class Block:
    line: int          # of the first code line, counting from 1
    heading: str
    code: str
    directive: dict

    @property
    def id(self):
        slug = re.sub(r"[^a-z0-9]+", "-", self.heading.lower()).strip("-")
        return f"line{self.line}-{slug}"

    def continues(self):
        value = self.directive.get("continues", "")
        return [name for name in value.split(",") if name]


def read_blocks():
    """The README's ```python blocks, with their directives and headings."""
    lines = README.read_text().splitlines()
    blocks, heading, k = [], "", 0
    while k < len(lines):
        fence = FENCE.match(lines[k])
        if not fence:
            if lines[k].startswith("#"):
                heading = lines[k].lstrip("#").strip()
            k += 1
            continue
        indent, language = fence.group(1), fence.group(2).strip()
        end = k + 1
        while end < len(lines) and lines[end].strip() != "```":
            end += 1
        if language == "python":
            above = DIRECTIVE.match(lines[k - 1]) if k else None
            directive = dict(field.split("=", 1) if "=" in field else (field, "")
                             for field in (above.group(1).split() if above else []))
            code = "\n".join(line[len(indent):] if line.startswith(indent) else line
                             for line in lines[k + 1:end])
            blocks.append(Block(k + 2, heading, code + "\n", directive))
        k = end + 1
    return blocks


BLOCKS = read_blocks()
NAMED = {b.directive["name"]: b for b in BLOCKS if "name" in b.directive}


def chain(block):
    """The blocks a block's script is made of, in README order, the block last."""
    parts = []

    def add(b):
        for name in b.continues():
            add(NAMED[name])
        if b not in parts:
            parts.append(b)
    add(block)
    return sorted(parts[:-1], key=lambda b: b.line) + [block]


def script(block):
    """The block's script, each part at its README line so tracebacks point there."""
    text, at = "", 1
    for part in chain(block):
        text += "\n" * (part.line - at) + part.code
        at = part.line + part.code.count("\n")
    return text


def test_the_readme_blocks_declare_what_they_continue_consistently():
    assert BLOCKS, "the README holds no Python block"
    names = [b.directive["name"] for b in BLOCKS if "name" in b.directive]
    assert len(names) == len(set(names)), f"a name is given twice: {names}"
    for block in BLOCKS:
        assert set(block.directive) <= KEYS, f"{block.id}: unknown keys {set(block.directive) - KEYS}"
        for name in block.continues():
            assert name in NAMED, f"{block.id} continues {name!r}, which no block is named"
            assert NAMED[name].line < block.line, f"{block.id} continues a later block {name!r}"
            assert "raises" not in NAMED[name].directive, f"{block.id} continues a raising block"
        if "raises" in block.directive:
            assert isinstance(getattr(builtins, block.directive["raises"], None), type), \
                f"{block.id}: raises= names no builtin exception"


def run_block(block, directory):
    """Runs the block's script in `directory` and returns the finished process."""
    path = directory / "readme_block.py"
    path.write_text(script(block))
    return subprocess.run([sys.executable, str(path)], cwd=directory, env=child_env(),
                          capture_output=True, text=True, timeout=600)


def block_holding(marker):
    """The one README block whose code holds `marker`."""
    found = [b for b in BLOCKS if marker in b.code]
    assert len(found) == 1, f"{len(found)} blocks hold {marker!r}"
    return found[0]


@pytest.mark.parametrize("block", BLOCKS, ids=[b.id for b in BLOCKS])
def test_the_readme_block_runs_as_written(block, tmp_path):
    done = run_block(block, tmp_path)
    error = block.directive.get("raises")
    report = f"README.md line {block.line}:\n{done.stdout}\n{done.stderr}"
    if error is None:
        assert done.returncode == 0, report
    else:
        last = done.stderr.strip().splitlines()[-1] if done.stderr.strip() else ""
        assert done.returncode != 0 and re.match(rf"([\w.]+\.)?{error}\b", last), report


def test_the_convert_once_example_finds_the_nearest_molecules(tmp_path):
    done = run_block(block_holding("Convert each RDKit vector once"), tmp_path)
    nearest_bits, nearest_counts = done.stdout.splitlines()
    assert nearest_bits.startswith("[[(2, ") and nearest_counts.startswith("[[(0, 0.0), ")


def test_the_internal_fault_recipe_turns_a_fault_into_an_exception(tmp_path):
    done = run_block(block_holding("def is_internal_fault"), tmp_path)
    assert "kavrel: internal fault at src/" in done.stderr
    cause, _, effect = done.stderr.partition("The above exception was the direct cause")
    assert "kavrel.InternalFault: " in cause
    assert "ValueError: kavrel rejected the input: " in effect


def test_the_count_example_gives_both_forms_of_the_pair(tmp_path):
    done = run_block(block_holding("DataStructs.TanimotoSimilarity"), tmp_path)
    assert done.stdout.split() == ["TanimotoReal:", "0.617;", "RDKit:", "0.248"]


# ---- what the recipes promise ------------------------------------------------------


def namespace(name, **names):
    """Runs the named block (after the blocks it continues) in this process,
    in a namespace holding `names`, and returns the namespace."""
    space = dict(names)
    for part in chain(NAMED[name]):
        exec(compile("\n" * (part.line - 1) + part.code, str(README), "exec"), space)
    return space


@pytest.fixture(scope="module")
def check():
    return namespace("check")


def pair(variant, common, only_a, only_b=0):
    """Two fingerprints sharing `common` set positions, with `only_a` and
    `only_b` more of their own: similarity common / (common + only_a + only_b)."""
    a = [True] * (common + only_a) + [False] * only_b
    b = [True] * common + [False] * only_a + [True] * only_b
    if variant == KernelVariant.TanimotoBit:
        return [BitFingerprint.from_list(a), BitFingerprint.from_list(b)]
    return [RealFingerprint.from_list([float(x) for x in a]), RealFingerprint.from_list([float(x) for x in b])]


def kept(variant, items, threshold):
    return len(exact_edges(variant, items, threshold, progress=False)) == 1


# (similarity as common / union, shared, own of a, own of b). Next to 7 of
# 10 lie the closest ratios a 2048-bit fingerprint can have (1430/2043 below,
# 1433/2047 above), and for counts the one of a union of 12,283 below.
EXACTLY_07 = (7, 3)
ABOVE_07 = (1433, 614)


@pytest.mark.parametrize("variant,below_07", [(KernelVariant.TanimotoBit, (1430, 613)),
                                              (KernelVariant.TanimotoReal, (8598, 3685))])
def test_the_rule_keeps_the_pairs_at_exactly_s_and_no_similarity_below(variant, below_07, tmp_path,
                                                                        monkeypatch):
    monkeypatch.chdir(tmp_path)
    rules = namespace("keep")
    keep_at_least, keep_above = rules["keep_at_least"], rules["keep_above"]
    at = pair(variant, *EXACTLY_07)
    assert not kept(variant, at, 1 - 0.7)  # the strict < on 32-bit floats drops it
    assert kept(variant, at, keep_at_least(0.7))
    assert not kept(variant, at, keep_above(0.7))
    assert not kept(variant, pair(variant, *below_07), keep_at_least(0.7))
    assert kept(variant, pair(variant, *ABOVE_07), keep_above(0.7))
    # 3 of 5 happens to round the other way without the margin; the rule agrees.
    assert kept(variant, pair(variant, 3, 2), 1 - 0.6)
    assert kept(variant, pair(variant, 3, 2), keep_at_least(0.6))


def test_the_split_check_sees_a_train_item_at_exactly_the_threshold(check):
    fingerprints = pair(KernelVariant.TanimotoBit, *EXACTLY_07) + [BitFingerprint.from_list([False] * 9 + [True])]
    threshold = check["keep_at_least"](0.7)
    edges = exact_edges(KernelVariant.TanimotoBit, fingerprints, threshold, progress=False)
    train, test = [0, 2], [1]
    assert check["crossing_edges"](edges, train, test) == 1
    assert check["leaked_test_items"](KernelVariant.TanimotoBit, fingerprints, train, test, threshold) == [1]


# Real pairs whose distance depends on which sequence comes first: (kernel,
# first, second, kernel settings, threshold between the two distances).
# ProteinGlobal: 0.636 this way round, 0.800 the other; ProteinLocal at its
# default coverage: 0.765 this way round, 1.0 (coverage failed) the other.
ORDERED_PAIRS = [
    (KernelVariant.ProteinGlobal, "APLMGFQGVR", "ARSDNFVRL", {}, 0.7),
    (KernelVariant.ProteinLocal, "MKVVIFIFALLATICAAFAYVPLPNIPQPGRRPFPTFPGQGPFNPKIKWPQGY",
     "MKFLVFAFILALMVSMIGADSSEEKFLRRIGRFGYGYGPYQPVPEQPLYPQPYQPQYQQYTF", {}, 0.8),
    # The settings reach the check too: at min_coverage 0.9 the pair is at 1.0.
    (KernelVariant.ProteinLocal, "MKVVIFIFALLATICAAFAYVPLPNIPQPGRRPFPTFPGQGPFNPKIKWPQGY",
     "MKFLVFAFILALMVSMIGADSSEEKFLRRIGRFGYGYGPYQPVPEQPLYPQPYQPQYQQYTF", {"min_coverage": 0.9},
     0.8),
]


@pytest.mark.parametrize("variant,first,second,settings,threshold", ORDERED_PAIRS)
def test_the_split_check_measures_pairs_in_the_order_exact_edges_does(check, variant, first, second,
                                                                     settings, threshold):
    # Both orders of the pair between two unrelated items; the test side
    # holds one item of the pair, alone or with an unrelated item before or
    # after it (the check takes test items in groups, by index).
    fillers = ["MSSALENENEFSKSVSSYSLVFTVILRFCKSSHIYFLTVKQKFKEQIPYTELALKNTTNSGFTAF",
               "MVINYFTIKPLNFTESELDEYSKHIGFPLYNEDKEAILKYNGFRKALAIRKRLKLSSLENISLSDLLNKE"]
    edges_seen = set()
    for pair_items in ([first, second], [second, first]):
        items = [fillers[0], *pair_items, fillers[1]]
        edges = exact_edges(variant, items, threshold, progress=False, **settings)
        assert all({i, j} == {1, 2} for i, j, _ in edges), "the fillers must stay apart"
        close = len(edges) == 1
        edges_seen.add(close)
        for test in ([1], [2], [1, 3], [0, 2]):
            train = [k for k in range(4) if k not in test]
            leaked = check["leaked_test_items"](variant, items, train, test, threshold, **settings)
            assert leaked == ([t for t in test if t in (1, 2)] if close else []), (items, test)
    assert edges_seen == ({False} if settings else {True, False})  # the pair is order-dependent


def test_split_near_reaches_the_share_past_a_large_cluster(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    split_near = namespace("share")["split_near"]
    from kavrel.core import EdgeStore, partition
    # One cluster of 60 items and 40 of one item each: partition(test_ratio=0.2)
    # draws 8 of the 41 ids, 8 or 67 items.
    clusters = [0] * 60 + list(range(1, 41))
    graph = EdgeStore(100, [(k, k + 1, 0.1) for k in range(59)]).graph()
    assert {len(partition(clusters, graph, test_ratio=0.2, seed=s)[1]) for s in range(20)} <= {8, 67}
    train, test = split_near(clusters, graph, share=0.2)
    assert len(test) == 20 and sorted(train + test) == list(range(100))
    assert set(test).isdisjoint(range(60))
    # The options reach partition: edges between the small clusters make
    # post-filtering drop the train items next to the test side.
    linked = EdgeStore(100, [(k, k + 1, 0.1) for k in range(99) if k != 59]).graph()
    train, test = split_near(clusters, linked, share=0.2, post_filtering=True)
    assert len(test) == 20 and set(test).isdisjoint(range(60)) and set(range(60)) <= set(train)
    assert len(train) < 80 and all(abs(t - r) != 1 for t in test for r in train if r >= 60)
