"""Python readers of the instrument formats, the peers of bench_formats, best of N reads each of
the files big.cnf, big.spc, big.pcf (the header with struct, the counts with struct.unpack: the
plain reader; and with numpy.frombuffer: "NAME-numpy"), big.iec, big.mca, big.tka (the lines
split, the counts converted by numpy) and big.xml (ElementTree). Each reads what import_spectrum
reads: the counts, the live and real time and the calibration.

Usage: format_peers.py DIR REPEATS. Prints "NAME SECONDS CHANNELS" for each reader.
"""
import os
import struct
import sys
import time
import xml.etree.ElementTree as ET

import numpy as np


def cam_float(b, at):
    # PDP-11 single: the two 16-bit words swapped give an IEEE float four times the value.
    return struct.unpack("<f", b[at + 2:at + 4] + b[at:at + 2])[0] / 4


def counts_of(b, kind, n, at, numpy):
    """n counts of 4 bytes from byte at: "<u4" or "<f4"."""
    if numpy:
        return np.frombuffer(b, kind, n, at).astype(np.float64)
    return np.array(struct.unpack_from("<%d%s" % (n, "I" if kind == "<u4" else "f"), b, at))


def read_cnf(path, numpy=False):
    with open(path, "rb") as f:
        b = f.read()
    blocks = {}
    for k in range(28):
        e = 0x70 + 0x30 * k
        kind, = struct.unpack_from("<I", b, e)
        if kind & 0xFFFFFF00 == 0x12000:
            blocks.setdefault(kind, struct.unpack_from("<I", b, e + 0x0A)[0])
    acqp, data_block = blocks[0x12000], blocks[0x12005]
    t = acqp + 0x30 + struct.unpack_from("<H", b, acqp + 0x24)[0]
    real = abs(struct.unpack_from("<q", b, t + 9)[0]) * 1e-7
    live = abs(struct.unpack_from("<q", b, t + 0x11)[0]) * 1e-7
    c = acqp + 0x30 + struct.unpack_from("<H", b, acqp + 0x22)[0] + 0x44
    calibration = [cam_float(b, c + 4 * k) for k in range(4)]
    n, = struct.unpack_from("<H", b, data_block + 0x2A)
    data = data_block + struct.unpack_from("<H", b, data_block + 0x10)[0] + struct.unpack_from("<H", b, data_block + 0x28)[0]
    counts = counts_of(b, "<u4", n, data, numpy)
    return counts, live, real, calibration


def read_spc(path, numpy=False):
    with open(path, "rb") as f:
        b = f.read()
    kind, = struct.unpack_from("<h", b, 2)
    record, n = struct.unpack_from("<h", b, 60)[0], struct.unpack_from("<H", b, 64)[0]
    real, live = struct.unpack_from("<ff", b, 90)
    cal = struct.unpack_from("<h", b, 34)[0]
    calibration = struct.unpack_from("<fff", b, (cal - 1) * 128 + 20)
    counts = counts_of(b, "<f4" if kind == 5 else "<u4", n, (record - 1) * 128, numpy)
    return counts, live, real, calibration


def read_pcf(path, numpy=False):
    with open(path, "rb") as f:
        b = f.read()
    nrps, = struct.unpack_from("<h", b, 0)
    at = 256 if b"DeviationPairs" not in b[256:512] else 512 + 20480
    live, real = struct.unpack_from("<ff", b, at + 204)
    a = struct.unpack_from("<5f", b, at + 224)
    n, = struct.unpack_from("<i", b, at + 252)
    counts = counts_of(b, "<f4", n, at + 256, numpy)
    calibration = [a[0], a[1] / n, a[2] / n**2, a[3] / n**3]
    return counts, live, real, calibration


def read_iec(path):
    with open(path) as f:
        lines = f.read().splitlines()
    live, real, n = lines[1][4:].split()
    calibration = [float(v) for v in lines[3][4:].split()]
    words = []
    for line in lines[58:]:
        words += line[4:].split()[1:]
    counts = np.array(words, dtype=np.float64)[:int(n)]
    return counts, float(live), float(real), calibration


def read_mca(path):
    with open(path) as f:
        lines = f.read().splitlines()
    head = dict(line.split(" - ", 1) for line in lines[:lines.index("<<CALIBRATION>>")] if " - " in line)
    start, end = lines.index("<<DATA>>"), lines.index("<<END>>")
    counts = np.array(lines[start + 1:end], dtype=np.float64)
    c = lines.index("<<CALIBRATION>>")
    points = [tuple(map(float, line.split())) for line in lines[c + 2:lines.index("<<ROI>>")]]
    calibration = np.polyfit([p[0] for p in points], [p[1] / 1000 for p in points], 1)[::-1]
    return counts, float(head["LIVE_TIME"]), float(head["REAL_TIME"]), calibration


def read_tka(path):
    with open(path) as f:
        values = np.array(f.read().split(), dtype=np.float64)
    return values[2:], values[0], values[1], []


def read_radiacode(path):
    root = ET.parse(path).getroot()
    spectrum = root.find("ResultDataList/ResultData/EnergySpectrum")
    counts = np.array([float(p.text) for p in spectrum.iter("DataPoint")])
    seconds = float(spectrum.find("MeasurementTime").text)
    calibration = [float(c.text) for c in spectrum.iter("Coefficient")]
    return counts, seconds, seconds, calibration


READERS = [("cnf", "big.cnf", read_cnf), ("spc", "big.spc", read_spc), ("pcf", "big.pcf", read_pcf),
           ("cnf-numpy", "big.cnf", lambda p: read_cnf(p, True)),
           ("spc-numpy", "big.spc", lambda p: read_spc(p, True)),
           ("pcf-numpy", "big.pcf", lambda p: read_pcf(p, True)),
           ("iec", "big.iec", read_iec), ("mca", "big.mca", read_mca), ("tka", "big.tka", read_tka),
           ("radiacode", "big.xml", read_radiacode)]


def main():
    directory, repeats = sys.argv[1], int(sys.argv[2])
    for name, file, read in READERS:
        path = os.path.join(directory, file)
        best, channels = float("inf"), 0
        for _ in range(repeats):
            t0 = time.perf_counter()
            counts = read(path)[0]
            best = min(best, time.perf_counter() - t0)
            channels = counts.size
        print("%s %.6f %d" % (name, best, channels))


if __name__ == "__main__":
    main()
