"""The module gives quorvane-cli's numbers bit for bit: the three examples unfolded with
standard.par and Poisson replicas (fluence, band, dose spectrum, dose and the protocol), the
dose of a known fluence, and the matrix of a matrix-definition program."""
import os

import numpy as np
import pytest

import quorvane
from conftest import EXAMPLES, STANDARD_PAR, read_csv, run_cli

REPLICAS = "replicas=12 replica_seed=29"


@pytest.mark.parametrize("name", ["cs137", "am241", "mixed"])
def test_examples_unfold_to_the_cli_numbers(name, tmp_path, standard, cdte):
    spectrum = os.path.join(EXAMPLES, name + ".asc")
    protocol = run_cli("""
        set kev_per_channel=1310
        cdte
        set kev_per_channel=1.28 view_dose=1 %s
        import-target "%s"
        unfold-one
        show-output
        """ % (REPLICAS, spectrum), tmp_path, plots=str(tmp_path / "plots"))
    # The dose window's columns: the dose per bin and the bin's energy in keV.
    dose_title, (cli_dose_spectrum, cli_energies) = read_csv(tmp_path / "plots" / "001.csv")
    output_title, (cli_fluence, cli_sigma) = read_csv(tmp_path / "plots" / "002.csv")
    assert dose_title == "Dosis Spectrum"

    result = quorvane.unfold(cdte, quorvane.read_spectrum(spectrum), standard, view_dose=1,
                             replicas=12, replica_seed=29)
    assert result.fluence.tolist() == cli_fluence
    assert result.sigma_fluence.tolist() == cli_sigma
    assert result.dose_spectrum.tolist() == cli_dose_spectrum
    assert result.energies.tolist() == cli_energies
    # The total dose is the sum of the dose spectrum, bin by bin in order.
    total = 0.0
    for d in cli_dose_spectrum:
        total += d
    assert result.dose == total
    assert result.quantity == "H*(10)" and result.replicas == 12
    assert result.sigma_dose > 0 and np.all(result.sigma_fluence >= 0)
    # Every line of the unfolding, iteration by iteration, as the program writes it (with
    # --plots a show request writes files in place of its title line).
    lines = [line for line in result.protocol if line != "Dosis Spectrum"]
    assert len(lines) == len(result.protocol) - 1
    start = protocol.index(lines[0])
    assert protocol[start:start + len(lines)] == lines
    assert ":-O Dose: %7.3e [Sv] %s" % (result.dose, result.quantity_label) in result.protocol
    assert result.iterations == standard.forced_iterations
    assert result.chi2_per_n > 0
    assert len(result.energies) == 256 and result.energies[0] > 0
    assert np.all(np.diff(result.energies) > 0)


def test_the_dose_of_a_known_fluence_is_the_identity_unfoldings(tmp_path):
    """What the demo computes with an identity matrix, stripping and no SAND II."""
    true_fluence = os.path.join(EXAMPLES, "cs137-true.dat")
    protocol = run_cli("""
        set matrix_dimension=1024 inversion_method=0 start_method=3 strip_percent=100
        set use_sand=0 subtract_background=0 presmooth_start=0 postsmooth_background=0
        set presmooth_sand=0 zero_first=0 view_dose=1
        generate "%s"
        import-origin "%s"
        unfold-one
        """ % (os.path.join(EXAMPLES, "identity.txt"), true_fluence), tmp_path,
        plots=str(tmp_path / "plots"))
    _, (cli_dose_spectrum, cli_energies) = read_csv(tmp_path / "plots" / "001.csv")
    fluence = quorvane.read_spectrum(true_fluence, comment_char=";")
    d = quorvane.dose(fluence.counts, 1.28, "H*(10)",
                      quorvane.Options.load(os.path.join(EXAMPLES, "standard.par")))
    assert d.dose_spectrum.tolist() == cli_dose_spectrum
    assert d.energies.tolist() == cli_energies
    dose_line = next(line for line in protocol if line.startswith(":-O Dose: "))
    assert dose_line.startswith(":-O Dose: %7.3e [Sv]" % d.dose)
    # Bin energies instead of the channel width: the same dose to the last digits.
    e = (np.arange(1024) + 0.5) * 1.28
    by_energy = quorvane.dose(fluence.counts, e, "H*(10)", azimuth_step=1, outer_azimuth=180)
    assert by_energy.dose == pytest.approx(d.dose, rel=1e-12)
    assert quorvane.dose(fluence.counts, 1.28, "H_x").dose != d.dose
    # The angles of H_p lie within its table: the engine's refusal otherwise.
    with pytest.raises(quorvane.QuorvaneError, match="lie outside the table"):
        quorvane.dose(fluence.counts, 1.28, "H_p(0.07)", azimuth_step=1, outer_azimuth=180)


def test_a_matrix_program_gives_the_generate_commands_matrix(tmp_path):
    program = os.path.join(EXAMPLES, "identity.txt")
    run_cli('set matrix_dimension=64; generate "%s"; save-matrix "%s"'
            % (program, tmp_path / "cli.rsp"), tmp_path)
    with open(program) as f:
        matrix = quorvane.run_matrix_program(f.read(), matrix_dimension=64)
    assert np.array_equal(matrix.array, np.eye(64))
    assert np.array_equal(quorvane.load_matrix(tmp_path / "cli.rsp").array, matrix.array)


def test_a_saved_matrix_is_the_programs_file(tmp_path, cdte, standard):
    run_cli('set kev_per_channel=1310; cdte; save-matrix "%s"' % (tmp_path / "cli.rsp"), tmp_path)
    header = quorvane.Options.load(os.path.join(EXAMPLES, "standard.par"))
    header.kev_per_channel = 1310
    quorvane.cdte_matrix(header).save(tmp_path / "module.rsp")
    assert (tmp_path / "module.rsp").read_bytes() == (tmp_path / "cli.rsp").read_bytes()
    loaded = quorvane.load_matrix(tmp_path / "module.rsp")
    # The grid of the model on the scale 1310: 1024 channels of 1310 / 1024 keV.
    assert loaded.has_decomposition and (loaded.channels, loaded.kev_per_channel) == (1024, 1.279296875)
    assert np.array_equal(loaded.array, cdte.array)
    assert np.array_equal(loaded.w, cdte.w)
    # A loaded matrix unfolds as the computed one.
    s = quorvane.read_spectrum(os.path.join(EXAMPLES, "cs137.asc"))
    assert np.array_equal(quorvane.unfold(loaded, s, standard).fluence,
                          quorvane.unfold(cdte, s, standard).fluence)


def test_a_users_own_matrix_unfolds_like_the_same_matrix_from_a_file(tmp_path, cdte, standard):
    own = quorvane.ResponseMatrix(cdte.array, kev_per_channel=1310 / 1024, channels=1024)
    assert (own.channels, own.kev_per_channel) == (cdte.channels, cdte.kev_per_channel)
    assert not own.has_decomposition and own.u is None
    inverted = own.invert(inversion_method=1)
    assert inverted.has_decomposition and not own.has_decomposition
    assert np.array_equal(inverted.w, cdte.w)
    s = quorvane.read_spectrum(os.path.join(EXAMPLES, "am241.asc"))
    # kev_per_channel 0 in the options (as in a fresh record): the matrix grid's.
    image = bytearray(standard.to_bytes())
    image[8:16] = bytes(8)
    opts = quorvane.Options.from_bytes(bytes(image))
    assert opts.kev_per_channel == 0
    a = quorvane.unfold(inverted, s, opts)
    b = quorvane.unfold(cdte, s, standard, kev_per_channel=1310 / 1024)
    assert np.array_equal(a.fluence, b.fluence) and a.dose == b.dose
    assert a.kev_per_channel == 1310 / 1024


def test_a_measured_background_is_subtracted_as_the_cli_does(tmp_path, standard):
    gross = os.path.join(EXAMPLES, "cs137-gross.spe")
    background = os.path.join(EXAMPLES, "cs137-background.spe")
    run_cli("""
        set kev_per_channel=1310; cdte
        import-spectrum "%s"
        import-background "%s"
        set subtract_measured_background=1 replicas=4 replica_seed=3
        unfold-one
        show-output
        """ % (gross, background), tmp_path, plots=str(tmp_path / "plots"))
    # (import-background shows the background in the first window)
    _, (cli_fluence, cli_sigma) = read_csv(tmp_path / "plots" / "002.csv")
    spectrum = quorvane.read_spectrum(gross)
    # import-spectrum takes the file's calibration as kev_per_channel; so does this script.
    opts = standard.copy()
    opts.kev_per_channel = 1310
    matrix = quorvane.cdte_matrix(opts)
    opts.kev_per_channel = spectrum.kev_per_channel
    result = quorvane.unfold(matrix, spectrum, opts, background=quorvane.read_spectrum(background),
                             subtract_measured_background=1, replicas=4, replica_seed=3)
    assert result.fluence.tolist() == cli_fluence
    assert result.sigma_fluence.tolist() == cli_sigma
    plain = quorvane.unfold(matrix, spectrum, opts)
    assert plain.dose > result.dose
    with pytest.raises(quorvane.QuorvaneError, match="no measured background"):
        quorvane.unfold(matrix, spectrum, opts, subtract_measured_background=1)


def test_a_session_writes_the_protocol_and_output_of_quorvane_cli(tmp_path):
    script = ('set kev_per_channel=1310; cdte; set kev_per_channel=1.28 replicas=3\n'
              'import-target "%s"\nunfold-one\nfold\nresiduum\nprint kev_per_channel replicas\n'
              'export-output "%s"' % (os.path.join(EXAMPLES, "mixed.asc"), tmp_path / "cli.txt"))
    cli = run_cli(script, tmp_path)
    with quorvane.Session(STANDARD_PAR) as s:
        status, protocol, output = s.run(script.replace("cli.txt", "module.txt"))
        start = s.start_protocol
    assert status == 0 and output == "kev_per_channel=1.28\nreplicas=3\n"
    assert cli[:len(start)] == start
    # The export's line names its file; everything else is the same, line by line.
    assert [line.replace("module.txt", "cli.txt") for line in protocol] == \
        cli[len(start):len(start) + len(protocol)]
    assert (tmp_path / "module.txt").read_bytes() == (tmp_path / "cli.txt").read_bytes()


@pytest.mark.parametrize("name", ["cs137-offset.spe", "cs137-2048.spe"])
def test_a_spectrum_on_another_grid_is_rebinned_as_the_cli_does(name, tmp_path):
    settings = ("start_method=2 start_constant=1 use_sand=1 force_iterations=1 "
                "forced_iterations=200 max_iterations=200 calc_dose=1 dose_class=0 dose_depth=1 "
                "azimuth_step=1 outer_azimuth=180")
    path = os.path.join(EXAMPLES, name)
    protocol = run_cli("""
        set matrix_dimension=256 kev_per_channel=1310 inversion_method=0
        cdte
        set %s
        import-spectrum "%s"
        unfold-one
        show-output
        """ % (settings, path), tmp_path, par=None, plots=str(tmp_path / "plots"))
    _, columns = read_csv(tmp_path / "plots" / "001.csv")
    matrix = quorvane.cdte_matrix(matrix_dimension=256, kev_per_channel=1310, inversion_method=0)
    opts = dict(word.split("=") for word in settings.split())
    opts = {k: float(v) if k == "start_constant" else int(v) for k, v in opts.items()}
    spectrum = quorvane.read_spectrum(path)
    # The record as import-spectrum leaves it: the file's channel width where it offers one
    # (not for the offset calibration), else the model's scale.
    result = quorvane.unfold(matrix, spectrum, matrix_dimension=256,
                             kev_per_channel=spectrum.kev_per_channel or 1310, **opts)
    assert result.fluence.tolist() == columns[0]
    assert any("spectrum rebinned" in line for line in result.protocol)
    dose_line = next(line for line in protocol if line.startswith(":-O Dose: "))
    assert dose_line.startswith(":-O Dose: %7.3e [Sv]" % result.dose)
