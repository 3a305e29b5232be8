// The energy axis of the unfolding: the calibrations that count, the rebinning onto a matrix's
// grid (counts conserved, linear and quadratic calibrations), and its refusals.
#include <gtest/gtest.h>

#include <limits>
#include <numeric>

#include "files/instrument_spectrum.h"
#include "support/protocol_lines.h"
#include "unfold/energy_axis.h"

namespace qv {
namespace {

TEST(Calibration, WhatCountsAsOne) {
    using k = calibration_check::kind;
    struct row {
        std::vector<double> c;
        int channels;
        k what;
        const char* reason;
    } rows[] = {
        {{}, 10, k::none, ""},
        {{0, 1}, 10, k::unset, ""},
        {{0, 1, 0}, 10, k::unset, ""},
        {{0, 0, 0}, 10, k::unset, ""},
        {{-2.5, 1.2793}, 1024, k::usable, ""},
        {{0.1, 2, 1e-4}, 1024, k::usable, ""},
        {{0, 0.0012793},
         1024,
         k::refused,
         "its channel width 0.0012793 keV lies outside 0.01 to 100 keV"},
        {{0, 1310}, 1024, k::refused, "its channel width 1310 keV lies outside 0.01 to 100 keV"},
        {{0, 1e306 * 1000}, 4, k::refused, "a coefficient is not a finite number"},
        {{10, -1}, 4, k::refused, "the energies do not increase over the channels"},
        // Quadratic, turning inside the spectrum: E' = 2 - 0.002 ch is 0 at channel 1000.
        {{0, 2, -0.001}, 1024, k::refused, "the energies do not increase over the channels"},
    };
    for (const row& r : rows) {
        const calibration_check c = check_calibration(r.c, r.channels);
        EXPECT_EQ(c.what, r.what) << calibration_text(r.c);
        EXPECT_EQ(c.reason, r.reason) << calibration_text(r.c);
    }
}

TEST(Calibration, LiveTimesThatGiveNoRate) {
    for (double t : {600.0, 1e-3}) EXPECT_TRUE(usable_live_time(t));
    for (double t : {0.0, -1.0, 1e-320, std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(usable_live_time(t)) << t;
    EXPECT_FALSE(usable_live_time(std::nullopt));
}

double sum(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0);
}

TEST(Rebinning, ConservesTheCountsInsideTheGrid) {
    const std::vector<double> counts{10, 20, 30, 40};
    // Channels of 2 keV from 1 keV onto 1 keV channels: each spreads evenly over two.
    std::vector<double> y = rebin_counts(counts.data(), 4, {1.0, 2.0}, energy_grid{10, 1.0});
    EXPECT_EQ(y, (std::vector<double>{0, 5, 5, 10, 10, 15, 15, 20, 20, 0}));
    // Onto channels of 3 keV: the overlaps decide; the last channel lies above the grid's 6 keV.
    y = rebin_counts(counts.data(), 4, {0.0, 2.0}, energy_grid{2, 3.0});
    EXPECT_EQ(y, (std::vector<double>{10 + 20 * 0.5, 20 * 0.5 + 30}));
    // A quadratic calibration: the edges 0, 1.5, 4, 7.5, 12 keV onto 1 keV channels.
    y = rebin_counts(counts.data(), 4, {0.0, 1.0, 0.5}, energy_grid{12, 1.0});
    EXPECT_NEAR(sum(y), 100.0, 1e-12);
    EXPECT_DOUBLE_EQ(y[0], 10.0 / 1.5);
    EXPECT_DOUBLE_EQ(y[1], 10.0 * 0.5 / 1.5 + 20.0 * 0.5 / 2.5);
    EXPECT_DOUBLE_EQ(y[11], 40.0 / 4.5);
}

spectrum_ptr counts(int n, double value) {
    return counts_spectrum(std::vector<double>(std::size_t(n), value));
}

TEST(Alignment, AsItIsRebinnedOrRefused) {
    using k = aligned_spectrum::kind;
    const energy_grid grid{1024, 1.25};
    spectrum_metadata m;
    m.format = "SPE";
    test::captured_protocol log;

    m.calibration = {0.5, 1.25}; // the grid, offset below half a channel
    aligned_spectrum a = align_energy_axis(*counts(1024, 1), &m, grid, 9.0);
    EXPECT_EQ(a.what, k::as_is);
    EXPECT_EQ(a.dose_kev, 1.25);
    EXPECT_TRUE(log.texts().empty());

    m.calibration = {0.0, 2.5};
    a = align_energy_axis(*counts(512, 4), &m, grid, 9.0);
    ASSERT_EQ(a.what, k::rebinned);
    EXPECT_EQ(a.rebinned->channels, 1024);
    EXPECT_EQ(a.rebinned->vect_y->vector[1], 2.0);
    EXPECT_EQ(a.dose_kev, 1.25);
    EXPECT_TRUE(log.contains(":-O unfolding: spectrum rebinned from E = 0 + 2.5 ch (512 "
                             "channels) to the matrix's 1024 channels of 1.25 keV"));

    // Less than half of the grid's 1280 keV covered, most counts above it, negative counts.
    m.calibration = {0.0, 1.3};
    EXPECT_EQ(align_energy_axis(*counts(400, 1), &m, grid, 9.0).what, k::refused);
    EXPECT_TRUE(log.contains(":-( unfolding: the spectrum's E = 0 + 1.3 ch (400 channels) keV "
                             "covers 0 to 520 keV, less than half of the matrix's 1024 channels "
                             "of 1.25 keV (0 to 1280 keV): not unfolded"));
    m.calibration = {0.0, 5.0};
    EXPECT_EQ(align_energy_axis(*counts(1024, 1), &m, grid, 9.0).what, k::refused);
    spectrum_ptr negative = counts(512, 1);
    negative->vect_y->vector[3] = -1;
    m.calibration = {0.0, 2.5};
    EXPECT_EQ(align_energy_axis(*negative, &m, grid, 9.0).what, k::refused);
    EXPECT_TRUE(log.contains(":-( unfolding: the spectrum has negative counts (channel 3): not "
                             "rebinned, not unfolded"));

    // No usable calibration: the record's width from 0, when it is one.
    m.calibration = {0.0, 1.0};
    a = align_energy_axis(*counts(1024, 1), &m, grid, 1.25);
    EXPECT_EQ(a.what, k::as_is);
    EXPECT_EQ(align_energy_axis(*counts(1024, 1), &m, grid, 1310).what, k::refused);
    // The grid's width over more channels than the grid has: rebinned (the counts above it go).
    m.calibration = {0.0, 1.25};
    a = align_energy_axis(*counts(1500, 1), &m, grid, 9.0);
    EXPECT_EQ(a.what, k::rebinned);
    // The program's own spectra are kev_per_channel wide, compared as typed (to 1e-3).
    a = align_energy_axis(*counts(1024, 1), nullptr, grid, 1.2505);
    EXPECT_EQ(a.what, k::as_is);
    EXPECT_FALSE(a.dose_kev); // the record's, as described
    a = align_energy_axis(*counts(2048, 1), nullptr, grid, 0.625);
    ASSERT_EQ(a.what, k::rebinned);
    EXPECT_EQ(a.rebinned->vect_y->vector[1], 2.0);
    // Without a grid, or without a width in the record, as described.
    EXPECT_EQ(align_energy_axis(*counts(1024, 1), &m, std::nullopt, 1310).what, k::as_is);
    EXPECT_EQ(align_energy_axis(*counts(7, 1), nullptr, grid, 1310).what, k::as_is);
    EXPECT_EQ(align_energy_axis(*counts(7, 1), nullptr, grid, 0.0).what, k::as_is);
}

} // namespace
} // namespace qv
