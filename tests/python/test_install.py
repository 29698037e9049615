"""The package as users install it. `python -m build` makes a source
distribution and from it a wheel (so the source distribution is checked to
hold all the build needs), pip installs the wheel into a fresh virtual
environment, and the installed package is imported, run through the
README's examples and checked by mypy, from a folder outside the checkout
and with nothing pointing at the developer build."""
import os
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

import pytest

from conftest import UNDER_ASAN

ROOT = Path(__file__).resolve().parents[2]
SYSTEM_PYTHON = "/usr/bin/python3"

# The package is built without the sanitizers, and its build would run
# under the preloaded sanitizer runtime: the sanitizer run leaves it out.
pytestmark = pytest.mark.skipif(UNDER_ASAN, reason="builds and installs the release package")


def user_run(*command, cwd):
    """Runs a command in the environment of a user's shell: no PYTHONPATH
    (scripts/test points it at the developer build)."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    return subprocess.run([str(c) for c in command], cwd=cwd, env=env, capture_output=True, text=True)


def run(*command, cwd):
    """user_run for a command that must succeed; returns its output."""
    result = user_run(*command, cwd=cwd)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("dist")
    run(SYSTEM_PYTHON, "-m", "build", "--no-isolation", "--outdir", out, ROOT, cwd=out)
    (built,) = out.glob("*.whl")
    return built


@pytest.fixture(scope="module")
def venv_python(tmp_path_factory, wheel):
    """The interpreter of a fresh virtual environment that sees the system's
    NumPy, RDKit, pytest and mypy, with the wheel installed into it."""
    venv = tmp_path_factory.mktemp("venv")
    run(SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", venv, cwd=venv)
    python = venv / "bin" / "python"
    run(python, "-m", "pip", "install", "--no-index", wheel, cwd=venv)
    return python


def test_the_wheel_holds_the_modules_and_their_stubs_only(wheel):
    import kavrel

    developer_build = Path(kavrel.__file__).resolve().parent
    stubs = {str(p.relative_to(developer_build)) for p in (developer_build / "kavrel").rglob("*.pyi")}
    # kavrel_dask as the developer build holds it: its Python files, stub,
    # marker and extension, beside kavrel from the same build.
    dask_package = {str(p.relative_to(developer_build)) for p in (developer_build / "kavrel_dask").iterdir()
                    if p.suffix in (".py", ".pyi", ".so") or p.name == "py.typed"}
    expected = {"kavrel" + sysconfig.get_config_var("EXT_SUFFIX"), "kavrel/py.typed"} | stubs | dask_package
    with zipfile.ZipFile(wheel) as archive:
        files = {name for name in archive.namelist() if ".dist-info/" not in name}
    assert files == expected
    # Built for this interpreter and platform, not as a pure-Python wheel.
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    assert wheel.name.endswith(f"-{interpreter}-{interpreter}-linux_x86_64.whl")


def test_the_packages_import_from_the_environment_outside_the_checkout(venv_python, tmp_path):
    module, dask_module, site_packages = run(
        venv_python, "-c", "import sysconfig, kavrel, kavrel.core, kavrel.kernels.protein.sequence, kavrel_dask; "
                           "print(kavrel.__file__); print(kavrel_dask.__file__); "
                           "print(sysconfig.get_path('platlib'))",
        cwd=tmp_path).splitlines()
    assert Path(module).parent == Path(site_packages)
    assert Path(dask_module).parent.parent == Path(site_packages)
    assert Path(site_packages).is_relative_to(venv_python.parent.parent)


def test_the_readme_examples_run_against_the_installed_package(venv_python, tmp_path):
    # The package is imported before pytest starts, and the run fails unless
    # it came from the environment, so every test below uses the installed one.
    run(venv_python, "-c", "import sys, kavrel, pytest; "
                           "assert kavrel.__file__.startswith(sys.prefix + '/'), kavrel.__file__; "
                           "sys.exit(pytest.main(sys.argv[1:]))",
        "-q", "-p", "no:cacheprovider", ROOT / "tests" / "python" / "test_readme.py", cwd=tmp_path)


def test_mypy_checks_a_script_against_the_installed_stubs(venv_python, tmp_path):
    script = tmp_path / "script.py"
    script.write_text(
        "from kavrel.core import exact_edges, find_components\n"
        "from kavrel.kernels import KernelVariant\n"
        "from kavrel.utils import BitFingerprint\n"
        "\n"
        "fingerprints = [BitFingerprint.from_list([True, False]), BitFingerprint.from_list([True, True])]\n"
        "edges = exact_edges(KernelVariant.TanimotoBit, fingerprints, proximity_threshold=0.6)\n"
        "reveal_type(edges)\n"
        "reveal_type(find_components(edges.graph()))\n"
        'exact_edges(KernelVariant.TanimotoBit, fingerprints, proximity_threshold="0.6")\n')
    result = user_run(venv_python, "-m", "mypy", script.name, cwd=tmp_path)
    assert result.stdout.splitlines() == [
        'script.py:7: note: Revealed type is "kavrel.core.EdgeStore"',
        'script.py:8: note: Revealed type is "builtins.list[builtins.int]"',
        'script.py:9: error: Argument "proximity_threshold" to "exact_edges" has incompatible type '
        '"str"; expected "float"  [arg-type]',
        "Found 1 error in 1 file (checked 1 source file)"], result.stdout + result.stderr


# (the cmake on PATH: its version or None, whether ninja is on PATH, the
# tools the backend asks the frontend to fetch). An index build fetches what
# the machine lacks; an offline build must need nothing of the kind.
TOOLS = [
    ("3.25.1", True, []),
    ("3.22.1", True, ["cmake>=3.25"]),
    ("3.25.1", False, ["ninja"]),
    (None, False, ["cmake>=3.25", "ninja"]),
]


@pytest.mark.parametrize("cmake,ninja,fetched", TOOLS)
def test_the_backend_asks_for_cmake_and_ninja_only_when_the_machine_lacks_them(cmake, ninja, fetched,
                                                                                tmp_path):
    tools = tmp_path / "bin"
    tools.mkdir()
    programs = {"cmake": cmake and f"echo 'cmake version {cmake}'", "ninja": ninja and "true"}
    for name, body in programs.items():
        if body:
            (tools / name).write_text(f"#!/bin/sh\n{body}\n")
            (tools / name).chmod(0o755)
    result = subprocess.run(
        [SYSTEM_PYTHON, "-c", f"import build; print(sorted(build.ProjectBuilder({str(ROOT)!r})"
                              ".get_requires_for_build('wheel')))"],
        cwd=tmp_path, env=dict(os.environ, PATH=str(tools)), capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines()[-1] == repr(sorted(["wheel"] + fetched))
