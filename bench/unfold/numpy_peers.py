#!/usr/bin/python3
"""A whole unfolding and the response-matrix file against NumPy, each side in a process of its
own (time and peak resident memory of that process).

  numpy_peers.py BENCH_UNFOLDING [ITERATIONS]

- unfolding: bench_unfolding's "unfold one spectrum" (constant starting values, SAND II with
  ITERATIONS forced iterations, default 2000) against this script's NumPy loop of the same
  update in its strongest plain form, one matrix-vector product to fold and one (2 x n) @ R
  product for both weight sums per iteration, on the same matrix and spectrum (R built in place
  on both sides); n = 1024 and 4096; ours on one thread and on all usable processors (or
  QUORVANE_THREADS), NumPy with OpenBLAS on as many.
- the same with MLEM (ITERATIONS forced iterations) against NumPy's two products per iteration,
  R @ x and (b / F) @ R.
- .rsp save and load of a 4096 matrix against np.save and np.load of the same size (best of 5);
  our save writes a new file and renames it over the old one, so np.save is timed that way too.

The peers run without OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE, which slow OpenBLAS down here.
"""
import os
import resource
import subprocess
import sys
import tempfile
import time


def problem(n):
    """The response (built in place, row by row, as a user who watches memory would: no n x n
    temporaries) and the spectrum folded from a known fluence."""
    import numpy as np
    jj = np.arange(1, n + 1, dtype=float)
    R = np.empty((n, n))
    for i in range(1, n + 1):
        row = R[i - 1]
        row[:i] = 1e-4 * np.exp(-(i - jj[:i]) / 3.0)
        row[i:] = 0.3 / jj[i:]
        row[i - 1] = 0.5
    truth = 1e4 * np.exp(-jj / (0.3 * n)) + np.where(np.arange(1, n + 1) % 97 == 0, 5e4, 0.0)
    return R, R @ truth


def numpy_mlem(n, iterations):
    """MLEM in its strongest plain NumPy form: two matrix-vector products per iteration (the
    fold R @ x and the back-projection (b / F) @ R), chi^2/N of every fold as ours computes it."""
    import numpy as np
    R, b = problem(n)
    t0 = time.perf_counter()
    sigma = np.where(b == 0.0, 1.0, np.sqrt(np.abs(b)))
    s = np.ones(n) @ R
    x = np.full(n, 1000.0)
    F = R @ x
    chi = np.mean(((b - F) / sigma) ** 2)
    for _ in range(iterations):
        x = np.maximum(x * ((b / F) @ R) / s, 1e-270)
        F = R @ x
        chi = np.mean(((b - F) / sigma) ** 2)
    ms = (time.perf_counter() - t0) * 1000.0
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(f"{ms:.1f} {peak:.1f} {chi:.6e}")


def numpy_unfold(n, iterations):
    import numpy as np
    R, b = problem(n)
    t0 = time.perf_counter()
    sigma = np.where(b == 0.0, 1.0, np.sqrt(np.abs(b)))
    x = np.full(n, 1000.0)
    b = np.maximum(b, 1e-270)
    G = (sigma / b) ** 2
    F = R @ x
    chi_old = np.mean(((b - F) / sigma) ** 2)
    c = 0
    for _ in range(iterations):
        x = np.maximum(x, 1e-270)
        h = 1.0 / (F * G)
        # Both weight sums from one pass over R: a (2 x n) @ R product.
        num, den = np.stack((np.log(b / F) * h, h)) @ R
        trial = x * np.exp(num / den)
        F = R @ trial
        chi_new = np.mean(((b - F) / sigma) ** 2)
        if c <= 10:
            c = c + 1 if chi_new < chi_old else 0
            x, chi_old = trial, chi_new
        elif chi_new < chi_old:
            c += 1
            x, chi_old = trial, chi_new
    ms = (time.perf_counter() - t0) * 1000.0
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(f"{ms:.1f} {peak:.1f}")


def numpy_files(n, directory):
    import numpy as np
    a = np.random.default_rng(5).random((n, n))
    path = os.path.join(directory, "matrix.npy")
    temp = os.path.join(directory, "matrix.tmp.npy")
    save = load = atomic = float("inf")
    for _ in range(5):
        t0 = time.perf_counter()
        np.save(path, a)
        save = min(save, time.perf_counter() - t0)
        t0 = time.perf_counter()
        np.load(path)
        load = min(load, time.perf_counter() - t0)
        # What our save does: a new file, renamed over the old one when complete.
        t0 = time.perf_counter()
        np.save(temp, a)
        os.replace(temp, path)
        atomic = min(atomic, time.perf_counter() - t0)
    print(f"{save * 1000:.1f} {load * 1000:.1f} {atomic * 1000:.1f}")


def peer_env(threads):
    env = dict(os.environ)
    env.pop("OPENBLAS_CORETYPE", None)
    env.pop("OPENBLAS_L2_SIZE", None)
    if threads:
        env["OPENBLAS_NUM_THREADS"] = str(threads)
    else:
        env.pop("OPENBLAS_NUM_THREADS", None)
    return env


def run(command, env=None):
    out = subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout
    return [float(v) for v in out.split()]


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--numpy-unfold":
        numpy_unfold(int(sys.argv[2]), int(sys.argv[3]))
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--numpy-mlem":
        numpy_mlem(int(sys.argv[2]), int(sys.argv[3]))
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--numpy-files":
        numpy_files(int(sys.argv[2]), sys.argv[3])
        return
    ours = sys.argv[1]
    iterations = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    # The processors this process may use (its affinity mask), or the count bench/run was given.
    cores = int(os.environ.get("QUORVANE_THREADS") or len(os.sched_getaffinity(0)))
    me = [sys.executable, os.path.abspath(__file__)]
    print(f"cores: {cores}; load average before: {' '.join(map(str, os.getloadavg()))}")
    print(f"whole unfolding, {iterations} forced SAND II iterations (ms; peak resident MB)")
    print(f"{'n':>5} {'ours_1t':>9} {'ours_all':>9} {'numpy_1t':>9} {'numpy_all':>9} "
          f"{'ratio_1t':>8} {'ratio_all':>9} {'ours_MB':>8} {'numpy_MB':>8} {'MB_ratio':>8}")
    for n in (1024, 4096):
        o1, om = run([ours, "unfold", str(n), str(iterations), "1"])
        oa, _ = run([ours, "unfold", str(n), str(iterations), str(cores)])
        p1, pm = run(me + ["--numpy-unfold", str(n), str(iterations)], peer_env(1))
        pa, _ = run(me + ["--numpy-unfold", str(n), str(iterations)], peer_env(cores))
        print(f"{n:>5} {o1:>9.0f} {oa:>9.0f} {p1:>9.0f} {pa:>9.0f} {o1 / p1:>8.2f} "
              f"{oa / pa:>9.2f} {om:>8.0f} {pm:>8.0f} {om / pm:>8.2f}", flush=True)
    print(f"whole unfolding, {iterations} forced MLEM iterations (ms; peak resident MB)")
    print(f"{'n':>5} {'ours_1t':>9} {'ours_all':>9} {'numpy_1t':>9} {'numpy_all':>9} "
          f"{'ratio_1t':>8} {'ratio_all':>9} {'ours_MB':>8} {'numpy_MB':>8} {'MB_ratio':>8}")
    for n in (1024, 4096):
        o1, om = run([ours, "unfold", str(n), str(iterations), "1", "mlem"])
        oa, _ = run([ours, "unfold", str(n), str(iterations), str(cores), "mlem"])
        p1, pm, _ = run(me + ["--numpy-mlem", str(n), str(iterations)], peer_env(1))
        pa, _, _ = run(me + ["--numpy-mlem", str(n), str(iterations)], peer_env(cores))
        print(f"{n:>5} {o1:>9.0f} {oa:>9.0f} {p1:>9.0f} {pa:>9.0f} {o1 / p1:>8.2f} "
              f"{oa / pa:>9.2f} {om:>8.0f} {pm:>8.0f} {om / pm:>8.2f}", flush=True)
    print("goal (MLEM): ratio <= 1.0 at 1024 on one thread and on all")
    with tempfile.TemporaryDirectory() as d:
        n = 4096
        osave, oload = run([ours, "rsp", str(n), d])
        psave, pload, patomic = run(me + ["--numpy-files", str(n), d], peer_env(1))
    print(f".rsp file of a {n} matrix (best of 5, ms): load {oload:.1f}, np.load {pload:.1f}, "
          f"ratio {oload / pload:.2f}; save {osave:.1f}, np.save {psave:.1f} (in place), "
          f"ratio {osave / psave:.2f}; np.save to a new file renamed over the old one "
          f"{patomic:.1f}, ratio {osave / patomic:.2f}")
    print(f"load average after: {' '.join(map(str, os.getloadavg()))}")
    print("ratios: ours / NumPy (below 1: ours faster or smaller)")


if __name__ == "__main__":
    main()
