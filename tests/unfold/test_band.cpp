// Does the band hold for one measurement? 100 independent measurements of one truth, folded with
// a detector response built from its physics, each unfolded with the shipped settings (flat
// start, MLEM stopped by the noise level, no fluence below 20 keV) and its own Poisson replicas:
// the replicas' sigma of each measurement's dose against the true scatter of the 100 doses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "support/detector_response.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/source_tree.h"
#include "unfold/replicas.h"

namespace qv {
namespace {

constexpr int n = 64;        // bins and channels
constexpr double kev = 20.0; // keV per channel

// Three lines (190, 670 and 1190 keV) on a falling scattered continuum, folded: the mean counts,
// scaled to `total` counts.
std::vector<double> mean_counts(const matrix_inf& R, double total) {
    std::vector<double> phi(n + 1, 0.0);
    for (int j = 1; j <= n; ++j) phi[j] = 3000.0 * std::exp(-(j - 0.5) * kev / 250.0) + 20.0;
    phi[10] += 4.0e4;
    phi[34] += 6.0e4;
    phi[60] += 3.0e4;
    return test::folded_counts(R, phi, total);
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double at = q * double(v.size() - 1);
    const std::size_t k = std::size_t(at);
    return k + 1 < v.size() ? v[k] + (at - double(k)) * (v[k + 1] - v[k]) : v[k];
}

struct band_study : ::testing::TestWithParam<double> {
    test::scripted_ui ui;
    test::captured_protocol protocol;
    dose_tables tables;
    to_do_list par;
    run_control control;
    band_study() {
        kerma_tab_init(tables, test::dose_table_dir() + "kermaair.dat", ui);
        load_konvkoef_tables(tables, test::dose_table_dir() + "convc007.dat",
                             test::dose_table_dir() + "convc10.dat", ui);
        par.matrix_dimension = n;
        par.kev_per_channel = kev;
        par.start_method = 2; // the shipped settings
        par.start_constant = 1.0;
        par.use_sand = 1;
        par.max_iterations = 2000;
        par.step_rate = 1;
        set_extension_field(par, unfold_method_offset, 1); // MLEM
        set_extension_field(par, stop_rule_offset, 1);     // stopped by the noise level
        set_extension_real(par, unfold_min_kev_offset, 20.0f);
        par.calc_dose = 1;
        par.dose_class = 0; // H*(10) over the whole sphere
        par.dose_depth = 1;
        par.azimuth_step = 1;
        par.outer_azimuth = 180;
    }
    ~band_study() { free_dose_tables(tables); }
};

// The ratio of each measurement's replica sigma to the true scatter: its median within 0.8 to
// 1.2, its 10th and 90th percentiles within 0.6 to 1.6. Fixed seeds (the program's own sampler)
// make the figures the same on every run; 30 replicas a measurement.
TEST_P(band_study, ReplicaSigmaOfOneMeasurementMatchesTheTrueScatter) {
    const double total = GetParam();
    const matrix_handle R = test::detector_response(n, kev);
    const std::vector<double> mu = mean_counts(*R, total);
    vector_ptr means = new_vector_inf(n), drawn = new_vector_inf(n);
    for (int i = 1; i <= n; ++i) means->vector[i] = mu[i];
    const int realisations = 100;
    std::vector<double> doses, sigmas;
    for (int r = 0; r < realisations; ++r) {
        draw_replica(*means, 2027, r, *drawn);
        spectrum_ptr s = new_spectrum(n);
        for (int i = 1; i <= n; ++i) {
            s->vect_x->vector[i] = i;
            s->vect_y->vector[i] = drawn->vector[i];
        }
        to_do_list p = par;
        set_extension_field(p, replicas_offset, 30);
        set_extension_field(p, replica_seed_offset, 100 + r);
        unfold_inputs in;
        in.response_matrix = R;
        in.input_spectrum = std::move(s);
        const unfold_result result = unfold_one(1, in, p, &tables, ui, control);
        ASSERT_TRUE(result.dose && result.band) << "realisation " << r;
        doses.push_back(result.dose->total_dose);
        sigmas.push_back(result.band->sigma_total_dose);
        protocol.clear();
    }
    double mean = 0.0, squares = 0.0;
    for (double d : doses) mean += d / realisations;
    for (double d : doses) squares += (d - mean) * (d - mean);
    const double scatter = std::sqrt(squares / (realisations - 1));
    std::vector<double> ratio;
    for (double s : sigmas) ratio.push_back(s / scatter);
    const double median = quantile(ratio, 0.5), p10 = quantile(ratio, 0.1),
                 p90 = quantile(ratio, 0.9);
    std::cout << "counts " << total << ": sigma / true scatter median " << median << ", 10 % "
              << p10 << ", 90 % " << p90 << " (scatter " << 100.0 * scatter / mean
              << " % of the dose)\n";
    EXPECT_GE(median, 0.8);
    EXPECT_LE(median, 1.2);
    EXPECT_GE(p10, 0.6);
    EXPECT_LE(p90, 1.6);
}

INSTANTIATE_TEST_SUITE_P(counts, band_study, ::testing::Values(1e4, 1e6));

} // namespace
} // namespace qv
