"""The peers of the instrument-file readers, best of N reads each:

- N42: xml.etree.ElementTree.parse of the file, the ChannelData text found and converted
  with numpy.fromstring(text, sep=" ");
- SPE: the file's lines read, the $DATA: section found, its counts converted with
  numpy.loadtxt.

Usage: instrument_peers.py N42_FILE SPE_FILE REPEATS. Prints "n42 SECONDS CHANNELS" and
"spe SECONDS CHANNELS".
"""
import sys
import time
import xml.etree.ElementTree as ET

import numpy as np


def read_n42(path):
    root = ET.parse(path).getroot()
    data = next(e for e in root.iter() if e.tag.endswith("ChannelData"))
    return np.fromstring(data.text, sep=" ")


def read_spe(path):
    with open(path) as f:
        lines = f.readlines()
    start = next(k for k, line in enumerate(lines) if line.strip() == "$DATA:")
    first, last = (int(v) for v in lines[start + 1].split())
    return np.loadtxt(lines[start + 2:start + 2 + last - first + 1])


def best(read, path, repeats):
    seconds, channels = float("inf"), 0
    for _ in range(repeats):
        t0 = time.perf_counter()
        counts = read(path)
        seconds = min(seconds, time.perf_counter() - t0)
        channels = counts.size
    return seconds, channels


def main():
    n42, spe, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
    print("n42 %.6f %d" % best(read_n42, n42, repeats))
    print("spe %.6f %d" % best(read_spe, spe, repeats))


if __name__ == "__main__":
    main()
