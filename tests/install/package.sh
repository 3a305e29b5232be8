#!/bin/sh
# The Debian package that `make package` built: its contents and dependencies, and the programs
# installed from it with dpkg into a temporary root, run from there.
#   package.sh BUILD_DIR      (checks the newest quorvane_*.deb in BUILD_DIR)
set -eu
command -v dpkg-deb >/dev/null || { echo "no dpkg-deb: skipped"; exit 77; }
deb=$(ls -t "$1"/quorvane_*_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "no quorvane_*.deb in $1 (make package)"; exit 1; }
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
case $(basename "$deb") in
quorvane_[0-9]*.[0-9]*.[0-9]*_$(dpkg --print-architecture).deb) ;;
*) echo "badly named: $deb"; exit 1 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-package-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

dpkg-deb --contents "$deb" | awk '{print $NF}' >"$tmp/contents"
if grep -v '^\./usr/' "$tmp/contents"; then echo "files outside /usr"; exit 1; fi
for f in bin/quorvane bin/quorvane-cli \
         share/quorvane/dose/kermaair.dat share/quorvane/dose/convc007.dat \
         share/quorvane/dose/convc10.dat share/quorvane/dose/angular.dat \
         share/quorvane/help/panel-1001.html share/quorvane/examples/cs137.asc \
         share/quorvane/examples/standard.par \
         share/applications/quorvane.desktop \
         share/icons/hicolor/scalable/apps/quorvane.svg share/icons/hicolor/64x64/apps/quorvane.png \
         share/man/man1/quorvane.1.gz share/man/man1/quorvane-cli.1.gz \
         share/bash-completion/completions/quorvane-cli \
         lib/python3/dist-packages/quorvane/__init__.py \
         lib/python3/dist-packages/quorvane/_paths.py \
         share/quorvane/examples/cs137-offset.spe share/quorvane/examples/response-64.csv \
         share/doc/quorvane/unfold-in-python.ipynb share/doc/quorvane/unfold_in_python.py; do
    grep -qxF "./usr/$f" "$tmp/contents" || { echo "missing in the package: /usr/$f"; exit 1; }
done
grep -q '^\./usr/lib/python3/dist-packages/quorvane/_core\.cpython-.*\.so$' "$tmp/contents" || {
    echo "missing in the package: the Python module's extension"; exit 1; }
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libstdc++6 libqt6widgets6 python3 python3-numpy; do
    echo "$depends" | grep -q "\\b$lib\\b" || { echo "Depends lacks $lib: $depends"; exit 1; }
done

# dpkg -i into an empty root with a database of its own; the libraries are the host's.
admin="$tmp/admin" root="$tmp/root"
mkdir -p "$admin/updates" "$admin/info" "$admin/triggers" "$root"
: >"$admin/status"
: >"$admin/available"
dpkg --admindir="$admin" --instdir="$root" --force-depends --force-not-root \
     --log=/dev/null -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; exit 1; }
dpkg --admindir="$admin" -s quorvane | grep -qx "Status: install ok installed"

mkdir "$tmp/empty"
cd "$tmp/empty"
unset QUORVANE_DATA_DIR
"$root/usr/bin/quorvane-cli" --version | grep -q "^quorvane-cli [0-9]"
"$root/usr/bin/quorvane-cli" -c info >out 2>err || { cat out err; exit 1; }
for table in kermaair.dat convc007.dat convc10.dat angular.dat; do
    grep -qxF ":-O reading dose table $table from $root/usr/share/quorvane/dose/$table" err || {
        echo "the installed program did not read $table from the package:"; cat err; exit 1; }
done
grep -qx "response_matrix: none" out
# The Python module from the package, for the system python3, from an empty folder; it reads
# the package's dose tables.
PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import os, quorvane
print(quorvane.__version__)
print(os.environ["QUORVANE_DATA_DIR"])
print(quorvane.dose([1.0, 2.0, 3.0], 100.0).dose)
' >out 2>err || { cat out err; exit 1; }
grep -qx "[0-9][0-9.]*" out && grep -qxF "$root/usr/share/quorvane" out || {
    echo "the installed module did not import or read the package's data:"; cat out err; exit 1; }
# Every README example, as written, from the package in an empty folder.
/usr/bin/python3 "$here/../cli/readme_examples.py" --installed "$root/usr" "$here/../../README.md" \
    >"$tmp/readme.log" 2>&1 || { cat "$tmp/readme.log"; exit 1; }
# Removing the package leaves no bytecode behind: its prerm removes what python3 compiled (with
# Debian's py3clean, else itself: that branch is run here on the temporary root).
/usr/bin/python3 -m compileall -q "$root/usr/lib/python3/dist-packages/quorvane" >/dev/null
ls -d "$root"/usr/lib/python3/dist-packages/quorvane/__pycache__ >/dev/null
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./prerm >"$tmp/prerm"
grep -q "py3clean -p quorvane" "$tmp/prerm" || { echo "the prerm does not clean the bytecode"; exit 1; }
sed -e "s|command -v py3clean|false|" -e "s|/usr/lib/python3|$root/usr/lib/python3|" \
    "$tmp/prerm" >"$tmp/prerm-here"
sh "$tmp/prerm-here" remove
if find "$root/usr/lib/python3/dist-packages/quorvane" -name __pycache__ | grep -q .; then
    echo "the prerm left bytecode behind"; exit 1
fi
echo "$deb: contents, dependencies, the installed quorvane-cli and Python module, the README's examples are right"
