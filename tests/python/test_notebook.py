"""The notebook docs/examples/unfold-in-python.ipynb executes with Debian's jupyter-nbconvert,
and the plain script beside it holds the same code and writes the same results."""
import json
import os
import re
import shutil
import subprocess
import sys

from conftest import EXAMPLES, SOURCE

DOCS = os.path.join(SOURCE, "docs", "examples")
NOTEBOOK = os.path.join(DOCS, "unfold-in-python.ipynb")
SCRIPT = os.path.join(DOCS, "unfold_in_python.py")


def script_cells():
    """The code of the script's cells ("# %% " starts one; its leading comment is the text)."""
    cells = re.split(r"^# %% ", open(SCRIPT).read(), flags=re.M)[1:]
    code = []
    for cell in cells:
        lines = cell.split("\n")[1:]
        while lines and lines[0].startswith("# "):
            lines.pop(0)
        code.append("\n".join(lines).strip("\n"))
    return code


def test_notebook_and_script_hold_the_same_code():
    with open(NOTEBOOK) as f:
        notebook = json.load(f)
    cells = ["".join(c["source"]) for c in notebook["cells"] if c["cell_type"] == "code"]
    assert cells == script_cells()
    assert all(not c.get("outputs") for c in notebook["cells"] if c["cell_type"] == "code")


def run(args, cwd):
    env = dict(os.environ, QUORVANE_EXAMPLES=EXAMPLES, MPLBACKEND="Agg")
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-3000:]
    return done


def test_the_notebook_executes_and_the_script_gives_its_numbers(tmp_path):
    book, script = tmp_path / "notebook", tmp_path / "script"
    book.mkdir()
    script.mkdir()
    shutil.copy(NOTEBOOK, book)
    run(["jupyter-nbconvert", "--to", "notebook", "--execute", "--output", "executed.ipynb",
         "unfold-in-python.ipynb"], book)
    with open(book / "executed.ipynb") as f:
        executed = json.load(f)
    outputs = [o for c in executed["cells"] if c["cell_type"] == "code" for o in c["outputs"]]
    assert not [o for o in outputs if o["output_type"] == "error"]
    text = "".join("".join(o.get("text", "")) for o in outputs)
    assert "H*(10) = " in text and "Sv/h over the live time of 600 s" in text
    run([sys.executable, SCRIPT], script)
    for name in ("unfolded-cs137.csv", "unfolded-cs137.png"):
        assert (book / name).stat().st_size > 0 and (script / name).stat().st_size > 0
    assert (book / "unfolded-cs137.csv").read_text() == (script / "unfolded-cs137.csv").read_text()
    header = (script / "unfolded-cs137.csv").read_text().splitlines()[0]
    assert header == "energy_kev,fluence,sigma_fluence,dose_sv,sigma_dose_sv"


def test_the_notebooks_text_names_the_settings_it_runs():
    # What the text says of standard.par is what the shipped file holds.
    import quorvane
    options = quorvane.Options.load(os.path.join(EXAMPLES, "standard.par"))
    with open(NOTEBOOK) as f:
        text = " ".join("".join(c["source"]) for c in json.load(f)["cells"]
                        if c["cell_type"] == "markdown")
    method = {0: "SAND II", 1: "MLEM"}[options.unfold_method]
    other = {0: "MLEM", 1: "SAND II"}[options.unfold_method]
    assert method in text and other not in text
    assert ("noise level" in text) == (options.stop_rule == 1)
    assert "%d iterations" % options.max_iterations in text
    assert "%d-channel" % options.matrix_dimension in text
