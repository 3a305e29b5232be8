#!/usr/bin/python3
"""The peak search and fit of a 16 384-channel spectrum with 30 peaks: quorvane's find_peaks (in
a process of its own, bench_peaks) beside a SciPy peer in this process: scipy.signal.find_peaks
on the counts smoothed by a Gaussian of the peaks' width (prominence 5 standard deviations of
the counting noise), then for each group of found peaks closer than 3 FWHM the same Poisson fit
as ours (Gaussian peaks integrated over the channels on a linear continuum, 2.5 FWHM beyond the
outer peaks) by scipy.optimize.minimize (L-BFGS-B with the analytic gradient of the deviance),
and the covariance from the inverse Fisher information. Both on one thread (the peer's BLAS is
not used by the fits: the matrices are small).

The spectrum: an HPGe-like detector, 16 384 channels of 0.2 keV, FWHM(E) = sqrt(1 + 0.035^2 E +
0.0004^2 E^2) keV, 30 lines from 100 to 3000 keV with areas of 500 to 20 000 counts on a
continuum falling from 200 to 10 counts per channel, Poisson noise (seed 16384).

Usage: peaks_scipy.py PATH-TO-bench_peaks [REPEATS]
Prints both medians and the ratio ours / peer (goal: at most 1).
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import ndimage, optimize, signal, special

N = 16384
KEV = 0.2
SIG_TO_FWHM = 2.0 * np.sqrt(2.0 * np.log(2.0))


def spectrum():
    rng = np.random.default_rng(16384)
    energies = np.linspace(100.0, 3000.0, 30) + rng.uniform(-20, 20, 30)
    areas = np.exp(rng.uniform(np.log(500), np.log(20000), 30))
    edges = np.arange(N + 1, dtype=float)
    e = KEV * (edges[:-1] + 0.5)
    mu = 10.0 + 190.0 * np.exp(-e / 500.0)
    peaks = []
    for E, a in zip(energies, areas):
        c = E / KEV
        s = np.sqrt(1 + 0.035 ** 2 * E + 0.0004 ** 2 * E * E) / KEV / SIG_TO_FWHM
        mu = mu + a * np.diff(special.ndtr((edges - c) / s))
        peaks.append((c, s, a))
    return rng.poisson(mu).astype(float), peaks


def poisson_fit(y, first, last, starts):
    x0 = np.arange(first, last + 1, dtype=float)
    yy = y[first:last + 1]
    t = x0 + 0.5 - 0.5 * (first + last + 1)
    m = len(starts)

    def model(p):
        mu = p[0] + p[1] * t
        jac = np.empty((len(yy), 2 + 3 * m))
        jac[:, 0] = 1.0
        jac[:, 1] = t
        for k in range(m):
            a, c, s = p[2 + 3 * k: 5 + 3 * k]
            u1, u0 = (x0 + 1 - c) / s, (x0 - c) / s
            share = special.ndtr(u1) - special.ndtr(u0)
            p1 = np.exp(-0.5 * u1 * u1) / np.sqrt(2 * np.pi)
            p0 = np.exp(-0.5 * u0 * u0) / np.sqrt(2 * np.pi)
            mu = mu + a * share
            jac[:, 2 + 3 * k] = share
            jac[:, 3 + 3 * k] = -a * (p1 - p0) / s
            jac[:, 4 + 3 * k] = -a * (p1 * u1 - p0 * u0) / s
        return mu, jac

    def objective(p):
        mu, jac = model(p)
        if np.any(mu <= 0):
            return 1e30, np.zeros_like(p)
        return np.sum(mu - yy * np.log(mu)), jac.T @ (1.0 - yy / mu)

    left, right = yy[:3].mean(), yy[-3:].mean()
    b1 = (right - left) / (t[-3:].mean() - t[:3].mean())
    p0 = [max(left - b1 * t[:3].mean(), 0.5), b1]
    for c, s, a in starts:
        p0 += [a, c, s]
    r = optimize.minimize(objective, np.array(p0), jac=True, method="L-BFGS-B",
                          options=dict(maxiter=2000))
    mu, jac = model(r.x)
    return r.x, np.linalg.inv(jac.T @ (jac / mu[:, None]))


def peer(y, width_sigma):
    smooth = ndimage.gaussian_filter1d(y, width_sigma)
    noise = np.sqrt(np.maximum(smooth, 1.0))
    found, props = signal.find_peaks(smooth, prominence=5 * noise / np.sqrt(2 * np.sqrt(np.pi) * width_sigma),
                                     width=1)
    fits = 0
    k = 0
    widths = props["widths"] / SIG_TO_FWHM
    while k < len(found):
        end = k + 1
        while end < len(found) and found[end] - found[end - 1] < 1.5 * SIG_TO_FWHM * (widths[end] + widths[end - 1]):
            end += 1
        first = max(0, int(found[k] - 2.5 * SIG_TO_FWHM * widths[k]))
        last = min(len(y) - 1, int(found[end - 1] + 2.5 * SIG_TO_FWHM * widths[end - 1]))
        starts = []
        for j in range(k, end):
            s = max(widths[j], 0.8)
            area = max(props["prominences"][j] * s * np.sqrt(2 * np.pi), 1.0)
            starts.append((found[j] + 0.5, s, area))
        try:
            poisson_fit(y, first, last, starts)
            fits += end - k
        except np.linalg.LinAlgError:
            pass
        k = end
    return fits


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    y, truth = spectrum()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "spectrum.bin")
        y.astype("<f8").tofile(path)
        out = subprocess.run([sys.argv[1], path, str(repeats)], capture_output=True, text=True,
                             check=True).stdout.split()
    ours, ours_peaks = float(out[1]), int(out[3])
    width = np.median([s for _, s, _ in truth])
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fitted = peer(y, width)
        times.append(time.perf_counter() - t0)
    theirs = float(np.median(times))
    print("peak search and fit, 16384 channels, 30 peaks (one thread):")
    print("  quorvane find_peaks        %8.2f ms  (%d peaks)" % (1e3 * ours, ours_peaks))
    print("  SciPy find_peaks + fits    %8.2f ms  (%d peaks fitted)" % (1e3 * theirs, fitted))
    print("  ratio ours / peer          %8.3f  (goal: at most 1)" % (ours / theirs))


if __name__ == "__main__":
    main()
