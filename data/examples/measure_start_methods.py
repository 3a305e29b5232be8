#!/usr/bin/python3
"""Measures how well the unfolding methods give the dose of spectra whose true fluence is known:
the figures behind the settings of standard.par (README, "How the settings were chosen").

Two detectors:
  cdte  the program's own CdTe model (as the examples: 1024 channels of 1.28 keV, unfolded on the
        model packed to 256 channels);
  nai   a NaI-like response made here, unlike the CdTe one: a Gaussian photopeak of 7 % FWHM at
        662 keV (FWHM proportional to the square root of the energy), a Klein-Nishina Compton
        continuum up to the Compton edge, a backscatter peak, and a photofraction falling with
        energy; 1024 channels of 2 keV, packed to 256 channels for the unfolding the way the
        program packs its CdTe matrix (block sums divided by the square of the factor) and given
        to the program as an ASCII matrix (import-matrix).

The method study (the default): six sources (Cs-137, Am-241, Ba-133, Co-60, Eu-152-like lines, a
mixed source of lines on a falling continuum; lines above a detector's range are left out), each
with three strengths of scattered photons (none; 0.3 and 1.0 times the primary fluence, spread
evenly from the backscatter energy up to each line), at 10^4, 10^5 and 10^6 counts, 30 Poisson
seeds each (numpy, fixed seeds): 3240 spectra. Each is unfolded by quorvane-cli from a flat
start with every combination of method (SAND II, MLEM), stop (2000 forced iterations, the noise
level) and lower energy limit (off, 20 keV), and by two peers written here in NumPy/SciPy: MLEM
with the same noise-level stop (deviance per channel down to its expectation for the fitted
means), and non-negative least squares (scipy.optimize.nnls, channels weighted by
1/sqrt(max(counts, 1))). The true dose is H*(10) of the true fluence over the whole sphere, from
the program's dose per unit fluence of every bin. Prints, per combination and count level, the
median and worst |dose error|, and the goals: worst <= 10 % at 10^4 and <= 1 % at 10^6, median
<= 2 % at 10^4, and per case (detector, source, scatter, level) a median |error| over the seeds
of no more than 1.5 times that of the better peer. About two minutes on 15 cores.

--starts: the earlier study of the start methods (SAND II, 2000 forced iterations), about half a
minute.

Usage: measure_start_methods.py PATH-TO-quorvane-cli [--starts] [WORK-DIRECTORY]
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

# The program's batch runs keep every core busy; NumPy's own threads, waiting beside them, only
# cost time (set before NumPy starts them).
for variable in ["OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"]:
    os.environ.setdefault(variable, "2")

import numpy as np  # noqa: E402
from scipy.optimize import nnls  # noqa: E402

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
# Every combination gives its dose, also where the fit-quality gate would refuse it (the study
# measures the methods' dose errors, those of poor fits included).
COMMON = """
set use_sand=1 force_iterations=1 forced_iterations=2000 max_iterations=2000 step_rate=1
set subtract_background=0 presmooth_start=0 postsmooth_background=0 presmooth_sand=0
set zero_first=0 force_reduced_dynamic=0 use_predictor=0 progress_view=0
set calc_dose=1 dose_class=0 dose_depth=1 azimuth_step=1 inner_azimuth=0 outer_azimuth=180
set save_spectrum=0 view_result=0 view_residuum=0 view_dose_time=0
set accept_poor_fit=1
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


def nai_import(work):
    """The commands that import the NaI-like matrix. The table states no energy grid, so the
    matrix has none and the unfolding takes its spectra's 1024 channels to be kev_per_channel
    (2 keV) wide, reduced to the matrix's 256 by means of four. (The spectrum of 1024 channels
    imported first is no longer needed for that; it stays so that the runs are those of the
    study's figures.)"""
    blank = os.path.join(work, "blank1024.asc")
    write_target(blank, np.zeros(N, dtype=int))
    return 'import-target "%s"\nimport-matrix nai256.txt' % blank


def pack(R):
    n = R.shape[0] // PACK
    return R.reshape(n, PACK, n, PACK).sum(axis=(1, 3)) / PACK ** 2


def add_line(phi, kev_per_bin, energy, weight):
    phi[int(round(energy / kev_per_bin + 0.5)) - 1] += weight


def sources(kev, top_kev, all_six=False):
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
    if top_kev > 1500 or all_six:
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


def start_methods(cli, work):
    rng = np.random.default_rng(20261224)

    detectors = {}
    R = cdte_matrix(cli, work)
    detectors["cdte"] = (R, 1310.0 / N, "set matrix_dimension=256 kev_per_channel=1310 "
                         "inversion_method=0\ncdte\nset kev_per_channel=1.28")
    R = nai_matrix(2.0)
    np.savetxt(os.path.join(work, "nai256.txt"), pack(R), fmt="%.9e")
    detectors["nai"] = (R, 2.0, "set matrix_dimension=256 kev_per_channel=2 inversion_method=0"
                        "\n" + nai_import(work))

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


# ---------------------------------------------------------------------------------------------
# The method study.

STUDY_LEVELS = [1e4, 1e5, 1e6]
STUDY_SEEDS = 30
SCATTER = [0.0, 0.3, 1.0]
STUDY_COMMON = COMMON + """
set start_method=2 start_constant=1 max_iterations=2000
"""
COMBINATIONS = {}
for method, m in [("SAND II", 0), ("MLEM", 1)]:
    for stop, rule in [("forced 2000", "stop_rule=0 force_iterations=1 forced_iterations=2000"),
                       ("noise level", "stop_rule=1 force_iterations=0")]:
        for low, kev in [("off", 0), ("20 keV", 20)]:
            COMBINATIONS[(method, stop, low)] = "set unfold_method=%d %s unfold_min_kev=%d" % (
                m, rule, kev)
PEERS = ["NumPy MLEM, noise level", "SciPy NNLS"]


def with_scatter(phi, kev, strength):
    """phi plus, below every bin with fluence, `strength` times its fluence spread evenly from
    the backscatter energy of its energy up to the bin."""
    if strength == 0.0:
        return phi.copy()
    out = phi.copy()
    centres = kev * (np.arange(1, N + 1) - 0.5)
    for j in np.nonzero(phi > 0)[0]:
        E = centres[j]
        low = E / (1 + 2 * E / 511.0)
        band = (centres >= low) & (centres < E)
        if band.any():
            out[band] += strength * phi[j] / band.sum()
    return out


def deviance_by_sum(mu):
    """E[2 (k ln(k/mu) - (k - mu))] for k ~ Poisson(mu), by the sum over k, for an array."""
    kmax = int(mu.max() + 12 * np.sqrt(mu.max()) + 30)
    k = np.arange(kmax + 1)[:, None]
    logp = -mu + k * np.log(mu) - np.cumsum(np.r_[0.0, np.log(np.arange(1, kmax + 1))])[:, None]
    d = 2 * (np.where(k > 0, k * np.log(np.maximum(k, 1) / mu), 0.0) - (k - mu))
    return (np.exp(logp) * d).sum(axis=0)


GRID = np.logspace(-8, 2, 2001)
GRID_VALUES = deviance_by_sum(GRID)


def expected_deviance(mu):
    """The same for the fitted means mu: interpolated in ln mu below 100, the series above."""
    mu = np.maximum(np.asarray(mu, dtype=float), 1e-300)
    out = np.interp(np.log(mu), np.log(GRID), GRID_VALUES, left=0.0)
    big = mu >= 100
    out[big] = 1 + 1 / (6 * mu[big]) + 1 / (6 * mu[big] ** 2)
    return out


def peer_mlem(R, B, scale, iterations=2000):
    """MLEM from a flat start for the columns of B (prepared means, `scale` counts each), each
    stopped where its deviance in counts falls to its expectation for the fitted means."""
    X = np.ones((R.shape[1], B.shape[1]))
    s = R.sum(axis=0)[:, None]
    s[s == 0] = np.inf
    running = np.ones(B.shape[1], dtype=bool)
    for _ in range(iterations + 1):
        F = R @ X[:, running]
        b = B[:, running]
        with np.errstate(divide="ignore", invalid="ignore"):
            term = np.where(b > 0, b * np.log(b / F), 0.0) - (b - F)
        dev = 2 * scale * term.sum(axis=0)
        expected = expected_deviance(scale * F).sum(axis=0)
        idx = np.nonzero(running)[0]
        done = dev <= expected
        running[idx[done]] = False
        if not running.any():
            break
        keep = ~done
        with np.errstate(divide="ignore", invalid="ignore"):
            ratio = np.where(F[:, keep] > 0, b[:, keep] / F[:, keep], 0.0)
        X[:, idx[keep]] *= (R.T @ ratio) / s
    return X


def peer_nnls(args):
    R, b = args
    w = 1.0 / np.sqrt(np.maximum(b, 1.0))
    return nnls(R * w[:, None], b * w, maxiter=50 * R.shape[1])[0]


def dose_per_bin(cli, work, n, kev):
    """The program's H*(10) per unit fluence in every bin of n bins of kev each."""
    ones = os.path.join(work, "ones%d.dat" % n)
    write_true(ones, np.ones(n))
    plots = os.path.join(work, "plots%d" % n)
    cli_args = [cli, "--plots", plots, "-c", "\n".join([
        "set matrix_dimension=%d inversion_method=0 kev_per_channel=%g" % (n, kev),
        'generate "%s"' % os.path.join(HERE, "identity.txt"), COMMON,
        "set start_method=3 strip_percent=100 avoid_negative=0 use_sand=0 view_dose=1",
        'import-origin "%s"' % ones, "unfold-one"])]
    result = subprocess.run(cli_args, cwd=work, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("quorvane-cli failed:\n" + result.stderr[-3000:])
    csv = sorted(f for f in os.listdir(plots) if f.endswith(".csv"))[-1]
    return np.loadtxt(os.path.join(plots, csv), delimiter=",", skiprows=1)[:, 1]


def method_study(cli, work):
    rng = np.random.default_rng(20270102)
    detectors = {}
    R = cdte_matrix(cli, work)
    path = os.path.join(work, "cdte256.txt")
    cli_run(cli, "set matrix_dimension=256 kev_per_channel=1310 inversion_method=0\ncdte\n"
            "export-matrix " + path, work)
    detectors["cdte"] = (R, np.loadtxt(path, comments=";"), 1310.0 / N,
                         "set matrix_dimension=256 kev_per_channel=1310 inversion_method=0\n"
                         "cdte\nset kev_per_channel=1.28")
    R = nai_matrix(2.0)
    np.savetxt(os.path.join(work, "nai256.txt"), pack(R), fmt="%.9e")
    detectors["nai"] = (R, pack(R), 2.0, "set matrix_dimension=256 kev_per_channel=2 "
                        "inversion_method=0\n" + nai_import(work))

    errors = {}  # (label, detector, source, scatter, level) -> relative errors over the seeds

    def run(job):
        det, label, chunk, commands = job
        return det, label, chunk, cli_run(cli, commands, work)

    # The program's batch runs start at once and run while the peers compute; each batch spreads
    # its files over all cores itself, so two at a time keep the cores busy.
    pool = concurrent.futures.ThreadPoolExecutor(2)
    runs = []
    for det, (R, R256, kev, matrix_commands) in detectors.items():
        h_true = dose_per_bin(cli, work, N, kev)
        h256 = dose_per_bin(cli, work, N // PACK, kev * PACK)
        cases, paths, truth, prepared = [], [], [], []
        for name, phi0 in sources(kev, kev * N, all_six=True).items():
            for strength in SCATTER:
                phi = with_scatter(phi0, kev, strength)
                expected = R @ phi
                for level in STUDY_LEVELS:
                    scale = level / expected.sum()
                    for seed in range(STUDY_SEEDS):
                        counts = rng.poisson(expected * scale)
                        stem = "%s-%s-%g-%.0e-%d" % (det, name, strength, level, seed)
                        path = os.path.join(work, stem + ".asc")
                        write_target(path, counts)
                        cases.append((det, name, strength, level))
                        paths.append(path)
                        truth.append(h_true @ (phi * scale))
                        prepared.append(counts.reshape(-1, PACK).mean(axis=1))
        truth = np.array(truth)
        B = np.array(prepared).T
        # The program: one batch run per combination.
        for label, settings in COMBINATIONS.items():
            runs.append(pool.submit(run, (det, label, paths, "\n".join([
                matrix_commands, STUDY_COMMON, settings,
                "unfold-selected " + " ".join('"%s"' % p for p in paths)]))))
        # The peers.
        X = np.zeros_like(B)
        for level in STUDY_LEVELS:
            cols = [k for k, c in enumerate(cases) if c[3] == level]
            X[:, cols] = peer_mlem(R256, B[:, cols], PACK)
        with concurrent.futures.ProcessPoolExecutor() as processes:
            Y = np.array(list(processes.map(peer_nnls, [(R256, B[:, k])
                                                        for k in range(B.shape[1])],
                                            chunksize=16))).T
        for label, fluence in zip(PEERS, [X, Y]):
            doses = h256 @ fluence
            for k, case in enumerate(cases):
                errors.setdefault((label,) + case, []).append(doses[k] / truth[k] - 1)
        detectors[det] = detectors[det] + (dict(zip(paths, zip(cases, truth))),)

    with pool:
        for future in runs:
            det, label, chunk, log = future.result()
            doses = doses_per_file(log, chunk)
            known = detectors[det][-1]
            for path in chunk:
                if doses.get(path) is None:
                    sys.exit("no dose for " + path)
                case, t = known[path]
                errors.setdefault((label,) + case, []).append(doses[path] / t - 1)

    labels = list(COMBINATIONS) + PEERS

    def name_of(label):
        return label if isinstance(label, str) else "%s, %s, limit %s" % label

    def collect(label, level):
        return np.abs(np.concatenate([v for k, v in errors.items()
                                      if k[0] == label and k[4] == level]))

    all_cases = sorted({k[1:] for k in errors})
    print("| method, stop, lower limit | counts | spectra | median dose error | worst dose error "
          "| worst case / better peer |")
    print("|---|---|---|---|---|---|")
    for level in STUDY_LEVELS:
        for label in labels:
            a = collect(label, level)
            ratio = ""
            if label not in PEERS:
                worst = 0.0
                for case in all_cases:
                    if case[3] != level:
                        continue
                    mine = np.median(np.abs(errors[(label,) + case]))
                    peer = min(np.median(np.abs(errors[(p,) + case])) for p in PEERS)
                    worst = max(worst, mine / max(peer, 1e-4))
                ratio = "%.2f" % worst
            print("| %s | 10^%d | %d | %.2f %% | %.1f %% | %s |" % (
                name_of(label), round(np.log10(level)), len(a), 100 * np.median(a),
                100 * a.max(), ratio))
    if os.environ.get("VERBOSE"):  # per case: median and worst |error| of each
        for case in all_cases:
            print(case, " | ".join("%s %.2f %.2f" % (name_of(l)[:22], 100 * np.median(
                np.abs(errors[(l,) + case])), 100 * np.abs(errors[(l,) + case]).max())
                for l in labels))
    print("\nspectra in", work)


def main():
    args = sys.argv[1:]
    if any(a in ("-h", "--help") for a in args):
        print(__doc__.strip())
        return
    starts = "--starts" in args
    args = [a for a in args if a != "--starts"]
    if len(args) not in (1, 2):
        sys.exit(__doc__)
    cli = os.path.abspath(args[0])
    work = os.path.abspath(args[1]) if len(args) == 2 else tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    (start_methods if starts else method_study)(cli, work)


if __name__ == "__main__":
    main()
