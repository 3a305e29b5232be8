// Fourier low-pass smoothing of spectra and the real-input FFT under it.
//
// real_fft(data, M, direction): the FFT of the M real values data[1..M] (M a power of two, at
// least 2) in place, computed as a complex FFT of M/2 points followed by the separation of the
// real data (direction +1), or the inverse separation followed by the inverse complex FFT
// (direction -1). Packed layout of the forward result: data[1] the zero-frequency term, data[2]
// the term of the highest frequency M/2, data[2k+1] and data[2k+2] the real and imaginary part
// of frequency k = 1..M/2-1. The inverse is not normalised: forward then inverse multiplies by
// M/2.
//
// fourier_smooth(y, n, pts): low-pass filters y[1..n] (n >= 2) over a width of pts channels:
// the straight line through the end points is removed, the data padded with zeros to the
// transform length M (fourier_transform_length), frequency k damped by 1 - (pts·k/M)² (0 from
// the first k where that is no longer positive, and 0 for the highest frequency when
// pts >= 2), and the line added back. y must have room for M elements. Returns false, with y
// unchanged, when n < 2, M cannot be formed or y is too short.
//
// fftsm_vector(v, points): fourier_smooth on a vector, lifted to a minimum of 1 around the
// filter and lowered again afterwards. A vector of fewer than two channels cannot be filtered
// (the line through the end points needs two): "fftsm_vector: less than 2 channels" and the
// vector stays as it is. No memory for the work vector: "fftsm_vector: no Mem", v unchanged.
#pragma once

#include <cstdint>

#include "core/containers.h"

namespace qv {

// The transform length of fourier_smooth: the smallest power of two M >= 2 with
// M >= n + ⌊2·pts + 0.5⌋, the padding taken as 0 when it would be negative (the transform
// always holds the n data values). 0 when M would exceed 2^30.
std::int64_t fourier_transform_length(int n, double pts);

void real_fft(dvector& data, int M, int direction);
bool fourier_smooth(dvector& y, int n, double pts);
void fftsm_vector(vector_inf& v, double points);

} // namespace qv
