#!/usr/bin/python3
"""Measures how honest the unfolding's uncertainty is: the figures behind the README's band
section ("What the band holds").

Every case is the program's CdTe model as the examples use it (1024 channels of 1.28 keV unfolded
on the model packed to 256 channels) with the settings of standard.par (MLEM to the noise level,
at most 2000 iterations, a flat start, bins below 20 keV held at 0), run in this process through
the quorvane module of the build. Poisson counts come from NumPy with fixed seeds.

--background   The measured background inside MLEM's model. The Cs-137 example's source (its
               true fluence folded with the 1024-channel model, 4e5 counts in 600 s) on the room
               background of make_background_example.py (30 % of the gross counts), measured
               for 3600, 600 and 60 s; per row 25 independent measurements of source, background
               in the spectrum and background alone, each unfolded with the background and
               20 replicas, and its source alone unfolded without one. Prints the mean net dose
               over the mean dose of the source alone, the band's sigma, and the band's sigma
               over the scatter of the 25 net doses, against the goals: |ratio - 1| <= 0.3 % and
               <= 1/3 of the band's sigma, band / scatter within 0.8 to 1.25.

--response     The response's parts of the band, on the Cs-137 example (cs137.asc) with 200
               replicas: with response_efficiency_sigma = 0.03 the dose's part of the response
               parameters against 3 % +- 0.3 %; with response_calibration_sigma_kev = 1 its
               part against half the dose change between the spectrum shifted by +1 and -1 keV
               (unfolded here, counts shared as the program shares them), within 20 %.

--covariance   The covariance of the same replicas: the dose sigma from the fluence bins'
               covariance (k^T C k, k the dose per unit fluence of each bin) against the
               replicas' scatter of the dose, and the correlation of H*(10) and H_p(10).

--low-counts   The band at low counts: the Cs-137, Am-241 and mixed examples' true fluences
               folded with the model and drawn at 10^3, 2*10^3 and 10^4 counts, 100 measurements
               per level (34 of each source), each unfolded with 20 replicas. Prints per level
               the share of measurements whose 1 sigma and 2 sigma intervals hold the true dose
               (H*(10) of the true fluence, from the program's dose of the folded means' own
               fluence), and the median |error| over the median sigma, against the goals: 1 sigma
               60-76 %, 2 sigma >= 90 %, median |bias| <= 1/2 sigma.

--quick        Fewer measurements (for the tests): the figures are printed, the goals are not
               judged.

Usage: measure_uncertainty.py PATH-TO-quorvane-cli [--background] [--response] [--covariance]
                               [--quick]   (all three studies without a choice)
The quorvane module is taken from PYTHONPATH, else from the build tree beside quorvane-cli.
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
N = 1024


def import_module(cli):
    try:
        import quorvane
        return quorvane
    except ImportError:
        build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(cli))))
        sys.path.insert(0, os.path.join(build, "python"))
        import quorvane
        return quorvane


def read_true(name):
    phi = np.zeros(N)
    with open(os.path.join(HERE, name + "-true.dat")) as f:
        for line in f:
            j, y = line.split()
            phi[int(float(j)) - 1] = float(y)
    return phi


def verdict(ok):
    return "met" if ok else "MISSED"


class Setup:
    def __init__(self, q):
        self.q = q
        self.options = q.Options.load(os.path.join(HERE, "standard.par"))
        self.matrix = q.cdte_matrix(self.options, kev_per_channel=1310)
        full = q.cdte_matrix(self.options, kev_per_channel=1310, matrix_dimension=1024,
                             inversion_method=0)
        self.R1024 = np.asarray(full.array)

    def unfold(self, counts, live, background=None, background_live=None, **overrides):
        q = self.q
        cal = (0.0, 1310.0 / N)  # the model's own channels
        spectrum = q.Spectrum(np.asarray(counts, float), live_time=live, calibration=cal)
        bg = (q.Spectrum(np.asarray(background, float), live_time=background_live,
                         calibration=cal)
              if background is not None else None)
        if bg is not None:
            overrides.setdefault("subtract_measured_background", 1)
        return q.unfold(self.matrix, spectrum, self.options, background=bg, **overrides)


def study_background(setup, quick):
    source = setup.R1024 @ read_true("cs137")  # counts in 600 s
    share, live = 0.30, 600.0
    shape = np.exp(-np.arange(N) / 250.0) + 0.1
    rate = shape * (source.sum() * share / (1.0 - share)) / shape.sum() / live  # per second
    measurements = 6 if quick else 25
    replicas = 10 if quick else 20
    print("Background in the model: Cs-137 source, %.3g gross counts (%d %% background) in "
          "%g s, %d measurements per row, %d replicas each" %
          (source.sum() + rate.sum() * live, int(share * 100), live, measurements, replicas))
    print("| background live time | mean net / mean source alone | band sigma | band / scatter |")
    print("|---|---|---|---|")
    ok_all = True
    for t_background in [3600.0, 600.0, 60.0]:
        rng = np.random.default_rng(int(t_background) + 35)
        net, alone, sigma = [], [], []
        for k in range(measurements):
            s = rng.poisson(source)
            gross = s + rng.poisson(rate * live)
            bg = rng.poisson(rate * t_background)
            r = setup.unfold(gross, live, bg, t_background, replicas=replicas,
                             replica_seed=k + 1)
            net.append(r.dose)
            sigma.append(r.sigma_dose)
            alone.append(setup.unfold(s, live).dose)
        net, alone, sigma = np.array(net), np.array(alone), np.array(sigma)
        ratio = net.mean() / alone.mean()
        # The ratio's own standard error: the scatter of net - alone (the source draws cancel).
        ratio_error = np.std(net - alone, ddof=1) / np.sqrt(measurements) / alone.mean()
        band = np.mean(sigma / net)
        scatter = np.std(net, ddof=1) / net.mean()
        print("| %g s | %.4f +- %.4f | %.2f %% | %.2f |" %
              (t_background, ratio, ratio_error, 100 * band, band / scatter))
        ok = abs(ratio - 1) <= 0.003 and abs(ratio - 1) <= band / 3 and \
            0.8 <= band / scatter <= 1.25
        ok_all = ok_all and ok
    if not quick:
        print("goal: |ratio - 1| <= 0.3 %% and <= 1/3 band sigma, band / scatter 0.8-1.25: %s" %
              verdict(ok_all))
    return ok_all


def shifted(counts, channels):
    """The counts moved by a number of channels, each shared over the two it overlaps."""
    out = np.zeros(len(counts) + 2)
    for c, y in enumerate(counts):
        lower = c + channels
        a = np.floor(lower)
        frac = lower - a
        first = int(a)
        if 0 <= first < len(counts):
            out[first] += (1 - frac) * y
        if 0 <= first + 1 < len(counts):
            out[first + 1] += frac * y
    return out[:len(counts)]


def read_counts(name):
    with open(os.path.join(HERE, name)) as f:
        return np.array([float(v) for v in f.read().replace("\n", ",").split(",") if v.strip()])


def study_response(setup, quick):
    counts = read_counts("cs137.asc")
    replicas = 40 if quick else 200
    r = setup.unfold(counts, 600.0, replicas=replicas, replica_seed=5,
                     response_efficiency_sigma=0.03)
    part = r.sigma_parts["response_parameters"] / r.dose
    ok_eff = abs(part - 0.03) <= 0.003
    print("Response parts (Cs-137 example, %d replicas):" % replicas)
    print("  efficiency sigma 3 %%: response part %.2f %% (counting %.2f %%, total %.2f %%)%s" %
          (100 * part, 100 * r.sigma_parts["counting_and_background"] / r.dose,
           100 * r.sigma_parts["total"] / r.dose,
           "" if quick else "; goal 3 % +- 0.3 %: " + verdict(ok_eff)))
    r = setup.unfold(counts, 600.0, replicas=replicas, replica_seed=5,
                     response_calibration_sigma_kev=1.0)
    part = r.sigma_parts["response_parameters"] / r.dose
    w = 1310.0 / N
    up = setup.unfold(shifted(counts, 1.0 / w), 600.0).dose
    down = setup.unfold(shifted(counts, -1.0 / w), 600.0).dose
    change = abs(up - down) / 2 / r.dose
    ok_cal = abs(part / change - 1) <= 0.2
    print("  calibration sigma 1 keV: response part %.3f %%, half the change of a +-1 keV shift "
          "%.3f %% (ratio %.2f)%s" % (100 * part, 100 * change, part / change,
                                       "" if quick else "; goal within 20 %: " + verdict(ok_cal)))
    return ok_eff and ok_cal


def study_covariance(setup, quick):
    counts = read_counts("cs137.asc")
    replicas = 30 if quick else 100
    r = setup.unfold(counts, 600.0, replicas=replicas, replica_seed=11)
    k = np.where(r.fluence > 0, r.dose_spectrum / np.where(r.fluence > 0, r.fluence, 1), 0.0)
    sigma_from_c = np.sqrt(k @ r.covariance @ k)
    quantities = {q["quantity"]: q for q in r.dose_quantities}
    names = [q["quantity"] for q in r.dose_quantities]
    rho = quantities["H*(10)"]["correlation"][names.index("H_p(10)")]
    ratio = sigma_from_c / r.sigma_dose
    print("Covariance (Cs-137 example, %d replicas): dose sigma from the bins' covariance / "
          "replicas' scatter of the dose = %.9f; correlation H*(10), H_p(10) = %.6f; "
          "H*(10), H_p(0.07) = %.6f" %
          (replicas, ratio, rho, quantities["H*(10)"]["correlation"][names.index("H_p(0.07)")]))
    ok = abs(ratio - 1) < 1e-6
    if not quick:
        print("goal: the same to rounding, the correlation reported: %s" % verdict(ok))
    return ok


def study_low_counts(setup, quick):
    sources = ["cs137", "am241", "mixed"]
    per_source = 4 if quick else 34
    replicas = 10 if quick else 20
    q = setup.q
    energies_kev = (1310.0 / N) * np.arange(1, N + 1)
    print("Low counts: %d measurements per level, %d replicas each" %
          (per_source * len(sources), replicas))
    print("| counts | 1 sigma holds | 2 sigma holds | median error | median sigma | "
          "median |error| / median sigma |")
    print("|---|---|---|---|---|---|")
    ok_all = True
    for level in [1e3, 2e3, 1e4]:
        inside1 = inside2 = 0
        errors, sigmas = [], []
        # Two ways to take the method's bias in, from the replicas' mean dose m against the
        # dose D: corrected (2 D - m, same sigma) and widened (D, sqrt(sigma^2 + (m - D)^2)).
        corrected = [0, 0]
        widened = [0, 0]
        for s_index, name in enumerate(sources):
            phi = read_true(name)
            mean = setup.R1024 @ phi
            scale = level / mean.sum()
            true_dose = q.dose(phi * scale, energies_kev, "H*(10)", setup.options).dose
            rng = np.random.default_rng(int(level) + 7 * s_index)
            for k in range(per_source):
                counts = rng.poisson(mean * scale)
                r = setup.unfold(counts, 600.0, replicas=replicas, replica_seed=k + 1)
                e = r.dose - true_dose
                inside1 += abs(e) <= r.sigma_dose
                inside2 += abs(e) <= 2 * r.sigma_dose
                b = r.replica_mean_dose - r.dose
                ec = r.dose - b - true_dose
                corrected[0] += abs(ec) <= r.sigma_dose
                corrected[1] += abs(ec) <= 2 * r.sigma_dose
                sw = np.hypot(r.sigma_dose, b)
                widened[0] += abs(e) <= sw
                widened[1] += abs(e) <= 2 * sw
                errors.append(e / true_dose)
                sigmas.append(r.sigma_dose / true_dose)
        m = len(errors)
        c1, c2 = inside1 / m, inside2 / m
        bias = abs(np.median(errors)) / np.median(sigmas)
        print("| %g | %.0f %% | %.0f %% | %+.1f %% | %.1f %% | %.2f |" %
              (level, 100 * c1, 100 * c2, 100 * np.median(errors), 100 * np.median(sigmas), bias))
        print("|   corrected by the replicas' mean: | %.0f %% | %.0f %% |   widened by it: | %.0f %% "
              "| %.0f %% |" % (100 * corrected[0] / m, 100 * corrected[1] / m,
                               100 * widened[0] / m, 100 * widened[1] / m))
        ok_all = ok_all and 0.60 <= c1 <= 0.76 and c2 >= 0.90 and bias <= 0.5
    if not quick:
        print("goal: 1 sigma 60-76 %%, 2 sigma >= 90 %%, median |bias| <= 1/2 sigma: %s" %
              verdict(ok_all))
    return ok_all


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    flags = {a for a in sys.argv[1:] if a.startswith("--")}
    if len(args) != 1:
        sys.exit(__doc__)
    quick = "--quick" in flags
    setup = Setup(import_module(args[0]))
    studies = [f for f in flags if f != "--quick"] or ["--background", "--response",
                                                       "--covariance"]
    if "--background" in studies:
        study_background(setup, quick)
    if "--response" in studies:
        study_response(setup, quick)
    if "--covariance" in studies:
        study_covariance(setup, quick)
    if "--low-counts" in studies:
        study_low_counts(setup, quick)


if __name__ == "__main__":
    main()
