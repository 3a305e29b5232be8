#!/usr/bin/env python3
"""The layering of the source tree, checked from its includes.

Each folder of src/ is a layer; a file may include headers of its own layer and of the layers
below it, never of one above. The engine and the display-free front ends include no Qt header;
only gui/ does. python/ is a front end like cli/.

usage: check_layers.py SOURCE_DIR    (exit status 0 when the layering holds, 1 with the faults)
"""
import pathlib
import re
import sys

# What each layer may include besides itself (the layers below it).
ALLOWED = {
    "core": set(),
    "model": {"core"},
    "files": {"core", "model"},
    "peaks": {"core", "model", "files"},
    "dose": {"core", "model", "files"},
    "unfold": {"core", "model", "files", "peaks", "dose"},
    "respmat": {"core", "model", "files", "peaks", "dose", "unfold"},
    "plot": {"core"},
    "shell": {"core", "model", "files", "peaks", "dose", "unfold", "respmat"},
    "cli": {"core", "model", "files", "peaks", "dose", "unfold", "respmat", "plot", "shell"},
    "gui": {"core", "model", "files", "peaks", "dose", "unfold", "respmat", "plot", "shell"},
    "python": {"core", "model", "files", "peaks", "dose", "unfold", "respmat", "plot", "shell"},
}
MAY_USE_QT = {"gui"}

PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s*"([a-z_]+)/[^"]+"', re.M)
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z]*|qt[a-z0-9]*/)", re.M)


def faults(source_dir: pathlib.Path):
    src = source_dir / "src"
    roots = [src, source_dir / "python"]
    for root in roots:
        if not root.is_dir():
            continue
        for path in sorted(root.rglob("*")):
            if path.suffix not in {".h", ".hpp", ".cpp", ".cc", ".l", ".y"}:
                continue
            layer = "python" if root.name == "python" else path.relative_to(src).parts[0]
            if layer not in ALLOWED:
                yield f"{path}: the folder {layer}/ is not a known layer"
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for m in PROJECT_INCLUDE.finditer(text):
                used = m.group(1)
                if used != layer and used not in ALLOWED[layer] and used in ALLOWED:
                    yield f"{path}: {layer}/ includes {used}/, which is not below it"
            if layer not in MAY_USE_QT:
                for m in SYSTEM_INCLUDE.finditer(text):
                    yield f"{path}: {layer}/ includes the Qt header <{m.group(1)}>"


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = list(faults(pathlib.Path(sys.argv[1])))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
