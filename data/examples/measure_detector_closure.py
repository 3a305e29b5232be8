#!/usr/bin/python3
"""Closure of the detector transport's matrices: the six sources of the method study
(measure_start_methods.py: Cs-137, Am-241, Ba-133, Co-60, Eu-152-like lines and a mixed source of
lines on a falling continuum), folded with a preset's response on its 256 bins and drawn at 10^6
counts (Poisson, fixed seeds), unfolded with the same response and the shipped standard.par;
prints the H*(10) error of each against the dose of the true fluence.

Usage: PYTHONPATH=build/release/python measure_detector_closure.py [PRESET.det] [SEEDS]
"""
import os
import sys

import numpy as np
import quorvane

HERE = os.path.dirname(os.path.abspath(__file__))
COUNTS = 1e6


def sources(kev, bins):
    centres = kev * (np.arange(bins) + 0.5)
    top = kev * bins

    def lines(pairs, phi=None):
        phi = np.zeros(bins) if phi is None else phi
        for energy, weight in pairs:
            if energy < top:
                phi[int(energy / kev)] += weight
        return phi

    return {
        "cs137": lines([(661.7, 1.0)]),
        "am241": lines([(59.54, 1.0)]),
        "ba133": lines([(81.0, 0.34), (276.4, 0.07), (302.9, 0.18), (356.0, 0.62), (383.8, 0.09)]),
        "co60": lines([(1173.2, 1.0), (1332.5, 1.0)]),
        "eu152": lines([(121.8, 0.29), (344.3, 0.27), (778.9, 0.13), (964.1, 0.15),
                        (1112.1, 0.14), (1408.0, 0.21)]),
        "mixed": lines([(661.7, 0.35), (356.0, 0.25), (81.0, 0.15)],
                       0.002 * kev / 1.28 * np.exp(-centres / 250.0) * (centres > 30.0)),
    }


def main():
    preset = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "detectors",
                                                                 "nai-3x3.det")
    seeds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    options = quorvane.Options.load(os.path.join(HERE, "standard.par"))
    m = quorvane.detector_response(preset, None, options)
    R = m.array
    rows = R.shape[0]
    group = m.channels // rows
    bin_kev = m.kev_per_channel * group
    print("%s: %d bins of %g keV, %s" % (m.detector, rows, bin_kev, preset))
    worst = 0.0
    for name, phi in sources(bin_kev, rows).items():
        truth = float(quorvane.dose(phi, bin_kev, options=options))
        mean = R @ phi  # mean counts per input channel of each row
        errors = []
        for seed in range(seeds):
            rng = np.random.default_rng(1000 + seed)
            scale = COUNTS / (mean.sum() * group)
            counts = rng.poisson(np.repeat(mean * scale, group))
            result = quorvane.unfold(m, counts.astype(float), options,
                                     kev_per_channel=m.kev_per_channel)
            errors.append(result.dose / (truth * scale) - 1.0)
        worst = max(worst, max(abs(e) for e in errors))
        print("  %-6s H*(10) error %s" % (name, "  ".join("%+.3f %%" % (100 * e) for e in errors)))
    print("worst |error| %.3f %% (goal 1 %%)" % (100 * worst))


if __name__ == "__main__":
    main()
