"""The module's interface: options against `set` and the parameter file, every reader against
the command that reads the same file, and the errors a script meets."""
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

import quorvane
from conftest import EXAMPLES, SOURCE, STANDARD_PAR, chn_bytes, n42_two_spectra, run_cli

# field, value as `set` takes it, value as Python gives it: every type of field of the record.
FIELDS = [
    ("matrix_dimension", "512", 512),
    ("inversion_method", "2", 2),
    ("kev_per_channel", "2.5", 2.5),
    ("max_iterations", "300", 300),
    ("step_rate", "8", 8),
    ("presmooth_start_par.kind", "3", 3),
    ("comment_char", "#", "#"),
    ("matrix_path", "/data/matrices", "/data/matrices"),
    ("replicas", "50", 50),
    ("hstar_table", "1", 1),
    ("unfold_min_kev", "20.5", 20.5),
]


def test_options_write_the_parameter_file_that_set_writes(tmp_path):
    words = " ".join('%s="%s"' % (f, v) for f, v, _ in FIELDS)
    run_cli("set %s; save-par \"%s\"" % (words, tmp_path / "cli.par"), tmp_path)
    opts = quorvane.Options.load(STANDARD_PAR)
    for field, _, value in FIELDS:
        opts[field] = value
        assert opts[field] == value
    opts.save(tmp_path / "module.par")
    assert (tmp_path / "module.par").read_bytes() == (tmp_path / "cli.par").read_bytes()
    # The file read back, byte for byte; and the image.
    again = quorvane.Options.load(tmp_path / "module.par")
    assert again == opts and again.to_bytes() == (tmp_path / "cli.par").read_bytes()
    assert quorvane.Options.from_bytes(opts.to_bytes()) == opts
    assert pickle.loads(pickle.dumps(opts)) == opts  # for multiprocessing


def test_a_parameter_file_round_trips_byte_for_byte(tmp_path):
    quorvane.Options.load(STANDARD_PAR).save(tmp_path / "copy.par")
    with open(STANDARD_PAR, "rb") as f:
        assert (tmp_path / "copy.par").read_bytes() == f.read()


def test_every_field_of_the_record_is_an_option():
    opts = quorvane.Options()
    fields = quorvane.Options.fields()
    assert len(fields) == len(set(fields)) and "kev_per_channel" in fields
    for name in fields:
        assert name in opts and opts[name] == opts.to_dict()[name]
    assert {n for n in dir(opts) if n in fields} == {n for n in fields if "." not in n}
    limits = quorvane.Options.limits()
    assert limits["max_iterations"] == "1 to 50000"
    assert limits["presmooth_sand_par.points"] == "1 to 50"
    assert set(limits) <= set(fields)
    # The fields beyond the file's own: each described, in the class's help too, and each flag
    # bounded as the integers are.
    described = quorvane.Options.descriptions()
    assert "accept_poor_fit" in described and set(described) <= set(fields)
    for name, line in described.items():
        assert line and "%s: %s" % (name, line) in quorvane.Options.__doc__
    assert limits["accept_poor_fit"] == "0 to 1" and limits["hstar_table"] == "0 to 1"


@pytest.mark.parametrize("field, value, words", [
    ("max_iterations", 0, "1 to 50000"),
    ("step_rate", 3, "1, 2, 4, 8, 16, 32 or 64"),
    ("kev_per_channel", float("nan"), "a finite number above 0"),
    ("presmooth_start_par.kind", 10, "0 to 9"),
    ("replicas", 1, "0 or 2 to 10000"),
    ("accept_poor_fit", 2, "0 to 1"),
    ("response_efficiency_sigma", -0.25, "a finite number of 0 or above"),
])
def test_a_value_outside_the_notebooks_range_names_field_and_range(field, value, words):
    opts = quorvane.Options()
    before = opts.to_bytes()
    with pytest.raises(ValueError, match="field '%s' is outside %s" % (field.replace(".", r"\."),
                                                                       words)):
        opts[field] = value
    with pytest.raises(ValueError, match="outside"):
        quorvane.Options(**{field: value})
    assert opts.to_bytes() == before


def test_unknown_names_and_wrong_types():
    opts = quorvane.Options()
    with pytest.raises(AttributeError, match="no field 'max_iteration'"):
        opts.max_iteration = 5
    with pytest.raises(AttributeError, match="max_iteration"):
        opts.max_iteration
    with pytest.raises(KeyError, match="max_iteration"):
        opts["max_iteration"]
    with pytest.raises(KeyError, match="max_iteration"):
        quorvane.Options(max_iteration=5)
    with pytest.raises(TypeError, match="integer"):
        opts.max_iterations = 2.5
    with pytest.raises(TypeError, match="number"):
        opts.kev_per_channel = "1.28"
    with pytest.raises(ValueError, match="does not fit"):
        opts.matrix_path = "x" * 60
    opts.max_iterations = np.int64(77)
    assert opts.max_iterations == 77
    opts.kev_per_channel = 1 / 3  # every bit of a double
    assert opts.kev_per_channel == 1 / 3
    opts.unfold_min_kev = 0.1  # a float32 field of the reserved block, at byte 504
    assert opts.unfold_min_kev == 0.1
    assert opts.to_bytes()[504:508] == np.array(0.1, dtype="<f4").tobytes()


def instrument_fixtures(tmp_path):
    (tmp_path / "a.chn").write_bytes(chn_bytes([3, 0, 7, 12, 5]))
    (tmp_path / "a.n42").write_text(n42_two_spectra())
    (tmp_path / "a.csv").write_text("channel,counts\n1,4\n2,9\n3,16\n")
    return [(os.path.join(EXAMPLES, "cs137.spe"), None), (str(tmp_path / "a.chn"), None),
            (str(tmp_path / "a.n42"), None), (str(tmp_path / "a.n42"), 1),
            (str(tmp_path / "a.csv"), None)]


def test_every_reader_reads_what_its_command_reads(tmp_path):
    run_cli('import-target "%s"; save-input "%s"'
            % (os.path.join(EXAMPLES, "mixed.asc"), tmp_path / "mixed.spc"), tmp_path)
    cases = [("import-target", os.path.join(EXAMPLES, "cs137.asc"), None),
             ("load-spectrum", str(tmp_path / "mixed.spc"), None),
             ("import-origin", os.path.join(EXAMPLES, "am241-true.dat"), None)]
    cases += [("import-spectrum", path, index) for path, index in instrument_fixtures(tmp_path)]
    with quorvane.Session(STANDARD_PAR) as session:
        for command, path, index in cases:
            session.run('%s "%s" %s' % (command, path, index or ""))
            x, counts = session.input_spectrum
            s = quorvane.read_spectrum(path, index=index, comment_char=";")
            assert s.counts.tolist() == counts.tolist(), path
            assert s.x.tolist() == x.tolist(), path
            assert s.counts.dtype == np.float64


def test_instrument_metadata():
    spe = quorvane.read_spectrum(os.path.join(EXAMPLES, "cs137.spe"))
    assert spe.format == "SPE" and spe.live_time == 600.0 and len(spe) == 1024
    assert spe.energies is not None and spe.energies[1] == pytest.approx(
        spe.calibration[0] + spe.calibration[1])


def test_metadata_of_chn_and_n42(tmp_path):
    (tmp_path / "a.chn").write_bytes(chn_bytes([3, 0, 7, 12, 5]))
    chn = quorvane.read_spectrum(tmp_path / "a.chn")
    assert (chn.format, chn.live_time, chn.real_time) == ("CHN", 100.0, 102.4)
    assert chn.calibration.tolist() == pytest.approx([0.1, 2.0, 0.0])
    (tmp_path / "a.n42").write_text(n42_two_spectra())
    fg = quorvane.read_spectrum(tmp_path / "a.n42")
    assert fg.counts.tolist() == [5, 0, 0, 0, 7, 0, 2] and fg.live_time == 120.5
    assert fg.title == "Cs-137 source" and fg.start_time.startswith("2026-12-24T13:00")
    assert quorvane.read_spectrum(tmp_path / "a.n42", index=1).counts.tolist() == [1, 1, 1, 1]


def test_files_that_are_not_there_or_not_spectra(tmp_path):
    missing = tmp_path / "none.asc"
    with pytest.raises(FileNotFoundError) as e:
        quorvane.read_spectrum(missing)
    assert e.value.filename == str(missing)
    with pytest.raises(FileNotFoundError):
        quorvane.load_matrix(tmp_path / "none.rsp")
    with pytest.raises(FileNotFoundError):
        quorvane.Options.load(tmp_path / "none.par")
    with pytest.raises(FileNotFoundError):
        quorvane.Session(tmp_path / "none.par")
    # A directory goes to the reader, which refuses it with its message.
    for reader in (quorvane.read_spectrum, quorvane.load_matrix, quorvane.Options.load):
        with pytest.raises(quorvane.QuorvaneError):
            reader(tmp_path)
    (tmp_path / "short.par").write_bytes(bytes(100))
    with pytest.raises(quorvane.QuorvaneError, match="Parameter not loaded"):
        quorvane.Options.load(tmp_path / "short.par")
    (tmp_path / "bad.rsp").write_bytes(b"not a matrix")
    with pytest.raises(quorvane.QuorvaneError):
        quorvane.load_matrix(tmp_path / "bad.rsp")
    with pytest.raises(ValueError, match="only instrument files"):
        quorvane.read_spectrum(os.path.join(EXAMPLES, "cs137.asc"), index=2)
    with pytest.raises(quorvane.QuorvaneError, match="import_spectrum"):
        quorvane.read_spectrum(os.path.join(EXAMPLES, "cs137.spe"), index=2)


def test_bad_arrays(cdte, standard):
    counts = quorvane.read_spectrum(os.path.join(EXAMPLES, "cs137.asc")).counts
    with pytest.raises(TypeError, match=r"1-D array \(channels\)"):
        quorvane.unfold(cdte, np.ones((4, 256)), standard)
    with pytest.raises(TypeError, match="float64"):
        quorvane.unfold(cdte, np.array(["1"] * 1024), standard)
    with pytest.raises(TypeError, match="float64"):
        quorvane.unfold(cdte, counts.astype(np.complex128), standard)
    with pytest.raises(TypeError, match="2-D array"):
        quorvane.ResponseMatrix(np.ones(5))
    with pytest.raises(TypeError, match="ResponseMatrix"):
        quorvane.unfold(np.eye(3), counts, standard)
    bad = counts.copy()
    bad[100] = np.nan
    with pytest.raises(quorvane.QuorvaneError, match=":-\\(") as refused:
        quorvane.unfold(cdte, bad, standard)
    # The message is the refusal; the whole protocol of the call goes with it.
    assert str(refused.value) in "\n".join(refused.value.protocol)
    assert isinstance(refused.value, RuntimeError)
    with pytest.raises(quorvane.QuorvaneError, match=":-\\("):
        quorvane.unfold(quorvane.ResponseMatrix(np.full((4, 4), np.inf)), counts[:4],
                        standard, matrix_dimension=4)
    # A spectrum shorter than the matrix: the engine's message.
    with pytest.raises(quorvane.QuorvaneError, match=":-\\("):
        quorvane.unfold(cdte, counts[:100], standard)
    with pytest.raises(KeyError, match="max_iteration"):
        quorvane.unfold(cdte, counts, standard, max_iteration=5)
    # The translator's message from the editor's status line.
    with pytest.raises(quorvane.QuorvaneError, match="parse error in line 2"):
        quorvane.run_matrix_program("for (i = 1; i <= DIM; i++)\n  matrix(i, i) = = 1;\n",
                                    matrix_dimension=8)


def test_what_is_passed_in_is_left_as_it_was(cdte, standard):
    counts = quorvane.read_spectrum(os.path.join(EXAMPLES, "am241.asc")).counts
    as_int = counts.astype(np.int32)
    frozen = counts.copy()
    frozen.flags.writeable = False
    matrix = cdte.array
    before = (counts.copy(), as_int.copy(), standard.to_bytes(), matrix.copy())
    r1 = quorvane.unfold(cdte, counts, standard)
    r2 = quorvane.unfold(cdte, as_int, standard)
    r3 = quorvane.unfold(cdte, frozen, standard)
    r4 = quorvane.unfold(cdte, list(counts), standard, max_iterations=2000)
    assert np.array_equal(counts, before[0]) and np.array_equal(as_int, before[1])
    assert standard.to_bytes() == before[2] and np.array_equal(cdte.array, before[3])
    assert np.array_equal(r1.fluence, r2.fluence) and np.array_equal(r1.fluence, r3.fluence)
    assert np.array_equal(r1.fluence, r4.fluence)
    # Results own their memory: changing one changes nothing else.
    r1.fluence[:] = 0
    assert not np.array_equal(r1.fluence, r2.fluence)
    assert r2.fluence.flags.owndata and cdte.array.flags.owndata


def test_result_as_dataframe_and_plot(cdte, standard):
    import matplotlib
    matplotlib.use("Agg")
    r = quorvane.unfold(cdte, quorvane.read_spectrum(os.path.join(EXAMPLES, "cs137.spe")),
                        standard, replicas=5, replica_seed=1)
    assert r.dose_rate == pytest.approx(r.dose / 600.0 * 3600.0)
    assert r.sigma_dose_rate == pytest.approx(r.sigma_dose / 600.0 * 3600.0)
    assert any(line.startswith(":-O Dose rate: ") for line in r.protocol)
    df = r.to_dataframe()
    assert list(df.columns) == ["energy_kev", "fluence", "sigma_fluence", "dose_sv",
                                "sigma_dose_sv"]
    assert np.array_equal(df["fluence"].to_numpy(), r.fluence)
    ax = r.plot()
    assert ax.get_xlabel() == "energy [keV]" and len(ax.collections) == 1  # the band
    assert np.array_equal(ax.lines[0].get_xdata(), r.energies)


def test_a_session_runs_the_command_language(tmp_path):
    with quorvane.Session(STANDARD_PAR) as s:
        assert any(line.startswith(":-O reading dose table kermaair.dat from ")
                   for line in s.start_protocol)
        status, protocol, output = s.run("print matrix_dimension kev_per_channel; info")
        assert status == 0 and output.startswith("matrix_dimension=256\nkev_per_channel=1.28\n")
        assert "response_matrix: none" in output
        s.run('set kev_per_channel=1310; cdte; set kev_per_channel=1.28; import-target "%s"; '
              "unfold-one" % os.path.join(EXAMPLES, "cs137.asc"))
        assert s.options.kev_per_channel == 1.28 and s.response_matrix.shape == (256, 256)
        x, fluence = s.output_spectrum
        direct = quorvane.unfold(s.response_matrix, quorvane.read_spectrum(
            os.path.join(EXAMPLES, "cs137.asc")), s.options)
        assert np.array_equal(direct.fluence, fluence)
        with pytest.raises(ValueError, match="unknown command 'unfold-once'"):
            s.run("unfold-once")
        with pytest.raises(quorvane.QuorvaneError, match="problems during load") as failed:
            s.run('load-matrix "%s"' % (tmp_path / "none.rsp"))
        assert ":-( problems during load!" in failed.value.protocol
        assert s.run('load-matrix "%s"' % (tmp_path / "none.rsp"), check=False).status == 1
    assert s.closed
    with pytest.raises(quorvane.QuorvaneError, match="closed"):
        s.run("info")


def test_pandas_and_matplotlib_are_imported_only_when_used():
    code = ("import sys, quorvane\n"
            "r = quorvane.unfold(quorvane.ResponseMatrix([[1.0, 0.0], [0.0, 1.0]]), [5.0, 7.0],\n"
            "                    matrix_dimension=2, start_method=2, start_constant=1.0)\n"
            "print(sorted(m for m in ('pandas', 'matplotlib') if m in sys.modules))\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "[]\n"


def test_threads_follow_the_programs_default_and_change_no_number(cdte, standard):
    default = quorvane.threads()
    assert 1 <= default <= len(os.sched_getaffinity(0))
    code = "import quorvane; print(quorvane.threads())"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=dict(os.environ, QUORVANE_THREADS="3"))
    assert done.stdout == "3\n", done.stderr
    spectrum = quorvane.read_spectrum(os.path.join(EXAMPLES, "mixed.asc"))
    try:
        quorvane.set_threads(1)
        assert quorvane.threads() == 1
        one = quorvane.unfold(cdte, spectrum, standard, replicas=3, replica_seed=11)
        one_matrix = quorvane.cdte_matrix(standard, kev_per_channel=1310)
    finally:
        quorvane.set_threads(0)
    assert quorvane.threads() == default
    many = quorvane.unfold(cdte, spectrum, standard, replicas=3, replica_seed=11)
    assert np.array_equal(one.fluence, many.fluence)
    assert np.array_equal(one.sigma_fluence, many.sigma_fluence)
    assert np.array_equal(one_matrix.array, cdte.array) and np.array_equal(one_matrix.w, cdte.w)
    with pytest.raises(ValueError):
        quorvane.set_threads(-1)


def ortec_spc_bytes(counts, live=120.5, real=125.0):
    """An integer ORTEC SPC file: the header record, the counts from record 2."""
    import struct
    head = bytearray(128)
    struct.pack_into("<hh", head, 0, 1, 1)
    struct.pack_into("<hhH", head, 60, 2, (len(counts) + 31) // 32, len(counts))
    struct.pack_into("<ff", head, 90, real, live)
    data = struct.pack("<%dI" % len(counts), *counts)
    return bytes(head) + data + bytes(-len(data) % 128)


def test_new_formats_by_name_and_content_and_the_n42_export(tmp_path):
    # A TKA file is one column of numbers: its name makes it TKA, the times are not counts.
    (tmp_path / "a.tka").write_text("120.5\r\n125\r\n3\r\n0\r\n7\r\n")
    tka = quorvane.read_spectrum(tmp_path / "a.tka")
    assert (tka.format, tka.live_time, tka.real_time) == ("TKA", 120.5, 125.0)
    assert tka.counts.tolist() == [3, 0, 7]
    # A .spc file is read as ORTEC SPC when it begins as one, else as the program's own.
    (tmp_path / "o.spc").write_bytes(ortec_spc_bytes([4, 5, 6]))
    spc = quorvane.read_spectrum(tmp_path / "o.spc")
    assert (spc.format, spc.live_time, spc.counts.tolist()) == ("ORTEC SPC", 120.5, [4, 5, 6])
    run_cli('import-target "%s"; save-input "%s"'
            % (os.path.join(EXAMPLES, "cs137.asc"), tmp_path / "own.spc"), tmp_path)
    assert quorvane.read_spectrum(tmp_path / "own.spc").format == "SPC"
    # export-n42 writes what import-spectrum read, with the measured background.
    out = tmp_path / "out.n42"
    with quorvane.Session(STANDARD_PAR) as session:
        session.run('import-spectrum "%s"' % (tmp_path / "a.tka"))
        session.run('import-background "%s"' % (tmp_path / "o.spc"))
        session.run('export-n42 "%s"' % out)
    back = quorvane.read_spectrum(out)
    assert (back.format, back.live_time, back.real_time) == ("N42", 120.5, 125.0)
    assert back.counts.tolist() == [3, 0, 7]
    assert quorvane.read_spectrum(out, index=2).counts.tolist() == [4, 5, 6]


def test_results_say_how_the_unfolding_ended_and_the_gate_refuses(cdte, standard):
    r = quorvane.unfold(cdte, quorvane.read_spectrum(os.path.join(EXAMPLES, "cs137.spe")),
                        standard)
    assert r.method == "MLEM" and r.iterations > 0
    assert r.stop in ("noise level", "maximum iterations")
    assert r.fit in ("good", "poor")
    assert r.deviance_per_n > 0 and r.expected_deviance_per_n > 0
    assert r.beyond_noise < 0.09 and 0 <= r.misplaced < 1
    # A NaI spectrum through the CdTe model: the gate's line is the error's message.
    nai = quorvane.read_spectrum(os.path.join(SOURCE, "tests", "cli", "data", "nai-cs137.asc"))
    with pytest.raises(quorvane.QuorvaneError, match="^:-\\( fit: the fold is not this") as no:
        quorvane.unfold(cdte, nai, standard)
    assert "\n" not in str(no.value)
    kept = quorvane.unfold(cdte, nai, standard, accept_poor_fit=1)
    assert kept.fit == "accepted" and kept.dose is not None


def test_spectrum_calibration_follows_the_programs_rules():
    s = quorvane.Spectrum(np.ones(64), calibration=(0.0, 1.0))
    assert s.kev_per_channel is None  # the vendors' "no calibration"
    s.calibrate(0.0, 2.0)
    assert s.kev_per_channel == 2.0
    with pytest.raises(ValueError, match="0.01 to 100 keV"):
        s.calibrate(0.0, 0.002)
    assert list(s.calibration) == [0.0, 2.0]  # a refused calibration changes nothing
    s.calibrate(1.0, 2.0, 0.01)
    assert s.kev_per_channel is None and list(s.calibration) == [1.0, 2.0, 0.01]
