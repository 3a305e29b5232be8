"""The package as a Python user installs it: a wheel built by pip from a copy of the source tree
(setuptools running CMake, nothing downloaded), installed into a fresh virtual environment that
sees the system's NumPy, runs the README's Python example as written, away from the build tree."""
import glob
import os
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE
from test_readme import python_example

# The folders of a checkout that are no source: builds, and what a wheel build leaves.
NOT_SOURCE = shutil.ignore_patterns(".git", "build", "build-*", "*.egg-info", "__pycache__",
                                    "demo-out")


def clean_env():
    """The environment of a user's shell: no build tree on the path, no data folder named."""
    env = dict(os.environ)
    for name in ("PYTHONPATH", "QUORVANE_DATA_DIR", "PYTHONDONTWRITEBYTECODE"):
        env.pop(name, None)
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    return env


def run(args, cwd, env, timeout=900):
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=timeout)
    assert done.returncode == 0, (" ".join(map(str, args)) + "\n" + done.stdout[-2000:] +
                                  done.stderr[-3000:])
    return done.stdout


def test_a_wheel_installs_into_a_fresh_environment_and_runs_the_readme_example(tmp_path):
    for module in ("venv", "pip", "setuptools", "wheel"):
        if subprocess.run([sys.executable, "-c", "import " + module]).returncode != 0:
            pytest.skip("no %s for %s" % (module, sys.executable))
    env = clean_env()
    source = tmp_path / "quorvane"
    shutil.copytree(SOURCE, source, ignore=NOT_SOURCE)
    run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps",
         "--no-index", "-w", str(tmp_path / "dist"), str(source)], tmp_path, env)
    wheels = glob.glob(str(tmp_path / "dist" / "quorvane-*.whl"))
    assert len(wheels) == 1, wheels

    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], tmp_path, env)
    python = str(venv / "bin" / "python")
    run([python, "-m", "pip", "install", "--no-index", "--no-deps", wheels[0]], tmp_path, env)

    # The README's example from a folder holding a copy of data/, as from the top of a clone.
    work = tmp_path / "work"
    shutil.copytree(os.path.join(SOURCE, "data"), work / "data")
    code, expected = python_example()
    assert run([python, "-c", code], work, env) == expected

    # The package is the environment's, typed, with its signatures and its documentation.
    facts = run([python, "-c",
                 "import inspect, os, quorvane\n"
                 "print(os.path.dirname(quorvane.__file__))\n"
                 "print(list(inspect.signature(quorvane.Options).parameters)[:2])\n"
                 "print(list(inspect.signature(quorvane.Result).parameters)[:2])\n"], work, env)
    package, options, result = facts.splitlines()
    assert package.startswith(str(venv)), package
    assert options == "['matrix_dimension', 'inversion_method']"
    assert result == "['fluence', 'energies']"
    for name in ("py.typed", "_core.pyi", "data/dose/kermaair.dat"):
        assert os.path.isfile(os.path.join(package, name)), name
    notebook = venv / "share" / "doc" / "quorvane" / "unfold-in-python.ipynb"
    assert notebook.is_file()
