"""Builds the extension module ondrel._ondrel with the project's CMake
(-DONDREL_BUILD_PYTHON=ON) and puts the library it links, libONDRELDLL,
beside it in the package, found there through the module's RPATH $ORIGIN.
CMake, a C++ compiler, FFTW, Boost and pybind11 come from Debian (./run.sh
installs them); nothing is downloaded."""
import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        package = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build = Path(self.build_temp).resolve() / "cmake"
        stage = build / "stage"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(6, os.cpu_count() or 1)))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DONDREL_BUILD_PYTHON=ON", "-DONDREL_PYTHON_BUNDLE=ON", "-DONDREL_BUILD_TESTS=OFF",
                        "-DONDREL_BUILD_EXAMPLES=OFF", "-DONDREL_BUILD_TOOLS=OFF",
                        f"-DPython3_EXECUTABLE={sys.executable}", f"-DCMAKE_INSTALL_PREFIX={stage}",
                        "-DONDREL_PYTHON_INSTALL_DIR=python"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "ondrel_python", "-j", jobs], check=True)
        subprocess.run(["cmake", "--install", str(build), "--component", "Python"], check=True)
        package.mkdir(parents=True, exist_ok=True)
        for f in (stage / "python" / "ondrel").iterdir():
            if not f.name.endswith(".py"):
                self.copy_file(str(f), str(package / f.name))


setup(
    packages=["ondrel"],
    package_dir={"": "python"},
    ext_modules=[Extension("ondrel._ondrel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
