#!/usr/bin/python3
"""Writes cs137.spe: the example spectrum cs137.asc in the IAEA SPE format, as a multichannel
analyser would store it, for the instrument-file import (File > spectrum > Import (SPE, CHN,
N42, CSV), quorvane-cli import-spectrum).

The counts are those of cs137.asc; the calibration is the example's 1310 / 1024 keV per
channel with no offset; the live time of 600 s (real time 602 s) is chosen for the example,
so that the dose-rate line has a measurement time to divide by.

It also writes the files of the README's section "Your own spectrum and matrix":
cs137-offset.spe, the same counts two channels higher with the calibration -2.5 + 1.2793 ch keV
(an offset of a few keV, as in most real files); cs137-2048.spe, the same counts over the same
energies in 2048 channels of 0.64 keV (each channel's counts split in two, the odd one to the
first half); and response-64.csv, a response matrix as a Monte Carlo program might write it: a
header line, then 64 rows (deposited energy) of 64 comma-separated columns (incident energy), in
channels of 1310 / 64 keV: a Gaussian photopeak of 7 % FWHM at 662 keV and a flat Compton
continuum below the Compton edge, each column normalised to a detection efficiency of 1.

The files go into the current folder, or into FOLDER; the input cs137.asc is read from the folder
of this script.

Usage: make_instrument_example.py [FOLDER]
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def output_folder(usage_args=0):
    """The folder the files go to: the last argument, else the current folder. --help (or -h)
    prints the description and ends; a wrong number of arguments is a usage error."""
    args = sys.argv[1:]
    if any(a in ("-h", "--help") for a in args):
        print(__doc__.strip())
        sys.exit(0)
    if len(args) not in (usage_args, usage_args + 1):
        sys.exit(__doc__.strip().splitlines()[-1])
    folder = args[usage_args] if len(args) > usage_args else os.curdir
    os.makedirs(folder, exist_ok=True)
    return folder


def main():
    out = output_folder()
    with open(os.path.join(HERE, "cs137.asc")) as f:
        counts = [int(v) for v in f.read().replace("\n", ",").split(",") if v.strip()]
    with open(os.path.join(out, "cs137.spe"), "w", newline="\r\n") as f:
        f.write("$SPEC_ID:\nCs-137 example spectrum (CdTe model, 1024 channels)\n")
        f.write("$DATE_MEA:\n12/24/2026 12:00:00\n$MEAS_TIM:\n600 602\n")
        f.write("$DATA:\n0 %d\n" % (len(counts) - 1))
        for k in range(0, len(counts), 8):
            f.write("".join("%8d" % c for c in counts[k:k + 8]) + "\n")
        f.write("$ENER_FIT:\n0 %.10g\n" % (1310.0 / 1024.0))
    write_spe(out, "cs137-offset.spe", [0, 0] + counts[:-2], -2.5, 1310.0 / 1024.0)
    halves = []
    for c in counts:
        halves += [c - c // 2, c // 2]
    write_spe(out, "cs137-2048.spe", halves, 0.0, 1310.0 / 2048.0)
    write_response_csv(out, "response-64.csv", 64, 1310.0 / 64)


def write_spe(out, name, counts, offset, slope):
    with open(os.path.join(out, name), "w", newline="\r\n") as f:
        f.write("$SPEC_ID:\nCs-137 example spectrum, %d channels\n" % len(counts))
        f.write("$DATE_MEA:\n12/24/2026 12:00:00\n$MEAS_TIM:\n600 602\n")
        f.write("$DATA:\n0 %d\n" % (len(counts) - 1))
        for k in range(0, len(counts), 8):
            f.write("".join("%8d" % c for c in counts[k:k + 8]) + "\n")
        f.write("$ENER_FIT:\n%.10g %.10g\n" % (offset, slope))


def write_response_csv(out, name, n, width):
    rows = [[0.0] * n for _ in range(n)]
    for j in range(n):
        e0 = (j + 0.5) * width
        sigma = 0.07 * e0 / 2.3548
        edge = e0 * (1 - 1 / (1 + 2 * e0 / 511.0))
        column = []
        for i in range(n):
            e = (i + 0.5) * width
            peak = math.exp(-0.5 * ((e - e0) / sigma) ** 2)
            compton = 0.3 if e < edge else 0.0
            column.append(peak + compton)
        total = sum(column)
        for i in range(n):
            rows[i][j] = column[i] / total
    with open(os.path.join(out, name), "w") as f:
        f.write(",".join(["E_dep\\E_0 [keV]"] + ["%.1f" % ((j + 0.5) * width) for j in range(n)])
                + "\n")
        for row in rows:
            f.write(",".join("%.6e" % v for v in row) + "\n")


if __name__ == "__main__":
    main()
