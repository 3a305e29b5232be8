"""Shared fixtures of the Python module's tests: the module of the build tree, quorvane-cli of
the same build, and the examples."""
import os
import struct
import subprocess

import pytest

import quorvane

SOURCE = os.environ["QUORVANE_SOURCE_DIR"]
EXAMPLES = os.path.join(SOURCE, "data", "examples")
CLI = os.environ["QUORVANE_CLI"]
STANDARD_PAR = os.path.join(EXAMPLES, "standard.par")


def run_cli(commands, cwd, par=STANDARD_PAR, plots=None):
    """quorvane-cli with the commands; its protocol (standard error) as lines. Fails the test on
    a non-zero exit status."""
    args = [CLI] + (["--par", par] if par else []) + (["--plots", plots] if plots else [])
    done = subprocess.run(args + ["-c", commands], cwd=cwd, capture_output=True)
    assert done.returncode == 0, done.stderr.decode("utf-8", "replace")[-3000:]
    return done.stderr.decode("utf-8").splitlines()


def read_csv(path):
    """A show request's CSV file: its title and the columns after the channel number."""
    with open(path) as f:
        title = f.readline().rstrip("\n")
        rows = [line.rstrip("\n").split(",")[1:] for line in f]
    return title, [[float(v) for v in column] for column in zip(*rows)]


@pytest.fixture(scope="session")
def standard():
    return quorvane.Options.load(STANDARD_PAR)


@pytest.fixture(scope="session")
def cdte(standard):
    """The examples' CdTe matrix: the model on its own scale, packed to standard.par's 256."""
    return quorvane.cdte_matrix(standard, kev_per_channel=1310)


def chn_bytes(counts, calibration=(0.1, 2.0, 0.0)):
    """An ORTEC CHN file: header (live time 100 s, real time 102.4 s, started 24 Dec 2026
    13:05:07), counts and the trailer -102 with the calibration."""
    head = struct.pack("<hhh2sii8s4shh", -1, 1, 1, b"07", 5120, 5000, b"24DEC261", b"1305", 0,
                       len(counts))
    body = struct.pack("<%di" % len(counts), *counts)
    trailer = struct.pack("<hh3f", -102, 0, *calibration) + bytes(16)
    return head + body + trailer


def n42_two_spectra():
    """The N42 2011 file of the C++ readers' tests (tests/support/instrument_files.h): a
    background spectrum, then the foreground in CountedZeroes, "5 0 0 0 7 0 2"."""
    with open(os.path.join(SOURCE, "tests", "support", "instrument_files.h")) as f:
        header = f.read()
    body = header.split("n42_two_spectra() {", 1)[1]
    return body.split('R"(', 1)[1].split(')";', 1)[0]
