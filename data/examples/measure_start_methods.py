#!/usr/bin/python3
"""Measures how well each starting-value method, followed by SAND II with 2000 forced iterations,
gives the dose of spectra whose true fluence is known: the figures behind the settings of
standard.par (README, "How the settings were chosen").

Two detectors:
  cdte  the program's own CdTe model (as the examples: 1024 channels of 1.28 keV, unfolded on the
        model packed to 256 channels);
  nai   a NaI-like response made here, unlike the CdTe one: a Gaussian photopeak of 7 % FWHM at
        662 keV (FWHM proportional to the square root of the energy), a Klein-Nishina Compton
        continuum up to the Compton edge, a backscatter peak, and a photofraction falling with
        energy; 1024 channels of 2 keV, packed to 256 channels for the unfolding the way the
        program packs its CdTe matrix (block sums divided by the square of the factor) and given
        to the program as an ASCII matrix (import-matrix).
Sources: Cs-137, Am-241, Ba-133, a mixed source (Cs-137 and Ba-133 lines on a falling scattered
continuum), and for the NaI-like detector also Co-60 and an Eu-152-like set of lines. Each is
folded with the detector's 1024-channel response and given Poisson noise (numpy, fixed seeds) at
two count levels, three spectra per source and level. Every spectrum is unfolded with each start
method by quorvane-cli; the true dose is the program's dose of the true fluence (the identity
as response matrix, as in run_demo.py). The dose is H*(10) over the whole sphere.

Prints, per start method and count level, the median and the worst relative dose error over all
spectra of both detectors, the same for each detector alone, and for the shipped examples.
(The start of a fresh parameter record, the SVD fit with the default stop rules, is measured
too.) About half a minute.

Usage: measure_start_methods.py PATH-TO-quorvane-cli [WORK-DIRECTORY]
"""
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

# The Target and true-fluence writers of the shipped examples, which sit beside this script.
from make_examples import write_target, write_true

HERE = os.path.dirname(os.path.abspath(__file__))
N = 1024
PACK = 4
LEVELS = [1e4, 1e6]
SEEDS = 3
METHODS = {
    "stripping": "set start_method=3 strip_percent=100 avoid_negative=1",
    "flat": "set start_method=2 start_constant=1",
    "SVD fit": "set start_method=0",
    # The start of a fresh parameter record, with its stop rules: SAND II ends after at most ten
    # improving iterations.
    "SVD fit, default stop rules": "set start_method=0 force_iterations=0 max_iterations=2000",
}
COMMON = """
set use_sand=1 force_iterations=1 forced_iterations=2000 max_iterations=2000 step_rate=1
set subtract_background=0 presmooth_start=0 postsmooth_background=0 presmooth_sand=0
set zero_first=0 force_reduced_dynamic=0 use_predictor=0 progress_view=0
set calc_dose=1 dose_class=0 dose_depth=1 azimuth_step=1 inner_azimuth=0 outer_azimuth=180
set save_spectrum=0 view_result=0 view_residuum=0 view_dose_time=0
"""


def cli_run(cli, commands, workdir):
    result = subprocess.run([cli, "-c", commands], cwd=workdir,
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("quorvane-cli failed (%d):\n%s" % (result.returncode, result.stderr[-3000:]))
    return result.stderr


def cdte_matrix(cli, workdir):
    path = os.path.join(workdir, "cdte1024.txt")
    cli_run(cli, "set matrix_dimension=1024 kev_per_channel=1310 inversion_method=0\n"
            "cdte\nexport-matrix " + path, workdir)
    return np.loadtxt(path, comments=";")


def gauss(channels_kev, centre, sigma):
    return np.exp(-0.5 * ((channels_kev - centre) / sigma) ** 2) / (sigma * np.sqrt(2 * np.pi))


def nai_matrix(kev):
    """R[i, j]: counts in channel i per photon of bin j; channel i and bin j span kev each."""
    e = kev * (np.arange(1, N + 1) - 0.5)  # channel and bin centres
    R = np.zeros((N, N))
    for j, E in enumerate(e):
        if E < 15.0:
            continue
        sigma = lambda d: 0.07 * np.sqrt(662.0 * np.maximum(d, 1.0)) / 2.355
        efficiency = 0.35 + 0.65 * np.exp(-E / 700.0)
        photofraction = 1.0 / (1.0 + (E / 320.0) ** 1.6)
        column = photofraction * gauss(e, E, sigma(E))
        # Compton continuum: Klein-Nishina spectrum of the electron energy T up to the edge.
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
        R[:, j] = efficiency * kev * column  # counts per channel of width kev
    return R


def pack(R):
    n = R.shape[0] // PACK
    return R.reshape(n, PACK, n, PACK).sum(axis=(1, 3)) / PACK ** 2


def add_line(phi, kev_per_bin, energy, weight):
    phi[int(round(energy / kev_per_bin + 0.5)) - 1] += weight


def sources(kev, top_kev):
    e = kev * (np.arange(1, N + 1) - 0.5)
    out = {}

    def lines(name, pairs):
        phi = np.zeros(N)
        for energy, weight in pairs:
            if energy < top_kev:
                add_line(phi, kev, energy, weight)
        out[name] = phi

    lines("cs137", [(661.7, 1.0)])
    lines("am241", [(59.54, 1.0)])
    lines("ba133", [(81.0, 0.34), (276.4, 0.07), (302.9, 0.18), (356.0, 0.62), (383.8, 0.09)])
    phi = 0.002 * np.exp(-e / 250.0) * (e > 30.0)
    for energy, weight in [(661.7, 0.35), (356.0, 0.25), (81.0, 0.15)]:
        add_line(phi, kev, energy, weight)
    out["mixed"] = phi
    if top_kev > 1500:
        lines("co60", [(1173.2, 1.0), (1332.5, 1.0)])
        lines("eu152", [(121.8, 0.29), (344.3, 0.27), (778.9, 0.13), (964.1, 0.15),
                        (1112.1, 0.14), (1408.0, 0.21)])
    return out


def doses_per_file(log, paths):
    """The dose line of each file of a batch run (the lines of a file end with its path)."""
    out, dose = {}, None
    wanted = set(paths)
    for line in log.splitlines():
        m = re.match(r":-O Dose: (\S+) \[Sv\]", line)
        if m:
            dose = float(m.group(1))
        elif line in wanted:
            out[line] = dose
            dose = None
    return out


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    cli = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2]) if len(sys.argv) == 3 else tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(20261224)

    detectors = {}
    R = cdte_matrix(cli, work)
    detectors["cdte"] = (R, 1310.0 / N, "set matrix_dimension=256 kev_per_channel=1310 "
                         "inversion_method=0\ncdte\nset kev_per_channel=1.28")
    R = nai_matrix(2.0)
    np.savetxt(os.path.join(work, "nai256.txt"), pack(R), fmt="%.9e")
    detectors["nai"] = (R, 2.0, "set matrix_dimension=256 kev_per_channel=2 inversion_method=0"
                        "\nimport-matrix nai256.txt")

    errors = {}  # (detector, method, level) -> relative errors
    for det, (R, kev, matrix_commands) in detectors.items():
        files, truths = [], []
        for name, phi in sources(kev, kev * N).items():
            for level in LEVELS:
                expected = R @ phi
                scale = level / expected.sum()
                for seed in range(SEEDS):
                    stem = "%s-%s-%.0e-%d" % (det, name, level, seed)
                    counts = rng.poisson(expected * scale)
                    write_target(os.path.join(work, stem + ".asc"), counts)
                    write_true(os.path.join(work, stem + "-true.dat"), phi * scale)
                    files.append((os.path.join(work, stem + ".asc"), level))
        if det == "cdte":  # the shipped examples, at their own count levels
            for name in ["cs137", "am241", "mixed"]:
                files.append((os.path.join(HERE, name + ".asc"), "examples"))
        # The true doses: the identity as response matrix, started by stripping without SAND II.
        script = ["set matrix_dimension=1024 inversion_method=0 kev_per_channel=%g" % kev,
                  'generate "%s"' % os.path.join(HERE, "identity.txt"), COMMON,
                  "set start_method=3 strip_percent=100 avoid_negative=0 use_sand=0"]
        for path, _ in files:
            script += ['import-origin "%s"' % path.replace(".asc", "-true.dat"), "unfold-one"]
        log = cli_run(cli, "\n".join(script), work)
        truths = [float(d) for d in re.findall(r":-O Dose: (\S+) \[Sv\]", log)]
        if len(truths) != len(files):
            sys.exit("%s: %d true doses for %d files" % (det, len(truths), len(files)))
        truth = {path: t for (path, _), t in zip(files, truths)}
        for method, settings in METHODS.items():
            paths = [p for p, _ in files]
            log = cli_run(cli, "\n".join([matrix_commands, COMMON, settings,
                                          "unfold-selected " + " ".join('"%s"' % p for p in paths)]),
                          work)
            doses = doses_per_file(log, paths)
            for path, level in files:
                if doses.get(path) is None:
                    sys.exit("no dose for " + path)
                errors.setdefault((det, method, level), []).append(doses[path] / truth[path] - 1)
                if os.environ.get("VERBOSE"):
                    print("%-8s %-28s %+.2f %%" % (method, os.path.basename(path),
                                                  100 * (doses[path] / truth[path] - 1)))

    def row(label, errs):
        a = np.abs(np.array(errs))
        return "| %s | %d | %.2f %% | %.1f %% |" % (label, len(a), 100 * np.median(a), 100 * a.max())

    for scope, dets in [("both detectors", list(detectors)), ("CdTe model", ["cdte"]),
                        ("NaI-like", ["nai"])]:
        print("\n%s:\n" % scope)
        print("| start method, counts | spectra | median dose error | worst dose error |")
        print("|---|---|---|---|")
        for level in LEVELS:
            for method in METHODS:
                errs = [e for d in dets for e in errors[(d, method, level)]]
                print(row("%s, 10^%d" % (method, round(np.log10(level))), errs))
    print("\nthe shipped examples (Cs-137, Am-241, mixed; 2e5 to 6e5 counts):\n")
    for method in METHODS:
        print(row(method + ", examples", errors[("cdte", method, "examples")]))
    print("\nspectra in", work)


if __name__ == "__main__":
    main()
