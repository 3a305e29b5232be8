"""The README's Python example runs as written, from a fresh folder holding a copy of data/
(as from the top of a clone), and prints what the README says it prints."""
import os
import re
import shutil
import subprocess
import sys

from conftest import SOURCE


def python_example():
    """The first ```python block of the section "From Python" and the ```text block after it."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    section = text.split("\n## From Python\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"^```(\w*)\n(.*?)^```$", section, flags=re.M | re.S)
    code = next(body for info, body in blocks if info == "python")
    output = blocks[[b for _, b in blocks].index(code) + 1]
    assert output[0] == "text"
    return code, output[1]


def test_the_readme_python_example_prints_what_the_readme_says(tmp_path):
    code, expected = python_example()
    shutil.copytree(os.path.join(SOURCE, "data"), tmp_path / "data")
    env = dict(os.environ)
    env.pop("QUORVANE_DATA_DIR", None)
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout == expected
