#!/usr/bin/env bash
# The attack run on the writers, by hand (it takes some minutes and 1.3 GB of disk): kills a
# save of a 400 MB response matrix with SIGKILL at random moments (30 times) and a threaded
# batch of 400 files (60 times), then runs 40 threaded batches under the umasks 022 and 077.
# A kill may leave the hidden name of a replacement (".NAME.quorvane-XXXXXX"); the next run that
# writes that file removes it, so after every kill and the next run the folders must hold the
# old or the new file and nothing else. The copies a kill left are counted too (a figure, not a
# failure). After every batch every output must have the mode the umask gives.
# Prints one line per part with its figures; the exit status is 1 when any part failed.
#
#   tests/soak/attack.sh PATH-TO-quorvane-cli [FOLDER]
#
# FOLDER (default: a new folder under the current one) should be on the disk of the users'
# files: /tmp may be a RAM disk, where a rename never waits for the data.
set -euo pipefail
cli=$(realpath "$1")
work=$(mktemp -d "${2:-.}/attack-XXXXXX")
work=$(realpath "$work")
trap 'rm -rf "$work"' EXIT
failed=0
now() { date +%s.%N; }
random_between() { /usr/bin/python3 -c "import random; print(random.uniform($1, $2))"; }
seconds() { /usr/bin/python3 -c "print(f'{$1:.2f}')"; }
hidden() { find "$1" -maxdepth 1 -name '.*.quorvane-*' | wc -l; }

# A 4096 x 4096 response matrix with its LU inverse in U, V and W (inversion method 2): 402 MB.
/usr/bin/python3 - "$work/big.rsp" <<'PY'
import struct, sys
import numpy as np
n = 4096
rng = np.random.default_rng(7)
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<iB3xd", n, 2, 0.32))
    for _ in range(3):
        f.write(struct.pack("<iii", n, n, 0))
        rng.random((n, n)).astype("<f8").tofile(f)
    f.write(struct.pack("<iii", 0, 0, n))
    np.arange(1, n + 1, dtype="<f8").tofile(f)
    rng.random(n).astype("<f8").tofile(f)
PY
size=$(stat -c %s "$work/big.rsp")

# 1. A save of 400 MB killed 30 times while it writes.
mkdir "$work/save"
cd "$work/save"
"$cli" -c "load-matrix ../big.rsp; save-matrix out.rsp" 2>/dev/null
t0=$(now)
"$cli" -c "load-matrix ../big.rsp" 2>/dev/null
t1=$(now)
"$cli" -c "load-matrix ../big.rsp; save-matrix out.rsp" 2>/dev/null
t2=$(now)
load=$(seconds "$t1 - $t0")
whole=$(seconds "$t2 - $t1")
killed=0 left=0 broken=0
for _ in $(seq 30); do
    "$cli" -c "load-matrix ../big.rsp; save-matrix out.rsp" 2>/dev/null &
    pid=$!
    sleep "$(random_between "$load" "$whole")"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    killed=$((killed + $(hidden .)))
    [ "$(stat -c %s out.rsp)" = "$size" ] && cmp -s out.rsp ../big.rsp || broken=$((broken + 1))
    "$cli" -c "load-matrix ../big.rsp; save-matrix out.rsp" 2>/dev/null # the next run
    left=$((left + $(hidden .)))
    find . -maxdepth 1 -name '.*.quorvane-*' -delete
done
echo "save of $((size / 1000000)) MB (load $load s, load and save $whole s)" \
     "killed 30 times: $killed hidden copies after the kills, $left after the next runs," \
     "$broken targets not whole"
[ "$left" -eq 0 ] && [ "$broken" -eq 0 ] || failed=1

# A folder of 400 small spectra and an 8 x 8 matrix for the batches.
mkdir "$work/batch" "$work/batch/in"
cd "$work/batch"
/usr/bin/python3 - <<'PY'
n = 8
with open("m.asc", "w") as f:
    for i in range(n):
        f.write(" ".join("1" if i == j else "0.1" for j in range(n)) + "\n")
for k in range(400):
    with open(f"in/s{k:03d}.asc", "w") as f:
        f.write(",".join(str(10 + k % 7 + i) for i in range(n)) + "\n")
PY
script="import-matrix m.asc; set input_path=in output_path=out save_spectrum=1 fluence_only=1"
script+=" start_method=2 use_sand=1 max_iterations=50; unfold-all; save-par out/p.par"

# 2. A threaded batch killed 60 times: 30 times writing new files, 30 times replacing them.
mkdir out
t0=$(now)
"$cli" -c "$script" 2>/dev/null
batch=$(seconds "$(now) - $t0")
killed_new=0 killed_replacing=0 left_new=0 left_replacing=0
for k in $(seq 60); do
    [ $((k % 2)) -eq 0 ] && rm -f out/*
    "$cli" -c "$script" 2>/dev/null &
    pid=$!
    sleep "$(random_between 0 "$batch")"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    n=$(($(hidden out) + $(hidden .)))
    "$cli" -c "$script" 2>/dev/null # the next run: every output there again
    after=$(($(hidden out) + $(hidden .)))
    if [ $((k % 2)) -eq 0 ]; then
        killed_new=$((killed_new + n)) left_new=$((left_new + after))
    else
        killed_replacing=$((killed_replacing + n)) left_replacing=$((left_replacing + after))
    fi
    find out . -maxdepth 1 -name '.*.quorvane-*' -delete
done
echo "batch of 400 files ($batch s) killed 60 times: $killed_new hidden copies after 30 kills" \
     "while writing new files ($left_new after the next runs), $killed_replacing after 30 kills" \
     "while replacing them ($left_replacing after the next runs)"
[ "$left_new" -eq 0 ] && [ "$left_replacing" -eq 0 ] || failed=1

# 3. 40 threaded batches, 20 under umask 022 and 20 under 077: every output as the umask says.
wide=0
for run in $(seq 40); do
    rm -rf out
    mkdir out
    if [ $((run % 2)) -eq 0 ]; then mask=022 mode=644; else mask=077 mode=600; fi
    (umask "$mask" && "$cli" -c "$script" 2>/dev/null)
    wide=$((wide + $(find out -type f ! -perm "$mode" | wc -l)))
done
echo "40 threaded batches of 400 files: $wide outputs with a mode other than the umask's"
[ "$wide" -eq 0 ] || failed=1
exit "$failed"
