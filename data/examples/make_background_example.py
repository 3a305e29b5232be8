#!/usr/bin/python3
"""Writes cs137-gross.spe and cs137-background.spe: the Cs-137 example measured on a room
background, and that background measured alone, for the measured-background subtraction
(import-background, set subtract_measured_background=1).

The source counts are those of cs137.asc (the example spectrum, 600 s in cs137.spe). The room
background is a continuum falling with the energy, exp(-ch / 250) + 0.1 over the 1024 channels,
whose mean in 600 s is 30 % of the gross counts. cs137-gross.spe holds the source counts plus a
Poisson draw of the background's means in 600 s (live time 600 s); cs137-background.spe a Poisson
draw of its means in 3600 s (live time 3600 s). Both have the calibration of cs137.spe. The net
spectrum, gross - (600 / 3600) background, is the source's within the counting noise of the
background, so its dose is the dose of cs137.spe within that noise.

Poisson counts are drawn with Python's own Mersenne Twister (seed 1137): a mean is split into
parts of at most 20, each drawn by multiplying uniform numbers (Knuth), so that the files do not
depend on any library beyond the standard one.

The files go into the current folder, or into FOLDER; the input cs137.asc is read from the folder
of this script.

Usage: make_background_example.py [FOLDER]
"""
import math
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = 0.30
LIVE_GROSS, LIVE_BACKGROUND = 600.0, 3600.0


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



def poisson(rng, mean):
    count = 0
    while mean > 0:
        part = min(mean, 20.0)
        mean -= part
        limit, product = math.exp(-part), rng.random()
        while product > limit:
            count += 1
            product *= rng.random()
    return count


def write_spe(out, name, title, live, real, counts):
    with open(os.path.join(out, name), "w", newline="\r\n") as f:
        f.write("$SPEC_ID:\n%s\n" % title)
        f.write("$DATE_MEA:\n12/24/2026 12:00:00\n$MEAS_TIM:\n%g %g\n" % (live, real))
        f.write("$DATA:\n0 %d\n" % (len(counts) - 1))
        for k in range(0, len(counts), 8):
            f.write("".join("%8d" % c for c in counts[k:k + 8]) + "\n")
        f.write("$ENER_FIT:\n0 %.10g\n" % (1310.0 / 1024.0))


def main():
    out = output_folder()
    with open(os.path.join(HERE, "cs137.asc")) as f:
        source = [int(v) for v in f.read().replace("\n", ",").split(",") if v.strip()]
    shape = [math.exp(-ch / 250.0) + 0.1 for ch in range(len(source))]
    in_gross = sum(source) * SHARE / (1.0 - SHARE)  # background counts in 600 s
    rate = [s * in_gross / sum(shape) / LIVE_GROSS for s in shape]  # counts per second
    rng = random.Random(1137)
    gross = [c + poisson(rng, r * LIVE_GROSS) for c, r in zip(source, rate)]
    background = [poisson(rng, r * LIVE_BACKGROUND) for r in rate]
    write_spe(out, "cs137-gross.spe", "Cs-137 example on a room background", LIVE_GROSS, 602, gross)
    write_spe(out, "cs137-background.spe", "room background", LIVE_BACKGROUND, 3610, background)


if __name__ == "__main__":
    main()
