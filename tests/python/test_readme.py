"""The README's recipes, run as the README writes them: the threshold rule
(a pair at exactly the chosen similarity is kept, and seen by the split
check, and the next similarity a fingerprint can have below it is dropped),
the conversion example and the recipe that catches an internal fault."""
import pathlib
import re

import pytest

from kavrel.core import exact_edges, exact_nearest_neighbors
from kavrel.kernels import KernelVariant
from kavrel.utils import BitFingerprint, RealFingerprint

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def readme_block(marker):
    """The README's one Python code block that holds `marker`."""
    blocks = [b for b in re.findall(r"```python\n(.*?)```", README.read_text(), re.S) if marker in b]
    assert len(blocks) == 1, f"{len(blocks)} blocks hold {marker!r}"
    return blocks[0]


def run_readme(marker, **names):
    """Runs the block in a namespace of `names` and returns the namespace."""
    namespace = {"KernelVariant": KernelVariant, "exact_edges": exact_edges, **names}
    exec(readme_block(marker), namespace)
    return namespace


RULES = run_readme("def keep_at_least", fingerprints=[BitFingerprint.from_list([True])] * 2)


def pair(variant, common, only_a, only_b=0):
    """Two fingerprints sharing `common` set positions, with `only_a` and
    `only_b` more of their own: similarity common / (common + only_a + only_b)."""
    a = [True] * (common + only_a) + [False] * only_b
    b = [True] * common + [False] * only_a + [True] * only_b
    if variant == KernelVariant.TanimotoBit:
        return [BitFingerprint.from_list(a), BitFingerprint.from_list(b)]
    return [RealFingerprint.from_list([float(x) for x in a]), RealFingerprint.from_list([float(x) for x in b])]


def kept(variant, items, threshold):
    return len(exact_edges(variant, items, threshold)) == 1


# (similarity as common / union, shared, own of a, own of b). Next to 7 of
# 10 lie the closest ratios a 2048-bit fingerprint can have (1430/2043 below,
# 1433/2047 above), and for counts the one of a union of 12,283 below.
EXACTLY_07 = (7, 3)
ABOVE_07 = (1433, 614)


@pytest.mark.parametrize("variant,below_07", [(KernelVariant.TanimotoBit, (1430, 613)),
                                              (KernelVariant.TanimotoReal, (8598, 3685))])
def test_the_rule_keeps_the_pairs_at_exactly_s_and_no_similarity_below(variant, below_07):
    keep_at_least, keep_above = RULES["keep_at_least"], RULES["keep_above"]
    at = pair(variant, *EXACTLY_07)
    assert not kept(variant, at, 1 - 0.7)  # the strict < on 32-bit floats drops it
    assert kept(variant, at, keep_at_least(0.7))
    assert not kept(variant, at, keep_above(0.7))
    assert not kept(variant, pair(variant, *below_07), keep_at_least(0.7))
    assert kept(variant, pair(variant, *ABOVE_07), keep_above(0.7))
    # 3 of 5 happens to round the other way without the margin; the rule agrees.
    assert kept(variant, pair(variant, 3, 2), 1 - 0.6)
    assert kept(variant, pair(variant, 3, 2), keep_at_least(0.6))


def test_the_split_check_sees_a_train_item_at_exactly_the_threshold():
    fingerprints = pair(KernelVariant.TanimotoBit, *EXACTLY_07) + [BitFingerprint.from_list([False] * 9 + [True])]
    edges = exact_edges(KernelVariant.TanimotoBit, fingerprints, RULES["keep_at_least"](0.7))
    train, test = [0, 2], [1]
    checked = run_readme("leaked = ", keep_at_least=RULES["keep_at_least"], fingerprints=fingerprints,
                         edges=edges, train=train, test=test,
                         exact_nearest_neighbors=exact_nearest_neighbors)
    assert checked["crossing"] == 1
    assert checked["leaked"] == [1]


def test_the_convert_once_example_runs_as_written(capsys):
    run_readme("Convert each RDKit vector once")
    nearest_bits, nearest_counts = capsys.readouterr().out.splitlines()
    assert nearest_bits.startswith("[[(2, ") and nearest_counts.startswith("[[(0, 0.0), ")


def test_the_internal_fault_recipe_turns_a_fault_into_an_exception(capfd):
    with pytest.raises(ValueError, match="kavrel rejected the input") as caught:
        run_readme("def is_internal_fault", keep_at_least=RULES["keep_at_least"])
    assert type(caught.value.__cause__).__name__ == "InternalFault"
    assert "kavrel: internal fault at src/" in capfd.readouterr().err
