import subprocess
import sys
import textwrap

import pytest

import kavrel
import kavrel.core
import kavrel.kernels
import kavrel.kernels.molecules
import kavrel.kernels.protein
import kavrel.kernels.protein.sequence
import kavrel.utils
from conftest import child_env

SUBMODULES = {
    "kavrel.core": kavrel.core,
    "kavrel.utils": kavrel.utils,
    "kavrel.kernels": kavrel.kernels,
    "kavrel.kernels.protein": kavrel.kernels.protein,
    "kavrel.kernels.protein.sequence": kavrel.kernels.protein.sequence,
    "kavrel.kernels.molecules": kavrel.kernels.molecules,
}


def test_root_holds_only_the_submodules():
    assert kavrel.__all__ == ["core", "utils", "kernels"]
    assert kavrel.kernels.__all__[:1] == ["KernelVariant"]
    assert kavrel.kernels.__all__[1:] == ["molecules", "protein"]
    assert kavrel.kernels.protein.__all__ == ["sequence"]
    with pytest.raises(ImportError):
        exec("from kavrel import KernelVariant", {})


@pytest.mark.parametrize("name", list(SUBMODULES))
def test_submodules_are_registered_under_their_dotted_names(name):
    module = SUBMODULES[name]
    assert sys.modules[name] is module
    assert module.__name__ == name
    assert module.__doc__ == ""
    assert module.__spec__ is None and module.__loader__ is None
    parent, _, leaf = name.rpartition(".")
    assert getattr(sys.modules[parent], leaf) is module


def test_every_listed_name_is_an_attribute_of_its_module():
    for module in [kavrel, *SUBMODULES.values()]:
        for name in getattr(module, "__all__", []):
            assert hasattr(module, name), (module.__name__, name)


def test_classes_carry_their_registering_module():
    from kavrel.kernels import KernelVariant

    assert KernelVariant.__module__ == "kavrel.kernels"
    assert KernelVariant.__name__ == KernelVariant.__qualname__ == "KernelVariant"


def run_python(code):
    """Runs code in a fresh interpreter that imports kavrel from the same build."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, env=child_env())


def test_reimport_reuses_submodules_without_growing_all():
    result = run_python("""
        import sys
        import kavrel
        first_core, first_all = kavrel.core, list(kavrel.kernels.__all__)
        for name in [n for n in sys.modules if n == "kavrel" or n.startswith("kavrel.")]:
            del sys.modules[name]
        import kavrel as again
        assert again.core is first_core
        assert again.kernels.__all__ == first_all
        assert again.__all__ == ["core", "utils", "kernels"]
        assert sys.modules["kavrel.kernels.protein.sequence"] is again.kernels.protein.sequence
        print("ok")
    """)
    assert result.stdout.strip() == "ok", result.stderr


def test_second_interpreter_gets_import_error():
    result = run_python("""
        import _xxsubinterpreters as interpreters
        import kavrel
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import kavrel")
        except Exception as error:
            print(type(error).__name__, error)
        from kavrel.kernels import KernelVariant
        assert int(KernelVariant.TanimotoReal) == 3
    """)
    assert result.returncode == 0, result.stderr
    assert "ImportError" in result.stdout
    assert "sub-interpreters" in result.stdout


def test_loading_the_library_runs_no_python_code():
    result = run_python("""
        import ctypes, sys
        before = set(sys.modules)
        ctypes.CDLL(__import__("importlib.util").util.find_spec("kavrel").origin)
        assert not any(n.startswith("kavrel") for n in set(sys.modules) - before)
        print("ok")
    """)
    assert result.stdout.strip() == "ok", result.stderr
