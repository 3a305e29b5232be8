#!/usr/bin/python3
"""The durable save of a 4096 x 4096 response matrix (.rsp, 128 MiB of doubles) against NumPy
doing the same durable replacement: np.save to a new file, os.fsync, os.replace over the old
file, then os.fsync of the folder. Each peer runs in a process of its own, in the same folder,
best of 5 and median of 5 saves each, with the old file present (a replacement, as a user's
save is). Then the phases of our save, timed by strace: where the time goes.

    bench/files/save_peers.py BENCH_UNFOLDING [FOLDER]

BENCH_UNFOLDING is build/bench/bench/unfold/bench_unfolding; FOLDER (default: a new folder
under the current one) must be on the disk to be measured: /tmp may be a RAM disk.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

N = 4096
REPEATS = 5


def numpy_save(folder):
    import numpy as np
    a = np.random.default_rng(5).random((N, N))
    path = os.path.join(folder, "matrix.npy")
    np.save(path, a)  # the old file
    times = []
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        temp = os.path.join(folder, ".matrix.tmp.npy")
        with open(temp, "wb") as f:
            np.save(f, a)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temp, path)
        d = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(d)
        os.close(d)
        times.append((time.perf_counter() - t0) * 1000.0)
    print(" ".join(f"{t:.1f}" for t in times))


def ours(bench, folder):
    out = subprocess.run([bench, "rsp-saves", str(N), folder, str(REPEATS)], check=True,
                         capture_output=True, text=True).stdout
    return [float(v) for v in out.split()]


def phases(bench, folder):
    """Seconds spent in the system calls of one save, from strace -T."""
    if not shutil.which("strace"):
        return None
    log = os.path.join(folder, "strace.txt")
    subprocess.run(["strace", "-f", "-T", "-o", log, "-e",
                    "trace=write,fdatasync,fsync,linkat,rename,close,openat",
                    bench, "rsp-saves", str(N), folder, "1"],
                   check=True, capture_output=True)
    sums = {}
    with open(log) as f:
        lines = f.readlines()
    # The last save only: from its O_TMPFILE open on.
    start = max(i for i, l in enumerate(lines) if "O_TMPFILE" in l or ".quorvane-" in l
                and "openat" in l)
    for line in lines[start:]:
        name = line.split("(", 1)[0].split()[-1]
        if "<" in line and line.rstrip().endswith(">"):
            sums[name] = sums.get(name, 0.0) + float(line.rsplit("<", 1)[1].rstrip(">\n"))
    os.remove(log)
    return sums


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--numpy":
        numpy_save(sys.argv[2])
        return
    bench = sys.argv[1]
    base = sys.argv[2] if len(sys.argv) > 2 else "."
    folder = tempfile.mkdtemp(prefix="save-peers-", dir=base)
    try:
        print(f"durable save of a {N} x {N} matrix in {os.path.abspath(folder)}; "
              f"load average before: {' '.join(map(str, os.getloadavg()))}")
        o = ours(bench, folder)
        p = [float(v) for v in subprocess.run([sys.executable, os.path.abspath(__file__),
                                                "--numpy", folder], check=True,
                                               capture_output=True, text=True).stdout.split()]
        print(f"ours (.rsp, atomic_file: fdatasync, link, rename, folder fsync) ms: "
              f"best {min(o):.1f}, median {statistics.median(o):.1f}")
        print(f"np.save + os.fsync + os.replace + folder fsync ms: "
              f"best {min(p):.1f}, median {statistics.median(p):.1f}")
        print(f"ratio ours / numpy: best {min(o) / min(p):.2f}, "
              f"median {statistics.median(o) / statistics.median(p):.2f} (goal <= 1.5)")
        ph = phases(bench, folder)
        if ph:
            total = sum(ph.values())
            print("our last save, seconds in system calls (strace -T): " +
                  ", ".join(f"{k} {v:.3f}" for k, v in sorted(ph.items(), key=lambda kv: -kv[1]))
                  + f"; total {total:.3f}")
        print(f"load average after: {' '.join(map(str, os.getloadavg()))}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
