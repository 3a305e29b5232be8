/*
 * Smooths a spectrum by damping its frequencies. fftsm_vector copies the lifted data to a larger
 * work vector, and fourier_smooth takes off the end-point line, calls real_fft forward, scales the
 * packed terms and calls it inverse. Both directions share one complex FFT of half the length, and
 * the missing normalisation is made up in the filter factors.
 */
#include "core/fourier.h"

#include <cmath>
#include <utility>

#include "core/protocol.h"
#include "core/smoothing.h"

namespace qv {

namespace {

// Keeps M and the index sums of the FFT loops within int.
constexpr std::int64_t largest_transform = std::int64_t(1) << 30;

// Complex FFT of nn points in place (Danielson-Lanczos with bit reversal); d[0], d[1] hold the
// real and imaginary part of point 1. isign +1 forward, -1 inverse (not normalised).
void complex_fft(double* d, int nn, int isign) {
    auto D = [d](int i) -> double& { return d[i - 1]; };
    const int n = nn << 1;
    int j = 1;
    // j follows i in bit-reversed order, and the test j > i swaps each pair once. With nn = 4, j
    // is 1, 5, 3, 7 for i = 1, 3, 5, 7, so only points 2 and 3 change places.
    for (int i = 1; i < n; i += 2) {
        if (j > i) {
            std::swap(D(j), D(i));
            std::swap(D(j + 1), D(i + 1));
        }
        int m = n >> 1;
        while (m >= 2 && j > m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    int mmax = 2;
    while (n > mmax) {
        const int istep = 2 * mmax;
        const double theta = 6.28318530717959 / (isign * mmax);
        double wtemp = std::sin(0.5 * theta);
        // This is cos(theta) - 1, written with the half angle to keep its digits when theta is
        // small.
        const double wpr = -2.0 * wtemp * wtemp;
        const double wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (int m = 1; m < mmax; m += 2) {
            for (int i = m; i <= n; i += istep) {
                const int k = i + mmax;
                const double tempr = wr * D(k) - wi * D(k + 1);
                const double tempi = wr * D(k + 1) + wi * D(k);
                D(k) = D(i) - tempr;
                D(k + 1) = D(i + 1) - tempi;
                D(i) += tempr;
                D(i + 1) += tempi;
            }
            // The old wr is saved because the update of wi needs it too.
            wtemp = wr;
            wr = wtemp * wpr - wi * wpi + wr;
            wi = wi * wpr + wtemp * wpi + wi;
        }
        mmax = istep;
    }
}

} // namespace

std::int64_t fourier_transform_length(int n, double pts) {
    // For n = 100 and pts = 5 the padding is 10, the target 110 and the length 128.
    double padding = std::floor(2.0 * pts + 0.5);
    if (!(padding > 0.0)) padding = 0.0; // negative widths (and non-numbers) pad nothing
    const double target = double(n) + padding;
    if (target > double(largest_transform)) return 0;
    std::int64_t m = 2;
    while (double(m) < target) m *= 2;
    return m;
}

void real_fft(dvector& data, int M, int direction) {
    // An unsuitable length or vector leaves the data untouched, without a message.
    if (M < 2 || (M & (M - 1)) != 0 || data.low() > 1 || data.high() < M) return;
    double* d = &data[1];
    auto D = [d](int i) -> double& { return d[i - 1]; };
    const int n = M / 2;
    const double c1 = 0.5;
    double c2;
    double theta = 3.141592653589793 / double(n);
    if (direction == 1) {
        c2 = -0.5;
        complex_fft(d, n, 1);
    } else {
        c2 = 0.5;
        theta = -theta;
    }
    double wtemp = std::sin(0.5 * theta);
    const double wpr = -2.0 * wtemp * wtemp;
    const double wpi = std::sin(theta);
    double wr = 1.0 + wpr;
    double wi = wpi;
    const int n2p3 = 2 * n + 3;
    // Each pass treats a frequency and its mirror together: for M = 8 the single pass joins
    // elements 3, 4 with 7, 8. The middle frequency is its own mirror and stays as it is.
    for (int i = 2; i <= n / 2; ++i) {
        const int i1 = i + i - 1;
        const int i2 = 1 + i1;
        const int i3 = n2p3 - i2;
        const int i4 = 1 + i3;
        const double h1r = c1 * (D(i1) + D(i3));
        const double h1i = c1 * (D(i2) - D(i4));
        const double h2r = -c2 * (D(i2) + D(i4));
        const double h2i = c2 * (D(i1) - D(i3));
        D(i1) = h1r + wr * h2r - wi * h2i;
        D(i2) = h1i + wr * h2i + wi * h2r;
        D(i3) = h1r - wr * h2r + wi * h2i;
        D(i4) = -h1i + wr * h2i + wi * h2r;
        wtemp = wr;
        wr = wtemp * wpr - wi * wpi + wr;
        wi = wi * wpr + wtemp * wpi + wi;
    }
    const double h1r = D(1);
    if (direction == 1) {
        D(1) = h1r + D(2);
        D(2) = h1r - D(2);
    } else {
        D(1) = c1 * (h1r + D(2));
        // h1r keeps the old D(1), which the line above has overwritten.
        D(2) = c1 * (h1r - D(2));
        complex_fft(d, n, -1);
    }
}

bool fourier_smooth(dvector& y, int n, double pts) {
    if (n < 2) return false;
    const std::int64_t M64 = fourier_transform_length(n, pts);
    if (M64 == 0 || y.low() > 1 || y.high() < M64) return false;
    const int M = int(M64);
    // Copies, because the loops below change y[1] and y[n] while the line still needs both.
    const double y1 = y[1], yn = y[n];
    const double span = double(n - 1);
    // The straight line through the end points, removed so that the periodic transform sees
    // no jump between the last and the first channel.
    auto line = [&](int j) { return (double(n - j) * y1 + double(j - 1) * yn) / span; };
    for (int j = 1; j <= n; ++j) y[j] -= line(j);
    for (int j = n + 1; j <= M; ++j) y[j] = 0.0;
    real_fft(y, M, 1);
    const int h = M / 2;
    // Dividing by h offsets the factor M/2 of the round trip; the zero frequency is not damped.
    y[1] /= h;
    double fac = 1.0;
    for (int k = 1; k < h; ++k) {
        const int re = 2 * k + 1;
        // Once zero, fac stays zero. With M = 128 and pts = 5, t passes 1 at k = 26, so
        // frequencies 26 to 63 are cleared.
        if (fac != 0.0) {
            const double t = pts * k / M;
            fac = (1.0 - t * t) / h;
            if (fac < 0.0) fac = 0.0;
            y[re] = fac * y[re];
            y[re + 1] = fac * y[re + 1];
        } else {
            y[re] = y[re + 1] = 0.0;
        }
    }
    // The highest frequency has k = M/2, hence t = pts/2; it sits in y[2], outside the loop.
    fac = (1.0 - 0.25 * pts * pts) / h;
    if (fac < 0.0) fac = 0.0;
    y[2] *= fac;
    real_fft(y, M, -1);
    for (int j = 1; j <= n; ++j) y[j] += line(j);
    return true;
}

void fftsm_vector(vector_inf& v, double points) {
    const int n = v.count;
    if (n < 2) {
        write_protocol("fftsm_vector: less than 2 channels");
        return;
    }
    std::int64_t N = 2;
    while (N < 2 * std::int64_t(n)) N *= 2;
    const std::int64_t M = fourier_transform_length(n, points);
    // N starts at 2n or more and grows only for wide filters: n = 100 gives 256, but pts = 200
    // needs 512.
    if (M > N) N = M;
    dvector work;
    if (M != 0 && N <= largest_transform) work = make_dvector(1, int(N));
    if (!work) {
        write_protocol("fftsm_vector: no Mem");
        return;
    }
    const double shift = lift_vector(v);
    for (int j = 1; j <= n; ++j) work[j] = v[j];
    // The result can be ignored: n, M and the size of work were checked above.
    fourier_smooth(work, n, points);
    for (int j = 1; j <= n; ++j) v[j] = work[j];
    // The same shift must be taken off after the copy back, or the spectrum would stay raised.
    unlift_vector(v, shift);
}

} // namespace qv
