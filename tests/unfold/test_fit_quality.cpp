// The fit-quality gate's figures and verdicts on folds whose distance from the counts is known,
// and the extent of a fit with channels the spectrum does not cover.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/matrices.h"
#include "support/vectors.h"
#include "unfold/fit_quality.h"
#include "unfold/unfold.h"

namespace qv {
namespace {

// E|K - mu| by the sum over k of the Poisson probabilities (in logarithms: e^-mu underflows).
double mean_absolute_deviation_by_sum(double mu) {
    double sum = 0.0;
    for (int k = 0; k < int(mu + 40 * std::sqrt(mu) + 60); ++k)
        sum += std::exp(k * std::log(mu) - mu - std::lgamma(k + 1.0)) * std::fabs(k - mu);
    return sum;
}

TEST(FitQuality, PoissonMeanAbsoluteDeviation) {
    EXPECT_EQ(poisson_mean_absolute_deviation(0.0), 0.0);
    for (double mu : {1e-3, 0.1, 1.0, 3.5, 40.0, 2500.0})
        EXPECT_NEAR(poisson_mean_absolute_deviation(mu), mean_absolute_deviation_by_sum(mu),
                    1e-10 * std::max(1.0, mu))
            << mu;
    // Beyond the exact form: the series against sqrt(2 mu / pi).
    EXPECT_NEAR(poisson_mean_absolute_deviation(1e6), std::sqrt(2e6 / M_PI), 1e-3);
}

unfold_extent every_channel(int n, double count_scale = 1.0) {
    unfold_extent e;
    e.count_scale = count_scale;
    e.counted.assign(std::size_t(n), 1);
    e.counted_channels = n;
    return e;
}

// A smooth fold of 256 channels: a peak on a falling continuum, `total` counts.
std::vector<double> fold_of(double total) {
    std::vector<double> f(256);
    double sum = 0.0;
    for (int i = 0; i < 256; ++i) {
        f[std::size_t(i)] =
            std::exp(-i / 60.0) + 2.0 * std::exp(-0.5 * std::pow((i - 130) / 4.0, 2));
        sum += f[std::size_t(i)];
    }
    for (double& v : f) v *= total / sum;
    return f;
}

std::vector<double> poisson_counts(const std::vector<double>& mu, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<double> k;
    for (double m : mu) k.push_back(double(std::poisson_distribution<long>(m)(gen)));
    return k;
}

TEST(FitQuality, VerdictsOnFoldsOfKnownDistance) {
    const std::vector<double> F = fold_of(1e5);
    const unfold_extent e = every_channel(256);
    struct row {
        const char* what;
        std::vector<double> counts;
        fit_verdict verdict;
    };
    // The counts with a share of the continuum moved from the low half to the high half: a fold
    // that misplaces them over whole regions.
    std::vector<double> moved = poisson_counts(F, 2);
    for (int i = 0; i < 48; ++i) {
        moved[std::size_t(200 + i)] += 0.5 * moved[std::size_t(i)];
        moved[std::size_t(i)] *= 0.5;
    }
    // A peak 10 % narrower than the fold's at 10^7 counts: many standard deviations, but the
    // counts stay where the fold has them.
    const std::vector<double> big = fold_of(1e7);
    std::vector<double> narrow(256);
    for (int i = 0; i < 256; ++i) {
        const double continuum = std::exp(-i / 60.0),
                     peak = std::exp(-0.5 * std::pow((i - 130) / 4.0, 2));
        const double narrow_peak = std::exp(-0.5 * std::pow((i - 130) / 3.6, 2)) / 0.9;
        narrow[std::size_t(i)] =
            big[std::size_t(i)] * (continuum + 2.0 * narrow_peak) / (continuum + 2.0 * peak);
    }
    const row rows[] = {
        {"the fold itself", F, fit_verdict::good},
        {"Poisson counts of the fold", poisson_counts(F, 1), fit_verdict::good},
        {"a tenth of the counts moved far", moved, fit_verdict::refused},
    };
    for (const row& r : rows) {
        const fit_quality q = assess_fit(r.counts.data(), F.data(), e, 256, false);
        EXPECT_EQ(q.verdict, r.verdict) << r.what << ": " << q.excess() << " " << q.deviance;
        EXPECT_EQ(q.channels, 256);
    }
    const fit_quality poor =
        assess_fit(poisson_counts(narrow, 3).data(), big.data(), e, 256, false);
    EXPECT_EQ(poor.verdict, fit_verdict::poor) << poor.excess() << " " << poor.deviance;
    EXPECT_GT(poor.deviance, 2.0 * poor.expected);
    EXPECT_GT(poor.misplaced, 0.01); // channel by channel it does misplace counts

    // accept_poor_fit: the same figures, marked.
    const fit_quality kept = assess_fit(moved.data(), F.data(), e, 256, true);
    EXPECT_EQ(kept.verdict, fit_verdict::refused);
    EXPECT_TRUE(kept.accepted);
    EXPECT_STREQ(fit_word(kept), "accepted");
}

TEST(FitQuality, ChannelsThatTakeNoPartAreLeftOut) {
    const std::vector<double> F = fold_of(1e5);
    std::vector<double> counts = poisson_counts(F, 4);
    unfold_extent e = every_channel(256);
    for (int i = 0; i < 40; ++i) {
        counts[std::size_t(i)] = 0.0; // measured zeros where the fold has counts
        e.counted[std::size_t(i)] = 0;
    }
    e.counted_channels = 216;
    const fit_quality q = assess_fit(counts.data(), F.data(), e, 256, false);
    EXPECT_EQ(q.channels, 216);
    EXPECT_EQ(q.verdict, fit_verdict::good) << q.excess();
    EXPECT_EQ(assess_fit(counts.data(), F.data(), every_channel(256), 256, false).verdict,
              fit_verdict::refused);
    // No counts on the channels that take part: nothing to judge.
    const std::vector<double> none(256, 0.0);
    EXPECT_EQ(assess_fit(none.data(), F.data(), e, 256, false).verdict, fit_verdict::none);
}

TEST(FitQuality, UncoveredChannelsHoldTheBinsOnlyTheyWouldShow) {
    // Bin j shows in channels j and j + 1; channels 1 and 2 are not covered: bin 1 is held, bin 2
    // still shows in channel 3.
    matrix_inf R;
    R.zeilen = R.spalten = 4;
    R.matrix = test::matrix_of(
        {{1.0, 0.0, 0.0, 0.0}, {0.5, 1.0, 0.0, 0.0}, {0.0, 0.5, 1.0, 0.0}, {0.0, 0.0, 0.5, 1.0}});
    const vector_ptr x = test::vec({1, 2, 3, 4});
    const std::vector<unsigned char> uncovered{1, 1, 0, 0};
    const fit_extent f = make_fit_extent(R, *x, to_do_list{}, 1.0, &uncovered);
    EXPECT_EQ(f.uncovered_channels, 2);
    EXPECT_EQ(f.emptied_bins, 1);
    EXPECT_EQ(f.extent.held, (std::vector<unsigned char>{1, 0, 0, 0}));
    EXPECT_EQ(f.extent.counted, (std::vector<unsigned char>{0, 0, 1, 1}));
    EXPECT_EQ(f.extent.counted_channels, 2);
    ASSERT_TRUE(f.used);
    for (int j = 1; j <= 4; ++j) {
        EXPECT_EQ(f.used->matrix[1][j], 0.0);
        EXPECT_EQ(f.used->matrix[2][j], 0.0);
        EXPECT_EQ(f.used->matrix[3][j], j == 1 ? 0.0 : R.matrix[3][j]) << j;
    }
    // Nothing uncovered: the extent of the lower energy limit alone, no copy of R.
    const fit_extent plain = make_fit_extent(R, *x, to_do_list{}, 1.0, nullptr);
    EXPECT_FALSE(plain.used);
    EXPECT_TRUE(plain.extent.held.empty());
    EXPECT_EQ(plain.extent.counted_channels, 4);
}

} // namespace
} // namespace qv
