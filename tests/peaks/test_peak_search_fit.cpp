// The search and the Poisson fit on synthetic spectra whose truth is known.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "peaks/peak_fit.h"
#include "peaks/peak_search.h"
#include "peaks/peak_table.h"
#include "peaks/resolution.h"
#include "peaks/synthetic.h"

namespace qv {
namespace {

using test::expected_counts;
using test::poisson_draw;
using test::true_peak;

TEST(PeakSearch, FindsEachPeakOnceNearItsCentroid) {
    const std::vector<true_peak> truth = {
        {200.3, 2.0, 3000}, {520.7, 3.5, 8000}, {800.1, 5.0, 20000}};
    std::mt19937_64 rng(7);
    const auto y = poisson_draw(expected_counts(1024, truth, 200.0, -0.1), rng);
    const auto found = search_peaks(y);
    ASSERT_EQ(found.size(), truth.size());
    for (std::size_t k = 0; k < truth.size(); ++k) {
        EXPECT_NEAR(found[k].centroid, truth[k].centroid, 0.5 * truth[k].sigma) << k;
        EXPECT_NEAR(found[k].sigma, truth[k].sigma, 0.5 * truth[k].sigma) << k;
        EXPECT_NEAR(found[k].area, truth[k].area, 0.3 * truth[k].area) << k;
        EXPECT_GT(found[k].significance, 5.0);
    }
}

// A pure continuum gives (almost) no peak at 5 sigma, at high and at low counts; a threshold
// the user lowers finds fluctuations.
TEST(PeakSearch, PureContinuumGivesFewFalsePeaks) {
    for (double level : {1e4, 10.0}) {
        std::mt19937_64 rng(11);
        int falses = 0;
        for (int run = 0; run < 5; ++run) {
            const auto y = poisson_draw(expected_counts(4000, {}, level), rng);
            falses += int(search_peaks(y).size());
        }
        EXPECT_LE(falses, 20) << "level " << level; // at most 1 per 1000 channels
    }
    std::mt19937_64 rng(3);
    const auto y = poisson_draw(expected_counts(4000, {}, 100.0), rng);
    peak_search_options low;
    low.threshold = 2.5;
    EXPECT_GT(search_peaks(y, low).size(), 5u);
}

TEST(PeakSearch, ShortOrEmptySpectraGiveNothing) {
    EXPECT_TRUE(search_peaks({}).empty());
    EXPECT_TRUE(search_peaks({1, 2, 3}).empty());
    EXPECT_TRUE(search_peaks(std::vector<double>(500, 0.0)).empty());
}

// Pulls of area and centroid over many realisations: unbiased, unit width; the deviance near
// its expectation.
TEST(PeakFit, PullsOfAreaAndCentroidHaveUnitWidth) {
    const true_peak p = {60.4, 3.0, 2000};
    const auto mu = expected_counts(121, {p}, 30.0, 0.05);
    std::mt19937_64 rng(2027);
    double sa = 0, saa = 0, sc = 0, scc = 0, dev = 0, exp_dev = 0;
    const int runs = 300;
    for (int r = 0; r < runs; ++r) {
        const auto y = poisson_draw(mu, rng);
        const region_fit f = fit_region(y, 40, 80, {{61.0, 2.5, 0.0}});
        ASSERT_TRUE(f.ok) << f.fault;
        const double pa = (f.peaks[0].area - p.area) / f.peaks[0].area_sigma;
        const double pc = (f.peaks[0].centroid - p.centroid) / f.peaks[0].centroid_sigma;
        sa += pa;
        saa += pa * pa;
        sc += pc;
        scc += pc * pc;
        dev += f.deviance;
        exp_dev += f.expected_deviance;
    }
    const double ma = sa / runs, mc = sc / runs;
    EXPECT_NEAR(ma, 0.0, 0.15);
    EXPECT_NEAR(mc, 0.0, 0.15);
    EXPECT_NEAR(std::sqrt(saa / runs - ma * ma), 1.0, 0.12);
    EXPECT_NEAR(std::sqrt(scc / runs - mc * mc), 1.0, 0.12);
    EXPECT_NEAR(dev / exp_dev, 1.0, 0.1);
}

// Low counts: a few counts per channel under the peak; the Poisson fit stays unbiased where
// least squares weighted by the counts would not.
TEST(PeakFit, LowCountsStayUnbiased) {
    const true_peak p = {30.0, 2.0, 150};
    const auto mu = expected_counts(61, {p}, 1.5);
    std::mt19937_64 rng(99);
    double sum = 0;
    int ok = 0;
    for (int r = 0; r < 300; ++r) {
        const region_fit f = fit_region(poisson_draw(mu, rng), 15, 45, {{30.0, 2.0, 0.0}});
        if (!f.ok) continue;
        ++ok;
        sum += f.peaks[0].area;
    }
    ASSERT_GT(ok, 290);
    EXPECT_NEAR(sum / ok, p.area, 0.03 * p.area);
}

TEST(PeakFit, OverlappingPeaksAreFittedTogether) {
    const std::vector<true_peak> truth = {{50.0, 3.0, 5000}, {58.0, 3.0, 2500}};
    std::mt19937_64 rng(5);
    const auto y = poisson_draw(expected_counts(110, truth, 50.0), rng);
    const region_fit f = fit_region(y, 30, 80, {{49.0, 3.5, 0}, {59.0, 3.5, 0}});
    ASSERT_TRUE(f.ok) << f.fault;
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(f.peaks[std::size_t(k)].area, truth[std::size_t(k)].area,
                    4 * f.peaks[std::size_t(k)].area_sigma);
        EXPECT_NEAR(f.peaks[std::size_t(k)].centroid, truth[std::size_t(k)].centroid,
                    4 * f.peaks[std::size_t(k)].centroid_sigma);
    }
    // The areas of overlapping peaks are anticorrelated.
    const int p = f.parameters;
    EXPECT_LT(f.covariance[std::size_t(2 * p + 5)], 0.0);
}

TEST(PeakFit, QuadraticContinuum) {
    std::vector<double> mu = expected_counts(100, {{50.0, 2.5, 3000}}, 0.0);
    for (int i = 0; i < 100; ++i) mu[std::size_t(i)] += 100 + 0.05 * (i - 50.0) * (i - 50.0);
    std::mt19937_64 rng(8);
    peak_fit_options o;
    o.continuum_terms = 3;
    const region_fit f = fit_region(poisson_draw(mu, rng), 20, 80, {{50, 2.5, 0}}, o);
    ASSERT_TRUE(f.ok) << f.fault;
    EXPECT_NEAR(f.peaks[0].area, 3000, 4 * f.peaks[0].area_sigma);
    EXPECT_NEAR(f.continuum[2], 0.05, 0.02);
}

TEST(PeakFit, RefusesRegionsItCannotFit) {
    const std::vector<double> y(100, 10.0);
    struct {
        int first, last;
        std::vector<peak_start> start;
    } cases[] = {
        {-5, 30, {{10, 2, 0}}},  // before the spectrum
        {80, 120, {{90, 2, 0}}}, // beyond it
        {40, 30, {{35, 2, 0}}},  // upside down
        {10, 40, {}},            // no peak
        {10, 40, {{60, 2, 0}}},  // the peak outside its region
        {10, 14, {{12, 1, 0}}},  // fewer channels than parameters and two
    };
    for (const auto& c : cases) {
        const region_fit f = fit_region(y, c.first, c.last, c.start);
        EXPECT_FALSE(f.ok) << c.first << ".." << c.last;
        EXPECT_FALSE(f.fault.empty());
    }
}

TEST(PeakFit, ExpectedDevianceOfOneChannel) {
    EXPECT_EQ(channel_expected_deviance(0.0), 0.0);
    EXPECT_NEAR(channel_expected_deviance(1.0), 1.15, 0.01);
    EXPECT_NEAR(channel_expected_deviance(1000.0), 1.0, 0.001);
    // The sum and the series agree where they meet.
    EXPECT_NEAR(channel_expected_deviance(59.9), channel_expected_deviance(60.1), 1e-3);
}

// find_peaks: search, then fits of overlapping groups; energies from a calibration.
TEST(FindPeaks, TableWithEnergiesAndCsv) {
    const std::vector<true_peak> truth = {
        {300.2, 3.0, 5000}, {312.0, 3.0, 4000}, {700.5, 4.0, 6000}};
    std::mt19937_64 rng(17);
    const auto y = poisson_draw(expected_counts(1024, truth, 100.0), rng);
    const std::vector<double> cal = {-1.5, 1.25};
    const auto peaks = find_peaks(y, {}, &cal);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_EQ(peaks[0].region, peaks[1].region);
    EXPECT_NE(peaks[1].region, peaks[2].region);
    for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(peaks[k].fitted);
        EXPECT_NEAR(peaks[k].centroid, truth[k].centroid, 4 * peaks[k].centroid_sigma);
        EXPECT_NEAR(*peaks[k].energy, -1.5 + 1.25 * truth[k].centroid, 5 * *peaks[k].energy_sigma);
        EXPECT_NEAR(*peaks[k].fwhm_kev, 1.25 * 2.3548 * truth[k].sigma, 0.15 * *peaks[k].fwhm_kev);
    }
    const std::string csv = peak_csv(peaks);
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "channel,channel_sigma,energy_kev,energy_sigma_kev,fwhm_channels,fwhm_kev,area,"
              "area_sigma,significance,fitted,region");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
    // The channel column is one-based: the centroid coordinate + 0.5.
    EXPECT_NEAR(std::stod(csv.substr(csv.find('\n') + 1)), peaks[0].centroid + 0.5, 1e-6);
    const auto plain = find_peaks(y);
    EXPECT_FALSE(plain[0].energy.has_value());
    EXPECT_NE(peak_csv(plain).find("\n300."), std::string::npos);
}

TEST(Resolution, RecoversTheModelFromExactWidths) {
    const double a = 1.2, b = 0.035, c = 4e-4;
    std::vector<width_point> w;
    for (double e : {122.0, 344.0, 662.0, 779.0, 964.0, 1112.0, 1408.0, 2614.0})
        w.push_back({e, resolution_fwhm(a, b, c, e), 0.01 * resolution_fwhm(a, b, c, e)});
    const resolution_fit f = fit_resolution(w);
    ASSERT_TRUE(f.ok) << f.fault;
    EXPECT_NEAR(f.a, a, 1e-6);
    EXPECT_NEAR(f.b, b, 1e-8);
    EXPECT_NEAR(f.c, c, 1e-9);
    EXPECT_GT(f.a_sigma, 0.0);
    EXPECT_NEAR(f.chi2, 0.0, 1e-9);
}

TEST(Resolution, HoldsATermAtZeroAndRefusesTooFewWidths) {
    // NaI-like: no noise term, the widths a touch narrower at the lowest energy than b alone.
    std::vector<width_point> w;
    for (double e : {100.0, 300.0, 662.0, 1460.0, 2614.0}) {
        const double f = resolution_fwhm(0.0, 1.8, 0.0, e) * (e == 100.0 ? 0.97 : 1.0);
        w.push_back({e, f, 0.01 * f});
    }
    const resolution_fit f = fit_resolution(w);
    ASSERT_TRUE(f.ok) << f.fault;
    EXPECT_EQ(f.a, 0.0);
    EXPECT_NEAR(f.b, 1.8, 0.02);
    EXPECT_FALSE(fit_resolution({w[0], w[1]}).ok);
}

} // namespace
} // namespace qv
