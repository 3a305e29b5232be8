#!/usr/bin/python3
"""Writes cs137.spe: the example spectrum cs137.asc in the IAEA SPE format, as a multichannel
analyser would store it, for the instrument-file import (File > spectrum > Import (SPE, CHN,
N42, CSV), quorvane-cli import-spectrum).

The counts are those of cs137.asc; the calibration is the example's 1310 / 1024 keV per
channel with no offset; the live time of 600 s (real time 602 s) is chosen for the example,
so that the dose-rate line has a measurement time to divide by.

Usage: make_instrument_example.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    with open(os.path.join(HERE, "cs137.asc")) as f:
        counts = [int(v) for v in f.read().replace("\n", ",").split(",") if v.strip()]
    with open(os.path.join(HERE, "cs137.spe"), "w", newline="\r\n") as f:
        f.write("$SPEC_ID:\nCs-137 example spectrum (CdTe model, 1024 channels)\n")
        f.write("$DATE_MEA:\n12/24/2026 12:00:00\n$MEAS_TIM:\n600 602\n")
        f.write("$DATA:\n0 %d\n" % (len(counts) - 1))
        for k in range(0, len(counts), 8):
            f.write("".join("%8d" % c for c in counts[k:k + 8]) + "\n")
        f.write("$ENER_FIT:\n0 %.10g\n" % (1310.0 / 1024.0))


if __name__ == "__main__":
    main()
