#!/usr/bin/env python3
"""Runs the README's quorvane-cli examples as a reader who has cloned the repository would.

Every fenced block of README.md that runs quorvane-cli (a line whose first word is
`quorvane-cli`) is run unchanged by bash, in a fresh temporary directory that holds a copy of
data/, with the built quorvane-cli first on PATH. The block must end with exit status 0, and
every file it names must exist afterwards and not be empty; a `--plots DIR` must hold plots.
A block whose fence says ```text (a synopsis, not a command) is not run.

With --installed PREFIX the examples run as a user of the installed package runs them: each in an
empty folder where the README's line that copies the package's examples (the block with
"/usr/share/quorvane/examples data/", its /usr read as PREFIX) has run first, with PREFIX/bin
first on PATH and no data folder named; the README's Python example (section "From Python") runs
there too, with the package's module (PREFIX/lib/python3/dist-packages), and must print what the
README says.

usage: readme_examples.py README.md DATA_DIR QUORVANE_CLI | --installed PREFIX README.md
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

RUNNABLE_INFO = {"", "sh", "bash", "shell", "console"}
# A word that names a file: a relative path with a folder or a file extension ("out/a.dat",
# "cdte256.rsp"); numbers such as "1.28" and FIELD=VALUE words are no file names.
FILE_WORD = re.compile(r"^[\w.+-]+(/[\w.+-]+)*/?$")
EXTENSION = re.compile(r"\.[A-Za-z]\w*$")


def fenced_blocks(text):
    """(first line number, info string, body) of every fenced block."""
    blocks, body, info, start, fence = [], None, "", 0, None
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        if body is None:
            m = re.match(r"^(```+|~~~+)\s*([^`\s]*)", stripped)
            if m:
                fence, info, body, start = m.group(1), m.group(2).lower(), [], number
        elif stripped.startswith(fence) and stripped.strip(fence[0]) == "":
            blocks.append((start, info, "\n".join(body) + "\n"))
            body = None
        else:
            body.append(line)
    return blocks


def runs_cli(body):
    for line in body.splitlines():
        words = line.strip().split()
        if words and words[0] == "$":
            words = words[1:]
        if words and words[0] == "quorvane-cli":
            return True
    return False


def script_words(script):
    """The words of a quorvane-cli script, without its comments."""
    words = []
    for line in script.splitlines():
        for word in re.split(r"[\s;]+", line):
            if word.startswith("#"):
                break
            if word:
                words.append(word.strip('"'))
    return words


def named_files(body):
    """(plot directories, files) that the block's quorvane-cli commands name."""
    plots, files = [], []
    words = shlex.split(body, comments=True)
    expanded = []
    k = 0
    while k < len(words):
        if words[k] == "-c" and k + 1 < len(words):
            expanded += script_words(words[k + 1])
            k += 2
            continue
        if words[k] == "--plots" and k + 1 < len(words):
            plots.append(words[k + 1])
            k += 2
            continue
        expanded.append(words[k])
        k += 1
    for word in expanded:
        if word.startswith("-") or "=" in word or not FILE_WORD.match(word):
            continue
        if "/" in word or EXTENSION.search(word):
            files.append(word)
    return plots, files


def copy_data(data_dir):
    """Prepares a folder as from the top of a clone: a copy of data/."""
    return lambda work, env: shutil.copytree(data_dir, os.path.join(work, "data"))


def run_setup(line):
    """Prepares a folder as the README tells a user of the package: its setup line."""
    def prepare(work, env):
        subprocess.run(["sh", "-e", "-c", line], cwd=work, env=env, check=True)
    return prepare


def run_block(start, body, prepare, cli, extra_env=None):
    problems = []
    with tempfile.TemporaryDirectory(prefix="quorvane-readme-") as work:
        env = dict(os.environ)
        env["PATH"] = os.path.dirname(os.path.abspath(cli)) + os.pathsep + env.get("PATH", "")
        env.update(extra_env or {})
        prepare(work, env)
        try:
            done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", body], cwd=work, env=env,
                                  capture_output=True, text=True, timeout=300)
        except subprocess.TimeoutExpired:
            return [f"README.md line {start}: the example did not end within 300 s"]
        if done.returncode != 0:
            tail = "\n".join(done.stderr.splitlines()[-15:])
            problems.append(f"README.md line {start}: exit status {done.returncode}\n{tail}")
        plots, files = named_files(body)
        for d in plots:
            path = os.path.join(work, d)
            if not os.path.isdir(path) or not os.listdir(path):
                problems.append(f"README.md line {start}: no plots in --plots {d}")
        for f in files:
            path = os.path.join(work, f)
            if not os.path.exists(path):
                problems.append(f"README.md line {start}: {f} is missing after the example")
            elif os.path.isfile(path) and os.path.getsize(path) == 0:
                problems.append(f"README.md line {start}: {f} is empty")
    return problems


def python_example(text):
    """The first ```python block of the section "From Python" and the ```text block after it."""
    section = text.split("\n## From Python\n", 1)[1].split("\n## ", 1)[0]
    blocks = fenced_blocks(section)
    for k, (_, info, body) in enumerate(blocks):
        if info == "python":
            return body, blocks[k + 1][2]
    raise ValueError("README.md: no Python example in \"From Python\"")


def run_installed(prefix, readme):
    """The examples from the package installed under prefix, each in an empty folder."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    blocks = fenced_blocks(text)
    marker = "/usr/share/quorvane/examples data/"  # the line that copies them
    setup = [b for _, _, b in blocks if marker in b]
    if len(setup) != 1:
        print("README.md: no single line that copies the package's examples", file=sys.stderr)
        return 1
    line = setup[0].strip().replace("/usr/share/", os.path.join(prefix, "share") + "/")
    prepare = run_setup(line)
    cli = os.path.join(prefix, "bin", "quorvane-cli")
    env = {"QUORVANE_DATA_DIR": ""}
    failed = 0
    examples = [(s, b) for s, info, b in blocks if runs_cli(b) and info in RUNNABLE_INFO]
    for start, body in examples:
        problems = run_block(start, body, prepare, cli, env)
        failed += bool(problems)
        print("\n".join(problems) or f"README.md line {start}: ok", file=sys.stderr)
    code, expected = python_example(text)
    with tempfile.TemporaryDirectory(prefix="quorvane-readme-") as work:
        py_env = dict(os.environ, PYTHONPATH=os.path.join(prefix, "lib", "python3",
                                                          "dist-packages"))
        py_env.pop("QUORVANE_DATA_DIR", None)
        prepare(work, py_env)
        done = subprocess.run(["/usr/bin/python3", "-c", code], cwd=work, env=py_env,
                              capture_output=True, text=True, timeout=600)
        if done.returncode != 0 or done.stdout != expected:
            failed += 1
            print("README.md: the Python example from the package:\n" + done.stdout +
                  done.stderr[-2000:], file=sys.stderr)
        else:
            print("README.md: the Python example: ok", file=sys.stderr)
    print(f"{len(examples) + 1 - failed} passed, {failed} failed")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 4 and argv[1] == "--installed":
        return run_installed(os.path.abspath(argv[2]), argv[3])
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    readme, data_dir, cli = argv[1:]
    with open(readme, encoding="utf-8") as f:
        blocks = fenced_blocks(f.read())
    examples = [(s, b) for s, info, b in blocks if runs_cli(b) and info in RUNNABLE_INFO]
    if not examples:
        print("README.md: no quorvane-cli example found", file=sys.stderr)
        return 1
    failed = 0
    for start, body in examples:
        problems = run_block(start, body, copy_data(data_dir), cli)
        if problems:
            failed += 1
            print("\n".join(problems), file=sys.stderr)
            print("(a synopsis that is not meant to run belongs in a ```text block)",
                  file=sys.stderr)
        else:
            print(f"README.md line {start}: ok")
    print(f"{len(examples) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
