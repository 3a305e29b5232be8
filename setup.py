"""The build of the Python package quorvane for pip (pyproject.toml names the rest).

The pure-Python part comes from python/quorvane; the extension quorvane._core is built by the
project's CMake (the target quorvane_python, without the tests and the desktop program) for the
interpreter that runs pip, with the pybind11 and NumPy it finds. The package holds the dose tables
it reads (quorvane/data/dose) and a _paths.py that points there; the example notebook and its
script go to the environment's share/doc/quorvane.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version of project() in CMakeLists.txt, the one the programs report."""
    with open(os.path.join(HERE, "CMakeLists.txt")) as f:
        return re.search(r"project\(quorvane VERSION ([0-9.]+)", f.read()).group(1)


class cmake_extension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class build_with_cmake(build_ext):
    """Configures the project in the build folder and builds the module's target."""

    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        configure = ["cmake", "-S", HERE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DQUORVANE_BUILD_TESTS=OFF", "-DQUORVANE_BUILD_GUI=OFF",
                     "-DPython_EXECUTABLE=" + sys.executable]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(8, os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", build_dir, "--target", "quorvane_python",
                        "--parallel", jobs], check=True)
        built = glob.glob(os.path.join(build_dir, "python", "quorvane", "_core*.so"))
        if len(built) != 1:
            raise RuntimeError("the CMake build made no single quorvane/_core module: %r" % built)
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


class build_package(build_py):
    """The package's files, with the dose tables and the _paths.py of an installed wheel."""

    def run(self):
        super().run()
        package = os.path.join(self.build_lib, "quorvane")
        tables = os.path.join(package, "data", "dose")
        shutil.rmtree(tables, ignore_errors=True)
        shutil.copytree(os.path.join(HERE, "data", "dose"), tables)
        with open(os.path.join(package, "_paths.py"), "w") as f:
            f.write("# Written by setup.py: the package reads the dose tables it holds.\n"
                    "import os\n\n"
                    "data_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "
                    "\"data\")\n")


setup(
    version=project_version(),
    ext_modules=[cmake_extension("quorvane._core")],
    cmdclass={"build_ext": build_with_cmake, "build_py": build_package},
    data_files=[("share/doc/quorvane", ["docs/examples/unfold-in-python.ipynb",
                                        "docs/examples/unfold_in_python.py"])],
    zip_safe=False,
)
