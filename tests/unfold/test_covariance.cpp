// Covariances from the replicas: the dose sigma that the fluence bins' covariance gives is the
// replicas' scatter of the dose, the quantities reported together agree with the dose the
// unfolding computed, and the covariance file holds what its header says.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/detector_response.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/small_detector.h"
#include "support/source_tree.h"
#include "support/temp_dir.h"
#include "unfold/covariance.h"
#include "unfold/replicas.h"
#include "unfold/response_draw.h"

namespace qv {
namespace {

constexpr int n = 32;
constexpr double kev = 40.0;

struct covariance_fixture : ::testing::Test {
    test::scripted_ui ui;
    test::captured_protocol protocol;
    dose_tables tables;
    to_do_list par;
    run_control control;
    matrix_handle R = test::detector_response(n, kev);
    covariance_fixture() {
        kerma_tab_init(tables, test::dose_table_dir() + "kermaair.dat", ui);
        load_konvkoef_tables(tables, test::dose_table_dir() + "convc007.dat",
                             test::dose_table_dir() + "convc10.dat", ui);
        par.matrix_dimension = n;
        par.kev_per_channel = kev;
        par.start_method = 2;
        par.start_constant = 1.0;
        par.use_sand = 1;
        par.max_iterations = 2000;
        par.step_rate = 1;
        set_extension_field(par, unfold_method_offset, 1);
        set_extension_field(par, stop_rule_offset, 1);
        par.calc_dose = 1;
        par.dose_class = 0;
        par.dose_depth = 1;
        par.azimuth_step = 1;
        par.outer_azimuth = 180;
        set_extension_field(par, replicas_offset, 40);
        set_extension_field(par, replica_seed_offset, 9);
    }
    ~covariance_fixture() { free_dose_tables(tables); }

    unfold_result run(const to_do_list& p) {
        std::vector<double> phi(n + 1, 0.0);
        for (int j = 1; j <= n; ++j) phi[j] = 200.0 * std::exp(-j / 8.0) + 5.0;
        phi[17] += 2000.0;
        const std::vector<double> mu = test::folded_counts(*R, phi, 2e4);
        vector_ptr means = new_vector_inf(n), drawn = new_vector_inf(n);
        for (int i = 1; i <= n; ++i) means->vector[i] = mu[i];
        draw_replica(*means, 77, 0, *drawn);
        std::vector<double> y(n + 1, 0.0);
        for (int i = 1; i <= n; ++i) y[i] = drawn->vector[i];
        unfold_inputs in;
        in.response_matrix = R;
        in.input_spectrum = test::spectrum_of(y);
        return unfold_one(1, in, p, &tables, ui, control);
    }
};

TEST_F(covariance_fixture, TheBinsCovarianceGivesTheReplicasScatterOfTheDose) {
    const unfold_result r = run(par);
    ASSERT_TRUE(r.band && r.dose);
    const uncertainty_band& b = *r.band;
    const std::vector<double> c = fluence_covariance(b);
    ASSERT_EQ(c.size(), std::size_t(n * n));
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(std::sqrt(c[i * n + i]), b.sigma_fluence[i], 1e-9 * b.sigma_fluence[i] + 1e-300)
            << i;
        for (int j = 0; j < i; ++j) EXPECT_EQ(c[i * n + j], c[j * n + i]);
    }
    // The dose of unit fluence per bin: the dose spectrum over the fluence.
    std::vector<double> k(n, 0.0);
    for (int j = 0; j < n; ++j)
        if (b.fluence[j] > 0.0) k[j] = b.dose[j] / b.fluence[j];
    double var = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) var += k[i] * c[i * n + j] * k[j];
    EXPECT_NEAR(std::sqrt(var) / b.sigma_total_dose, 1.0, 1e-6);

    ASSERT_EQ(b.quantities.size(), 3u);
    EXPECT_STREQ(b.quantities[0].name, "H*(10)");
    EXPECT_NEAR(b.quantities[0].dose / r.dose->total_dose, 1.0, 1e-12);
    EXPECT_NEAR(b.quantities[0].sigma / b.sigma_total_dose, 1.0, 1e-9);
    // H_p(0.07) is a quantity of its own: another dose, highly but not fully correlated.
    EXPECT_NE(b.quantities[2].dose, b.quantities[0].dose);
    for (std::size_t p = 0; p < 3; ++p) {
        EXPECT_EQ(b.quantity_correlation[p * 3 + p], 1.0);
        for (std::size_t q = 0; q < 3; ++q) {
            EXPECT_LE(std::fabs(b.quantity_correlation[p * 3 + q]), 1.0);
            EXPECT_EQ(b.quantity_covariance[p * 3 + q], b.quantity_covariance[q * 3 + p]);
        }
    }
    // The personal dose of the record's quantity is the one the unfolding reports.
    to_do_list personal = par;
    personal.dose_class = 2;
    personal.dose_depth = 0;
    set_extension_field(personal, dose_direction_offset, 0);
    set_extension_flag(personal, extension_bit::dose_direction_on, true);
    const unfold_result rp = run(personal);
    ASSERT_TRUE(rp.band && rp.dose);
    EXPECT_NEAR(rp.band->quantities[2].dose / rp.dose->total_dose, 1.0, 1e-12);
    EXPECT_NEAR(rp.band->quantities[2].sigma / rp.band->sigma_total_dose, 1.0, 1e-9);
}

// A drawn efficiency of the response: its draws follow the counts', so the counting part is the
// band of the same replicas without it, bit for bit; the part of the response's parameters is
// the efficiency sigma, and the parts add in quadrature to the total. Off, nothing changes.
TEST_F(covariance_fixture, TheEfficiencyIsAPartOfItsOwn) {
    const unfold_result plain = run(par);
    ASSERT_TRUE(plain.band && plain.dose);
    EXPECT_FALSE(plain.band->has_parts);
    to_do_list p = par;
    set_extension_real(p, response_efficiency_sigma_offset, 0.05f);
    const unfold_result r = run(p);
    ASSERT_TRUE(r.band && r.dose);
    const uncertainty_band& b = *r.band;
    ASSERT_TRUE(b.has_parts);
    EXPECT_EQ(b.sigma_counting, plain.band->sigma_total_dose);
    EXPECT_EQ(r.dose->total_dose, plain.dose->total_dose) << "the measured result is not drawn";
    const double d = r.dose->total_dose, e = double(0.05f);
    // 40 replicas: the sigma of a sigma is about 11 %.
    EXPECT_NEAR(b.sigma_response_parameters / d, e, 0.3 * e);
    const double quadrature = std::hypot(b.sigma_counting, b.sigma_response_parameters);
    EXPECT_NEAR(b.sigma_total_dose / quadrature, 1.0, 0.25);
    EXPECT_GT(b.sigma_total_dose, 3.0 * plain.band->sigma_total_dose);
    EXPECT_TRUE(protocol.contains(uncertainty_parts_line(b)));
    // The resolution is not drawn, and the run says so.
    set_extension_real(p, response_resolution_sigma_offset, 0.1f);
    ASSERT_TRUE(run(p).band);
    EXPECT_TRUE(protocol.contains(":-( uncertainty: the resolution sigma is not drawn: the band "
                                  "holds no part of the response's resolution"));
}

// A calibration offset moves the counts by a fraction of a channel, shared over the two channels
// the moved channel overlaps; what moves past an end is lost.
TEST(shift_counts, MovesAndSharesTheCounts) {
    struct row {
        double by;
        std::vector<double> expected;
    };
    const std::vector<row> rows = {{0.0, {0, 10, 0, 0}},
                                   {0.25, {0, 7.5, 2.5, 0}},
                                   {-0.5, {5, 5, 0, 0}},
                                   {2.0, {0, 0, 0, 10}},
                                   {-1.5, {5, 0, 0, 0}}};
    for (const row& r : rows) {
        vector_ptr y = new_vector_inf(4);
        y->vector[2] = 10.0;
        shift_counts(*y, r.by);
        for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(y->vector[i + 1], r.expected[i]) << r.by;
    }
}

// A calibration sigma: the replicas' spectra are shifted, and the part of the response's
// parameters is the dose's slope per keV times the sigma (the spread of the drawn offsets).
TEST_F(covariance_fixture, TheCalibrationPartFollowsTheDosesSlope) {
    to_do_list p = par;
    set_extension_field(p, replicas_offset, 60);
    set_extension_real(p, response_calibration_sigma_kev_offset, 8.0f);
    const unfold_result r = run(p);
    ASSERT_TRUE(r.band && r.dose);
    ASSERT_TRUE(r.band->has_parts);
    // Half the change between the measured spectrum moved by +8 and -8 keV (a fifth of a
    // channel), unfolded as the program does.
    double dose[2];
    for (int k = 0; k < 2; ++k) {
        std::vector<double> phi(n + 1, 0.0);
        for (int j = 1; j <= n; ++j) phi[j] = 200.0 * std::exp(-j / 8.0) + 5.0;
        phi[17] += 2000.0;
        const std::vector<double> mu = test::folded_counts(*R, phi, 2e4);
        vector_ptr means = new_vector_inf(n), drawn = new_vector_inf(n);
        for (int i = 1; i <= n; ++i) means->vector[i] = mu[i];
        draw_replica(*means, 77, 0, *drawn);
        shift_counts(*drawn, (k == 0 ? 8.0 : -8.0) / kev);
        unfold_inputs in;
        in.response_matrix = R;
        std::vector<double> y(n + 1, 0.0);
        for (int i = 1; i <= n; ++i) y[i] = drawn->vector[i];
        in.input_spectrum = test::spectrum_of(y);
        to_do_list once = par;
        set_extension_field(once, replicas_offset, 0);
        const unfold_result one = unfold_one(1, in, once, &tables, ui, control);
        ASSERT_TRUE(one.dose);
        dose[k] = one.dose->total_dose;
    }
    const double change = std::fabs(dose[0] - dose[1]) / 2.0;
    ASSERT_GT(change, 1e-4 * r.dose->total_dose) << "the shift must change the dose";
    EXPECT_NEAR(r.band->sigma_response_parameters / change, 1.0, 0.25);
}

TEST_F(covariance_fixture, TheFileHoldsTheMatrixAndTheQuantities) {
    const unfold_result r = run(par);
    ASSERT_TRUE(r.band);
    test::temp_dir dir;
    const std::string path = (dir.path() / "cov.txt").string();
    ASSERT_TRUE(write_covariance_file(path, *r.band, ';'));
    std::ifstream f(path);
    std::string line;
    std::vector<std::vector<double>> rows;
    std::vector<std::string> comments;
    while (std::getline(f, line)) {
        if (line.rfind(";", 0) == 0) {
            comments.push_back(line);
            continue;
        }
        std::istringstream s(line);
        s.imbue(std::locale::classic());
        std::vector<double> row;
        for (double v; s >> v;) row.push_back(v);
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), std::size_t(n));
    const std::vector<double> c = fluence_covariance(*r.band);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(rows[i].size(), std::size_t(n));
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(rows[i][j], c[i * n + j], 1e-6 * std::fabs(c[i * n + j]));
    }
    ASSERT_GE(comments.size(), 3u);
    EXPECT_NE(comments[0].find("40 Poisson replicas, seed 9"), std::string::npos);
    EXPECT_EQ(comments[3].rfind("; H*(10) ", 0), 0u) << comments[3];

    const std::string bad = (dir.path() / "no" / "such" / "c.txt").string();
    EXPECT_FALSE(write_covariance_file(bad, *r.band, 0));
    EXPECT_TRUE(protocol.contains(":-( covariance file " + bad + " not written"));
}

} // namespace
} // namespace qv
