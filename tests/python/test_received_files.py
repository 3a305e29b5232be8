"""What the module refuses and keeps when it is given what a program or another laboratory
made: arrays that are not counts, integers beyond a field, matrices that are not square, rerun of
a received file, writes beyond the file size limit."""
import os
import subprocess
import sys

import numpy as np
import pytest

import quorvane
from conftest import STANDARD_PAR, run_cli


def test_boolean_arrays_are_not_counts_or_responses():
    with pytest.raises(TypeError, match="bool"):
        quorvane.Spectrum(np.array([True, False, True]))
    with pytest.raises(TypeError, match="bool"):
        quorvane.unfold(quorvane.ResponseMatrix(np.eye(3)), np.array([True, False, True]))
    with pytest.raises(TypeError, match="bool"):
        quorvane.ResponseMatrix(np.eye(3, dtype=bool))
    # Integers are counts.
    assert quorvane.Spectrum(np.array([1, 2, 3])).counts.dtype == np.float64


@pytest.mark.parametrize("value", [2**70, -2**70, 2**31, 0])
def test_an_integer_beyond_a_field_is_a_value_error_naming_its_range(value):
    with pytest.raises(ValueError, match="max_iterations.*1 to 50000"):
        quorvane.Options(max_iterations=value)


def test_an_integer_beyond_a_field_without_limits_names_its_type():
    with pytest.raises(ValueError, match=r"\(-2147483648 to 2147483647\)"):
        quorvane.Options(zero_first_count=2**40)


@pytest.mark.parametrize("index", [2**40, 2**31, 0, -1, True])
def test_a_spectrum_number_out_of_range_is_a_value_error(tmp_path, index):
    (tmp_path / "a.spe").write_text("$DATA:\n0 1\n5\n6\n")
    with pytest.raises(ValueError, match="index: a spectrum number from 1 to 2147483647"):
        quorvane.read_spectrum(tmp_path / "a.spe", index=index)


@pytest.mark.parametrize("shape", [(8, 4), (4, 8)])
def test_a_matrix_that_is_not_square_is_refused(shape):
    with pytest.raises(ValueError, match="must be square .* not %d x %d" % shape):
        quorvane.ResponseMatrix(np.ones(shape))


def test_the_import_ignores_sigxfsz():
    # In a fresh interpreter whose SIGXFSZ is the default (a program that embeds Python may
    # leave it so): ignored by the system after the import (the kernel's mask of ignored
    # signals: Python's signal module remembers only what it set itself).
    code = ("import signal; signal.signal(signal.SIGXFSZ, signal.SIG_DFL)\n"
            "def ignored():\n"
            "    line = [l for l in open('/proc/self/status') if l.startswith('SigIgn:')][0]\n"
            "    return bool(int(line.split()[1], 16) >> (signal.SIGXFSZ - 1) & 1)\n"
            "before = ignored()\n"
            "import quorvane\n"
            "print(before, ignored())\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=os.environ)
    assert done.stdout.split() == ["False", "True"], done.stderr


def target_text():
    counts = [1000 + (37 * k * k) % 700 for k in range(1, 33)]
    return "".join(",".join(str(c) for c in counts[i:i + 16]) + "\r\n" for i in (0, 16))


def test_rerun_puts_the_sessions_record_back_whatever_its_outcome(tmp_path):
    (tmp_path / "s.asc").write_text(target_text(), newline="")
    (tmp_path / "theirs").mkdir()
    run_cli("set matrix_dimension=32 kev_per_channel=1310 inversion_method=1; cdte; "
            "set kev_per_channel=40 start_method=2 start_constant=1 use_sand=1 max_iterations=5 "
            "accept_poor_fit=1 provenance=1 output_path=theirs; import-target s.asc; unfold-one; "
            "export-output out.dat", tmp_path)
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        with quorvane.Session(STANDARD_PAR) as s:
            s.run("set output_path=mine max_iterations=77")
            ok = s.run("rerun out.dat", check=False)
            assert ok.status == 0, ok.protocol[-5:]
            assert (s.options["output_path"], s.options["max_iterations"]) == ("mine", 77)
            # The input changed since: rerun fails, the record is the session's all the same.
            (tmp_path / "s.asc").write_text(target_text().replace("1037", "1038"), newline="")
            failed = s.run("rerun out.dat", check=False)
            assert failed.status == 1
            assert (s.options["output_path"], s.options["max_iterations"]) == ("mine", 77)
    finally:
        os.chdir(cwd)
