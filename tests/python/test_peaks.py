"""quorvane.find_peaks: the same peaks as find-peaks and export-peaks, as columns for pandas."""
import csv
import os

import numpy as np
import pytest

import quorvane
from conftest import EXAMPLES, run_cli


def test_find_peaks_gives_the_table_that_export_peaks_writes(tmp_path):
    chn = os.path.join(EXAMPLES, "background.chn")
    run_cli('import-spectrum "%s"; find-peaks; export-peaks "%s"' % (chn, tmp_path / "p.csv"),
            tmp_path)
    with open(tmp_path / "p.csv", newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    table = quorvane.find_peaks(quorvane.read_spectrum(chn))
    assert list(table) == list(rows[0])
    assert len(table["channel"]) == len(rows) > 5
    for column in ("channel", "area", "fwhm_channels", "significance"):
        assert np.allclose(table[column], [float(r[column]) for r in rows], rtol=1e-9)
    assert np.all(np.isnan(table["energy_kev"]))  # the file has no calibration
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(table)
    assert frame["fitted"].dtype == bool and len(frame) == len(rows)


def test_energies_from_a_calibration_and_what_is_refused():
    counts = np.full(600, 50.0)
    x = np.arange(600) + 0.5
    counts += 4000 * np.exp(-0.5 * ((x - 300.2) / 3.0) ** 2) / (3.0 * np.sqrt(2 * np.pi))
    table = quorvane.find_peaks(np.round(counts), calibration=[1.0, 2.0])
    assert len(table["channel"]) == 1
    assert table["energy_kev"][0] == pytest.approx(1.0 + 2.0 * (table["channel"][0] - 0.5))
    assert table["area"][0] == pytest.approx(4000, rel=0.05)
    # The vendors' "no calibration" gives no energies.
    assert np.isnan(quorvane.find_peaks(np.round(counts), calibration=[0, 1])["energy_kev"][0])
    with pytest.raises(ValueError):
        quorvane.find_peaks(counts, sigma=0)
    with pytest.raises(TypeError):
        quorvane.find_peaks(np.ones((3, 3)))
