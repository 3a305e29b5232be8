#!/usr/bin/python3
"""quorvane-cli on one allowed processor (taskset -c) against --threads 1 and against all its
threads: an unfolding of 1024 channels with 2000 forced SAND II iterations from a flat start,
best of 3 runs each. Goal: on one processor no slower than --threads 1 (within 10 %). The run
on one processor has no QUORVANE_THREADS, so that its thread count comes from the mask.

  cli_affinity.py QUORVANE_CLI EXAMPLES_DIR
"""
import os
import subprocess
import sys
import tempfile
import time


def best_seconds(command, cwd, runs=3, env=None):
    best = float("inf")
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=env)
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    cli, examples = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    first = min(os.sched_getaffinity(0))
    threads = os.environ.get("QUORVANE_THREADS") or str(len(os.sched_getaffinity(0)))
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([cli, "-c", "set matrix_dimension=1024 kev_per_channel=1310 "
                        "inversion_method=0; cdte; save-matrix m.rsp"], cwd=d,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        script = (f"load-matrix m.rsp; import-target {examples}/cs137.asc\n"
                  "set matrix_dimension=1024 start_method=2 start_constant=1 use_sand=1\n"
                  "set force_iterations=1 forced_iterations=2000 max_iterations=2000\n"
                  "unfold-one\n")
        # The mask alone decides the thread count: QUORVANE_THREADS (which bench/run --threads
        # exports) would set it and so hide what the mask gives.
        unset = {k: v for k, v in os.environ.items() if k != "QUORVANE_THREADS"}
        masked = best_seconds(["taskset", "-c", str(first), cli, "-c", script], d, env=unset)
        one = best_seconds([cli, "--threads", "1", "-c", script], d)
        every = best_seconds([cli, "-c", script], d)
    ratio = masked / one
    print("quorvane-cli, unfolding of 1024 channels, 2000 forced iterations (best of 3, s)")
    print(f"  taskset -c {first}: {masked:.2f}   --threads 1: {one:.2f}   ratio {ratio:.2f} "
          f"(goal <= 1.10: {'met' if ratio <= 1.10 else 'not met'})")
    print(f"  on {threads} threads: {every:.2f}")


if __name__ == "__main__":
    main()
