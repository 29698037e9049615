"""Builds the package through CMake: configures the project in setuptools'
temporary folder (Release, without the developer-only targets, so neither
GoogleTest nor -Werror is needed), builds it on every core, and lets CMake's
install rules put the package's files into the folder the wheel is made
from. What the package holds is decided by those rules alone."""
import os
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext


class CMakeBuild(build_ext):
    def run(self):
        if self.inplace:
            sys.exit("kavrel builds through CMake and has no in-place build: "
                     "install it without -e, or use scripts/setup and PYTHONPATH=build")
        source = Path(__file__).resolve().parent
        build = Path(self.build_temp).resolve() / "cmake"
        generator = [] if os.environ.get("CMAKE_GENERATOR") else ["-G", "Ninja"]
        jobs = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else ["--parallel", str(os.cpu_count() or 1)]
        self.spawn(["cmake", "-S", str(source), "-B", str(build), *generator,
                    "-DCMAKE_BUILD_TYPE=Release", "-DKAVREL_DEVELOPER_MODE=OFF",
                    f"-DPython_EXECUTABLE={sys.executable}"])
        self.spawn(["cmake", "--build", str(build), *jobs])
        self.spawn(["cmake", "--install", str(build), "--prefix", str(Path(self.build_lib).resolve())])


# The extension entry marks the wheel as built for this platform; its files
# come from CMake, so setuptools lists no sources and no packages. Its
# folders go to build-pip/, apart from the developer build in build/.
setup(ext_modules=[Extension("kavrel", sources=[])], cmdclass={"build_ext": CMakeBuild}, packages=[],
      options={"build": {"build_base": "build-pip"}})
