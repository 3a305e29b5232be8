#!/bin/sh
# Every README example runs as written from an installation, in an empty folder: install to a
# temporary prefix and run the examples there as a user of the package does (the README's line
# that copies the package's examples first; readme_examples.py --installed).
#   readme_installed.sh CMAKE BUILD_DIR SOURCE_DIR
set -eu
cmake=$1 build=$2 source=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-readme-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
unset QUORVANE_DATA_DIR PYTHONPATH
"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
/usr/bin/python3 "$source/tests/cli/readme_examples.py" --installed "$tmp/prefix" "$source/README.md"
