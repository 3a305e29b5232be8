// Speed of find_peaks (the search and the Poisson fits of every region) on a spectrum read from
// a file of little-endian doubles, on the calling thread (the search and the fits use no other).
//
//   bench_peaks FILE [REPEATS]   prints "seconds S peaks N": the median of REPEATS runs (20)
//
// peaks_scipy.py writes the spectrum, runs this program in a process of its own and times the
// SciPy peer on the same spectrum.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "peaks/peak_table.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_peaks FILE [REPEATS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<double> counts;
    for (double v; in.read(reinterpret_cast<char*>(&v), sizeof v);) counts.push_back(v);
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    std::vector<double> seconds;
    std::size_t found = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<qv::found_peak> peaks = qv::find_peaks(counts);
        const auto t1 = std::chrono::steady_clock::now();
        found = peaks.size();
        seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("seconds %.6g peaks %zu\n", seconds[seconds.size() / 2], found);
    return 0;
}
