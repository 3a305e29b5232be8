#include "unfold/fit_quality.h"

#include <algorithm>
#include <math.h>

#include <cmath>
#include <vector>

#include "core/protocol.h"

namespace qv {

double poisson_mean_absolute_deviation(double mu) {
    if (!(mu > 0.0)) return 0.0;
    if (mu > 1e5) return std::sqrt(2.0 * mu / M_PI) * (1.0 + 1.0 / (12.0 * mu));
    const double m = std::floor(mu);
    // lgamma_r: std::lgamma writes the sign into the global signgam, a race between the batch's
    // threads.
    int sign = 0;
    return std::exp(std::log(2.0) + (m + 1.0) * std::log(mu) - mu - ::lgamma_r(m + 1.0, &sign));
}

namespace {

// The counts k and fold mu (in counts) of the channels that take part; 0 for the others.
struct counted_counts {
    std::vector<double> k, mu;
    double total = 0.0;
    int channels = 0;
};
counted_counts counts_of(const double* b, const double* F, const unfold_extent& e, int n) {
    counted_counts c;
    c.k.assign(std::size_t(n), 0.0);
    c.mu.assign(std::size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        if (!e.counted.empty() && !e.counted[i]) continue;
        c.k[i] = b[i] > 0.0 ? e.count_scale * b[i] : 0.0;
        c.mu[i] = F[i] > 0.0 ? e.count_scale * F[i] : 0.0;
        c.total += c.k[i];
        ++c.channels;
    }
    return c;
}

} // namespace

int stretch_channels(int n) {
    return 2 * std::max(1, n / 64) + 1;
}

fit_quality assess_fit(const double* b, const double* F, const unfold_extent& extent, int n,
                       bool accept) {
    fit_quality q;
    const counted_counts c = counts_of(b, F, extent, n);
    if (!(c.total > 0.0) || c.channels == 0) return q;
    double misplaced = 0.0;
    for (int i = 0; i < n; ++i) misplaced += std::fabs(c.k[i] - c.mu[i]);
    // Over each stretch of channels centred on a channel: what the fold misplaces there against
    // what noise misplaces for its means (the sum of Poisson counts is Poisson).
    const int h = stretch_channels(n) / 2;
    double stretched = 0.0, noise = 0.0;
    for (int i = 0; i < n; ++i) {
        double r = 0.0, mu = 0.0;
        for (int t = std::max(0, i - h); t <= std::min(n - 1, i + h); ++t) {
            r += c.k[t] - c.mu[t];
            mu += c.mu[t];
        }
        stretched += std::fabs(r);
        noise += poisson_mean_absolute_deviation(mu);
    }
    const double per_stretch = 1.0 / ((2 * h + 1) * c.total);
    const deviance_level level = noise_level_of(b, F, extent, n);
    q.channels = c.channels;
    q.stretch = 2 * h + 1;
    q.deviance = level.deviance;
    q.expected = level.expected;
    q.misplaced = misplaced / c.total;
    q.stretch_misplaced = stretched * per_stretch;
    q.stretch_noise = noise * per_stretch;
    if (q.excess() > refusal_excess_share) {
        q.verdict = fit_verdict::refused;
        q.accepted = accept;
    } else if (q.deviance > poor_deviance_ratio * q.expected) {
        q.verdict = fit_verdict::poor;
    } else {
        q.verdict = fit_verdict::good;
    }
    return q;
}

const char* fit_word(const fit_quality& fit) {
    switch (fit.verdict) {
    case fit_verdict::good:
        return "good";
    case fit_verdict::poor:
        return "poor";
    case fit_verdict::refused:
        return fit.accepted ? "accepted" : "refused";
    default:
        return "";
    }
}

bool report_fit(const fit_quality& fit) {
    const std::string figures = format_text(
        "deviance/N %.3f, expected %.3f; %.1f %% of the counts misplaced, %.1f %% "
        "beyond the noise over stretches of %d channels",
        fit.deviance, fit.expected, 100.0 * fit.misplaced, 100.0 * fit.excess(), fit.stretch);
    switch (fit.verdict) {
    case fit_verdict::good:
        write_protocolf(severity::information, ":-O fit: %s", figures.c_str());
        return true;
    case fit_verdict::poor:
        write_protocolf(severity::warning,
                        ":-( fit: the fold differs from the spectrum by more than its noise (%s): "
                        "a response that is not this detector's, a wrong calibration, pile-up or "
                        "a background that does not belong?",
                        figures.c_str());
        return true;
    case fit_verdict::refused:
        if (fit.accepted) {
            write_protocolf(severity::warning,
                            ":-( fit: the fold is not this spectrum's (%s; more than %.0f %%): the "
                            "result is kept as asked (accept_poor_fit=1) "
                            "and marked",
                            figures.c_str(), 100.0 * refusal_excess_share);
            return true;
        }
        write_protocolf(severity::failure,
                        ":-( fit: the fold is not this spectrum's (%s; more than %.0f %%): no "
                        "dose. Likely a response that is not this detector's or a "
                        "wrong calibration; accept_poor_fit=1 keeps such a result, marked",
                        figures.c_str(), 100.0 * refusal_excess_share);
        return false;
    default:
        return true;
    }
}

} // namespace qv
