#include "unfold/noise_level.h"

#include <algorithm>
#include <cmath>

#include "core/protocol.h"

namespace qv {

namespace {

// The expectation by its sum over the counts k, with the Poisson probabilities by their
// recurrence p(k) = p(k - 1) mu / k, up to far into the upper tail.
double deviance_sum(double mu) {
    const int last = int(mu + 12.0 * std::sqrt(mu) + 30.0);
    const double log_mu = std::log(mu);
    double p = std::exp(-mu), sum = p * 2.0 * mu; // k = 0
    for (int k = 1; k <= last; ++k) {
        p *= mu / k;
        sum += p * 2.0 * (k * (std::log(double(k)) - log_mu) - (k - mu));
    }
    return sum;
}

constexpr double table_low = 1e-6, table_high = 100.0;
constexpr int per_decade = 200;
constexpr int table_points = 8 * per_decade + 1; // 1e-6 to 1e2

struct deviance_table {
    double value[table_points];
    deviance_table() {
        for (int t = 0; t < table_points; ++t)
            value[t] = deviance_sum(table_low * std::pow(10.0, double(t) / per_decade));
    }
};

} // namespace

double expected_deviance(double mu) {
    if (!(mu > 0.0)) return 0.0;
    if (mu >= table_high) {
        const double inv = 1.0 / mu;
        return 1.0 + inv / 6.0 + inv * inv / 6.0;
    }
    if (mu < table_low) return deviance_sum(mu);
    static const deviance_table table;
    const double at = std::log10(mu / table_low) * per_decade;
    int t = int(at);
    if (t >= table_points - 1) t = table_points - 2;
    const double f = at - t;
    return table.value[t] + f * (table.value[t + 1] - table.value[t]);
}

unfold_extent make_unfold_extent(const matrix_inf& R, const vector_inf& x,
                                 const to_do_list& parameters, double count_scale, bool report) {
    unfold_extent e;
    e.count_scale = count_scale > 0.0 && std::isfinite(count_scale) ? count_scale : 1.0;
    const int n = R.spalten, rows = R.zeilen;
    const double limit = unfold_min_kev_option(parameters);
    if (limit > 0.0 && x.count == n) {
        e.held.assign(n, 0);
        bool any = false;
        for (int j = 1; j <= n; ++j)
            if (x.vector[j] * parameters.kev_per_channel <= limit) {
                e.held[j - 1] = 1;
                any = true;
            }
        // A limit at or above the highest bin's upper edge would hold every bin: off.
        if (any && e.held[n - 1]) {
            if (report)
                write_protocolf(":-( unfold_min_kev = %g keV is not below the highest bin (upper "
                                "edge %g keV): no lower energy limit (0 = off)",
                                limit, x.vector[n] * parameters.kev_per_channel);
            any = false;
        }
        if (!any) e.held.clear();
    }
    e.counted.assign(rows, 1);
    e.counted_channels = 0;
    for (int i = 1; i <= rows; ++i) {
        bool explained = false;
        for (int j = 1; j <= n && !explained; ++j)
            explained = R.matrix[i][j] != 0.0 && (e.held.empty() || !e.held[j - 1]);
        // Without held bins every channel counts, as chi^2/N of the iteration counts them.
        e.counted[i - 1] = e.held.empty() || explained;
        e.counted_channels += e.counted[i - 1];
    }
    return e;
}

double expected_deviance_bound() {
    // The table's points bound the values between them (linear interpolation); above the
    // table the series falls from its value at the table's end; below it the expectation is
    // below 1e-4.
    static const double bound = [] {
        double big = expected_deviance(table_high);
        for (int t = 0; t < table_points; ++t)
            big = std::max(big,
                           expected_deviance(table_low * std::pow(10.0, double(t) / per_decade)));
        return big;
    }();
    return bound;
}

namespace {

double deviance_per_channel(const double* b, const double* F, const unfold_extent& extent, int n) {
    const double c = extent.count_scale;
    double deviance = 0.0;
    for (int i = 0; i < n; ++i) {
        if (!extent.counted[i]) continue;
        const double mu = F[i], k = b[i] > 0.0 ? b[i] : 0.0;
        double term = mu; // b = 0
        if (k > 0.0) term = mu > 0.0 ? k * std::log(k / mu) - (k - mu) : HUGE_VAL;
        deviance += 2.0 * c * term;
    }
    return deviance / (extent.counted_channels > 0 ? extent.counted_channels : 1);
}

double expected_per_channel(const double* F, const unfold_extent& extent, int n) {
    const double c = extent.count_scale;
    double expected = 0.0;
    for (int i = 0; i < n; ++i)
        if (extent.counted[i]) expected += expected_deviance(c * (F[i] > 0.0 ? F[i] : 0.0));
    return expected / (extent.counted_channels > 0 ? extent.counted_channels : 1);
}

} // namespace

deviance_level noise_level_of(const double* b, const double* F, const unfold_extent& extent,
                              int n) {
    return {deviance_per_channel(b, F, extent, n), expected_per_channel(F, extent, n)};
}

deviance_level noise_level_for_stop(const double* b, const double* F, const unfold_extent& extent,
                                    int n, bool whole) {
    const double deviance = deviance_per_channel(b, F, extent, n);
    // The margin covers the rounding of the expectation's sum, which may exceed the bound of its
    // terms by a few units in the last place.
    const double bound = expected_deviance_bound();
    if (!whole && deviance > bound * (1.0 + 1e-9)) return {deviance, bound};
    return {deviance, expected_per_channel(F, extent, n)};
}

double counted_chi2(const double* b, const double* F, const double* sigma,
                    const unfold_extent& extent, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        if (!extent.counted[i]) continue;
        const double d = (b[i] - F[i]) / sigma[i];
        sum += d * d;
    }
    return sum / (extent.counted_channels > 0 ? extent.counted_channels : 1);
}

matrix_ptr held_response(const matrix_inf& R, const unfold_extent& extent) {
    if (extent.held.empty()) return nullptr;
    matrix_ptr masked = duplicate_matrix(R);
    if (!masked) return nullptr;
    for (int i = 1; i <= masked->zeilen; ++i)
        for (int j = 1; j <= masked->spalten; ++j)
            if (extent.held[j - 1]) masked->matrix[i][j] = 0.0;
    return masked;
}

void zero_held_bins(double* x, const unfold_extent& extent, int n) {
    if (extent.held.empty()) return;
    for (int j = 0; j < n; ++j)
        if (extent.held[j]) x[j] = 0.0;
}

} // namespace qv

namespace qv {

bool described_rules_continue(double chi2_new, int k, double delta, int c,
                              const to_do_list& parameters) {
    const bool rule_a = chi2_new > 10.0 && k < parameters.max_iterations && delta > 1e-6 && c < 10;
    const bool rule_b = parameters.force_iterations && k < parameters.forced_iterations;
    return rule_a || rule_b;
}

} // namespace qv

namespace qv {

void write_noise_stop(const char* method, int k, const deviance_level& level) {
    if (level.reached())
        write_protocolf(":-O %s stopped by the noise level after %d iterations (deviance/N %.3f)",
                        method, k, level.deviance);
    else
        // The result is not down to the noise: a warning, kept by a quiet run.
        write_protocolf(severity::warning,
                        ":-O %s did not reach the noise level in %d iterations (deviance/N %.3f, "
                        "expected %.3f)",
                        method, k, level.deviance, level.expected);
}

void write_start_meets_noise_level(const char* method, const deviance_level& level) {
    write_protocolf(":-O %s: the start meets the noise level (deviance/N %.3f): the start is the "
                    "result",
                    method, level.deviance);
}

} // namespace qv
