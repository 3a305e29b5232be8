#!/usr/bin/env python3
"""The layering check finds each kind of fault in a small tree, and passes a sound one."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).with_name("check_layers.py")

CASES = [
    # (file, its text, the fault the check must name, or None for a sound tree)
    ("src/core/a.h", '#include "core/b.h"\n#include <vector>\n', None),
    ("src/gui/w.cpp", '#include <QWidget>\n#include "shell/s.h"\n', None),
    ("src/cli/c.cpp", '#include "shell/s.h"\n', None),
    ("src/core/a.h", "#include <QString>\n", "core/ includes the Qt header <QString>"),
    ("src/unfold/u.cpp", "#include <QtCore/QObject>\n", "unfold/ includes the Qt header <QtCore"),
    ("src/dose/d.h", '#include "unfold/unfold.h"\n', "dose/ includes unfold/, which is not below it"),
    ("src/shell/s.cpp", '#include "gui/main_window.h"\n', "shell/ includes gui/"),
    ("python/module.cpp", '#include "cli/script.h"\n', "python/ includes cli/"),
    ("src/plot/p.cpp", '#include "model/workspace.h"\n', "plot/ includes model/"),
]


def run(tree: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CHECK), str(tree)], capture_output=True, text=True)


def main() -> int:
    failures = 0
    for name, text, fault in CASES:
        with tempfile.TemporaryDirectory() as d:
            tree = pathlib.Path(d)
            path = (tree / name).resolve()
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
            r = run(tree)
            ok = (r.returncode == 0 and not r.stdout) if fault is None else (
                r.returncode == 1 and fault in r.stdout)
            if not ok:
                failures += 1
                print(f"FAIL {name}: expected {fault or 'no fault'}, got {r.returncode}: {r.stdout}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
