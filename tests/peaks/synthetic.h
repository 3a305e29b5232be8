// Synthetic spectra for the peak tests: Gaussian peaks integrated over the channels on a linear
// continuum, with Poisson noise from a seeded generator.
#pragma once

#include <cmath>
#include <random>
#include <vector>

namespace qv::test {

struct true_peak {
    double centroid; // channel coordinate from 0
    double sigma;    // channels
    double area;     // counts
};

inline std::vector<double> expected_counts(int n, const std::vector<true_peak>& peaks, double level,
                                           double slope = 0.0) {
    std::vector<double> mu(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double m = level + slope * (i + 0.5);
        for (const true_peak& p : peaks) {
            const double r = 1.0 / (p.sigma * std::sqrt(2.0));
            m += p.area * 0.5 *
                 (std::erf((i + 1 - p.centroid) * r) - std::erf((i - p.centroid) * r));
        }
        mu[static_cast<std::size_t>(i)] = m > 0.0 ? m : 0.0;
    }
    return mu;
}

inline std::vector<double> poisson_draw(const std::vector<double>& mu, std::mt19937_64& rng) {
    std::vector<double> y(mu.size());
    for (std::size_t i = 0; i < mu.size(); ++i)
        y[i] = mu[i] > 0.0 ? double(std::poisson_distribution<long>(mu[i])(rng)) : 0.0;
    return y;
}

} // namespace qv::test
