#!/usr/bin/env bash
# Soak run of the command-line program: unfolds the same spectrum N times in one process with
# SAND II on, and prints the peak resident memory for N and for 10 N, which must be the same
# (memory stays flat). Usage: tests/soak/cli_soak.sh PATH-TO-quorvane-cli [N]
set -euo pipefail
cli=$1
n=${2:-1000}
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
script() { # COUNT
    echo "set matrix_dimension=256 kev_per_channel=1310 inversion_method=1"
    echo "cdte"
    echo "set kev_per_channel=1.28 use_sand=1 max_iterations=50 calc_dose=1 dose_depth=1 azimuth_step=1 outer_azimuth=180"
    echo "import-target $here/data/examples/cs137.asc"
    for _ in $(seq "$1"); do echo "unfold-one"; done
}
for count in "$n" $((10 * n)); do
    script "$count" >"$work/script.txt"
    /usr/bin/time -f "%M" -o "$work/rss" "$cli" --par /nonexistent "$work/script.txt" 2>/dev/null
    echo "$count unfoldings: peak resident memory $(cat "$work/rss") KiB"
done
