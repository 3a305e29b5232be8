#include "peaks/peak_fit.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr double inv_sqrt2 = 0.70710678118654752440;
constexpr double inv_sqrt2pi = 0.39894228040143267794;

double normal_cdf(double u) {
    return 0.5 * std::erfc(-u * inv_sqrt2);
}
double normal_pdf(double u) {
    return inv_sqrt2pi * std::exp(-0.5 * u * u);
}

// Cholesky factor of the symmetric positive definite p x p matrix a (row-major, in place, lower
// triangle); false when it is not positive definite.
bool cholesky(std::vector<double>& a, int p) {
    for (int j = 0; j < p; ++j) {
        double d = a[std::size_t(j * p + j)];
        for (int k = 0; k < j; ++k) d -= a[std::size_t(j * p + k)] * a[std::size_t(j * p + k)];
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        d = std::sqrt(d);
        a[std::size_t(j * p + j)] = d;
        for (int i = j + 1; i < p; ++i) {
            double v = a[std::size_t(i * p + j)];
            for (int k = 0; k < j; ++k) v -= a[std::size_t(i * p + k)] * a[std::size_t(j * p + k)];
            a[std::size_t(i * p + j)] = v / d;
        }
    }
    return true;
}

void cholesky_solve(const std::vector<double>& l, int p, std::vector<double>& x) {
    for (int i = 0; i < p; ++i) {
        double v = x[std::size_t(i)];
        for (int k = 0; k < i; ++k) v -= l[std::size_t(i * p + k)] * x[std::size_t(k)];
        x[std::size_t(i)] = v / l[std::size_t(i * p + i)];
    }
    for (int i = p - 1; i >= 0; --i) {
        double v = x[std::size_t(i)];
        for (int k = i + 1; k < p; ++k) v -= l[std::size_t(k * p + i)] * x[std::size_t(k)];
        x[std::size_t(i)] = v / l[std::size_t(i * p + i)];
    }
}

// The inverse of a symmetric positive definite matrix (row-major); empty when it has none.
std::vector<double> spd_inverse(std::vector<double> a, int p) {
    // Scaled to a unit diagonal first, so that the test of definiteness does not depend on the
    // parameters' units.
    std::vector<double> scale(static_cast<std::size_t>(p));
    for (int i = 0; i < p; ++i) {
        const double d = a[std::size_t(i * p + i)];
        if (!(d > 0.0)) return {};
        scale[std::size_t(i)] = 1.0 / std::sqrt(d);
    }
    for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j)
            a[std::size_t(i * p + j)] *= scale[std::size_t(i)] * scale[std::size_t(j)];
    if (!cholesky(a, p)) return {};
    std::vector<double> inv(static_cast<std::size_t>(p * p));
    std::vector<double> col(static_cast<std::size_t>(p));
    for (int j = 0; j < p; ++j) {
        std::fill(col.begin(), col.end(), 0.0);
        col[std::size_t(j)] = 1.0;
        cholesky_solve(a, p, col);
        for (int i = 0; i < p; ++i)
            inv[std::size_t(i * p + j)] =
                col[std::size_t(i)] * scale[std::size_t(i)] * scale[std::size_t(j)];
    }
    return inv;
}

// The model of a region: its means and, when asked, their derivatives by every parameter.
struct region_model {
    int first = 0, channels = 0, terms = 2, peaks = 0;
    double middle = 0.0;
    int parameters() const { return terms + 3 * peaks; }

    // mu[i] for the region's channels; with jac (channels x parameters, row-major) their
    // derivatives. False when a width is not positive.
    bool evaluate(const std::vector<double>& theta, std::vector<double>& mu,
                  std::vector<double>* jac) const {
        const int p = parameters();
        mu.assign(std::size_t(channels), 0.0);
        if (jac) jac->assign(std::size_t(channels * p), 0.0);
        for (int i = 0; i < channels; ++i) {
            const double t = first + i + 0.5 - middle;
            double power = 1.0, b = 0.0;
            for (int k = 0; k < terms; ++k) {
                b += theta[std::size_t(k)] * power;
                if (jac) (*jac)[std::size_t(i * p + k)] = power;
                power *= t;
            }
            mu[std::size_t(i)] = b;
        }
        for (int k = 0; k < peaks; ++k) {
            const std::size_t q = std::size_t(terms + 3 * k);
            const double a = theta[q], c = theta[q + 1], s = theta[q + 2];
            if (!(s > 0.0)) return false;
            double u0 = (first - c) / s;
            double cdf0 = normal_cdf(u0), pdf0 = normal_pdf(u0);
            for (int i = 0; i < channels; ++i) {
                const double u1 = (first + i + 1 - c) / s;
                const double cdf1 = normal_cdf(u1), pdf1 = normal_pdf(u1);
                const double share = cdf1 - cdf0;
                mu[std::size_t(i)] += a * share;
                if (jac) {
                    double* row = &(*jac)[std::size_t(i * p)];
                    row[q] = share;
                    row[q + 1] = -a * (pdf1 - pdf0) / s;
                    row[q + 2] = -a * (pdf1 * u1 - pdf0 * u0) / s;
                }
                u0 = u1;
                cdf0 = cdf1;
                pdf0 = pdf1;
            }
        }
        return true;
    }
};

// The Poisson deviance of the counts y against the means mu; infinite where a mean is not
// positive (a mean of 0 under a count of 0 is allowed).
double deviance_of(const double* y, const std::vector<double>& mu) {
    double d = 0.0;
    for (std::size_t i = 0; i < mu.size(); ++i) {
        const double m = mu[i], k = y[i] > 0.0 ? y[i] : 0.0;
        if (!(m > 0.0)) {
            if (m == 0.0 && k == 0.0) continue;
            return INFINITY;
        }
        d += m - k;
        if (k > 0.0) d += k * std::log(k / m);
    }
    return 2.0 * d;
}

} // namespace

double channel_expected_deviance(double mu) {
    if (!(mu > 0.0)) return 0.0;
    if (mu > 60.0) return 1.0 + 1.0 / (6.0 * mu) + 1.0 / (6.0 * mu * mu);
    // The sum over k of the Poisson probabilities times the deviance of k.
    const int top = int(mu + 12.0 * std::sqrt(mu) + 25.0);
    double p = std::exp(-mu), e = 2.0 * mu * p; // k = 0
    for (int k = 1; k <= top; ++k) {
        p *= mu / k;
        e += p * 2.0 * (k * std::log(k / mu) - (k - mu));
    }
    return e;
}

double region_fit::continuum_counts(double from, double to) const {
    // The integral of b0 + b1 t + b2 t^2 over t from (from - middle) to (to - middle).
    double sum = 0.0, t0 = from - middle, t1 = to - middle, p0 = t0, p1 = t1;
    for (std::size_t k = 0; k < continuum.size(); ++k) {
        sum += continuum[k] * (p1 - p0) / double(k + 1);
        p0 *= t0;
        p1 *= t1;
    }
    return sum;
}

region_fit fit_region(const std::vector<double>& counts, int first, int last,
                      const std::vector<peak_start>& start, const peak_fit_options& options) {
    region_fit out;
    out.first = first;
    out.last = last;
    const int n = int(counts.size());
    if (first < 0 || last >= n || first > last) {
        out.fault = "the region lies outside the spectrum";
        return out;
    }
    region_model m;
    m.first = first;
    m.channels = last - first + 1;
    m.terms = options.continuum_terms == 3 ? 3 : 2;
    m.peaks = int(start.size());
    m.middle = 0.5 * (first + last + 1);
    const int p = m.parameters();
    if (m.peaks == 0) {
        out.fault = "no peak to fit";
        return out;
    }
    if (m.channels < p + 2) {
        out.fault = "the region has too few channels for its peaks and continuum";
        return out;
    }
    for (const peak_start& s : start)
        if (!(s.centroid > first && s.centroid < last + 1) || !(s.sigma > 0.0)) {
            out.fault = "a peak's centroid lies outside the region";
            return out;
        }
    const double* y = &counts[std::size_t(first)];

    // Starting values: the continuum through the means of the region's first and last three
    // channels, the areas the counts above it shared by the peaks' estimates.
    std::vector<double> theta(static_cast<std::size_t>(p), 0.0);
    const int edge = std::max(1, std::min(3, m.channels / 4));
    double left = 0.0, right = 0.0;
    for (int i = 0; i < edge; ++i) {
        left += std::max(0.0, y[i]);
        right += std::max(0.0, y[m.channels - 1 - i]);
    }
    left /= edge;
    right /= edge;
    const double t_left = first + 0.5 * edge - m.middle, t_right = last + 1 - 0.5 * edge - m.middle;
    theta[1] = (right - left) / (t_right - t_left);
    theta[0] = left - theta[1] * t_left;
    if (theta[0] <= 0.0) theta[0] = 0.5;
    // The areas: the estimates given, else the counts above the continuum shared evenly.
    double net = 0.0;
    for (int i = 0; i < m.channels; ++i)
        net += std::max(0.0, y[i]) - (theta[0] + theta[1] * (first + i + 0.5 - m.middle));
    for (int k = 0; k < m.peaks; ++k) {
        const std::size_t q = std::size_t(m.terms + 3 * k);
        const peak_start& s = start[std::size_t(k)];
        theta[q] = s.area > 0.0 ? s.area : std::max(net / m.peaks, 1.0);
        theta[q + 1] = s.centroid;
        theta[q + 2] = s.sigma;
    }
    // The continuum's level under the peaks' tails at the edges.
    {
        std::vector<double> mu0;
        region_model only_peaks = m;
        std::vector<double> th = theta;
        th[0] = th[1] = 0.0;
        only_peaks.evaluate(th, mu0, nullptr);
        double tails_left = 0.0, tails_right = 0.0;
        for (int i = 0; i < edge; ++i) {
            tails_left += mu0[std::size_t(i)];
            tails_right += mu0[std::size_t(m.channels - 1 - i)];
        }
        left = std::max(0.0, left - tails_left / edge);
        right = std::max(0.0, right - tails_right / edge);
        theta[1] = (right - left) / (t_right - t_left);
        theta[0] = left - theta[1] * t_left;
        if (theta[0] <= 0.0) theta[0] = 0.5;
    }

    std::vector<double> mu, jac, trial_mu;
    if (!m.evaluate(theta, mu, &jac)) {
        out.fault = "a peak's width is not positive";
        return out;
    }
    double d = deviance_of(y, mu);
    // A starting continuum that leaves a count under a mean of 0 is raised.
    if (!std::isfinite(d)) {
        theta[0] += 1.0;
        m.evaluate(theta, mu, &jac);
        d = deviance_of(y, mu);
    }
    if (!std::isfinite(d)) {
        out.fault = "no positive model for the region";
        return out;
    }
    double lambda = 1e-3;
    std::vector<double> fisher(static_cast<std::size_t>(p * p)), grad(static_cast<std::size_t>(p)),
        step, trial;
    bool converged = false;
    int it = 0;
    auto information = [&] {
        std::fill(fisher.begin(), fisher.end(), 0.0);
        std::fill(grad.begin(), grad.end(), 0.0);
        for (int i = 0; i < m.channels; ++i) {
            const double mi = std::max(mu[std::size_t(i)], 1e-12);
            const double w = 1.0 / mi, r = 1.0 - std::max(0.0, y[i]) / mi;
            const double* row = &jac[std::size_t(i * p)];
            for (int a = 0; a < p; ++a) {
                grad[std::size_t(a)] += r * row[a];
                const double wa = w * row[a];
                for (int b = 0; b <= a; ++b) fisher[std::size_t(a * p + b)] += wa * row[b];
            }
        }
        for (int a = 0; a < p; ++a)
            for (int b = 0; b < a; ++b)
                fisher[std::size_t(b * p + a)] = fisher[std::size_t(a * p + b)];
    };
    information();
    for (it = 1; it <= options.max_iterations; ++it) {
        bool better = false;
        for (int attempt = 0; attempt < 30 && !better; ++attempt) {
            std::vector<double> h = fisher;
            for (int a = 0; a < p; ++a) h[std::size_t(a * p + a)] *= 1.0 + lambda;
            if (!cholesky(h, p)) {
                lambda *= 10.0;
                continue;
            }
            step.assign(grad.begin(), grad.end());
            for (double& v : step) v = -v;
            cholesky_solve(h, p, step);
            trial = theta;
            for (int a = 0; a < p; ++a) trial[std::size_t(a)] += step[std::size_t(a)];
            // A width stays within a third and three times its start (and above a tenth of a
            // channel); a centroid stays inside the region.
            bool inside = true;
            for (int k = 0; k < m.peaks; ++k) {
                const std::size_t q = std::size_t(m.terms + 3 * k);
                const double s0 = start[std::size_t(k)].sigma;
                if (!(trial[q + 2] > std::max(0.1, s0 / 3.0)) || !(trial[q + 2] < 3.0 * s0) ||
                    !(trial[q + 1] > first) || !(trial[q + 1] < last + 1))
                    inside = false;
            }
            double dt = INFINITY;
            if (inside && m.evaluate(trial, trial_mu, nullptr)) dt = deviance_of(y, trial_mu);
            if (dt <= d) {
                better = true;
                const double drop = d - dt;
                theta.swap(trial);
                d = dt;
                lambda = std::max(lambda * 0.1, 1e-12);
                m.evaluate(theta, mu, &jac);
                information();
                // Converged when the deviance stops falling and the step is small against the
                // parameters' standard deviations.
                double largest = 0.0;
                for (int a = 0; a < p; ++a) {
                    const double f = fisher[std::size_t(a * p + a)];
                    if (f > 0.0)
                        largest = std::max(largest, std::fabs(step[std::size_t(a)]) * std::sqrt(f));
                }
                if (drop < 1e-9 * (1.0 + d) && largest < 1e-4) converged = true;
            } else {
                lambda *= 10.0;
            }
        }
        if (!better) {
            // No step lowers the deviance: at the minimum within rounding when the gradient is
            // small against the information.
            converged = true;
            break;
        }
        if (converged) break;
    }
    out.iterations = it;
    if (!converged) {
        out.fault = "the fit did not converge";
        return out;
    }
    out.covariance = spd_inverse(fisher, p);
    if (out.covariance.empty()) {
        out.fault = "the peaks cannot be told apart (the information matrix is singular)";
        return out;
    }
    out.ok = true;
    out.parameters = p;
    out.middle = m.middle;
    out.continuum.assign(theta.begin(), theta.begin() + m.terms);
    out.deviance = d;
    double expected = 0.0;
    for (double v : mu) expected += channel_expected_deviance(v);
    out.expected_deviance = std::max(0.0, expected - p);
    auto sd = [&](std::size_t a) {
        return std::sqrt(std::max(0.0, out.covariance[a * std::size_t(p) + a]));
    };
    for (int k = 0; k < m.peaks; ++k) {
        const std::size_t q = std::size_t(m.terms + 3 * k);
        fitted_peak f;
        f.area = theta[q];
        f.area_sigma = sd(q);
        f.centroid = theta[q + 1];
        f.centroid_sigma = sd(q + 1);
        f.sigma = theta[q + 2];
        f.sigma_sigma = sd(q + 2);
        out.peaks.push_back(f);
    }
    return out;
}

} // namespace qv
