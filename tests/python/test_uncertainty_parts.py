"""The band's covariances in Python (Result.covariance, replica_fluence, dose_quantities), and
the uncertainty study's quick mode."""
import os
import subprocess
import sys

import numpy as np

import quorvane
from conftest import CLI, EXAMPLES


def read_counts(name):
    with open(os.path.join(EXAMPLES, name)) as f:
        return np.array([float(v) for v in f.read().replace("\n", ",").split(",") if v.strip()])


def test_covariance_of_the_bins_and_of_the_quantities(standard, cdte):
    r = quorvane.unfold(cdte, read_counts("cs137.asc"), standard, kev_per_channel=1.28,
                        replicas=12, replica_seed=3)
    n = len(r.fluence)
    assert r.covariance.shape == (n, n)
    assert r.replica_fluence.shape == (12, n)
    np.testing.assert_allclose(np.sqrt(np.diag(r.covariance)), r.sigma_fluence, rtol=1e-9)
    np.testing.assert_allclose(r.covariance, np.cov(r.replica_fluence, rowvar=False),
                               rtol=1e-9, atol=1e-300)
    names = [q["quantity"] for q in r.dose_quantities]
    assert names == ["H*(10)", "H_p(10)", "H_p(0.07)"]
    first = r.dose_quantities[0]
    assert abs(first["dose"] / r.dose - 1) < 1e-12
    assert abs(first["sigma"] / r.sigma_dose - 1) < 1e-9
    assert first["correlation"][0] == 1.0
    assert all(abs(c) <= 1.0 for q in r.dose_quantities for c in q["correlation"])


def test_no_covariance_without_replicas(standard, cdte):
    r = quorvane.unfold(cdte, read_counts("cs137.asc"), standard, kev_per_channel=1.28)
    assert r.covariance is None and r.dose_quantities is None


def test_the_study_runs_in_its_quick_mode():
    script = os.path.join(EXAMPLES, "measure_uncertainty.py")
    done = subprocess.run([sys.executable, script, CLI, "--quick"], capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    rows = [line for line in done.stdout.splitlines() if line.startswith("| ") and " s |" in line]
    assert len(rows) == 3, done.stdout
    for row in rows:
        ratio = float(row.split("|")[2].split()[0])
        assert 0.9 < ratio < 1.1, row
