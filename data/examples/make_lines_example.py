#!/usr/bin/python3
"""Writes background.chn, a natural background measured with a NaI-like spectrometer, in the
ORTEC CHN format without its calibration trailer: a file whose calibration was never made. The
README's "Peaks and a calibration from the lines" calibrates it from its own lines (find-peaks,
calibrate-from-lines) and unfolds it with nai-128.csv, the spectrometer's response, which this
script writes too, and background-drifted.spe, the same counts in an IAEA SPE file whose
stated calibration E = -9 + 2.93 ch keV has drifted 5 keV below the truth, for check-calibration.

The detector: a NaI-like response made here as data/examples/measure_start_methods.py makes its
own (a Gaussian photopeak of 7 % FWHM at 662 keV, FWHM proportional to the square root of the
energy; a Klein-Nishina Compton continuum up to the edge; a backscatter peak; a photofraction
and an efficiency falling with energy) of a detector with the face of a 3-inch crystal, 45.6 cm²,
so that its elements are counts per photon per cm². Its analyser has 1024 channels whose true calibration is
E = -4 + 2.93 ch keV (ch the channel coordinate from 0), which the file does not say.

The field: soil with the U-238 and Th-232 series in equilibrium (equal activities) and K-40 (ten
times their activity), Cs-137 fallout at a tenth: every line of data/lines/lines.txt of those
sources below 3000 keV with its intensity per decay, and photons scattered in the soil and the
air, a continuum falling as exp(-E / 200 keV) above 30 keV carrying twice the lines' fluence. It
is folded with the response, scaled to 6e5 counts and drawn with Poisson noise (numpy, seed
20270104). Live time 3600 s, real time 3602 s.

nai-128.csv: the same response on the matrix grid of 128 channels of 24 keV from 0 keV (a header
line, then 128 rows of the deposited energy, 128 comma-separated columns of the incident energy),
each element the counts in its row per photon per cm² of its column, channels and bins reduced from 1024
of 3 keV by means as the program reduces its spectra (block sums over 8 x 8 divided by 64).

Usage: make_lines_example.py   (needs Debian's python3-numpy)
"""
import os
import struct

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
N = 1024
OFFSET, GAIN = -4.0, 2.93  # the analyser's true calibration, keV
GRID_KEV = 3.0             # the fine bins of the response, keV
PACK = 8
TOTAL = 6e5
AREA = 45.6  # cm^2, the face of a 3-inch crystal: R is counts per photon per cm^2


def gauss(x, centre, sigma):
    return np.exp(-0.5 * ((x - centre) / sigma) ** 2) / (sigma * np.sqrt(2 * np.pi))


def sigma_of(d):
    return 0.07 * np.sqrt(662.0 * np.maximum(d, 1.0)) / 2.355


def response(channel_kev, channel_width, bin_energies):
    """R[i, j]: counts in channel i (middle channel_kev[i], width channel_width) per photon of
    energy bin_energies[j]."""
    R = np.zeros((len(channel_kev), len(bin_energies)))
    for j, E in enumerate(bin_energies):
        if E < 15.0:
            continue
        efficiency = 0.35 + 0.65 * np.exp(-E / 700.0)
        photofraction = 1.0 / (1.0 + (E / 320.0) ** 1.6)
        column = photofraction * gauss(channel_kev, E, sigma_of(E))
        a = E / 511.0
        t_max = E * 2 * a / (1 + 2 * a)
        T = np.linspace(0.0, t_max, 400)[:-1] + 0.5 * t_max / 399
        s = T / E
        kn = np.maximum(2 + s ** 2 / (a ** 2 * (1 - s) ** 2) + s / (1 - s) * (s - 2 / a), 0.0)
        kn /= kn.sum()
        continuum = np.zeros(len(channel_kev))
        for t, w in zip(T, kn):
            continuum += w * gauss(channel_kev, t, sigma_of(t))
        backscatter = E / (1 + 2 * a)
        continuum = 0.92 * continuum + 0.08 * gauss(channel_kev, backscatter, sigma_of(backscatter))
        column += (1.0 - photofraction) * continuum
        R[:, j] = AREA * efficiency * channel_width * column
    return R


def library_lines():
    lines = []
    with open(os.path.join(HERE, "..", "lines", "lines.txt")) as f:
        for row in f:
            w = row.split("#")[0].split()
            if len(w) == 6:
                lines.append((w[0], float(w[2]), float(w[4])))
    return lines


def write_chn(path, counts, live, real):
    with open(path, "wb") as f:
        f.write(struct.pack("<hhh2sii8s4shH", -1, 1, 1, b"00", int(real * 50), int(live * 50),
                            b"04JAN271", b"1200", 0, len(counts)))
        f.write(struct.pack("<%di" % len(counts), *[int(c) for c in counts]))


def write_spe(path, counts, live, real, offset, gain):
    with open(path, "w", newline="\r\n") as f:
        f.write("$SPEC_ID:\nNatural background, NaI-like detector, 1024 channels\n")
        f.write("$DATE_MEA:\n01/04/2027 12:00:00\n$MEAS_TIM:\n%g %g\n" % (live, real))
        f.write("$DATA:\n0 %d\n" % (len(counts) - 1))
        for k in range(0, len(counts), 8):
            f.write("".join("%8d" % c for c in counts[k:k + 8]) + "\n")
        f.write("$ENER_FIT:\n%.10g %.10g\n" % (offset, gain))


def main():
    bins = GRID_KEV * (np.arange(N) + 0.5)  # the fine photon bins' middles
    phi = np.zeros(N)
    share = {"U-238": 1.0, "Th-232": 1.0, "K-40": 10.0, "Cs-137": 0.1}
    for source, energy, intensity in library_lines():
        if source in share and energy < 3000.0:
            phi[int(energy / GRID_KEV)] += share[source] * intensity / 100.0
    scatter = np.exp(-bins / 200.0) * (bins > 30.0)
    phi += 2.0 * phi.sum() * scatter / scatter.sum()
    # The measured spectrum on the analyser's channels.
    channels = OFFSET + GAIN * (np.arange(N) + 0.5)
    mean = response(channels, GAIN, bins) @ phi
    mean *= TOTAL / mean.sum()
    counts = np.random.default_rng(20270104).poisson(mean)
    write_chn(os.path.join(HERE, "background.chn"), counts, 3600.0, 3602.0)
    # The same measurement with a stated calibration that has drifted: 5 keV low everywhere.
    write_spe(os.path.join(HERE, "background-drifted.spe"), counts, 3600.0, 3602.0,
              OFFSET - 5.0, GAIN)
    # The response on the matrix grid.
    R = response(bins, GRID_KEV, bins)
    n = N // PACK
    packed = R.reshape(n, PACK, n, PACK).sum(axis=(1, 3)) / PACK ** 2
    with open(os.path.join(HERE, "nai-128.csv"), "w") as f:
        f.write("NaI-like response, 128 x 128, channels and bins of 24 keV from 0 keV\n")
        for row in packed:
            f.write(",".join("%.4g" % v for v in row) + "\n")


if __name__ == "__main__":
    main()
