#!/bin/sh
# --version of both programs (the desktop program's without a display), and the version header
# of a source tree that is no git checkout: an unpacked archive alone, or one unpacked inside
# another repository.
#   version.sh CLI GUI-or-"" VERSION SOURCE_DIR CMAKE WRITE_VERSION_SCRIPT
set -eu
cli=$1 gui=$2 version=$3 source=$4 cmake=$5 script=$6
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-version-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

check() { # program name
    line=$("$1" --version)
    case "$line" in
    "$2 $version") commit= ;;
    "$2 $version (commit "*")") commit=${line#*(commit }; commit=${commit%)}; commit=${commit%-dirty} ;;
    *) echo "$1 --version printed: $line"; exit 1 ;;
    esac
    if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
       [ "$(git -C "$source" rev-parse --show-toplevel)" -ef "$source" ]; then
        [ -n "$commit" ] || { echo "$2: no commit in a checkout: $line"; exit 1; }
        [ "$(git -C "$source" cat-file -t "$commit")" = commit ] || {
            echo "$2: $commit is no commit of the checkout"; exit 1; }
    fi
}
check "$cli" quorvane-cli
if [ -n "$gui" ]; then
    (unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; check "$gui" quorvane)
fi

mkdir -p "$tmp/archive" "$tmp/outer/archive"
git init -q "$tmp/outer" 2>/dev/null || true
for tree in "$tmp/archive" "$tmp/outer/archive"; do
    "$cmake" -DSOURCE_DIR="$tree" -DOUTPUT="$tree/v.h" -DVERSION=9.8.7 -P "$script"
    grep -qx '#define QUORVANE_VERSION "9.8.7"' "$tree/v.h"
    grep -qx '#define QUORVANE_GIT_COMMIT ""' "$tree/v.h" || { cat "$tree/v.h"; exit 1; }
done
# Unchanged text leaves the header alone, so that nothing is rebuilt.
touch -d '2001-01-01' "$tmp/archive/v.h"
"$cmake" -DSOURCE_DIR="$tmp/archive" -DOUTPUT="$tmp/archive/v.h" -DVERSION=9.8.7 -P "$script"
[ -z "$(find "$tmp/archive/v.h" -newermt 2002-01-01)" ] || { echo "header rewritten"; exit 1; }
