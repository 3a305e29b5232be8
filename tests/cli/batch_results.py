#!/usr/bin/env python3
"""Batch summaries and shards, end to end with quorvane-cli.

1. GNU parallel runs 4 shards of one batch (`unfold-all --shard K/4`) into one folder;
   `merge-summaries` joins their summaries. The .DAT files and the merged summary.csv and
   summary.json equal those of one unsharded run byte for byte.
2. The summary.csv of a 500-file batch with one broken file loads in pandas with its defaults:
   the numbers as float64, the iterations as int64, the broken file in its row with its reason.

usage: batch_results.py QUORVANE_CLI
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile


def target_file(seed):
    """A Target spectrum of 32 channels: comma-separated counts, 16 to a line, CR LF."""
    counts = [1000 + (37 * k * k + 11 * seed * k + seed) % 700 for k in range(1, 33)]
    return "".join(",".join(str(c) for c in counts[i:i + 16]) + "\r\n" for i in (0, 16))


SETUP = ("set matrix_dimension=32 kev_per_channel=1310 inversion_method=1\n"
         "cdte\n"
         "set kev_per_channel=40 start_method=2 start_constant=1 use_sand=1 max_iterations=30\n"
         # The spectra are no detector's: their results are kept past the fit-quality gate.
         "set accept_poor_fit=1\n"
         "set calc_dose=1 dose_class=0 dose_depth=1 azimuth_step=1 outer_azimuth=180\n"
         "set input_path=in save_spectrum=1 write_parameters=1 summary=1\n")


def run(args, cwd):
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=600)
    return done.returncode, done.stdout, done.stderr


def make_inputs(work, count):
    os.makedirs(os.path.join(work, "in"))
    for k in range(count):
        with open(os.path.join(work, "in", "run%03d.asc" % k), "w", newline="") as f:
            f.write(target_file(k))
    # A file that cannot be read as a spectrum: the batch goes on, the summary has its row.
    with open(os.path.join(work, "in", "broken.asc"), "w") as f:
        f.write("not,a,spectrum\r\n")


def shards_equal_one_run(cli):
    problems = []
    with tempfile.TemporaryDirectory(prefix="quorvane-shards-") as work:
        make_inputs(work, 10)
        os.makedirs(os.path.join(work, "one"))
        os.makedirs(os.path.join(work, "sharded"))
        status, _, err = run([cli, "-q", "-c", SETUP + "set output_path=one\nunfold-all"], work)
        if status != 1:  # the broken file fails the run, as a batch does
            problems.append("the unsharded run ended with %d:\n%s" % (status, err))
        script = SETUP + "set output_path=sharded\nunfold-all --shard {}/4"
        status, _, err = run(["parallel", "-q", cli, "-q", "-c", script, ":::", "1", "2", "3",
                              "4"], work)
        if status != 1:  # the shard with the broken file fails, the others pass
            problems.append("parallel ended with %d:\n%s" % (status, err))
        names = sorted(os.listdir(os.path.join(work, "sharded")))
        wanted = ["summary-%d-of-4.%s" % (k, e) for k in range(1, 5) for e in ("csv", "json")]
        for name in wanted:
            if name not in names:
                problems.append("sharded/%s is missing" % name)
        status, _, err = run([cli, "merge-summaries", "sharded"], work)
        if status != 0:
            problems.append("merge-summaries ended with %d:\n%s" % (status, err))
        one = sorted(os.listdir(os.path.join(work, "one")))
        if one != sorted(n for n in os.listdir(os.path.join(work, "sharded"))
                         if not n.startswith("summary-")):
            problems.append("the files differ: %s" % one)
        for name in one:
            if not filecmp.cmp(os.path.join(work, "one", name),
                               os.path.join(work, "sharded", name), shallow=False):
                problems.append("%s differs between one run and the shards" % name)
        if "summary.csv" not in one:
            problems.append("no summary.csv")
    return problems


def pandas_reads_a_large_summary(cli):
    import pandas as pd
    problems = []
    with tempfile.TemporaryDirectory(prefix="quorvane-summary-") as work:
        make_inputs(work, 500)
        os.makedirs(os.path.join(work, "out"))
        run([cli, "-qq", "-c", SETUP + "set output_path=out\nunfold-all"], work)
        summary = pd.read_csv(os.path.join(work, "out", "summary.csv"))
        if len(summary) != 501:
            problems.append("%d rows, not 501" % len(summary))
        for column, kind in [("dose", "float64"), ("chi2_per_n", "float64"),
                             ("iterations", "int64"), ("status", "object"), ("file", "object")]:
            if str(summary[column].dtype) != kind:
                problems.append("%s is %s, not %s" % (column, summary[column].dtype, kind))
        failed = summary[summary.status == "failed"]
        if list(failed.file) != ["in/broken.asc"] or not failed.message.iloc[0].startswith(":-("):
            problems.append("the failed rows: %s" % failed.to_dict("records"))
        ok = summary[summary.status == "ok"]
        if not (ok.dose > 0).all() or not (ok.iterations > 0).all():
            problems.append("a file that went through has no dose or no iterations")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    if shutil.which("parallel") is None:
        print("no GNU parallel: skipped")
        return 77
    problems = shards_equal_one_run(argv[1]) + pandas_reads_a_large_summary(argv[1])
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
