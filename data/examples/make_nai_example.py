#!/usr/bin/python3
"""Writes the example of the README's section "Your own detector": nai-3x3-background.spe, a
one-hour spectrum of the 3" x 3" NaI(Tl) preset (data/detectors/nai-3x3.det) in an all-round
environmental field, made by the program's own photon transport, and its true fluence,
nai-3x3-background-true.dat (fluence rate per bin in 1/(cm^2 s) on the 256 bins of 12 keV that
the preset and the shipped standard.par unfold onto).

The field is made for the example: the lines of potassium-40, of the uranium and thorium series
and a little caesium-137 from the ground, in the proportions of a typical soil, on a continuum of
photons scattered in the ground and the air (falling as 1/E from 30 keV, twice the number of the
primary photons); the whole is scaled to an ambient dose equivalent rate H*(10) of 80 nSv/h by
the program's own dose tables. The counts are the field folded with the preset's response on
1024 channels of 3 keV (1024 bins, 20000 histories per bin), drawn from Poisson distributions
with a fixed seed.

Usage: PYTHONPATH=build/release/python make_nai_example.py
"""
import os

import numpy as np
import quorvane

HERE = os.path.dirname(os.path.abspath(__file__))
DETECTOR = os.path.join(HERE, "..", "detectors", "nai-3x3.det")
LIVE_TIME = 3600.0
KEV = 3.0
CHANNELS = 1024
DOSE_RATE = 80e-9 / 3600.0  # Sv/s

# (keV, photons relative to the 1461 keV line of K-40)
LINES = [(1460.8, 1.0), (2614.5, 0.35), (583.2, 0.30), (911.2, 0.20), (968.9, 0.12),
         (338.3, 0.10), (609.3, 0.35), (1120.3, 0.12), (1764.5, 0.13), (351.9, 0.25),
         (295.2, 0.14), (242.0, 0.06), (661.7, 0.10)]


def field():
    """The fluence rate (relative) in 1024 bins of 3 keV."""
    phi = np.zeros(CHANNELS)
    for kev, share in LINES:
        phi[int(kev / KEV)] += share
    centres = (np.arange(CHANNELS) + 0.5) * KEV
    scattered = np.where((centres > 30.0) & (centres < 2614.5), 1.0 / centres, 0.0)
    phi += scattered * (2.0 * phi.sum() / scattered.sum())
    return phi


def main():
    phi = field()
    h = float(quorvane.dose(phi, KEV))
    phi *= DOSE_RATE / h
    R = quorvane.detector_response(DETECTOR, histories=20000, matrix_dimension=1024,
                                   inversion_method=0)
    rng = np.random.RandomState(20270105)
    counts = rng.poisson(R.array @ phi * LIVE_TIME)
    with open(os.path.join(HERE, "nai-3x3-background.spe"), "w", newline="\r\n") as f:
        f.write("$SPEC_ID:\nNaI(Tl) 3x3 background, made by the detector transport\n")
        f.write("$DATE_MEA:\n01/05/2027 00:00:00\n$MEAS_TIM:\n%d %d\n" % (LIVE_TIME, LIVE_TIME))
        f.write("$DATA:\n0 %d\n" % (CHANNELS - 1))
        for k in range(0, CHANNELS, 8):
            f.write("".join("%8d" % c for c in counts[k:k + 8]) + "\n")
        f.write("$ENER_FIT:\n0 %.10g\n" % KEV)
    true = phi.reshape(256, 4).sum(axis=1)
    with open(os.path.join(HERE, "nai-3x3-background-true.dat"), "w") as f:
        for j, v in enumerate(true):
            f.write("%.1f %.6e\n" % (j + 1, v))
    print("counts %d in %g s, H*(10) of the field %.4g Sv/h" %
          (counts.sum(), LIVE_TIME, float(quorvane.dose(true, 4 * KEV)) * 3600.0))


if __name__ == "__main__":
    main()
