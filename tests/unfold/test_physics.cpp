// Physics checks of the whole unfolding: a known photon fluence (monoenergetic lines on a smooth
// continuum) is folded with a detector response built from its physics, measured with Poisson
// statistics, unfolded with every starting-value method followed by SAND II, and compared with
// the truth in its line areas and its dose; and doses checked by hand against the shipped tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dose/calc_dosis.h"
#include "support/detector_response.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/source_tree.h"
#include "unfold/inversion.h"
#include "unfold/unfold.h"

namespace qv {
namespace {

constexpr int n = 128;       // bins and channels
constexpr double kev = 10.0; // keV per channel

double bin_energy(int j) {
    return (j - 0.5) * kev;
} // the energy the dose calculation uses

matrix_ptr detector_response() {
    return test::detector_response(n, kev);
}

// Three lines on a falling continuum, in photons per cm^2 per bin.
struct line {
    int bin;
    double fluence;
};
const line lines[] = {{20, 4.0e4}, {67, 6.0e4}, {120, 3.0e4}};

std::vector<double> true_fluence() {
    std::vector<double> phi(n + 1, 0.0);
    for (int j = 1; j <= n; ++j) phi[j] = 3000.0 * std::exp(-bin_energy(j) / 250.0) + 20.0;
    for (const line& l : lines) phi[l.bin] += l.fluence;
    return phi;
}

spectrum_ptr spectrum_of(const std::vector<double>& y) {
    spectrum_ptr s = new_spectrum(n);
    for (int i = 1; i <= n; ++i) {
        s->vect_x->vector[i] = i;
        s->vect_y->vector[i] = y[i];
    }
    return s;
}

// The measured spectrum: R phi with Poisson noise of a fixed seed.
std::vector<double> measure(const matrix_inf& R, const std::vector<double>& phi) {
    std::mt19937 random(20240611u);
    std::vector<double> b(n + 1, 0.0);
    for (int i = 1; i <= n; ++i) {
        double mean = 0.0;
        for (int j = 1; j <= n; ++j) mean += R.matrix[i][j] * phi[j];
        b[i] = double(std::poisson_distribution<long>(mean)(random));
    }
    return b;
}

std::string data_dir() {
    return test::dose_table_dir();
}

struct physics : ::testing::Test {
    test::scripted_ui ui;
    test::captured_protocol protocol;
    dose_tables tables;
    to_do_list par;
    run_control control;

    physics() {
        kerma_tab_init(tables, data_dir() + "kermaair.dat", ui);
        load_konvkoef_tables(tables, data_dir() + "convc007.dat", data_dir() + "convc10.dat", ui);
        par.matrix_dimension = n;
        par.kev_per_channel = kev;
        par.calc_dose = 1;
        par.dose_class = 0; // H*(10) over the whole sphere
        par.dose_depth = 1;
        par.azimuth_step = 1;
        par.inner_azimuth = 0;
        par.outer_azimuth = 180;
        par.step_rate = 1;
    }
    ~physics() {
        free_dose_tables(tables);
        protocol.clear();
    }

    double dose_of(const std::vector<double>& phi, int dose_class) {
        dosis_ptr D = new_dosis_struct(n);
        for (int i = 1; i <= n; ++i) {
            D->p_fluenz_sp->vect_x->vector[i] = i;
            D->p_fluenz_sp->vect_y->vector[i] = phi[i];
        }
        D->dose_class = std::uint8_t(dose_class);
        D->dose_depth = 1;
        D->kev_per_channel = kev;
        EXPECT_TRUE(calc_dosis(D.get(), par, tables));
        return D->total_dose;
    }
};

// Every starting-value method followed by SAND II gets the line areas and the dose back.
//
// The options are those a physicist sets for this: 300 iterations (forced, so that every method
// gets the same number) and "force reduced dynamic" at 10^2. Without the latter the starting
// values that are floored to 0 (the inverse of a noisy spectrum has many) start SAND II at
// 1e-270, from where its multiplicative update needs thousands of iterations to reach the
// fluence; with it every method ends at chi^2/N of about 1.
//
// Tolerances. The photopeak of the weakest line (3e4 photons at 1195 keV, peak efficiency about
// 0.19) holds about 5.6e3 counts on a Compton background of a similar size, so its area is known
// statistically to about 2 %; the line areas are allowed 6 %, three standard deviations. The
// dose sums the whole spectrum (about 1.6e5 counts), so its statistical error is a few tenths of
// a percent; what the unfolding moves between neighbouring bins changes it little because the
// dose coefficients vary slowly with energy: 2 % is allowed. The continuum is compared over the
// 36 bins from 245 to 595 keV, where its photopeak counts (some hundred a channel on a Compton
// background of similar size) fix it to about 2 % statistically; 10 % leaves room for the
// resolution tails of the 195 keV line. Above 700 keV the continuum lies under the Compton
// distribution of the 1195 keV line, which is ten times larger: there a single measurement
// fixes it only to some 15 %, and it is not compared.
TEST_F(physics, EveryStartingMethodWithSandIIRecoversLinesAndDose) {
    const matrix_ptr R = detector_response();
    const std::vector<double> phi = true_fluence();
    const std::vector<double> b = measure(*R, phi);
    const double true_dose = dose_of(phi, 0);

    workspace ws;
    ws.modify([&](workspace_items& it) {
        it.response_matrix = duplicate_matrix(*R);
        it.input_spectrum = spectrum_of(b);
    });
    par.inversion_method = 3;
    ASSERT_TRUE(calc_inverse(ws, par));

    struct method {
        int start;
        const char* name;
    } methods[] = {{0, "SVD fit"}, {1, "multiply with inverse"}, {2, "constant"}, {3, "stripping"}};
    for (const method& m : methods) {
        SCOPED_TRACE(m.name);
        par.start_method = std::uint8_t(m.start);
        par.start_constant = 1000.0;
        par.strip_percent = 100;
        par.use_sand = 1;
        par.force_iterations = 1;
        par.force_reduced_dynamic = 1;
        par.dynamic_exponent = 2;
        par.forced_iterations = 300;
        par.max_iterations = 300;
        protocol.clear();
        unfold_result r = unfold_one(1, unfold_inputs_from(ws.items()), par, &tables, ui, control);
        ASSERT_TRUE(r.output_spectrum);
        ASSERT_TRUE(r.dose);
        const vector_inf& u = *r.output_spectrum->vect_y;
        for (const line& l : lines) {
            // The line's area: the unfolded fluence over the peak's bins less the continuum there.
            double area = 0.0, continuum = 0.0;
            for (int j = l.bin - 3; j <= l.bin + 3; ++j) {
                area += u.vector[j];
                continuum += phi[j] - (j == l.bin ? l.fluence : 0.0);
            }
            area -= continuum;
            EXPECT_NEAR(area / l.fluence, 1.0, 0.06) << "line at " << bin_energy(l.bin) << " keV";
        }
        double unfolded = 0.0, truth = 0.0;
        for (int j = 25; j <= 60; ++j) { // 245 to 595 keV, between the first two lines
            unfolded += u.vector[j];
            truth += phi[j];
        }
        EXPECT_NEAR(unfolded / truth, 1.0, 0.10) << "continuum";
        EXPECT_NEAR(r.dose->total_dose / true_dose, 1.0, 0.02);
        free_dosis_struct(r.dose);
    }
}

// ---- doses by hand from the shipped tables ----------------------------------------------------

// The rows of a table file as numbers.
std::vector<std::vector<double>> table_rows(const std::string& file) {
    std::ifstream in(data_dir() + file);
    std::vector<std::vector<double>> rows;
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream words(text);
        std::vector<double> row;
        double v;
        while (words >> v) row.push_back(v);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// K(E) in Gy cm^2 and h(E, 0 deg) for the 10 mm depth, read from the files at a tabulated energy.
double kerma_at(double E) {
    for (const auto& row : table_rows("kermaair.dat"))
        if (row[0] == E) return row[1] * 1e-12;
    ADD_FAILURE() << "no kerma row for " << E;
    return 0.0;
}
double h10_at_0_degrees(double E) {
    const auto rows = table_rows("convc10.dat");
    EXPECT_EQ(rows[0][2], 0.0); // the first angle is 0 degrees
    for (std::size_t r = 1; r < rows.size(); ++r)
        if (rows[r][0] == E) return rows[r][1] * rows[r][2];
    ADD_FAILURE() << "no conversion row for " << E;
    return 0.0;
}

// With 40 keV per channel the channel energies (i - 1/2) 40 keV are 20, 60, 100, ..., 300 keV;
// 20, 60, 100 and 300 keV are rows of both tables, where the splines give the tabulated values.
struct hand_dose : ::testing::Test {
    test::scripted_ui ui;
    test::captured_protocol protocol;
    dose_tables tables;
    to_do_list par;
    run_control control;
    workspace ws;

    hand_dose() {
        kerma_tab_init(tables, data_dir() + "kermaair.dat", ui);
        load_konvkoef_tables(tables, data_dir() + "convc007.dat", data_dir() + "convc10.dat", ui);
        // The identity as response and stripping at 100 %: the unfolded fluence is the input.
        matrix_ptr R = new_matrix(8, 8);
        for (int i = 1; i <= 8; ++i) R->matrix[i][i] = 1.0;
        ws.modify([&](workspace_items& it) { it.response_matrix = std::move(R); });
        par.matrix_dimension = 8;
        par.kev_per_channel = 40.0;
        par.start_method = 3;
        par.strip_percent = 100;
        par.calc_dose = 1;
        par.dose_depth = 1;
    }
    ~hand_dose() {
        free_dose_tables(tables);
        protocol.clear();
    }
    double unfolded_dose(const std::vector<double>& fluence, int dose_class) {
        spectrum_ptr s = new_spectrum(8);
        for (int i = 1; i <= 8; ++i) {
            s->vect_x->vector[i] = i;
            s->vect_y->vector[i] = fluence[i - 1];
        }
        ws.set_input_spectrum(std::move(s));
        par.dose_class = std::uint8_t(dose_class);
        unfold_result r = unfold_one(1, unfold_inputs_from(ws.items()), par, &tables, ui, control);
        EXPECT_TRUE(r.dose);
        const double d = r.dose ? r.dose->total_dose : 0.0;
        if (r.dose) free_dosis_struct(r.dose);
        return d;
    }
};

TEST_F(hand_dose, Class1OnePhotonGivesKermaTimesConversionCoefficient) {
    const double expected = kerma_at(100.0) * h10_at_0_degrees(100.0); // channel 3: 100 keV
    EXPECT_NEAR(unfolded_dose({0, 0, 1, 0, 0, 0, 0, 0}, 1), expected, 1e-12 * expected);
    EXPECT_GT(expected, 1e-13); // about 0.5 pSv
    EXPECT_TRUE(protocol.contains(
        format_text(":-O Dose: %7.3e [Sv] H\xC2\xB0(10mm, 0\xC2\xB0)", expected)));
}

TEST_F(hand_dose, Class3IsTheExposureFactorTimesFluenceTimesKerma) {
    // Fluence in the channels of 20, 60, 100 and 300 keV.
    const std::vector<double> fluence = {2, 5, 1, 0, 0, 0, 0, 3};
    const double expected =
        1.141 * (2 * kerma_at(20) + 5 * kerma_at(60) + 1 * kerma_at(100) + 3 * kerma_at(300));
    EXPECT_NEAR(unfolded_dose(fluence, 3), expected, 1e-12 * expected);
}

} // namespace
} // namespace qv
