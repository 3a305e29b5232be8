#!/usr/bin/python3
# Unfolding in Python: the notebook unfold-in-python.ipynb as a plain script (the same code,
# cell by cell). It reads the examples of the source tree when run from docs/examples there, else
# those of the installed package (/usr/share/quorvane/examples); QUORVANE_EXAMPLES names another
# folder.

# %% The measured spectrum: an IAEA SPE file, with its live time and energy calibration.
import os

import quorvane

# The examples of the source tree (from docs/examples), else those of the package.
examples = os.environ.get("QUORVANE_EXAMPLES") or next(
    (d for d in (os.path.join("..", "..", "data", "examples"), "/usr/share/quorvane/examples")
     if os.path.isdir(d)), ".")
spectrum = quorvane.read_spectrum(os.path.join(examples, "cs137.spe"))
print(spectrum, "calibration E = %g + %g ch keV" % tuple(spectrum.calibration[:2]))

# %% The options of the examples (standard.par: a 256-channel matrix inverted by SVD, a flat
# start, MLEM stopped at the noise level after at most 2000 iterations, no fluence below 20 keV,
# H*(10)) and the CdTe response matrix, computed on the model's own energy scale
# (kev_per_channel 1310 spans its 1024 channels over 1310 keV).
options = quorvane.Options.load(os.path.join(examples, "standard.par"))
matrix = quorvane.cdte_matrix(options, kev_per_channel=1310)
print(matrix)

# %% The unfolding, with 50 Poisson replicas of the measured spectrum for the uncertainty.
result = quorvane.unfold(matrix, spectrum, options, replicas=50, replica_seed=1)
print(result)
print("%s = %.4g Sv +/- %.2g Sv (1 sigma); %.4g Sv/h over the live time of %g s"
      % (result.quantity, result.dose, result.sigma_dose, result.dose_rate, spectrum.live_time))

# %% The fluence over the energy in keV, with the replicas' band.
ax = result.plot()
ax.set_title("Cs-137, unfolded with the CdTe matrix")
ax.set_xlim(600, 720)  # the full-energy peak at 662 keV and its band
ax.legend()
ax.figure.savefig("unfolded-cs137.png", dpi=100)

# %% The bins as a pandas DataFrame: energy, fluence and dose with their uncertainties.
table = result.to_dataframe()
print(table.describe())
table.to_csv("unfolded-cs137.csv", index=False)
