"""The type stubs that the build writes next to the module: they match the
module as mypy's stubtest sees it, and mypy checks user code against them."""
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import kavrel

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(kavrel.__file__).resolve().parent
MYPY_CONFIG = Path(__file__).with_name("mypy.ini")


def run_module(*args, cwd):
    """`python -m args...` with the build directory on PYTHONPATH, as a user
    runs it; the cache is kept in the build tree to make reruns quick."""
    env = dict(os.environ, PYTHONPATH=str(BUILD), MYPY_CACHE_DIR=str(BUILD / ".mypy_cache"))
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, env=env, capture_output=True,
                          text=True)


def test_stub_files_cover_every_module():
    stubs = sorted(str(p.relative_to(BUILD)) for p in (BUILD / "kavrel").rglob("*.pyi"))
    assert stubs == ["kavrel/__init__.pyi", "kavrel/core.pyi", "kavrel/kernels/__init__.pyi",
                     "kavrel/kernels/molecules.pyi", "kavrel/kernels/protein/__init__.pyi",
                     "kavrel/kernels/protein/sequence.pyi", "kavrel/utils.pyi"]
    assert (BUILD / "kavrel" / "py.typed").is_file()


def test_stubtest_finds_no_difference_from_the_module(tmp_path):
    # No allowlist: every name, parameter, kind and default agrees.
    result = run_module("mypy.stubtest", "kavrel", cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success: no issues found in 7 modules" in result.stdout


def readme_example():
    """The README's Python blocks, each as the script test_readme runs (with
    the blocks it continues), by file name: the example users copy, the HNSW
    index over the same data, and the rest."""
    from test_readme import BLOCKS, script
    return {f"readme_line{block.line}.py": script(block) for block in BLOCKS}


def demo():
    return {"demo.py": (ROOT / "examples" / "demo.py").read_text()}


# Each set of scripts, then a call in them made with a wrong argument type,
# and the error mypy must report for that call.
SCRIPTS = [
    pytest.param(readme_example, "test_ratio=0.5", 'test_ratio="0.5"',
                 'Argument "test_ratio" to "partition" has incompatible type "str"; '
                 'expected "float"', id="readme"),
    pytest.param(readme_example, "fingerprints, proximity_threshold=1 - 0.3 + 1e-7)\nindex.build()",
                 'fingerprints, proximity_threshold="0.7")\nindex.build()',
                 'Argument "proximity_threshold" to "HNSWState" has incompatible type "str"; '
                 'expected "float"', id="readme-hnsw"),
    pytest.param(demo, 'steps.run(name, find_clusters, graph)',
                 'steps.run(name, find_clusters, edges)',
                 'Argument 3 to "run" of "Steps" has incompatible type "EdgeStore"; '
                 'expected "CsrGraph"', id="demo"),
]


def mypy(sources, tmp_path):
    for name, source in sources.items():
        (tmp_path / name).write_text(source)
    return run_module("mypy", "--config-file", str(MYPY_CONFIG), *sorted(sources), cwd=tmp_path)


@pytest.mark.parametrize("script", [readme_example, demo], ids=["readme", "demo"])
def test_mypy_accepts_the_script(script, tmp_path):
    result = mypy(script(), tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("script, right, wrong, error", SCRIPTS)
def test_mypy_refuses_a_wrong_argument_type(script, right, wrong, error, tmp_path):
    sources = script()
    assert any(right in source for source in sources.values())
    result = mypy({name: source.replace(right, wrong) for name, source in sources.items()}, tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr
    assert error in result.stdout
