// The fit of peaks on their continuum over a region of a spectrum, by Poisson likelihood:
// low counts are the rule in the field, where least squares weighted by the counts bias the
// areas low.
//
// The mean of channel i (channel coordinates from 0, see peak_search.h) is
//   mu_i = b0 + b1 t + b2 t^2  +  sum_k A_k [Phi((i + 1 - c_k) / s_k) - Phi((i - c_k) / s_k)]
// with t = i + 0.5 - the region's middle, Phi the normal distribution: Gaussian peaks of area A,
// centroid c and width s, integrated over each channel, on a linear (b2 = 0) or quadratic
// continuum. The parameters minimise the Poisson deviance D = 2 sum [mu - y + y ln(y / mu)] by
// Fisher scoring with Levenberg-Marquardt damping (analytic derivatives); their covariance is the
// inverse of the Fisher information sum J J^T / mu at the minimum. The deviance's expectation
// for the fitted means (each channel's expected deviance, less one per parameter) says whether the
// model explains the region to its noise.
#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace qv {

struct peak_start {
    double centroid = 0.0; // channel coordinate
    double sigma = 1.0;    // channels
    double area = 0.0;     // counts; 0: estimated from the region
};

struct peak_fit_options {
    int continuum_terms = 2; // 2: linear, 3: quadratic
    int max_iterations = 200;
};

struct fitted_peak {
    double centroid = 0.0, centroid_sigma = 0.0; // channel coordinate
    double sigma = 0.0, sigma_sigma = 0.0;       // the Gaussian's width, channels
    double area = 0.0, area_sigma = 0.0;         // net counts
    double fwhm() const { return 2.0 * std::sqrt(2.0 * std::log(2.0)) * sigma; }
    double fwhm_sigma() const { return 2.0 * std::sqrt(2.0 * std::log(2.0)) * sigma_sigma; }
};

struct region_fit {
    bool ok = false;
    std::string fault;       // why not, in words
    int first = 0, last = 0; // channels (from 0) of the region, both included
    std::vector<fitted_peak> peaks;
    std::vector<double> continuum; // b0, b1 [, b2] about the region's middle
    double middle = 0.0;           // the middle t = 0 of the continuum, channel coordinate
    // The parameters' covariance, row-major, in the order b0, b1 [, b2], then A, c, s per peak.
    std::vector<double> covariance;
    int parameters = 0;
    double deviance = 0.0;
    double expected_deviance = 0.0;
    int iterations = 0;
    // The continuum's counts over [from, to) channel coordinates.
    double continuum_counts(double from, double to) const;
};

// Fits the peaks `start` over channels first .. last of counts (both included; channel
// coordinates from 0). Refused with a fault: a region outside the spectrum or of fewer channels
// than parameters plus two, no peak, a centroid outside the region, a fit that does not converge.
region_fit fit_region(const std::vector<double>& counts, int first, int last,
                      const std::vector<peak_start>& start, const peak_fit_options& options = {});

// The expectation of the Poisson deviance 2 [k ln(k / mu) - (k - mu)] of one channel whose count k
// is drawn with mean mu: 0 at mu = 0, 1.15 at mu = 1, 1 + 1/(6 mu) + 1/(6 mu^2) for large mu.
double channel_expected_deviance(double mu);

} // namespace qv
