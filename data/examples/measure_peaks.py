#!/usr/bin/python3
"""Measures the peak search, the Poisson fit of peaks, the resolution model and the calibration
from lines on synthetic spectra whose truth is known, and prints each figure beside its goal.

Two detectors, each a spectrum of Gaussian lines (integrated over the channels) on a continuum
falling with the energy plus a flat part, Poisson noise from numpy with fixed seeds:
  nai   1024 channels, E = -4 + 2.93 ch keV, FWHM(E) = sqrt(3^2 + 1.6^2 E + 0.01^2 E^2) keV
        (6.3 % at 662 keV);
  hpge  4096 channels, E = 0.8 + 0.7 ch keV, FWHM(E) = sqrt(1.0^2 + 0.035^2 E + 0.0004^2 E^2)
        keV (1.56 keV at 662 keV).
Lines: on the NaI detector Am-241 59.5, Cs-137 661.7, Co-60 1173.2 and 1332.5 and K-40 1460.8
keV; on the HPGe detector Eu-152's eight strongest lines, Cs-137, Co-60 and K-40: sources with
all their strong lines, as a measurement has them; all lines of a realisation at one strength,
turn about: areas of 300, 1500 and 8000 counts at 662 keV (over sqrt(E / 662 keV) elsewhere),
and on the HPGe detector also 60 counts, near the search's threshold. A peak's true significance is A / sqrt(A + B), A its area and
B the continuum's counts within 1.25 FWHM of its centroid.

Each realisation is searched and fitted by quorvane-cli (find-peaks, export-peaks) in a script
of all the realisations of a case, with the true calibration in the file (IAEA SPE), so that the
peaks have energies; the same spectra without a calibration (ORTEC CHN) are calibrated with
calibrate-from-lines, and the true calibration shifted by 5 keV is checked (check-calibration).
The peer: the same model (Gaussian peaks on a linear continuum) fitted to the same regions
(2.5 FWHM beyond the outer peaks of a group of true peaks closer than 3 FWHM) by
scipy.optimize.minimize (L-BFGS-B, analytic gradient of the Poisson deviance), with the
covariance from the inverse of the Fisher information at its minimum.

Goals printed:
  centroid bias below 0.05 FWHM;
  pulls of areas and centroids with mean within +-0.1 and width 0.9-1.1 for peaks of true
  significance 10 or more, and no worse than the peer's;
  the selection bias near the search threshold (true significance 4 to 7): the share found and
  the mean area found over the true area;
  the resolution's a, b, c within their uncertainties in 68 +- 5 % of the realisations (those
  with a fit of their own, the weakest on the HPGe detector left out: their peaks are too few);
  the gain within 0.1 % and the offset within half a channel from the lines;
  the check of a calibration shifted by 5 keV naming the shift within 0.5 keV;
  95 % at least of the peaks of true significance 5 or more found, at most 1 false peak per 1000
  channels on pure continuum at 10^4 and at 10 counts per channel.

Usage: measure_peaks.py PATH-TO-quorvane-cli [--quick] [WORK-DIRECTORY]
  --quick: 20 realisations per case instead of 300 (for the test that runs the study).
Exit status 0 when it ran (goals missed are printed as such, not failed).
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

import numpy as np
from scipy import optimize, special

CASES = {
    "nai": dict(n=1024, strengths=[300.0, 1500.0, 8000.0], offset=-4.0, gain=2.93, res=(3.0, 1.6, 0.01), level=40.0, slope=400.0,
                lines=[59.5409, 661.657, 1173.228, 1332.492, 1460.822]),
    "hpge": dict(n=4096, strengths=[60.0, 300.0, 1500.0, 8000.0], offset=0.8, gain=0.7, res=(1.0, 0.035, 0.0004), level=8.0, slope=60.0,
                 lines=[121.7817, 244.6974, 344.2785, 661.657, 778.9045, 964.072, 1085.837,
                        1112.076, 1173.228, 1332.492, 1408.013, 1460.822]),
}
SIG_TO_FWHM = 2.0 * np.sqrt(2.0 * np.log(2.0))


def fwhm_kev(res, e):
    a, b, c = res
    return np.sqrt(a * a + b * b * e + c * c * e * e)


def truth(case, realisation_strength):
    """The true peaks (centroid channel coordinate, sigma channels, area, energy)."""
    peaks = []
    for k, e in enumerate(sorted(case["lines"])):
        strengths = case["strengths"]  # areas at 662 keV, over sqrt(E / 662) elsewhere
        area = strengths[realisation_strength % len(strengths)] / np.sqrt(e / 662.0)
        centroid = (e - case["offset"]) / case["gain"]
        sigma = fwhm_kev(case["res"], e) / case["gain"] / SIG_TO_FWHM
        peaks.append((centroid, sigma, area, e))
    return peaks


def continuum(case, x):
    e = case["offset"] + case["gain"] * x
    return case["level"] + case["slope"] * np.exp(-np.maximum(e, 0.0) / 300.0)


def expected(case, peaks):
    n = case["n"]
    edges = np.arange(n + 1, dtype=float)
    mu = continuum(case, edges[:-1] + 0.5)
    for c, s, a, _ in peaks:
        cdf = special.ndtr((edges - c) / s)
        mu = mu + a * np.diff(cdf)
    return mu


def true_significance(case, peak):
    c, s, a, _ = peak
    half = 1.25 * SIG_TO_FWHM * s
    x = np.arange(int(c - half), int(c + half) + 1) + 0.5
    b = continuum(case, x).sum()
    return a / np.sqrt(a + b)


def write_spe(path, counts, cal):
    with open(path, "w", newline="\r\n") as f:
        f.write("$SPEC_ID:\nsynthetic\n$MEAS_TIM:\n1000 1000\n$DATA:\n0 %d\n" % (len(counts) - 1))
        for k in range(0, len(counts), 8):
            f.write("".join("%8d" % v for v in counts[k:k + 8]) + "\n")
        f.write("$ENER_FIT:\n%.10g %.10g\n" % cal)


def write_chn(path, counts):
    with open(path, "wb") as f:
        f.write(struct.pack("<hhh2sii8s4shH", -1, 1, 1, b"00", 50000, 50000, b"04JAN271",
                            b"1200", 0, len(counts)))
        f.write(struct.pack("<%di" % len(counts), *[int(v) for v in counts]))


def run_cli(cli, script, work):
    p = subprocess.run([cli, "--keep-going", "-"], input=script, capture_output=True, text=True,
                       cwd=work)
    return p.stderr


def read_csv(path):
    rows = []
    with open(path) as f:
        header = f.readline().strip().split(",")
        for line in f:
            cells = line.strip().split(",")
            rows.append({h: (float(v) if v else float("nan")) for h, v in zip(header, cells)})
    return rows


# ---- the SciPy peer --------------------------------------------------------------------------

def peer_fit(y, first, last, starts):
    """Poisson fit of Gaussian peaks on a linear continuum over channels first..last."""
    x0 = np.arange(first, last + 1, dtype=float)
    yy = y[first:last + 1].astype(float)
    middle = 0.5 * (first + last + 1)
    t = x0 + 0.5 - middle
    m = len(starts)

    def model(p):
        mu = p[0] + p[1] * t
        jac = np.zeros((len(yy), 2 + 3 * m))
        jac[:, 0] = 1.0
        jac[:, 1] = t
        for k in range(m):
            a, c, s = p[2 + 3 * k: 5 + 3 * k]
            u1, u0 = (x0 + 1 - c) / s, (x0 - c) / s
            share = special.ndtr(u1) - special.ndtr(u0)
            p1, p0 = np.exp(-0.5 * u1 * u1) / np.sqrt(2 * np.pi), np.exp(-0.5 * u0 * u0) / np.sqrt(2 * np.pi)
            mu = mu + a * share
            jac[:, 2 + 3 * k] = share
            jac[:, 3 + 3 * k] = -a * (p1 - p0) / s
            jac[:, 4 + 3 * k] = -a * (p1 * u1 - p0 * u0) / s
        return mu, jac

    def objective(p):
        mu, jac = model(p)
        if np.any(mu <= 0):
            return 1e30, np.zeros_like(p)
        f = np.sum(mu - yy * np.log(mu))
        g = jac.T @ (1.0 - yy / mu)
        return f, g

    edge = max(1, min(3, len(yy) // 4))
    left, right = yy[:edge].mean(), yy[-edge:].mean()
    b1 = (right - left) / (t[-edge:].mean() - t[:edge].mean())
    p0 = [max(left - b1 * t[:edge].mean(), 0.5), b1]
    for c, s, a in starts:
        p0 += [a, c, s]
    r = optimize.minimize(objective, np.array(p0), jac=True, method="L-BFGS-B",
                          options=dict(maxiter=2000, ftol=1e-13, gtol=1e-9))
    mu, jac = model(r.x)
    try:
        cov = np.linalg.inv(jac.T @ (jac / mu[:, None]))
    except np.linalg.LinAlgError:
        return None
    return r.x, cov


def groups_of(peaks, n):
    """The peer's regions: true peaks closer than 3 FWHM together, 2.5 FWHM beyond."""
    out, k = [], 0
    while k < len(peaks):
        end = k + 1
        while end < len(peaks) and peaks[end][0] - peaks[end - 1][0] < 1.5 * SIG_TO_FWHM * (peaks[end][1] + peaks[end - 1][1]):
            end += 1
        first = max(0, int(peaks[k][0] - 2.5 * SIG_TO_FWHM * peaks[k][1]))
        last = min(n - 1, int(peaks[end - 1][0] + 2.5 * SIG_TO_FWHM * peaks[end - 1][1]))
        out.append((first, last, list(range(k, end))))
        k = end
    return out


# ---- the study -------------------------------------------------------------------------------

def pull_stats(values):
    v = np.array(values)
    v = v[np.isfinite(v)]
    if len(v) < 2:
        return float("nan"), float("nan"), len(v)
    return v.mean(), v.std(ddof=1), len(v)


def verdict(ok):
    return "met" if ok else "MISSED"


def study_case(name, case, realisations, cli, work):
    rng = np.random.default_rng(4040 + len(name))
    n = case["n"]
    cal = (case["offset"], case["gain"])
    shifted = (case["offset"] - 5.0, case["gain"])
    script, files = [], []
    for r in range(realisations):
        peaks = truth(case, r)
        counts = rng.poisson(expected(case, peaks))
        base = os.path.join(work, "%s-%d" % (name, r))
        write_spe(base + ".spe", counts, cal)
        write_spe(base + "-shifted.spe", counts, shifted)
        write_chn(base + ".chn", counts)
        files.append((base, peaks, counts))
        script += ["import-spectrum %s.spe" % base, "find-peaks", "export-peaks %s.csv" % base,
                   "fit-resolution",
                   "import-spectrum %s.chn" % base, "calibrate-from-lines",
                   "import-spectrum %s-shifted.spe" % base, "check-calibration"]
    log = run_cli(cli, "\n".join(script) + "\n", work)
    # The protocol of each realisation: from one import of its .spe to the next.
    pieces = log.split("peaks above 5 sigma")[1:]
    resolutions, resolution_failures, calibrations, drifts = [], 0, [], []
    agreed = 0
    for k, piece in enumerate(pieces):
        r = re.search(r"a = ([-0-9.e+]+) \+- ([-0-9.e+]+) keV, b = ([-0-9.e+]+) \+- "
                      r"([-0-9.e+]+) keV\^0\.5, c = ([-0-9.e+]+) \+- ([-0-9.e+]+)", piece)
        # The weakest realisations show too few peaks for a resolution of their own.
        if case["strengths"][k % len(case["strengths"])] < 100.0:
            pass
        elif r:
            resolutions.append(r.groups())
        else:
            resolution_failures += 1
        c = re.search(r"calibration E = ([-0-9.e+]+) \+ ([-0-9.e+]+) ch keV from \d+ lines "
                      r"\(gain \+- ([-0-9.e+]+) keV", piece)
        calibrations.append(c.groups() if c else None)
        d = re.search(r"puts the lines ([0-9.]+) \+- [0-9.]+ keV (below|above)", piece)
        if d:
            drifts.append(d.groups())
        agreed += "the stated calibration agrees" in piece

    area_pulls, centroid_pulls, bias, peer_area, peer_centroid = [], [], [], [], []
    found_strong = strong = 0
    near_found = near_total = 0
    near_ratio = []
    for base, peaks, counts in files:
        rows = read_csv(base + ".csv")
        for p in peaks:
            c, s, a, e = p
            sig = true_significance(case, p)
            fw = SIG_TO_FWHM * s
            match = [row for row in rows if abs(row["channel"] - 0.5 - c) < 0.5 * fw]
            row = min(match, key=lambda q: abs(q["channel"] - 0.5 - c)) if match else None
            if sig >= 5.0:
                strong += 1
                found_strong += row is not None
            if 4.0 <= sig < 7.0:
                near_total += 1
                if row is not None:
                    near_found += 1
                    near_ratio.append(row["area"] / a)
            if sig >= 10.0 and row is not None and row["fitted"] == 1:
                area_pulls.append((row["area"] - a) / row["area_sigma"])
                centroid_pulls.append((row["channel"] - 0.5 - c) / row["channel_sigma"])
                bias.append((e, (row["channel"] - 0.5 - c) / fw))
        for first, last, members in groups_of(peaks, n):
            starts = [(peaks[k][0] + 0.3, peaks[k][1] * 1.2, peaks[k][2]) for k in members]
            fit = peer_fit(counts, first, last, starts)
            if fit is None:
                continue
            x, cov = fit
            for j, k in enumerate(members):
                c, s, a, e = peaks[k]
                if true_significance(case, peaks[k]) < 10.0:
                    continue
                q = 2 + 3 * j
                if cov[q, q] > 0 and cov[q + 1, q + 1] > 0:
                    peer_area.append((x[q] - a) / np.sqrt(cov[q, q]))
                    peer_centroid.append((x[q + 1] - c) / np.sqrt(cov[q + 1, q + 1]))

    print("\n== %s: %d realisations, %d channels" % (name, realisations, n))
    ma, wa, na = pull_stats(area_pulls)
    mc, wc, nc = pull_stats(centroid_pulls)
    pa, pwa, _ = pull_stats(peer_area)
    pc, pwc, _ = pull_stats(peer_centroid)
    per_line = {}
    for e, v in bias:
        per_line.setdefault(e, []).append(v)
    worst = max((abs(np.mean(v)) for v in per_line.values()), default=float("nan"))
    b = np.array([v for _, v in bias])
    print("centroid bias: mean %+.4f FWHM, largest mean of one line %.4f FWHM (goal below "
          "0.05): %s" % (b.mean() if len(b) else float("nan"), worst,
                         verdict(len(b) > 0 and worst < 0.05)))
    ok_pulls = abs(ma) <= 0.1 and abs(mc) <= 0.1 and 0.9 <= wa <= 1.1 and 0.9 <= wc <= 1.1
    print("pulls (%d peaks >= 10 sigma): area mean %+.3f width %.3f; centroid mean %+.3f width "
          "%.3f: %s" % (na, ma, wa, mc, wc, verdict(ok_pulls)))
    no_worse = (abs(ma) <= abs(pa) + 0.05 and abs(mc) <= abs(pc) + 0.05 and
                abs(wa - 1) <= abs(pwa - 1) + 0.05 and abs(wc - 1) <= abs(pwc - 1) + 0.05)
    print("SciPy peer, same regions: area mean %+.3f width %.3f; centroid mean %+.3f width %.3f; "
          "ours no worse (within 0.05): %s" % (pa, pwa, pc, pwc, verdict(no_worse)))
    share = near_found / near_total if near_total else float("nan")
    ratio = np.mean(near_ratio) if near_ratio else float("nan")
    print("selection near the threshold (true significance 4 to 7): %d of %d found (%.0f %%), "
          "mean area found / true %.3f (the selection bias)" % (near_found, near_total,
                                                                100 * share, ratio))
    print("search: %d of %d peaks of true significance >= 5 found (%.1f %%): %s"
          % (found_strong, strong, 100.0 * found_strong / max(strong, 1),
             verdict(found_strong >= 0.95 * strong)))
    a_t, b_t, c_t = case["res"]
    cover = [0, 0, 0]
    for row in resolutions:
        v = [float(z) for z in row]
        for k, t in enumerate((a_t, b_t, c_t)):
            cover[k] += abs(v[2 * k] - t) <= v[2 * k + 1]
    m = len(resolutions)
    if m:
        shares = [100.0 * cv / m for cv in cover]
        print("resolution (%d fits, %d refused): a, b, c within 1 sigma in %.0f %%, %.0f %%, "
              "%.0f %% (goal 63-73 %%): %s" % (m, resolution_failures, *shares,
                                                verdict(all(63 <= s <= 73 for s in shares))))
    else:
        print("resolution: no fit (%d refused): MISSED" % resolution_failures)
    # Realisations with three lines or more found at 10 sigma: each must calibrate within the
    # goal; the others may be refused, but not calibrated wrongly.
    good = wrong = refused = refused_weak = 0
    gain_errors, offset_errors, gain_pulls = [], [], []
    for (base, peaks, counts), cal_found in zip(files, calibrations):
        lines_found = sum(true_significance(case, p) >= 10.0 for p in peaks)
        if cal_found is None:
            refused += 1
            refused_weak += lines_found < 3
            continue
        g_err = abs(float(cal_found[1]) / case["gain"] - 1)
        o_err = abs(float(cal_found[0]) - case["offset"]) / case["gain"]
        gain_pulls.append((float(cal_found[1]) - case["gain"]) / float(cal_found[2]))
        if g_err <= 1e-3 and o_err <= 0.5:
            good += 1
            gain_errors.append(g_err)
            offset_errors.append(o_err)
        else:
            wrong += 1
    if gain_errors:
        print("calibration from lines: %d within 0.1 %% and half a channel (gain error median "
              "%.4f %% worst %.4f %%, offset median %.3f worst %.3f channels), %d outside, %d "
              "refused (%d of them with fewer than three lines at 10 sigma): %s"
              % (good, 100 * np.median(gain_errors), 100 * max(gain_errors),
                 np.median(offset_errors), max(offset_errors), wrong, refused, refused_weak,
                 verdict(wrong == 0 and refused == refused_weak)))
    else:
        print("calibration from lines: none within the goal, %d outside, %d refused: MISSED"
              % (wrong, refused))
    if gain_pulls:
        gp = np.array(gain_pulls)
        print("  gain against its uncertainty: pull mean %+.2f width %.2f, %d of %d within 3 "
              "sigma (those outside 0.1 %% but within 3 sigma are the counting noise, the others "
              "wrong lines or blends)" % (gp.mean(), gp.std(ddof=1) if len(gp) > 1 else 0.0,
                                          np.sum(np.abs(gp) <= 3), len(gp)))
    shifts = np.array([float(s) * (-1 if d == "below" else 1) for s, d in drifts])
    if len(shifts):
        within = np.sum(np.abs(shifts + 5.0) <= 0.5)
        print("check of the calibration shifted by -5 keV: drift named in %d of %d (agrees: %d), "
              "mean %+.3f keV, within 0.5 keV of -5: %d: %s"
              % (len(shifts), realisations, agreed, shifts.mean(), within,
                 verdict(within == realisations)))


def false_peaks(cli, work, realisations):
    rng = np.random.default_rng(99)
    script, names = [], []
    for level in (1e4, 10.0):
        for r in range(realisations):
            counts = rng.poisson(np.full(4096, level))
            base = os.path.join(work, "flat-%g-%d" % (level, r))
            write_chn(base + ".chn", counts)
            names.append((level, base))
            script += ["import-spectrum %s.chn" % base, "find-peaks", "export-peaks %s.csv" % base]
    run_cli(cli, "\n".join(script) + "\n", work)
    print("\n== pure continuum, 4096 channels")
    for level in (1e4, 10.0):
        found = sum(len(read_csv(b + ".csv")) for lv, b in names if lv == level)
        per_1000 = 1000.0 * found / (4096 * realisations)
        print("%g counts per channel: %d false peaks in %d spectra, %.3f per 1000 channels: %s"
              % (level, found, realisations, per_1000, verdict(per_1000 <= 1.0)))


def main():
    args = [a for a in sys.argv[1:] if a != "--quick"]
    if not args:
        sys.exit(__doc__)
    quick = "--quick" in sys.argv
    cli = os.path.abspath(args[0])
    realisations = 20 if quick else 300
    with tempfile.TemporaryDirectory() as tmp:
        work = args[1] if len(args) > 1 else tmp
        os.makedirs(work, exist_ok=True)
        for name, case in CASES.items():
            study_case(name, case, realisations, cli, work)
        false_peaks(cli, work, 5 if quick else 50)


if __name__ == "__main__":
    main()
