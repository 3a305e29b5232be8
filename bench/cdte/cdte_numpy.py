#!/usr/bin/python3
"""The CdTe model in C++ (bench_cdte) against the same formulas vectorised with NumPy.

Usage: /usr/bin/python3 cdte_numpy.py PATH/TO/bench_cdte [--rounds N]

Checks that the two matrices agree, times the C++ model on one thread against NumPy in the same
run (alternating on one core, best of N rounds each), then the C++ model on several threads, and
prints the times and the ratios to NumPy.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

N = 1024
KEV_PER_UNIT = 1310.0
FACTOR = 9.0833e-09


def cdte_numpy(n=N, kev_per_channel=KEV_PER_UNIT):
    """The model matrix: element [i - 1, j - 1] for row i (E = i s) and column j (E0 = j s)."""
    s = kev_per_channel / KEV_PER_UNIT
    e0 = np.arange(1, n + 1, dtype=np.float64) * s  # one value per column
    e = (np.arange(1, n + 1, dtype=np.float64) * s)[:, np.newaxis]  # one value per row
    with np.errstate(all="ignore"):
        ln = np.log(e0)

        def power(q):
            return np.exp(q * ln)

        p_bs = e0 / (2 * e0 / 409 + 1)
        p_wbs = (14.5 - 0.0963 * np.power(e0, 1) + 0.000467 * np.power(e0, 2)
                 - 7.38e-07 * np.power(e0, 3) + 4.79e-10 * np.power(e0, 4)
                 - 1.04e-13 * np.power(e0, 5))
        p_sh = e0 / (2 * e0 / 353.5 + 1)
        p_co = 1600000 * power(-1) + 30000 * np.exp(-e0 / 200)
        p_ce = e0 - e0 / (2 * e0 / 400.2 + 1)
        p_sce = 11.5 * np.exp(-e0 / 31.9) + 1.8 * power(-0.433)
        p_wfe = 0.0191 * e0 + 2.34
        p_tl = 0.984 * e0
        p_sct = 0.2 / (np.exp((e0 - 330) * 0.25) + 1) + 0.1
        a_bs = np.where(e0 < 63.3, 612 * power(1.46), 252000000 * power(-1.66))
        a_sh = np.where(e0 < 76.6, 42550 * power(0.201), 153000000 * power(-1.69))
        p_wsh = 7.49 * power(0.0983) - 7.7 * np.exp(-e0 / 26.5)
        p_cc = np.where(e0 < 76.5, 34 * power(-0.105), 0.0843 * power(1.28))
        p_cw = np.where(e0 < 168.9, 0.0172 * power(0.805), 2.05e-07 * power(3.01))
        a_fe = np.where(e0 < 109.2, 137000000 * power(-1.02), 2600000000000 * power(-3.12))
        a_tl = np.where(e0 < 89.29, 74300000 * power(-0.872), 2160000000000 * power(-3.16))
        p_wtl = 0.0127 * e0 + 3.26
        a_ct = np.where(e0 < 67.7, 21 * power(2.01), 3200000000 * power(-2.46))

        t = np.square((e - p_bs) / p_wbs)
        c0 = np.where(t < 500, a_bs * np.exp(-t), 0.0)

        x = (p_sh - e) / p_wsh
        t = np.abs(p_sh - e) / p_wsh
        c1 = np.where((e < p_sh) & (t < 500), x * a_sh * np.exp(-t), 0.0)

        u = (e - p_ce) * p_sce
        q = np.square(e - p_cc) / p_cw + p_co
        c2 = np.where(np.abs(u) < 500, q / (np.exp(u) + 1), np.where(u > 0, 0.0, q))

        t = np.square((e - e0) / p_wfe)
        c3 = np.where(t < 500, a_fe * np.exp(-t), 0.0)

        x = (p_tl - e) / p_wtl
        t = np.abs(p_tl - e) / p_wtl
        c4 = np.where((e < p_tl) & (t < 500), x * a_tl * np.exp(-t), 0.0)

        c5 = a_ct / (np.exp((e - (e0 + p_tl) * 0.5) * p_sct) + 1)

        return (c0 + c1 + c2 + c3 + c4 + c5) * FACTOR


def cpp_times(bench, threads_filter, min_time):
    """Real time in seconds of each benchmarked thread count, from one run of bench_cdte."""
    out = subprocess.run(
        [bench, "--benchmark_format=json", f"--benchmark_filter={threads_filter}",
         f"--benchmark_min_time={min_time}"],
        check=True, capture_output=True, text=True).stdout
    times = {}
    if not out.strip():
        return times  # no benchmark of that thread count (bench_cdte on one thread registers none)
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    for b in json.loads(out)["benchmarks"]:
        threads = int(b["name"].split("threads:")[1].split("/")[0])
        times[threads] = b["real_time"] * scale[b["time_unit"]]
    return times


def cpp_matrix(bench):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "cdte.bin")
        subprocess.run([bench, f"--write-matrix={path}"], check=True)
        return np.fromfile(path, dtype="<f8").reshape(N, N)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench", help="the bench_cdte program")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    ours = cpp_matrix(args.bench)
    theirs = cdte_numpy()
    finite = bool(np.isfinite(ours).all() and np.isfinite(theirs).all())
    scale = np.maximum(np.abs(theirs), np.finfo(np.float64).tiny)
    max_rel = float(np.max(np.abs(ours - theirs) / scale))

    # One thread against NumPy: both on the same core, alternating, best of the rounds, so that
    # neither profits from a quieter core or moment.
    allowed = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(allowed)})
    numpy_time = cpp_one = float("inf")
    for _ in range(args.rounds):
        start = time.perf_counter()
        cdte_numpy()
        numpy_time = min(numpy_time, time.perf_counter() - start)
        cpp_one = min(cpp_one, cpp_times(args.bench, "threads:1/", 0.2)[1])
    os.sched_setaffinity(0, allowed)

    # Several threads, on every core the script may use.
    times = {}
    for _ in range(args.rounds):
        for threads, t in cpp_times(args.bench, "threads:([2-9]|[1-9][0-9]+)/", 0.2).items():
            times[threads] = min(times.get(threads, float("inf")), t)
    times = {1: cpp_one, **dict(sorted(times.items()))}

    print(f"CdTe model {N} x {N}, kev_per_channel {KEV_PER_UNIT:g}; "
          f"cores (nproc): {len(allowed)}; best of {args.rounds} rounds")
    print(f"  NumPy {np.__version__}, one thread        {numpy_time * 1e3:9.2f} ms")
    for threads, t in times.items():
        print(f"  cdte_model, {threads:2d} thread(s)       {t * 1e3:9.2f} ms"
              f"   {numpy_time / t:6.2f} x NumPy's speed")
    print(f"  all elements finite: {finite}; "
          f"max relative difference C++ / NumPy: {max_rel:.3e}")
    if not finite or max_rel > 1e-12:
        print("  the matrices do not agree", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
