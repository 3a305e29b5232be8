// Test helper: a detector response built from its physics, for the unfolding's physics checks.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/containers.h"

namespace qv::test {

// The share of a normal distribution (mean mu, deviation s) between a and b.
inline double normal_share(double mu, double s, double a, double b) {
    return 0.5 *
           (std::erf((b - mu) / (s * std::sqrt(2.0))) - std::erf((a - mu) / (s * std::sqrt(2.0))));
}

// n channels and bins of `kev` keV each. Column j is the pulse-height distribution of a photon
// of energy E = (j - 1/2) kev (the energy the dose calculation uses):
// - the full-energy peak with an efficiency falling with energy, a Gaussian of sigma = 0.6 sqrt(E)
//   keV (about 36 keV FWHM at 662 keV), integrated over each channel;
// - the Compton continuum from 0 to the Compton edge E 2a / (1 + 2a), a = E / 511 keV, rising
//   towards the edge like the Klein-Nishina distribution (density 1 + (T / edge)^2), with a share
//   that grows with energy.
inline matrix_ptr detector_response(int n, double kev) {
    constexpr double electron = 511.0; // keV
    matrix_ptr R = new_matrix(n, n);
    for (int j = 1; j <= n; ++j) {
        const double E = (j - 0.5) * kev;
        const double peak = 0.75 * std::exp(-E / 700.0) + 0.05;
        const double compton = 0.35 * (1.0 - std::exp(-E / 150.0));
        const double sigma = 0.6 * std::sqrt(E);
        const double alpha = E / electron;
        const double edge = E * 2.0 * alpha / (1.0 + 2.0 * alpha);
        // The Compton density 1 + (T/edge)^2 on [0, edge] integrates to edge * 4/3.
        auto compton_cdf = [&](double T) {
            T = std::clamp(T, 0.0, edge);
            return (T + T * T * T / (3.0 * edge * edge)) / (edge * 4.0 / 3.0);
        };
        for (int i = 1; i <= n; ++i) {
            const double lo = (i - 1) * kev, hi = i * kev;
            R->matrix[i][j] = peak * normal_share(E, sigma, lo, hi) +
                              compton * (compton_cdf(hi) - compton_cdf(lo));
        }
    }
    return R;
}

// The mean counts R phi (index 0 unused, like phi) scaled to `total` counts in all.
inline std::vector<double> folded_counts(const matrix_inf& R, const std::vector<double>& phi,
                                         double total) {
    std::vector<double> mu(std::size_t(R.zeilen) + 1, 0.0);
    double sum = 0.0;
    for (int i = 1; i <= R.zeilen; ++i) {
        for (int j = 1; j <= R.spalten; ++j) mu[i] += R.matrix[i][j] * phi[j];
        sum += mu[i];
    }
    for (double& m : mu) m *= total / sum;
    return mu;
}

} // namespace qv::test
