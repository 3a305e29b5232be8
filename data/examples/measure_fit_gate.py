#!/usr/bin/python3
"""Measures the figures of the fit-quality gate on spectra whose response is known to be right or
wrong: the study behind the gate's refusal limit (src/unfold/fit_quality.h, README "The
fit-quality gate").

Every spectrum is made here: a fluence (Cs-137, Ba-133, a mixed source of lines on a falling
continuum, Am-241) folded through a detector's response and drawn with Poisson counts (numpy,
fixed seeds) at 10^3 to 10^7 counts, three seeds each, then unfolded by quorvane-cli with the
settings of standard.par (MLEM from a flat start, stopped by the noise level, no fluence below
20 keV) and accept_poor_fit=1, so that every file reports the gate's figures and a dose.

Responses (1024 channels, packed to 256 for the unfolding as the method study packs them):
  cdte         the program's CdTe model (1024 channels of 1.28 keV)
  nai          the NaI-like response of measure_start_methods.py (7 % FWHM at 662 keV)
  nai-other    the same detector modelled a little differently: 8 % FWHM, a photofraction 7 %
               lower (the dose of a spectrum through one unfolded with the other differs by a
               few per cent)
  hpge         an HPGe-like response: 0.3 % FWHM at 662 keV, a photofraction that falls later

Cases, each against the matrix it is unfolded with:
  right    cdte through the CdTe model; nai through nai-other (right but imperfect)
  wrong    nai (1.28 keV channels) through the CdTe model; hpge through nai; cdte with a gain
           10 % high (a calibration off by 10 %) through the CdTe model; nai with a gain 10 %
           low through nai

Prints per case and count level the smallest and largest share of the counts the fold
misplaces beyond the noise (the gate's refusal figure) and the deviance ratio, then the limit
that separates them and the count levels at which it does not; for the right cases also the
median |dose error|. About a minute on 15 cores.

Usage: measure_fit_gate.py PATH-TO-quorvane-cli [WORK-DIRECTORY]
"""
import os
import re
import subprocess
import sys
import tempfile

for variable in ["OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"]:
    os.environ.setdefault(variable, "2")

import numpy as np  # noqa: E402

from make_examples import write_target, write_true  # noqa: E402
from measure_start_methods import N, add_line, cdte_matrix, gauss, pack  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LEVELS = [1e3, 1e4, 1e5, 1e6, 1e7]
SEEDS = 3
SETTINGS = """
set accept_poor_fit=1 save_spectrum=0 view_result=0 view_residuum=0 summary=0
"""


def detector_matrix(kev, fwhm662=0.07, pf_energy=320.0, pf_power=1.6, pf_scale=1.0):
    """R[i, j]: counts in channel i per photon of bin j (channels and bins of kev each): a
    Gaussian photopeak (FWHM fwhm662 at 662 keV, proportional to the square root of the energy),
    a Klein-Nishina Compton continuum, a backscatter peak, and a photofraction
    pf_scale / (1 + (E / pf_energy)^pf_power)."""
    e = kev * (np.arange(1, N + 1) - 0.5)
    R = np.zeros((N, N))

    def sigma(d):
        return fwhm662 * np.sqrt(662.0 * np.maximum(d, 1.0)) / 2.355

    for j, E in enumerate(e):
        if E < 15.0:
            continue
        efficiency = 0.35 + 0.65 * np.exp(-E / 700.0)
        photofraction = min(1.0, pf_scale / (1.0 + (E / pf_energy) ** pf_power))
        column = photofraction * gauss(e, E, sigma(E))
        a = E / 511.0
        t_max = E * 2 * a / (1 + 2 * a)
        T = np.linspace(0.0, t_max, 400)[:-1] + 0.5 * t_max / 399
        s = T / E
        kn = 2 + s ** 2 / (a ** 2 * (1 - s) ** 2) + s / (1 - s) * (s - 2 / a)
        kn = np.maximum(kn, 0.0)
        kn /= kn.sum()
        continuum = np.zeros(N)
        for t, w in zip(T, kn):
            continuum += w * gauss(e, t, sigma(t))
        backscatter = E / (1 + 2 * a)
        continuum = 0.92 * continuum + 0.08 * gauss(e, backscatter, sigma(backscatter))
        column += (1.0 - photofraction) * continuum
        R[:, j] = efficiency * kev * column
    return R


def fluences(kev):
    e = kev * (np.arange(1, N + 1) - 0.5)
    top = kev * N
    out = {}
    for name, pairs in [("cs137", [(661.7, 1.0)]),
                        ("ba133", [(81.0, 0.34), (276.4, 0.07), (302.9, 0.18), (356.0, 0.62),
                                   (383.8, 0.09)]),
                        ("am241", [(59.54, 1.0)])]:
        phi = np.zeros(N)
        for energy, weight in pairs:
            if energy < top:
                add_line(phi, kev, energy, weight)
        out[name] = phi
    phi = 0.002 * np.exp(-e / 250.0) * (e > 30.0)
    for energy, weight in [(661.7, 0.35), (356.0, 0.25), (81.0, 0.15)]:
        add_line(phi, kev, energy, weight)
    out["mixed"] = phi
    return out


def with_gain(expected, gain):
    """The expected counts as a spectrometer whose gain is `gain` times the nominal one records
    them: channel c of the nominal axis lands at channel gain * c (overlap rebinning), and what
    falls beyond the last channel is lost."""
    edges = np.arange(N + 1) * gain
    out = np.zeros(N)
    for c in range(N):
        lo, hi = edges[c], edges[c + 1]
        for t in range(int(lo), min(int(np.ceil(hi)), N)):
            overlap = min(hi, t + 1) - max(lo, t)
            if overlap > 0:
                out[t] += expected[c] * overlap / (hi - lo)
    return out


def cli_run(cli, commands, workdir):
    result = subprocess.run([cli, "--par", os.path.join(HERE, "standard.par"), "-c", commands],
                            cwd=workdir, capture_output=True, text=True)
    return result.stderr


NUMBER = r"([-+0-9.eE]+|inf|nan)"
FIGURES = re.compile(r"fit: .*?deviance/N %s, expected %s; %s %% of the counts misplaced, %s %% "
                     r"beyond the noise over stretches" % ((NUMBER,) * 4))


def per_file(log, paths):
    """The gate's figures and the dose of each file of a batch (its lines end with its path)."""
    out, figures, dose = {}, None, None
    wanted = set(paths)
    for line in log.splitlines():
        m = FIGURES.search(line)
        if m:
            figures = [float(v) for v in m.groups()]
        m = re.match(r":-O Dose: (\S+) \[Sv\]", line)
        if m:
            dose = float(m.group(1))
        if line in wanted:
            out[line] = (figures, dose)
            figures, dose = None, None
    return out


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    cli = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) == 3 else tempfile.mkdtemp(prefix="fit-gate-")
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(20270105)

    cdte = cdte_matrix(cli, work)
    nai = detector_matrix(2.0)
    nai_fine = detector_matrix(1310.0 / N)
    nai_other = detector_matrix(2.0, fwhm662=0.08, pf_scale=0.93)
    hpge = detector_matrix(2.0, fwhm662=0.003, pf_energy=600.0, pf_power=1.3)
    np.savetxt(os.path.join(work, "nai256.txt"), pack(nai), fmt="%.9e")
    np.savetxt(os.path.join(work, "nai-other256.txt"), pack(nai_other), fmt="%.9e")
    blank = os.path.join(work, "blank1024.asc")
    write_target(blank, np.zeros(N, dtype=int))

    cdte_commands = ("set matrix_dimension=256 kev_per_channel=1310 inversion_method=0\ncdte\n"
                     "set kev_per_channel=1.28")

    def imported(name):
        return ('set matrix_dimension=256 kev_per_channel=2 inversion_method=0\n'
                'import-target "%s"\nimport-matrix %s' % (blank, name))

    # case: (kind, response that makes the spectra, its keV per channel, gain, the unfolding's
    # matrix commands, the matrix's keV per channel for the true dose)
    cases = {
        "CdTe through the CdTe model": ("right", cdte, 1310.0 / N, 1.0, cdte_commands),
        "NaI through another NaI model": ("right", nai, 2.0, 1.0, imported("nai-other256.txt")),
        "NaI through the CdTe model": ("wrong", nai_fine, 1310.0 / N, 1.0, cdte_commands),
        "HPGe through a NaI response": ("wrong", hpge, 2.0, 1.0, imported("nai256.txt")),
        "CdTe, gain 10 % high": ("wrong", cdte, 1310.0 / N, 1.1, cdte_commands),
        "NaI, gain 10 % low": ("wrong", nai, 2.0, 0.9, imported("nai256.txt")),
    }
    results = {}
    for case, (kind, R, kev, gain, commands) in cases.items():
        files, truths = [], {}
        for name, phi in fluences(kev).items():
            expected = R @ phi
            if gain != 1.0:
                expected = with_gain(expected, gain)
            for level in LEVELS:
                scale = level / expected.sum()
                for seed in range(SEEDS):
                    stem = "%s-%s-%.0e-%d" % (re.sub(r"\W+", "_", case), name, level, seed)
                    path = os.path.join(work, stem + ".asc")
                    write_target(path, rng.poisson(expected * scale))
                    write_true(os.path.join(work, stem + "-true.dat"), phi * scale)
                    files.append((path, level))
        if kind == "right":
            script = ["set matrix_dimension=1024 inversion_method=0 kev_per_channel=%g" % kev,
                      'generate "%s"' % os.path.join(HERE, "identity.txt"),
                      "set start_method=3 strip_percent=100 avoid_negative=0 use_sand=0 "
                      "unfold_min_kev=0 zero_first=0"]
            for path, _ in files:
                script += ['import-origin "%s"' % path.replace(".asc", "-true.dat"), "unfold-one"]
            found = re.findall(r":-O Dose: (\S+) \[Sv\]", cli_run(cli, "\n".join(script), work))
            if len(found) != len(files):
                sys.exit("%s: %d true doses for %d files" % (case, len(found), len(files)))
            truths = {path: float(d) for (path, _), d in zip(files, found)}
        paths = [p for p, _ in files]
        log = cli_run(cli, "\n".join([commands, SETTINGS, "unfold-selected " +
                                      " ".join('"%s"' % p for p in paths)]), work)
        got = per_file(log, paths)
        for path, level in files:
            figures, dose = got.get(path, (None, None))
            if figures is None:
                sys.exit("no figures of the gate for %s:\n%s" % (path, log[-2000:]))
            deviance, expected_deviance, misplaced, beyond = figures
            error = dose / truths[path] - 1 if kind == "right" and dose else None
            results.setdefault((case, level), []).append(
                (beyond, deviance / max(expected_deviance, 1e-300), error, misplaced))

    print("| case | counts | misplaced, channel by channel: most | over stretches beyond the "
          "noise: least | most | deviance / expected: least | most | median dose error |")
    print("|---|---|---|---|---|---|---|---|")
    for case, (kind, *_rest) in cases.items():
        for level in LEVELS:
            rows = results[(case, level)]
            excess = [r[0] for r in rows]
            ratio = [r[1] for r in rows]
            errors = [abs(r[2]) for r in rows if r[2] is not None]
            err = "%.1f %%" % (100 * np.median(errors)) if errors else ""
            print("| %s (%s) | 10^%d | %.1f %% | %.1f %% | %.1f %% | %.3g | %.3g | %s |" % (
                case, kind, round(np.log10(level)), max(r[3] for r in rows), min(excess),
                max(excess), min(ratio), max(ratio), err))
    print()
    for level in LEVELS:
        right = max(r[0] for (c, lv), rows in results.items() for r in rows
                    if lv == level and cases[c][0] == "right")
        wrong = min(r[0] for (c, lv), rows in results.items() for r in rows
                    if lv == level and cases[c][0] == "wrong")
        wrong_detector = min(r[0] for (c, lv), rows in results.items() for r in rows
                             if lv == level and cases[c][0] == "wrong" and "gain" not in c)
        print("10^%d counts: right cases at most %.1f %% beyond the noise; the wrong detector's "
              "response at least %.1f %%, a wrong gain at least %.1f %%" % (
                  round(np.log10(level)), right, wrong_detector, wrong))
    print("\nspectra in", work)


if __name__ == "__main__":
    main()
