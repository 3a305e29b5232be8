"""Quorvane from Python: gamma-ray pulse-height spectra unfolded into photon fluence spectra,
and their doses, on the same engine as quorvane-cli and the desktop program (the same numbers,
bit for bit).

    import quorvane
    spectrum = quorvane.read_spectrum("cs137.asc")
    matrix = quorvane.cdte_matrix(quorvane.Options(kev_per_channel=1310))
    result = quorvane.unfold(matrix, spectrum, quorvane.Options.load("standard.par"))
    result.dose, result.fluence, result.energies      # Sv, per bin, keV

Units: energies in keV, doses in sievert, dose rates in Sv/h, times in seconds, angles in
degrees. Every array handed back is a new NumPy array of its own; arrays passed in are never
changed. Long calls release the GIL, and Ctrl-C (KeyboardInterrupt) stops them through the
engine's cancel flag. A failure the engine reports raises QuorvaneError with the protocol's
message.
"""
import dataclasses as _dataclasses
import inspect as _inspect
import os as _os
from typing import Any as _Any
from typing import List as _List
from typing import Optional as _Optional

from . import _paths

if _paths.data_dir and not _os.environ.get("QUORVANE_DATA_DIR"):
    # A package in its build tree reads the dose tables of its source tree, as the programs there do.
    _os.environ["QUORVANE_DATA_DIR"] = _paths.data_dir

from . import _core  # noqa: E402
from ._core import Options, QuorvaneError, ResponseMatrix  # noqa: E402

__version__ = _core.__version__
__all__ = ["Options", "QuorvaneError", "ResponseMatrix", "Spectrum", "Result", "DoseResult",
           "Session", "RunResult", "read_spectrum", "cdte_matrix", "detector_response",
           "run_matrix_program",
           "load_matrix", "unfold", "dose", "set_threads", "threads", "QUANTITIES",
           "find_peaks"]

# The operational quantities: name -> (dose_class, dose_depth) of the parameter record.
QUANTITIES = {
    "H*(10)": (0, 1),
    "H'(10,0)": (1, 1),
    "H_p(0.07)": (2, 0),
    "H_p(10)": (2, 1),
    "H_x": (3, 1),
}


def _quantity_name(dose_class, dose_depth):
    for name, (c, d) in QUANTITIES.items():
        if c == dose_class and (c != 2 or d == dose_depth):
            return name
    return None


def _options(options, overrides):
    """A copy of options (a fresh Options when None) with the overrides set."""
    if options is None:
        opts = Options()
    elif isinstance(options, Options):
        opts = options.copy()
    elif isinstance(options, dict):
        opts = Options()
        overrides = {**options, **overrides}
    else:
        raise TypeError("options: expected quorvane.Options or a dict, got %s"
                        % type(options).__name__)
    for name, value in overrides.items():
        opts[name] = value
    return opts


def set_threads(count: int) -> None:
    """Sets the threads the computations use (the numerical routines and the CdTe model's
    columns). The results are the same, bit for bit, on any number of threads.

    Parameters
    ----------
    count : int
        The thread count; 0 selects the programs' default: QUORVANE_THREADS when it holds a
        count, else the processors this process may use (its affinity mask, capped by a cgroup
        CPU quota).

    Raises
    ------
    ValueError
        For a negative count.
    """
    count = int(count)
    if count < 0:
        raise ValueError("threads: 0 (the default) or more")
    _core.set_threads(count)


def threads() -> int:
    """The number of threads the numerical routines use now.

    Returns
    -------
    int
    """
    return _core.threads()


class Spectrum:
    """A measured pulse-height spectrum.

    Parameters
    ----------
    counts : array_like
        The counts per channel, channel 1 first (kept as a float64 array).
    x : array_like, optional
        The channel positions (1 .. n by default).
    live_time, real_time : float, optional
        Seconds, or None where not known.
    calibration : sequence of float
        Coefficients c0, c1, ... in keV over the channel index counted from 0
        (E = c0 + c1 ch + c2 ch^2 ...); empty when the file has none.
    start_time, title : str
    format : str
        "Target", "SPC", "two-column", "SPE", "CHN", "N42", "CSV" or "array".
    protocol : sequence of str
        The lines the reader wrote.
    """

    def __init__(self, counts, x=None, live_time=None, real_time=None, calibration=(),
                 start_time="", title="", format="array", protocol=()):
        import numpy as np
        self.counts = _core.as_float64(counts, 1, "counts", "a 1-D array (channels)")
        n = len(self.counts)
        self.x = (np.arange(1.0, n + 1.0) if x is None
                  else _core.as_float64(x, 1, "x", "a 1-D array (channels)"))
        if len(self.x) != n:
            raise ValueError("x has %d channels, counts %d" % (len(self.x), n))
        self.live_time = None if live_time is None else float(live_time)
        self.real_time = None if real_time is None else float(real_time)
        self.calibration = np.array(calibration, dtype=np.float64)
        self.start_time = start_time
        self.title = title
        self.format = format
        self.protocol = list(protocol)

    @property
    def kev_per_channel(self):
        """The calibration as the option kev_per_channel holds it (the slope of a linear
        calibration whose offset lies below half a channel, as import-spectrum offers it), or
        None (also for the vendors' "no calibration" (0, 1) and a calibration the unfolding
        does not use, as quorvane-cli rules)."""
        return _core.channel_width(list(self.calibration), len(self.counts))

    def calibrate(self, a, b, c=None):
        """Sets or replaces the calibration, E = a + b ch + c ch^2 keV over the channel index
        from 0, as quorvane-cli's calibrate does; ValueError with the reason for one the
        unfolding cannot use."""
        import numpy as np
        coefficients = [float(a), float(b)] + ([] if c is None else [float(c)])
        problem = _core.calibration_problem(coefficients, len(self.counts))
        if problem:
            raise ValueError("calibrate: no calibration the unfolding can use (%s)" % problem)
        self.calibration = np.array(coefficients, dtype=np.float64)

    @property
    def energies(self):
        """The calibrated energy of each channel in keV, or None without a calibration."""
        import numpy as np
        if len(self.calibration) == 0:
            return None
        return np.polynomial.polynomial.polyval(np.arange(len(self.counts), dtype=np.float64),
                                                self.calibration)

    def __len__(self):
        return len(self.counts)

    def __repr__(self):
        extra = "" if self.live_time is None else ", live time %g s" % self.live_time
        return "quorvane.Spectrum(%s, %d channels%s)" % (self.format, len(self.counts), extra)


_INSTRUMENT_SUFFIXES = (".spe", ".chn", ".n42", ".xml", ".csv", ".cnf", ".iec", ".pcf", ".mca",
                        ".tka")


def _ortec_spc(path):
    """Whether a .spc file is an ORTEC SPC file (its first words 1 and 1 or 5) rather than the
    program's own binary spectrum record."""
    try:
        with open(path, "rb") as f:
            head = f.read(4)
    except OSError:
        return False
    return len(head) == 4 and head[0:2] == b"\x01\x00" and head[2:4] in (b"\x01\x00", b"\x05\x00")
_READERS = ("target", "spc", "two-column", "instrument")


def read_spectrum(path, index: _Optional[int] = None, format: _Optional[str] = None,
                  comment_char: _Optional[str] = None) -> "Spectrum":
    """Reads a spectrum file as the programs' commands do.

    Parameters
    ----------
    path : str or os.PathLike
    index : int, optional
        The index-th spectrum (from 1) of an instrument file with several (N42, PCF,
        RadiaCode).
    format : str, optional
        "instrument" (IAEA SPE, ORTEC CHN, ANSI N42.42, CSV, Canberra CNF, ORTEC SPC,
        IEC 1455, GADRAS PCF, Amptek MCA, TKA, RadiaCode XML: import-spectrum), "target"
        (Target .asc: import-target), "spc" (the program's binary spectrum file:
        load-spectrum) or "two-column" (import-origin). By default it follows the name: .spe,
        .chn, .n42, .xml, .csv, .cnf, .iec, .pcf, .mca and .tka are instrument files, .asc
        Target files, .spc an ORTEC SPC file when it begins as one and else the program's
        binary file, anything else two-column.
    comment_char : str, optional
        The comment character of a two-column file (the record's, 0 by default).

    Returns
    -------
    Spectrum

    Raises
    ------
    FileNotFoundError
        For a missing path.
    QuorvaneError
        When the reader refuses the file.
    """
    p = _os.fspath(path)
    if format is None:
        suffix = _os.path.splitext(p)[1].lower()
        format = ("instrument" if suffix in _INSTRUMENT_SUFFIXES or
                  (suffix == ".spc" and _ortec_spc(p)) else
                  "target" if suffix == ".asc" else "spc" if suffix == ".spc" else "two-column")
    if format not in _READERS:
        raise ValueError("format: one of %s, not %r" % (", ".join(_READERS), format))
    if index is not None and format != "instrument":
        raise ValueError("index: only instrument files hold several spectra")
    if index is not None and (not isinstance(index, int) or isinstance(index, bool) or
                              not 1 <= index <= 2**31 - 1):
        raise ValueError("index: a spectrum number from 1 to %d" % (2**31 - 1))
    if comment_char is None:
        comment_char = "\0"
    if not isinstance(comment_char, str) or len(comment_char) != 1:
        raise TypeError("comment_char: one character")
    d = _core.read_spectrum(p, format, index or 0, comment_char)
    return Spectrum(d["counts"], x=d["x"], live_time=d["live_time"], real_time=d["real_time"],
                    calibration=d["calibration"], start_time=d["start_time"], title=d["title"],
                    format=d["format"], protocol=d["protocol"])


def cdte_matrix(options=None, **overrides) -> "ResponseMatrix":
    """The response matrix of the analytic CdTe model, as the command "cdte" computes it.

    The 1024 x 1024 model on the energy scale of kev_per_channel (1310: the model's own
    scale), with the transmission file and force_condition as the options say, packed to
    matrix_dimension, and with its decomposition when inversion_method is set (on the threads
    of set_threads).

    Parameters
    ----------
    options : Options or dict, optional
        The record (a fresh one when None).
    **overrides
        Single fields set on a copy of options.

    Returns
    -------
    ResponseMatrix
    """
    return _core.cdte_matrix(_options(options, overrides), _core.threads())


def detector_response(path, histories: _Optional[int] = None, options=None,
                      **overrides) -> "ResponseMatrix":
    """The response matrix of a described detector, as "detector-response" makes it.

    Parameters
    ----------
    path : str or os.PathLike
        A detector description (a preset of data/detectors or your own).
    histories : int, optional
        Photons per column: the description's when None (else 100000).
    options : Options or dict, optional
    **overrides
        Single fields set on a copy of options.

    Returns
    -------
    ResponseMatrix
        matrix_dimension rows and columns over the description's grid, per unit fluence, with
        its energy grid, its Monte Carlo standard errors (.errors) and the detector's name
        (.detector), and with its decomposition when inversion_method is set; made on the
        threads of set_threads.
    """
    if histories is not None and (not isinstance(histories, int) or histories < 1):
        raise ValueError("histories must be a count of at least 1, not %r" % (histories,))
    return _core.detector_response(path, histories or 0, _options(options, overrides),
                                   _core.threads())


def run_matrix_program(text: str, options=None, **overrides) -> "ResponseMatrix":
    """The response matrix of a program in the matrix-definition language (the editor's
    "generate"), over a matrix_dimension x matrix_dimension matrix.

    Parameters
    ----------
    text : str
        The program.
    options : Options or dict, optional
    **overrides
        Single fields set on a copy of options.

    Returns
    -------
    ResponseMatrix
    """
    return _core.run_matrix_program(text, _options(options, overrides))


def load_matrix(path) -> "ResponseMatrix":
    """Reads a response-matrix file (.rsp) with its decomposition and its energy grid, if it
    holds them.

    Parameters
    ----------
    path : str or os.PathLike

    Returns
    -------
    ResponseMatrix
    """
    return _core.load_matrix(path)


def _invert(self, options=None, **overrides):
    """This matrix with its inverse or decomposition by inversion_method (1 SVD, 2 LU,
    3 Gauss-Jordan, 4 Gauss-Jordan in extended precision), as "inverse" computes it."""
    return self._invert(_options(options, overrides))


ResponseMatrix.invert = _invert
ResponseMatrix.__doc__ = """A response matrix R: R[i, j] is the response of pulse-height channel i
to unit fluence in energy bin j.

    ResponseMatrix(array, kev_per_channel=None, channels=None)
        from a NumPy array (a Monte Carlo response). kev_per_channel and channels: the energy
        grid of the spectra it expects, `channels` input channels of `kev_per_channel` keV
        from 0 keV (channels: the matrix's rows by default). A spectrum on another grid is
        rebinned onto it by the unfolding; without a grid, spectra are unfolded as they are.
    .array, .shape        the matrix (a new copy at every access)
    .kev_per_channel, .channels   its energy grid, None where it is not known (the CdTe
                          model: 1024 channels of kev_per_channel / 1024 at its scale)
    .u, .v, .w            the decomposition (inverse, LU factors or SVD), None without one
    .invert(options, **overrides), .save(path) (.rsp), .protocol
"""


@_dataclasses.dataclass(eq=False, repr=False)
class Result:
    """An unfolded spectrum, as unfold() gives it.

    Attributes
    ----------
    fluence : numpy.ndarray
        Photon fluence per energy bin.
    energies : numpy.ndarray
        The bins' energies in keV (as the dose calculation takes them).
    x : numpy.ndarray
        The bins' channel positions.
    kev_per_channel : float
        The keV per bin.
    dose_spectrum : numpy.ndarray or None
        Dose per bin in Sv (None without calc_dose).
    dose : float or None
        Total dose in Sv.
    quantity : str or None
        "H*(10)", "H'(10,0)", "H_p(0.07)", "H_p(10)" or "H_x".
    quantity_label : str or None
        The name the dose line gives it ("H°(10mm)", "H_p(10mm, 45°)", ...).
    live_time : float or None
        Seconds, from the spectrum.
    dose_rate : float or None
        Sv/h over the live time.
    chi2_per_n : float or None
        Of the iteration's last step (None without an iteration).
    iterations : int or None
    method : str or None
        "SAND II" or "MLEM" (None when no iteration ran).
    stop : str or None
        Why the iteration ended: "noise level", "maximum iterations", "start meets noise
        level", "forced iterations", "converged" or "settled".
    deviance_per_n, expected_deviance_per_n : float or None
        The Poisson deviance of the final fold per channel, and its expectation.
    misplaced, beyond_noise : float or None
        The share of counts the fold misplaces, and the share beyond the noise.
    fit : str or None
        The fit-quality gate's verdict: "good", "poor" or "accepted" (a refused result raises
        QuorvaneError).
    replicas : int or None
        With replicas: their number; then sigma_fluence, sigma_dose_spectrum, sigma_dose and
        sigma_dose_rate hold 1 sigma.
    sigma_fluence, sigma_dose_spectrum : numpy.ndarray or None
    sigma_dose, sigma_dose_rate : float or None
    covariance : numpy.ndarray or None
        With replicas: the fluence bins' covariance from the replicas (bins x bins).
    replica_fluence : numpy.ndarray or None
        The replicas' fluence themselves (replicas x bins, the low-rank form of the covariance).
    dose_quantities : list of dict or None
        With a dose: per quantity ("H*(10)", "H_p(10)", "H_p(0.07)") its dose, sigma, and
        covariance and correlation against the quantities of the list in its order, from the
        same replicas.
    sigma_parts : dict or None
        Where the replicas drew the response too (response_efficiency_sigma,
        response_calibration_sigma_kev): the dose sigma's parts in Sv,
        "counting_and_background", "response_parameters", "total".
    replica_mean_dose : float or None
        The replicas' mean dose.
    protocol : list of str
        The lines the programs would print.
    """

    fluence: _Any
    energies: _Any
    x: _Any
    kev_per_channel: _Optional[float] = None
    dose_spectrum: _Any = None
    dose: _Optional[float] = None
    quantity: _Optional[str] = None
    quantity_label: _Optional[str] = None
    live_time: _Optional[float] = None
    dose_rate: _Optional[float] = None
    chi2_per_n: _Optional[float] = None
    iterations: _Optional[int] = None
    method: _Optional[str] = None
    stop: _Optional[str] = None
    deviance_per_n: _Optional[float] = None
    expected_deviance_per_n: _Optional[float] = None
    misplaced: _Optional[float] = None
    beyond_noise: _Optional[float] = None
    fit: _Optional[str] = None
    replicas: _Optional[int] = None
    sigma_fluence: _Any = None
    sigma_dose_spectrum: _Any = None
    sigma_dose: _Optional[float] = None
    sigma_dose_rate: _Optional[float] = None
    covariance: _Any = None
    replica_fluence: _Any = None
    dose_quantities: _Any = None
    sigma_parts: _Any = None
    replica_mean_dose: _Optional[float] = None
    protocol: _List[str] = _dataclasses.field(default_factory=list)

    @classmethod
    def _from_engine(cls, raw, live_time):
        """The Result of the engine's dictionary and the spectrum's live time."""
        dose = raw["dose"]
        sigma_dose = raw.get("sigma_dose")
        return cls(
            fluence=raw["fluence"], energies=raw["energies"], x=raw["x"],
            kev_per_channel=raw["kev_per_channel"], dose_spectrum=raw["dose_spectrum"],
            dose=dose,
            quantity=(_quantity_name(raw["dose_class"], raw["dose_depth"])
                      if dose is not None else None),
            quantity_label=raw["quantity_label"] if dose is not None else None,
            live_time=live_time,
            dose_rate=dose / live_time * 3600.0 if dose is not None and live_time else None,
            chi2_per_n=raw["chi2_per_n"], iterations=raw["iterations"],
            method=raw["method"], stop=raw["stop"], deviance_per_n=raw["deviance_per_n"],
            expected_deviance_per_n=raw["expected_deviance_per_n"],
            misplaced=raw["misplaced"], beyond_noise=raw["beyond_noise"], fit=raw["fit"],
            replicas=raw.get("replicas"), sigma_fluence=raw.get("sigma_fluence"),
            sigma_dose_spectrum=raw.get("sigma_dose_spectrum"), sigma_dose=sigma_dose,
            sigma_dose_rate=(sigma_dose / live_time * 3600.0
                             if sigma_dose is not None and live_time else None),
            covariance=raw.get("covariance"), replica_fluence=raw.get("replica_fluence"),
            dose_quantities=raw.get("dose_quantities"), sigma_parts=raw.get("sigma_parts"),
            replica_mean_dose=raw.get("replica_mean_dose"),
            protocol=list(raw["protocol"]))

    def to_dataframe(self):
        """The bins as a table.

        Returns
        -------
        pandas.DataFrame
            Columns energy_kev, fluence, and where there are sigma_fluence, dose_sv and
            sigma_dose_sv (pandas is needed for this method only).
        """
        import pandas as pd
        columns = {"energy_kev": self.energies, "fluence": self.fluence}
        if self.sigma_fluence is not None:
            columns["sigma_fluence"] = self.sigma_fluence
        if self.dose_spectrum is not None:
            columns["dose_sv"] = self.dose_spectrum
        if self.sigma_dose_spectrum is not None:
            columns["sigma_dose_sv"] = self.sigma_dose_spectrum
        return pd.DataFrame(columns)

    def plot(self, ax=None, label="fluence", **kwargs):
        """Draws the fluence over the energy in keV, with the replicas' band (fluence -/+ 1
        sigma) as a shaded area.

        Parameters
        ----------
        ax : matplotlib.axes.Axes, optional
            A new figure's when None.
        label : str
        **kwargs
            Passed to Axes.plot.

        Returns
        -------
        matplotlib.axes.Axes
        """
        if ax is None:
            import matplotlib.pyplot as plt
            ax = plt.figure().add_subplot()
        line, = ax.plot(self.energies, self.fluence, label=label, **kwargs)
        if self.sigma_fluence is not None:
            ax.fill_between(self.energies, self.fluence - self.sigma_fluence,
                            self.fluence + self.sigma_fluence, color=line.get_color(),
                            alpha=0.3, linewidth=0, label="1 sigma (%d replicas)" % self.replicas)
        ax.set_xlabel("energy [keV]")
        ax.set_ylabel("fluence per bin")
        return ax

    def __repr__(self):
        text = "quorvane.Result(%d bins" % len(self.fluence)
        if self.dose is not None:
            text += ", %s = %.4g Sv" % (self.quantity, self.dose)
            if self.sigma_dose is not None:
                text += " +/- %.2g" % self.sigma_dose
        return text + ")"


def _as_spectrum(spectrum_or_counts):
    if isinstance(spectrum_or_counts, Spectrum):
        return spectrum_or_counts
    return Spectrum(spectrum_or_counts)


def unfold(matrix: "ResponseMatrix", spectrum_or_counts, options=None,
           background: _Optional["Spectrum"] = None, **overrides) -> Result:
    """Unfolds a spectrum with a response matrix as "unfold-one" does.

    Parameters
    ----------
    matrix : ResponseMatrix
    spectrum_or_counts : Spectrum or array_like
        The spectrum, or its counts per channel.
    options : Options or dict, optional
        The record (a fresh one when None).
    background : Spectrum, optional
        A measured background (import-background), taken off the spectrum scaled by the live
        times when subtract_measured_background is set.
    **overrides
        Single fields set on a copy of options: unfold(m, s, opts, replicas=100).

    Returns
    -------
    Result

    Raises
    ------
    TypeError
        For a matrix or background of another type.
    QuorvaneError
        When the engine refuses the unfolding.
    """
    if not isinstance(matrix, ResponseMatrix):
        raise TypeError("matrix: expected quorvane.ResponseMatrix, got %s" % type(matrix).__name__)
    if background is not None and not isinstance(background, Spectrum):
        raise TypeError("background: expected quorvane.Spectrum (with its live time)")
    opts = _options(options, overrides)
    spectrum = _as_spectrum(spectrum_or_counts)
    return Result._from_engine(_core.unfold(matrix, spectrum, background, opts),
                               spectrum.live_time)


def find_peaks(spectrum_or_counts, sigma: float = 5.0, calibration=None) -> dict:
    """The peaks of a spectrum as "find-peaks" finds and fits them.

    Peaks above `sigma` standard deviations of the noise, each fitted with its neighbours on
    its continuum by Poisson likelihood.

    Parameters
    ----------
    spectrum_or_counts : Spectrum or array_like
        The spectrum, or its counts per channel.
    sigma : float
        The significance a peak must have (above 0).
    calibration : sequence of float, optional
        keV over the channel index from 0; without it, a Spectrum's own calibration where it
        has a usable one (else no energies).

    Returns
    -------
    dict
        Equal-length NumPy columns, ready for pandas.DataFrame: channel (one-based, as the
        program's channels), channel_sigma, energy_kev, energy_sigma_kev, fwhm_channels,
        fwhm_kev, area, area_sigma, significance, fitted, region (NaN where a value is not
        known: no calibration, a peak whose fit failed).

    Raises
    ------
    ValueError
        For a sigma that is not above 0 or not finite.
    """
    import math
    spectrum = _as_spectrum(spectrum_or_counts)
    if not (float(sigma) > 0.0) or math.isinf(float(sigma)):
        raise ValueError("sigma: expected a significance above 0, got %r" % (sigma,))
    cal = spectrum.calibration if calibration is None else calibration
    return _core.find_peaks(spectrum.counts, float(sigma), [float(c) for c in cal])


@_dataclasses.dataclass(eq=False, repr=False)
class DoseResult:
    """The dose of a fluence spectrum, as dose() gives it.

    Attributes
    ----------
    dose : float
        Sv.
    dose_spectrum : numpy.ndarray
        Sv per bin.
    energies : numpy.ndarray
        keV.
    quantity : str
        One of QUANTITIES.
    protocol : list of str
    """

    dose: float
    dose_spectrum: _Any
    energies: _Any
    quantity: str
    protocol: _List[str] = _dataclasses.field(default_factory=list)

    def __float__(self):
        return float(self.dose)

    def __repr__(self):
        return "quorvane.DoseResult(%s = %.4g Sv)" % (self.quantity, self.dose)


def dose(fluence, energies_or_kev_per_channel, quantity: str = "H*(10)", options=None,
         **overrides) -> DoseResult:
    """The dose of a known fluence spectrum, as the unfolding computes it.

    Parameters
    ----------
    fluence : array_like
        Fluence per bin.
    energies_or_kev_per_channel : array_like or float
        The bins' energies in keV (evenly spaced, the bin centres), or one number, the keV per
        bin of bins 1 .. n.
    quantity : str
        One of QUANTITIES.
    options : Options or dict, optional
        The angles (azimuth_step, inner_azimuth, outer_azimuth) and the other dose options;
        without options, the angles of the shipped standard.par (steps of 1 degree from 0 to
        180).
    **overrides
        Single fields set on a copy of options.

    Returns
    -------
    DoseResult

    Raises
    ------
    ValueError
        For an unknown quantity or energies that are not evenly spaced bin centres.
    """
    import numpy as np
    if quantity not in QUANTITIES:
        raise ValueError("quantity: one of %s, not %r" % (", ".join(QUANTITIES), quantity))
    phi = _core.as_float64(fluence, 1, "fluence", "a 1-D array (bins)")
    if options is None:
        options = Options(azimuth_step=1, inner_azimuth=0, outer_azimuth=180)
    opts = _options(options, overrides)
    opts.dose_class, opts.dose_depth = QUANTITIES[quantity]
    if np.ndim(energies_or_kev_per_channel) == 0:
        kev = float(energies_or_kev_per_channel)
        if not (np.isfinite(kev) and kev > 0):
            raise ValueError("kev_per_channel: a finite number above 0")
        x = np.arange(1.0, len(phi) + 1.0)
    else:
        e = _core.as_float64(energies_or_kev_per_channel, 1, "energies", "a 1-D array (bins)")
        if len(e) != len(phi):
            raise ValueError("energies has %d bins, fluence %d" % (len(e), len(phi)))
        if len(e) < 2:
            raise ValueError("the fluence needs at least two bins")
        width = e[1] - e[0]
        if not (np.all(np.isfinite(e)) and width > 0 and
                np.allclose(np.diff(e), width, rtol=1e-9, atol=0.0)):
            raise ValueError("energies: evenly spaced, ascending, finite bin centres in keV")
        kev = 1.0
        x = e + width / 2.0
    raw = _core.dose(x, phi, kev, opts)
    return DoseResult(dose=raw["dose"], dose_spectrum=raw["dose_spectrum"],
                      energies=raw["energies"], quantity=quantity,
                      protocol=list(raw["protocol"]))


@_dataclasses.dataclass(frozen=True)
class RunResult:
    """What Session.run gives; it unpacks as (status, protocol, output).

    Attributes
    ----------
    status : int
        0, or 1 when a command failed.
    protocol : list of str
        The protocol lines of the commands.
    output : str
        What print and info wrote.
    """

    status: int
    protocol: _List[str]
    output: str

    def __iter__(self):
        return iter((self.status, self.protocol, self.output))


class Session:
    """quorvane-cli's command language on a workspace of its own:

        with quorvane.Session("standard.par") as s:
            s.run("cdte; import-target a.asc; unfold-one")
            s.output_spectrum        # (x, fluence) arrays

    par: the parameter file to start with (None: standard.par of the current folder, if
    there). run() raises ValueError for a script quorvane-cli would refuse before running it
    and, with check=True (the default), QuorvaneError when a command fails.
    """

    def __init__(self, par=None):
        if par is not None:
            par = _os.fspath(par)
            if not _os.path.isfile(par):
                raise FileNotFoundError(2, "no parameter file", par)
        self._session = _core.Session(par)

    def run(self, commands: str, check: bool = True) -> RunResult:
        """Runs commands of quorvane-cli's language on the session's workspace.

        Parameters
        ----------
        commands : str
            Commands separated by newlines or ";".
        check : bool
            Raise QuorvaneError when a command fails.

        Returns
        -------
        RunResult

        Raises
        ------
        ValueError
            For a script quorvane-cli would refuse before running it.
        QuorvaneError
            With check, when a command fails (its protocol attribute holds every line).
        """
        status, protocol, output = self._session.run(commands)
        result = RunResult(status, protocol, output)
        if check and status != 0:
            problems = [line for line in protocol if line.startswith((":-(", "!!!"))]
            error = QuorvaneError("\n".join(problems or protocol[-1:] or ["command failed"]))
            error.protocol = protocol
            raise error
        return result

    @property
    def start_protocol(self):
        """The lines of the session's start: the parameter file and the dose tables."""
        return self._session.start_protocol

    @property
    def options(self):
        """A copy of the session's parameter record."""
        return Options.from_bytes(self._session._record_bytes)

    @property
    def response_matrix(self):
        return self._session.response_matrix

    @property
    def input_spectrum(self):
        """(x, counts) of the input spectrum, or None."""
        return self._session.input_spectrum

    @property
    def output_spectrum(self):
        """(x, fluence) of the output spectrum, or None."""
        return self._session.output_spectrum

    @property
    def output_band(self):
        """The band of the last unfolding with replicas (a dict), or None."""
        return self._session.output_band

    def close(self):
        self._session.close()

    @property
    def closed(self):
        return self._session.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _options_signature():
    """The signature of Options(**fields): every field without a dot, keyword only, with the
    value of a fresh record as its default (the filter records' fields go by item)."""
    fresh = Options()
    return _inspect.Signature([
        _inspect.Parameter(name, _inspect.Parameter.KEYWORD_ONLY, default=fresh[name])
        for name in Options.fields() if "." not in name])


Options.__signature__ = _options_signature()
