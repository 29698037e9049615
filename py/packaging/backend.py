"""The package's build backend: setuptools' own (setup.py builds through
CMake), except that a wheel build asks the frontend for CMake and Ninja from
the package index only when the machine lacks them, or has a CMake older
than CMakeLists.txt requires. With them on the machine, an offline build
(pip's --no-build-isolation, build's --no-isolation) needs nothing that
pyproject.toml does not list."""
import re
import shutil
import subprocess
from pathlib import Path

from setuptools import build_meta
from setuptools.build_meta import *  # noqa: F401,F403  (the hooks left as they are)


def version(text):
    return tuple(int(part) for part in text.split("."))


def cmake_minimum():
    """The version that CMakeLists.txt requires (hooks run in the project's root)."""
    found = re.search(r"cmake_minimum_required\(VERSION ([\d.]+)", Path("CMakeLists.txt").read_text())
    return found.group(1)


def cmake_on_path():
    """The version of the `cmake` on PATH, or None when there is none."""
    if shutil.which("cmake") is None:
        return None
    printed = subprocess.run(["cmake", "--version"], capture_output=True, text=True).stdout
    found = re.search(r"version (\d+\.\d+(?:\.\d+)?)", printed)
    return version(found.group(1)) if found else None


def tools_to_fetch():
    minimum = cmake_minimum()
    installed = cmake_on_path()
    tools = [] if installed is not None and installed >= version(minimum) else [f"cmake>={minimum}"]
    return tools + ([] if shutil.which("ninja") else ["ninja"])


def get_requires_for_build_wheel(config_settings=None):
    return build_meta.get_requires_for_build_wheel(config_settings) + tools_to_fetch()
