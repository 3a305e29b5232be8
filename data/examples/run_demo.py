#!/usr/bin/python3
"""The end-to-end demonstration: unfolds the example spectra with quorvane-cli and compares each
dose with the true dose of the fluence the example was made from.

Usage: run_demo.py PATH-TO-quorvane-cli OUTPUT-DIRECTORY

For every example NAME it writes into the output directory
  NAME.DAT               the unfolded spectrum with its parameter header, fluence and dose
  NAME-measured.svg      the measured spectrum (logarithmic)
  NAME-unfolded.svg      the unfolded fluence
  NAME-residuum.svg      folded minus response times unfolded
  NAME.log               the protocol of the run
and prints one line per example: iterations (SAND II or MLEM), chi^2/N, dose, true dose and their ratio.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = ["cs137", "am241", "mixed"]


def run(cli, commands, workdir, plots=None):
    args = [cli, "--par", os.path.join(HERE, "standard.par")]
    if plots:
        args += ["--plots", plots]
    result = subprocess.run(args + ["-c", commands], cwd=workdir, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("quorvane-cli failed (%d):\n%s" % (result.returncode, result.stderr[-3000:]))
    return result.stderr


def last(pattern, text):
    found = re.findall(pattern, text)
    if not found:
        sys.exit("no line matching %r in the protocol" % pattern)
    return found[-1]


def main():
    if any(a in ("-h", "--help") for a in sys.argv[1:]):
        print(__doc__.strip())
        return
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    cli, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    rows = []
    for name in EXAMPLES:
        spectrum = os.path.join(HERE, name + ".asc")
        plots = os.path.join(out, name + "-plots")
        shutil.rmtree(plots, ignore_errors=True)
        os.makedirs(plots)
        # The CdTe model is computed on its own energy scale (kev_per_channel 1310: one model unit
        # per channel, its 1024 channels spanning 1310 keV); the dose needs the spectrometer's
        # calibration of 1310 / 1024 = 1.28 keV per channel, which standard.par holds. So the
        # model step sets its scale and the unfolding goes back to 1.28.
        log = run(cli, """
            set kev_per_channel=1310
            cdte
            set kev_per_channel=1.28
            import-target "%s"
            show-input
            set output_path="." view_result=1 view_residuum=1
            unfold-selected "%s"
            """ % (spectrum, spectrum), out, plots)
        with open(os.path.join(out, name + ".log"), "w") as f:
            f.write(log)
        svgs = sorted(glob.glob(os.path.join(plots, "*.svg")))
        for svg, role in zip(svgs, ["measured", "unfolded", "residuum"]):
            shutil.copy(svg, os.path.join(out, "%s-%s.svg" % (name, role)))
        k, chi2 = last(r"Iteration: \(\s*(\d+),\s*\d+\) chi\^2/N: (\S+)", log)
        dose = float(last(r":-O Dose: (\S+) \[Sv\]", log))

        # The true dose: the fluence the example was made from, as the input of an unfolding
        # with the identity as response matrix, started by stripping (which then returns the
        # input exactly) and without SAND II, on the 1024 bins of 1.28 keV.
        truth = run(cli, """
            set matrix_dimension=1024 inversion_method=0 start_method=3 strip_percent=100
            set use_sand=0 subtract_background=0 presmooth_start=0 postsmooth_background=0
            set presmooth_sand=0 zero_first=0
            generate "%s"
            import-origin "%s"
            unfold-one
            """ % (os.path.join(HERE, "identity.txt"), os.path.join(HERE, name + "-true.dat")), out)
        true_dose = float(last(r":-O Dose: (\S+) \[Sv\]", truth))
        rows.append((name, int(k), float(chi2), dose, true_dose))

    print("%-8s %10s %12s %14s %14s %8s" % ("spectrum", "iterations", "chi^2/N", "H*(10) [Sv]",
                                            "true [Sv]", "ratio"))
    for name, k, chi2, dose, true_dose in rows:
        print("%-8s %10d %12.4g %14.4e %14.4e %8.4f" % (name, k, chi2, dose, true_dose,
                                                       dose / true_dose))
    print("results in", out)


if __name__ == "__main__":
    main()
