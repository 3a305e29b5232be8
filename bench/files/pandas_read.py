"""The peer of the table reader: pandas' C parser on the same file, best of N reads.

Prints the best time in seconds and the shape of the frame it read.
"""
import sys
import time

import pandas as pd


def main():
    path, repeats = sys.argv[1], int(sys.argv[2])
    best = float("inf")
    shape = None
    for _ in range(repeats):
        start = time.perf_counter()
        frame = pd.read_csv(path, sep=" ", header=None, comment=";", engine="c")
        best = min(best, time.perf_counter() - start)
        shape = frame.shape
    print(f"{best:.6f} {shape[0]} {shape[1]}")


if __name__ == "__main__":
    main()
