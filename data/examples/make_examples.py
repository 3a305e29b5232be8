#!/usr/bin/python3
"""Makes the example spectra (those of data/examples/) reproducibly.

The program itself computes the response: quorvane-cli builds the CdTe model matrix at its
native 1024 x 1024 resolution and exports it. This script folds known photon fluences with that
matrix, adds Poisson counting noise with a fixed seed, and writes

  NAME.asc        the measured spectrum, 1024 channels, in the multichannel-analyser (Target)
                  format: comma-separated integer counts;
  NAME-true.dat   the fluence it was made from, per native energy bin, as a two-column file.

Energies: the model is evaluated with kev_per_channel = 1310, i.e. on its own scale of one model
unit per channel; its 1024 channels span the 1310 keV of the spectrometer, so one channel is
1310 / 1024 = 1.28 keV. A photon energy E in keV therefore sits in bin round(E / 1.28).

The files go into the current folder, or into FOLDER.

Usage: make_examples.py PATH-TO-quorvane-cli [FOLDER]   (needs Debian's python3-numpy)
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

KEV_PER_CHANNEL = 1310.0 / 1024.0
N = 1024


def response_matrix(cli):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "cdte1024.txt")
        subprocess.run([cli, "-c",
                        "set matrix_dimension=1024 kev_per_channel=1310 inversion_method=0\n"
                        "cdte\nexport-matrix " + path],
                       check=True, stderr=subprocess.DEVNULL, cwd=tmp)
        return np.loadtxt(path, comments=";")


def bin_of(kev):
    return int(round(kev / KEV_PER_CHANNEL))  # one-based bin


def line(phi, kev, fluence):
    phi[bin_of(kev) - 1] += fluence


def write_target(path, counts):
    with open(path, "w", newline="\r\n") as f:
        for k in range(0, len(counts), 16):
            f.write(",".join(str(int(c)) for c in counts[k:k + 16]) + "\n")


def write_true(path, phi):
    with open(path, "w") as f:
        for j, y in enumerate(phi, start=1):
            f.write("%.1f %e\n" % (j, y))


def main():
    args = sys.argv[1:]
    if any(a in ("-h", "--help") for a in args):
        print(__doc__.strip())
        return
    if len(args) not in (1, 2):
        sys.exit(__doc__.strip().splitlines()[-1])
    out = args[1] if len(args) == 2 else os.curdir
    os.makedirs(out, exist_ok=True)
    R = response_matrix(args[0])
    rng = np.random.default_rng(20261221)
    energies = KEV_PER_CHANNEL * np.arange(1, N + 1)

    examples = {}
    phi = np.zeros(N)
    line(phi, 661.7, 1.0)  # Cs-137
    examples["cs137"] = (phi, 4e5)
    phi = np.zeros(N)
    line(phi, 59.54, 1.0)  # Am-241
    examples["am241"] = (phi, 2e5)
    # A mixed source: Cs-137 and Ba-133 lines on a scattered continuum falling with energy.
    phi = 0.002 * np.exp(-energies / 250.0) * (energies > 30.0)
    line(phi, 661.7, 0.35)
    line(phi, 356.0, 0.25)
    line(phi, 81.0, 0.15)
    examples["mixed"] = (phi, 6e5)

    for name, (phi, total_counts) in examples.items():
        expected = R @ phi
        scale = total_counts / expected.sum()  # photons per cm^2 for the wanted number of counts
        counts = rng.poisson(expected * scale)
        write_target(os.path.join(out, name + ".asc"), counts)
        write_true(os.path.join(out, name + "-true.dat"), phi * scale)
        print("%s: %d counts, fluence %.4g per cm^2" % (name, counts.sum(), (phi * scale).sum()))


if __name__ == "__main__":
    main()
