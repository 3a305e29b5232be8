#!/bin/sh
# Writes the standard.par that suits the example spectra (the README says why these values;
# measure_start_methods.py gives the figures).
# It goes into the current folder, or into FOLDER.
# Usage: make_standard_par.sh PATH-TO-quorvane-cli [FOLDER]
set -eu
case ${1:-} in
-h | --help)
    sed -n '2,5s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
esac
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "Usage: make_standard_par.sh PATH-TO-quorvane-cli [FOLDER]" >&2; exit 2; }
mkdir -p "${2:-.}"
here=$(cd "${2:-.}" && pwd)
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
# From the fresh record: run where no standard.par is read at start-up.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$cli" -c '
  # The spectrometer: 1024 channels of 1.28 keV, unfolded on 256 channels with an SVD of the
  # response matrix. (The CdTe model itself is computed with kev_per_channel 1310, its own scale
  # of one model unit per channel; the demo sets that for the model step only.)
  set matrix_dimension=256 kev_per_channel=1.28 inversion_method=1
  # A flat start, then MLEM stopped by the noise level (at most 2000 iterations), no fluence
  # below 20 keV: the smallest dose errors of the methods measured (measure_start_methods.py).
  set start_method=2 start_constant=1 use_sand=1 force_iterations=0 forced_iterations=2000 max_iterations=2000 step_rate=1
  set unfold_method=1 stop_rule=1 unfold_min_kev=20
  # H*(10) over the whole sphere in steps of one degree.
  set calc_dose=1 dose_class=0 dose_depth=1 azimuth_step=1 inner_azimuth=0 outer_azimuth=180
  # Batch output: the unfolded spectrum with its parameter header, fluence and dose.
  set save_spectrum=1 write_parameters=1 fluence_only=0 comment_char=";"
  save-par standard.par' 2>/dev/null
cp standard.par "$here/standard.par"
