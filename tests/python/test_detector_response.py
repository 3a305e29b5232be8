"""quorvane.detector_response: the matrix of a preset as the CLI makes it, its errors and the
detector's name, and the same refusals."""
import os

import numpy as np
import pytest

import quorvane
from conftest import EXAMPLES, SOURCE, STANDARD_PAR, run_cli

NAI = os.path.join(SOURCE, "data", "detectors", "nai-3x3.det")


def test_the_cli_matrix_bit_for_bit_with_its_errors(tmp_path):
    standard = quorvane.Options.load(STANDARD_PAR)
    m = quorvane.detector_response(NAI, 2000, standard, inversion_method=0)
    assert m.array.shape == (256, 256)
    assert m.kev_per_channel == 3.0 and m.channels == 1024
    assert m.detector == "NaI(Tl) 3x3"
    assert m.errors.shape == (256, 256)
    assert np.all(m.errors >= 0) and np.all(np.isfinite(m.errors))
    # Where the response has counts, its error is smaller than it (2000 photons a bin).
    peak = np.argmax(m.array[:, 100])
    assert 0 < m.errors[peak, 100] < 0.2 * m.array[peak, 100]
    run_cli("set inversion_method=0; detector-response %s 2000; save-matrix nai.rsp" % NAI,
            cwd=tmp_path)
    saved = quorvane.load_matrix(str(tmp_path / "nai.rsp"))
    assert np.array_equal(saved.array, m.array)
    assert np.array_equal(saved.errors, m.errors)
    assert saved.detector is None  # a file keeps the errors, not the name


def test_refusals(tmp_path):
    with pytest.raises(ValueError, match="histories"):
        quorvane.detector_response(NAI, 0)
    bad = tmp_path / "bad.det"
    bad.write_text("crystal_material = Unobtainium\ncrystal_diameter_mm = 5\n"
                   "crystal_length_mm = 5\n")
    with pytest.raises(quorvane.QuorvaneError, match="crystal_material"):
        quorvane.detector_response(str(bad), 100)
