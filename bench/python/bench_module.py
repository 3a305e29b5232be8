#!/usr/bin/python3
"""The cost of an unfolding through the Python module against quorvane-cli's, each in a process
of its own: a 1024 x 1024 response matrix, constant starting values and 2000 forced SAND II
iterations, on one thread (quorvane-cli --threads 1, quorvane.set_threads(1)) and on the threads
the process is given.

  bench_module.py QUORVANE_CLI [ROUNDS]

The CLI's cost of the unfolding is the time of a run "load-matrix; import-target; unfold-one"
less that of the same run without unfold-one (the best of ROUNDS, default 5, each); the module's
is the time of quorvane.unfold() in a Python process that imported numpy, read the same files and
the dose tables (the module reads them at its first dose, the CLI at its start) and waited half a
second, and, beside it, without the wait: NumPy's OpenBLAS starts its threads when numpy is
imported, and they spin for about 0.15 s, taking processors from an unfolding on all cores that
starts within that time (OPENBLAS_NUM_THREADS=1 avoids it). The CLI's
worker runs an unfolding at idle priority (SCHED_IDLE), so the Python process runs under
`chrt --idle 0` too. Prints both times and their ratio (module / CLI; the goal is at most 1.05).
On a machine shared with other work the all-core figures move with the load, the one-thread
figures much less.
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
N, ITERATIONS = 1024, 2000


def write_inputs(folder):
    """The matrix and the spectrum of numpy_peers.py (bench/unfold), as files both sides read."""
    import quorvane
    i = np.arange(1, N + 1, dtype=float)[:, None]
    j = np.arange(1, N + 1, dtype=float)[None, :]
    R = np.where(i == j, 0.5, np.where(i < j, 0.3 / j, 1e-4 * np.exp(-(i - j) / 3.0)))
    jj = np.arange(1, N + 1, dtype=float)
    truth = 1e4 * np.exp(-jj / (0.3 * N)) + np.where(np.arange(1, N + 1) % 97 == 0, 5e4, 0.0)
    counts = np.rint(R @ truth).astype(np.int64)
    quorvane.ResponseMatrix(R, kev_per_channel=1.28).save(os.path.join(folder, "m.rsp"))
    with open(os.path.join(folder, "s.asc"), "w") as f:
        f.write(",".join(str(c) for c in counts) + "\n")
    quorvane.Options(matrix_dimension=N, inversion_method=0, kev_per_channel=1.28,
                     start_method=2, start_constant=1000.0, use_sand=1, force_iterations=1,
                     forced_iterations=ITERATIONS, max_iterations=ITERATIONS, step_rate=1,
                     calc_dose=0).save(os.path.join(folder, "bench.par"))


def cli_seconds(cli, folder, commands, threads):
    started = time.perf_counter()
    options = ["--threads", str(threads)] if threads else []
    subprocess.run([cli] + options + ["--par", "bench.par", "-c", commands], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


MODULE_RUN = """
import sys, time
import numpy  # at the top, as a script imports it
import quorvane
quorvane.set_threads(int(sys.argv[1]))
opts = quorvane.Options.load("bench.par")
m = quorvane.load_matrix("m.rsp")
s = quorvane.read_spectrum("s.asc")
quorvane.dose([1.0, 1.0], 100.0)  # the dose tables, which quorvane-cli reads at its start
time.sleep(float(sys.argv[2]))
started = time.perf_counter()
r = quorvane.unfold(m, s, opts)
print(time.perf_counter() - started, r.iterations)
"""


def module_seconds(folder, threads, pause):
    done = subprocess.run(["chrt", "--idle", "0", sys.executable, "-c", MODULE_RUN, str(threads),
                           str(pause)], cwd=folder, check=True, capture_output=True, text=True)
    seconds, iterations = done.stdout.split()
    assert int(iterations) == ITERATIONS
    return float(seconds)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    cli = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    print("cores: %d usable (affinity mask; %d online); load average before: %s"
          % (len(os.sched_getaffinity(0)), os.cpu_count(), load_average()))
    print("unfolding of %d channels, %d forced SAND II iterations (best of %d, ms)"
          % (N, ITERATIONS, rounds))
    print("  threads  quorvane-cli  Python module   ratio   at once  ratio   (CLI: the run less "
          "the run without unfold-one)")
    with tempfile.TemporaryDirectory() as folder:
        write_inputs(folder)
        load = "load-matrix m.rsp; import-target s.asc"
        for threads in (1, 0):
            full, bare, module, at_once = [], [], [], []
            for _ in range(rounds):
                full.append(cli_seconds(cli, folder, load + "; unfold-one", threads))
                bare.append(cli_seconds(cli, folder, load, threads))
                module.append(module_seconds(folder, threads, 0.5))
                at_once.append(module_seconds(folder, threads, 0.0))
            cli_cost = min(full) - min(bare)
            print("  %7s  %12.1f  %13.1f  %6.3f  %8.1f  %6.3f   (%.1f less %.1f)"
                  % (threads or "all", cli_cost * 1e3, min(module) * 1e3, min(module) / cli_cost,
                     min(at_once) * 1e3, min(at_once) / cli_cost, min(full) * 1e3,
                     min(bare) * 1e3))
    print("load average after: %s; ratio: module / CLI (goal <= 1.05)" % load_average())
    print("Python module: the unfolding half a second after the files were read; at once: right "
          "after them, while NumPy's OpenBLAS threads, started when numpy is imported, still "
          "spin (about 0.15 s)")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


if __name__ == "__main__":
    main()
