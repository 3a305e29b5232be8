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


N42_TWO_SPECTRA = """<?xml version="1.0" encoding="UTF-8"?>
<RadInstrumentData xmlns="http://physics.nist.gov/N42/2011/N42" n42DocUUID="d8a4e7c2">
  <RadInstrumentInformation id="instrument"/>
  <EnergyCalibration id="ec-bg"><CoefficientValues>0 3 0</CoefficientValues></EnergyCalibration>
  <EnergyCalibration id="ec-fg"><CoefficientValues>0.4 1.25 0</CoefficientValues></EnergyCalibration>
  <RadMeasurement id="background">
    <MeasurementClassCode>Background</MeasurementClassCode>
    <StartDateTime>2026-12-24T12:00:00Z</StartDateTime>
    <RealTimeDuration>PT600S</RealTimeDuration>
    <Spectrum id="bg" radDetectorInformationReference="d" energyCalibrationReference="ec-bg">
      <LiveTimeDuration>PT599.5S</LiveTimeDuration>
      <ChannelData>1 1 1 1</ChannelData>
    </Spectrum>
  </RadMeasurement>
  <RadMeasurement id="foreground">
    <Remark>Cs-137 source</Remark>
    <MeasurementClassCode>Foreground</MeasurementClassCode>
    <StartDateTime>2026-12-24T13:00:00Z</StartDateTime>
    <RealTimeDuration>PT2M5S</RealTimeDuration>
    <Spectrum id="fg" radDetectorInformationReference="d" energyCalibrationReference="ec-fg">
      <LiveTimeDuration>PT120.5S</LiveTimeDuration>
      <ChannelData compressionCode="CountedZeroes">5 0 3 7 0 1 2</ChannelData>
    </Spectrum>
  </RadMeasurement>
</RadInstrumentData>
"""
