#!/usr/bin/env python3
"""Summaries of batches over files received from others, end to end with quorvane-cli.

1. Files named like spreadsheet formulas, with a line feed, and one whose name is not UTF-8:
   no CSV field begins with a formula character outside quotes; pandas reads the CSV (its
   names, one leading ' taken off where the writer put one, are the JSON's names), the JSON
   parses and gives the name's bytes back with os.fsencode; the header of each output file has
   as many lines as that of a plain name.
2. Two batches into one output folder at once: each file's row is in the summary of the batch
   that wrote its .DAT file, and a batch that did not run says so naming the folder; a batch
   started while another process holds the folder's summary lock is refused before it reads a
   file.
3. merge-summaries over a shard copied over another: exit 1, naming the shard.

usage: hostile_summaries.py QUORVANE_CLI
"""
import fcntl
import json
import os
import subprocess
import sys
import tempfile


def target_file(seed):
    counts = [1000 + (37 * k * k + 11 * seed * k + seed) % 700 for k in range(1, 33)]
    return "".join(",".join(str(c) for c in counts[i:i + 16]) + "\r\n" for i in (0, 16))


SETUP = ("set matrix_dimension=32 kev_per_channel=1310 inversion_method=1\n"
         "cdte\n"
         "set kev_per_channel=40 start_method=2 start_constant=1 use_sand=1 max_iterations=30\n"
         "set accept_poor_fit=1\n"  # the flat spectra are no fold of the model: keep them
         "set calc_dose=1 dose_class=0 dose_depth=1 azimuth_step=1 outer_azimuth=180\n"
         "set input_path=in save_spectrum=1 write_parameters=1 provenance=1 summary=1\n")

NAMES = [b"=cmd|' -C calc'!A0.asc", b"=HYPERLINK(\"x\").asc", b"+1+cmd.asc",
         b"@SUM(1).asc", b"-minus.asc", b"'quote.asc", b"line\nfeed.asc", b"caf\xe9.asc",
         b"plain.asc"]


def run(args, cwd):
    done = subprocess.run(args, cwd=cwd, capture_output=True, timeout=600)
    return done.returncode, done.stdout.decode(errors="replace"), \
        done.stderr.decode(errors="replace")


def names_read_back(cli):
    import pandas as pd
    problems = []
    with tempfile.TemporaryDirectory(prefix="quorvane-names-") as work:
        os.makedirs(os.path.join(work, "in"))
        os.makedirs(os.path.join(work, "out"))
        for k, name in enumerate(NAMES):
            with open(os.path.join(os.fsencode(work), b"in", name), "w", newline="") as f:
                f.write(target_file(k))
        status, _, err = run([cli, "-q", "-c", SETUP + "set output_path=out\nunfold-all"], work)
        if status != 0:
            problems.append("the batch ended with %d:\n%s" % (status, err))
            return problems
        raw = open(os.path.join(work, "out", "summary.csv"), "rb").read()
        # A record begins after a line feed outside quotes: none with a formula character.
        quoted, begins = False, True
        for byte in raw:
            if begins and not quoted and byte in b"=+-@":
                problems.append("a CSV record begins with %r" % chr(byte))
            begins = byte == 0x0A and not quoted
            if byte == 0x22:
                quoted = not quoted
        summary = pd.read_csv(os.path.join(work, "out", "summary.csv"),
                              encoding_errors="surrogateescape")
        with open(os.path.join(work, "out", "summary.json"), encoding="utf-8") as f:
            files = [e["file"] for e in json.load(f)["files"]]
        csv_names = [n[1:] if n.startswith("'") else n for n in summary.file]
        if csv_names != files:
            problems.append("CSV names %r, JSON names %r" % (csv_names, files))
        wanted = sorted(b"in/" + n for n in NAMES)
        if [os.fsencode(n) for n in files] != wanted:
            problems.append("the JSON's names are not the files': %r" % files)
        if list(summary.status) != ["ok"] * len(NAMES):
            problems.append("statuses %r" % list(summary.status))
        plain = open(os.path.join(work, "out", "plain.DAT"), "rb").read()
        for name in os.listdir(os.path.join(os.fsencode(work), b"out")):
            if not name.endswith(b".DAT"):
                continue
            text = open(os.path.join(os.fsencode(work), b"out", name), "rb").read()
            if text.count(b"\n") != plain.count(b"\n"):
                problems.append("%r has %d lines, plain.DAT %d" %
                                (name, text.count(b"\n"), plain.count(b"\n")))
        # rerun accepts its own output with a line feed in the input's name.
        status, out, err = run([cli, "rerun", "out/line\nfeed.DAT"], work)
        if status != 0 or "identical" not in out:
            problems.append("rerun of line\\nfeed.DAT ended with %d: %s%s" % (status, out, err))
    return problems


def two_batches_lose_nothing(cli):
    problems = []
    with tempfile.TemporaryDirectory(prefix="quorvane-lock-") as work:
        os.makedirs(os.path.join(work, "in"))
        os.makedirs(os.path.join(work, "out"))
        for k in range(150):
            with open(os.path.join(work, "in", "run%03d.asc" % k), "w", newline="") as f:
                f.write(target_file(k))
        script = SETUP + "set output_path=out\nunfold-all"
        # A batch while another process holds the lock: refused at the start.
        with open(os.path.join(work, "out", ".summary.lock"), "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            status, _, err = run([cli, "-c", script], work)
        if status != 1 or ":-( unfold all spectra: another batch is writing its summary in out" \
                not in err:
            problems.append("a batch under a held lock ended with %d:\n%s" % (status, err[-600:]))
        if any(n.endswith(".DAT") for n in os.listdir(os.path.join(work, "out"))):
            problems.append("the refused batch wrote results")
        os.remove(os.path.join(work, "out", ".summary.lock"))
        # Two batches at once.
        both = [subprocess.Popen([cli, "-q", "-c", script], cwd=work, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE) for _ in range(2)]
        ends = [(p.wait(timeout=600), p.stderr.read().decode()) for p in both]
        ran = [e for e in ends if e[0] == 0]
        refused = [e for e in ends if "another batch is writing its summary in out" in e[1]]
        if len(ran) + len(refused) != 2 or not ran:
            problems.append("two batches ended with %r" % [(s, e[-300:]) for s, e in ends])
        with open(os.path.join(work, "out", "summary.json")) as f:
            rows = json.load(f)["files"]
        if len(rows) != 150 or any(r["status"] != "ok" for r in rows):
            problems.append("the summary holds %d rows" % len(rows))
        if any(n.startswith(".") for n in os.listdir(os.path.join(work, "out"))):
            problems.append("left in out: %r" % os.listdir(os.path.join(work, "out")))
    return problems


def duplicated_shard_refused(cli):
    problems = []
    with tempfile.TemporaryDirectory(prefix="quorvane-dup-") as work:
        os.makedirs(os.path.join(work, "in"))
        os.makedirs(os.path.join(work, "out"))
        for k in range(6):
            with open(os.path.join(work, "in", "run%03d.asc" % k), "w", newline="") as f:
                f.write(target_file(k))
        for k in (1, 2):
            run([cli, "-q", "-c", SETUP + "set output_path=out\nunfold-all --shard %d/2" % k],
                work)
        for ext in ("csv", "json"):
            data = open(os.path.join(work, "out", "summary-1-of-2." + ext), "rb").read()
            open(os.path.join(work, "out", "summary-2-of-2." + ext), "wb").write(data)
        status, _, err = run([cli, "merge-summaries", "out"], work)
        if status != 1 or "summary-2-of-2.json holds shard 1 of 2" not in err:
            problems.append("merge over a copied shard ended with %d:\n%s" % (status, err))
        if os.path.exists(os.path.join(work, "out", "summary.csv")):
            problems.append("a summary.csv was written from the copied shard")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    problems = names_read_back(argv[1]) + two_batches_lose_nothing(argv[1]) + \
        duplicated_shard_refused(argv[1])
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
