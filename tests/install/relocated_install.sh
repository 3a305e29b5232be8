#!/bin/sh
# An installation copied elsewhere reads its own data: install to a temporary prefix, copy the
# prefix to another folder, remove the first, and run the copy (directly and through a symbolic
# link) from an empty folder.
#   relocated_install.sh CMAKE BUILD_DIR [PYTHON]
# With PYTHON (the system's python3), the copy's Python module is imported too; a sanitizer
# build's module cannot be loaded into it.
set -eu
cmake=$1 build=$2 python=${3:-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
unset QUORVANE_DATA_DIR

"$cmake" --install "$build" --prefix "$tmp/first" >/dev/null
cp -a "$tmp/first" "$tmp/moved"
rm -rf "$tmp/first"
mkdir "$tmp/empty" "$tmp/links"
ln -s "$tmp/moved/bin/quorvane-cli" "$tmp/links/quorvane-cli"
data="$tmp/moved/share/quorvane"
test -f "$data/help/panel-1001.html"
test -f "$data/examples/cs137.asc"

cd "$tmp/empty"
for program in "$tmp/moved/bin/quorvane-cli" "$tmp/links/quorvane-cli"; do
    "$program" -c info >out 2>err
    for table in kermaair.dat convc007.dat convc10.dat angular.dat; do
        grep -qxF ":-O reading dose table $table from $data/dose/$table" err || {
            echo "$program did not read $table from the copy:"; cat err; exit 1; }
    done
    if grep -q "not loaded" err; then cat err; exit 1; fi
    grep -qx "input_spectrum: none" out
done
# The desktop program finds its help pages and its examples there too (it opens the examples
# for a screenshot).
if [ -x "$tmp/moved/bin/quorvane" ]; then
    QT_QPA_PLATFORM=offscreen "$tmp/moved/bin/quorvane" --screenshot shot.png >out 2>err || {
        cat out err; exit 1; }
    test -s shot.png
    if grep -q "HELP_NOT_AVAILABLE" err; then cat err; exit 1; fi
    grep -qxF ":-O reading dose table kermaair.dat from $data/dose/kermaair.dat" err
fi
# The Python module of the copy imports from an empty folder and reads the copy's dose tables.
if [ -n "$python" ]; then
    PYTHONPATH="$tmp/moved/lib/python3/dist-packages" "$python" -c '
import os, quorvane
print(quorvane.__version__, os.environ["QUORVANE_DATA_DIR"])
print(quorvane.dose([1.0, 2.0, 3.0], 100.0).dose)
' >out 2>err || { cat out err; exit 1; }
    grep -qx "[0-9][0-9.]* $data" out && grep -qx "[0-9][0-9.e+-]*" out || {
        echo "the module of the copy did not read its data:"; cat out err; exit 1; }
fi
test -z "$(ls -A "$tmp/empty" | grep -v -e '^out$' -e '^err$' -e '^shot.png$')"
