#!/usr/bin/env python3
"""Runs the README's quorvane-cli examples as a reader who has cloned the repository would.

Every fenced block of README.md that runs quorvane-cli (a line whose first word is
`quorvane-cli`) is run unchanged by bash, in a fresh temporary directory that holds a copy of
data/, with the built quorvane-cli first on PATH. The block must end with exit status 0, and
every file it names must exist afterwards and not be empty; a `--plots DIR` must hold plots.
A block whose fence says ```text (a synopsis, not a command) is not run.

usage: readme_examples.py README.md DATA_DIR QUORVANE_CLI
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


def run_block(start, body, data_dir, cli):
    problems = []
    with tempfile.TemporaryDirectory(prefix="quorvane-readme-") as work:
        shutil.copytree(data_dir, os.path.join(work, "data"))
        env = dict(os.environ)
        env["PATH"] = os.path.dirname(os.path.abspath(cli)) + os.pathsep + env.get("PATH", "")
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


def main(argv):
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
        problems = run_block(start, body, data_dir, cli)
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
