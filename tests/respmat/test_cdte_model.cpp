// The CdTe response model and the command that makes it the response matrix. Expected values
// come from an independent evaluation of the model's formulas in 40-digit arithmetic.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "respmat/cdte_model.h"
#include "support/protocol_lines.h"

namespace qv {
namespace {

to_do_list record_with_scale(double kev_per_channel) {
    to_do_list r;
    r.kev_per_channel = kev_per_channel;
    r.matrix_dimension = 1024;
    return r;
}

bool same_bits(const matrix_inf& a, const matrix_inf& b) {
    return a.zeilen == b.zeilen && a.spalten == b.spalten &&
           std::memcmp(a.matrix.data(), b.matrix.data(),
                       a.matrix.element_count() * sizeof(double)) == 0;
}

bool all_zero(const matrix_inf& m) {
    for (std::size_t k = 0; k < m.matrix.element_count(); ++k)
        if (m.matrix.data()[k] != 0.0) return false;
    return true;
}

matrix_ptr model(int rows, int columns, double kev_per_channel, unsigned threads) {
    matrix_ptr m = new_matrix(rows, columns);
    test::captured_protocol quiet;
    EXPECT_NE(cdte_model(m.get(), record_with_scale(kev_per_channel), {threads, nullptr}), nullptr);
    return m;
}

// The native model at 1 keV per row (kev_per_channel 1310), computed once on one thread.
class CdteNative : public ::testing::Test {
protected:
    static void SetUpTestSuite() { native_ = model(1024, 1024, 1310.0, 1); }
    static void TearDownTestSuite() { native_.reset(); }
    static const matrix_inf& native() { return *native_; }

private:
    static inline matrix_ptr native_;
};

void expect_relative(double actual, double expected, double tolerance) {
    EXPECT_NEAR(actual, expected, std::fabs(expected) * tolerance) << "expected " << expected;
}

// Elements at s = 1 (E0 = column, E = row), to 12 significant digits.
TEST_F(CdteNative, ElementsMatchTheHandComputation) {
    struct element_case {
        int column, row;
        double value;
    };
    const element_case cases[] = {
        {100, 100, 0.011503035489681418},   // full-energy peak
        {100, 67, 0.001508220499746616},    // backscatter region
        {100, 30, 0.00072732057730135234},  // below the Compton edge: shoulder and step
        {100, 195, 1.1528431583956971e-16}, // last row with the peak's exponential
        {100, 196, 8.5404721732786517e-17}, // first row without it
        {100, 200, 2.5723407855891947e-17}, // above the peak
        {1, 38, 7.56542243645472e-9},       // lowest column
        {50, 50, 0.023979002225729713},     // first forms of every amplitude
        {500, 500, 9.2300826520495609e-5},  // second forms
        {500, 200, 5.8643230203186519e-5},  // Compton continuum of a high energy
        {1000, 1, 3.1602936904095617e-5},   // lowest row of a high energy
    };
    for (const element_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " row " << c.row);
        expect_relative(native().matrix[c.row][c.column], c.value, 1e-12);
    }
}

TEST_F(CdteNative, PeaksOfColumn100) {
    // The full-energy peak is the maximum of the column, in row 100; the backscatter peak
    // (centre 100 / (200 / 409 + 1) = 67.16) shows as the local maximum in row 68, pulled one
    // row up by the rising tail of the full-energy peak.
    int peak = 1, backscatter = 55;
    for (int i = 1; i <= 1024; ++i)
        if (native().matrix[i][100] > native().matrix[peak][100]) peak = i;
    for (int i = 55; i <= 80; ++i)
        if (native().matrix[i][100] > native().matrix[backscatter][100]) backscatter = i;
    EXPECT_EQ(peak, 100);
    EXPECT_EQ(backscatter, 68);
}

TEST_F(CdteNative, EnergyScaleFollowsKevPerChannel) {
    // s = 2 and s = 0.5 put E0 = E = 100 into column and row 50 and 200.
    const matrix_ptr coarse = model(64, 64, 2620.0, 1);
    const matrix_ptr fine = model(256, 256, 655.0, 1);
    EXPECT_EQ(coarse->matrix[50][50], native().matrix[100][100]);
    EXPECT_EQ(fine->matrix[200][200], native().matrix[100][100]);
    // s = 2: E0 = 60 in column 30, E = 40 in row 20.
    expect_relative(coarse->matrix[20][30], cdte_element(cdte_column_parameters(60.0), 40.0),
                    1e-15);
}

TEST_F(CdteNative, ElementsAreTheCheckedFormulas) {
    // The fast path of the columns gives the same bits as the checked formulas.
    for (int j : {1, 16, 17, 100, 511, 1024}) {
        const cdte_parameters p = cdte_column_parameters(double(j));
        for (int i = 1; i <= 1024; ++i) {
            ASSERT_EQ(native().matrix[i][j], cdte_element(p, double(i)))
                << "column " << j << " row " << i;
        }
    }
}

TEST_F(CdteNative, AnyNumberOfThreadsGivesTheSameMatrix) {
    for (unsigned threads : {2u, 5u, 0u, 200u}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(same_bits(*model(1024, 1024, 1310.0, threads), native()));
    }
}

TEST(CdteParameters, AtHundredKev) {
    const cdte_parameters p = cdte_column_parameters(100.0);
    struct parameter_case {
        const char* name;
        double value, expected;
    };
    const parameter_case cases[] = {
        {"p_bs", p.p_bs, 67.15927750410509},
        {"p_wbs", p.p_wbs, 8.84886},
        {"p_sh", p.p_sh, 63.866305329719964},
        {"p_wsh", p.p_wsh, 11.601412759581135},
        {"p_co", p.p_co, 34195.919791379003},
        {"p_ce", p.p_ce, 33.322225924691769},
        {"p_sce", p.p_sce, 0.74540915350774211},
        {"p_wfe", p.p_wfe, 4.25},
        {"p_tl", p.p_tl, 98.4},
        {"p_sct", p.p_sct, 0.3},
        {"a_bs", p.a_bs, 120614.78326530486},
        {"a_sh", p.a_sh, 63781.015670961316},
        {"p_cc", p.p_cc, 30.607480017119543},
        {"p_cw", p.p_cw, 0.7006940778230739},
        {"a_fe", p.a_fe, 1249454.8499175963},
        {"a_tl", p.a_tl, 1033840.9994168988},
        {"p_wtl", p.p_wtl, 4.53},
        {"a_ct", p.a_ct, 38472.461907757213},
    };
    for (const parameter_case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_relative(c.value, c.expected, 1e-13);
    }
}

TEST(CdteParameters, ThresholdEnergyTakesTheSecondForm) {
    struct threshold_case {
        const char* name;
        double cdte_parameters::*field;
        double threshold;
        double below_coefficient, below_exponent; // first form, E0 below the threshold
        double at_coefficient, at_exponent;       // second form, E0 at or above it
    };
    const threshold_case cases[] = {
        {"a_bs", &cdte_parameters::a_bs, 63.3, 612, 1.46, 252000000, -1.66},
        {"a_sh", &cdte_parameters::a_sh, 76.6, 42550, 0.201, 153000000, -1.69},
        {"p_cc", &cdte_parameters::p_cc, 76.5, 34, -0.105, 0.0843, 1.28},
        {"p_cw", &cdte_parameters::p_cw, 168.9, 0.0172, 0.805, 2.05e-07, 3.01},
        {"a_fe", &cdte_parameters::a_fe, 109.2, 137000000, -1.02, 2600000000000, -3.12},
        {"a_tl", &cdte_parameters::a_tl, 89.29, 74300000, -0.872, 2160000000000, -3.16},
        {"a_ct", &cdte_parameters::a_ct, 67.7, 21, 2.01, 3200000000, -2.46},
    };
    for (const threshold_case& c : cases) {
        SCOPED_TRACE(c.name);
        const double below = std::nextafter(c.threshold, 0.0);
        const double first = c.below_coefficient * std::pow(below, c.below_exponent);
        const double second = c.at_coefficient * std::pow(c.threshold, c.at_exponent);
        ASSERT_GT(std::fabs(first - second), 1e-6 * std::fabs(second)); // the forms differ
        expect_relative(cdte_column_parameters(c.threshold).*c.field, second, 1e-13);
        expect_relative(cdte_column_parameters(below).*c.field, first, 1e-13);
    }
}

TEST(CdteComponents, GuardsAboveThePeakAndAtTheComptonStep) {
    const cdte_parameters p100 = cdte_column_parameters(100.0);
    // In the peak row the peak's exponential is 1; shoulder and tail lie above their centres.
    std::array<double, 6> c = cdte_components(p100, 100.0);
    EXPECT_EQ(c[3], p100.a_fe);
    EXPECT_EQ(c[1], 0.0);
    EXPECT_EQ(c[4], 0.0);
    // The peak's exponential stops at t = 500, |E - E0| = sqrt(500) * 4.25 = 95.03.
    expect_relative(cdte_components(p100, 195.0)[3], 1.25821e-211, 1e-5);
    EXPECT_EQ(cdte_components(p100, 196.0)[3], 0.0);
    // Shoulder and tail just below their centres are positive, at them 0.
    EXPECT_GT(cdte_components(p100, 63.0)[1], 0.0);
    EXPECT_EQ(cdte_components(p100, p100.p_sh)[1], 0.0);
    EXPECT_GT(cdte_components(p100, 98.0)[4], 0.0);
    EXPECT_EQ(cdte_components(p100, p100.p_tl)[4], 0.0);

    // Column 1: u = (E - 0.005) * 12.94 passes 500 between rows 38 and 39.
    const cdte_parameters p1 = cdte_column_parameters(1.0);
    expect_relative(cdte_components(p1, 38.0)[2], 4.02775e-208, 1e-5);
    EXPECT_EQ(cdte_components(p1, 39.0)[2], 0.0);

    // u <= -500: the full step q = (E - P_cc)^2 / P_cw + P_co.
    cdte_parameters step = p100;
    step.p_ce = 1000.0;
    step.p_sce = 1.0;
    step.p_cc = 2.0;
    step.p_cw = 4.0;
    step.p_co = 3.0;
    EXPECT_EQ(cdte_components(step, 10.0)[2], 19.0); // (10 - 2)^2 / 4 + 3
}

TEST(CdteModel, StartMessageWithRowsAndColumns) {
    matrix_ptr m = new_matrix(8, 4);
    test::captured_protocol p;
    EXPECT_EQ(cdte_model(m.get(), record_with_scale(1310.0)), m.get());
    EXPECT_EQ(p.lines(),
              std::vector<std::string>{
                  ":-O begin calculation matrix for CdTe 2 dimension rows:8 columns:4\n"});
    EXPECT_GT(m->matrix[4][4], 0.0);
}

TEST(CdteModel, UnusableEnergyScaleIsRefused) {
    struct scale_case {
        double kev_per_channel;
        const char* shown;
    };
    const scale_case cases[] = {
        {0.0, "0"},
        {-1310.0, "-1310"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {1e-323, "9.88131e-324"}, // a scale that vanishes when divided by 1310
    };
    for (const scale_case& c : cases) {
        SCOPED_TRACE(c.shown);
        matrix_ptr m = new_matrix(4, 4);
        test::captured_protocol p;
        EXPECT_EQ(cdte_model(m.get(), record_with_scale(c.kev_per_channel)), nullptr);
        EXPECT_EQ(p.texts(),
                  std::vector<std::string>{std::string(":-( cdte_model: energy calibration ") +
                                           c.shown + " keV / channel not useable"});
        EXPECT_TRUE(all_zero(*m));
    }
}

TEST(CdteModel, NoMatrixIsReported) {
    test::captured_protocol p;
    EXPECT_EQ(cdte_model(nullptr, record_with_scale(1310.0)), nullptr);
    matrix_inf unallocated;
    unallocated.zeilen = unallocated.spalten = 4;
    EXPECT_EQ(cdte_model(&unallocated, record_with_scale(1310.0)), nullptr);
    EXPECT_EQ(p.texts(), (std::vector<std::string>{":-( cdte_model: no matrix to fill",
                                                   ":-( cdte_model: no matrix to fill"}));
}

TEST(CdteModel, LibraryErrorsAreReportedInColumnOrderOnAnyNumberOfThreads) {
    // At s = 64 the continuum's exponential overflows in the upper rows of columns 1 to 5
    // (27 + 26 + 25 + 24 + 21 rows) and the continuum slope's exponential in columns 50 to 64.
    const to_do_list r = record_with_scale(64 * 1310.0);
    std::vector<std::string> first_lines;
    matrix_ptr first;
    for (unsigned threads : {1u, 3u, 16u}) {
        SCOPED_TRACE(threads);
        matrix_ptr m = new_matrix(64, 64);
        test::captured_protocol p;
        ASSERT_EQ(cdte_model(m.get(), r, {threads, nullptr}), m.get());
        ASSERT_EQ(p.lines().size(), 1u + 138u);
        for (std::size_t k = 1; k < p.lines().size(); ++k)
            EXPECT_EQ(p.lines()[k], "!!!matherr: overflow in function exp\n");
        if (!first) {
            first = std::move(m);
            first_lines = p.lines();
            continue;
        }
        EXPECT_EQ(p.lines(), first_lines);
        EXPECT_TRUE(same_bits(*m, *first));
    }
    // The overflowing continuum is 0; every element is the checked formula's value.
    test::captured_protocol quiet;
    for (int j = 1; j <= 64; ++j) {
        const cdte_parameters p = cdte_column_parameters(64.0 * j);
        for (int i = 1; i <= 64; ++i) ASSERT_EQ(first->matrix[i][j], cdte_element(p, 64.0 * i));
    }
    EXPECT_EQ(cdte_components(cdte_column_parameters(64.0), 64.0 * 64)[5], 0.0);
}

TEST(CdteModel, UnderflowOfTheContinuumIsReportedAndGivesItsAmplitude) {
    // At s = 256 the continuum's exponent of the highest columns falls below -708 in the low
    // rows: the library underflows (reported), e^x + 1 is 1 and the continuum is A_ct.
    const to_do_list r = record_with_scale(256 * 1310.0);
    matrix_ptr one = new_matrix(8, 64);
    matrix_ptr many = new_matrix(8, 64);
    test::captured_protocol p;
    ASSERT_EQ(cdte_model(one.get(), r, {1, nullptr}), one.get());
    const std::vector<std::string> one_lines = p.lines();
    p.clear();
    ASSERT_EQ(cdte_model(many.get(), r, {6, nullptr}), many.get());
    EXPECT_EQ(p.lines(), one_lines);
    EXPECT_TRUE(same_bits(*one, *many));
    EXPECT_TRUE(p.contains("!!!matherr: underflow in function exp"));

    const cdte_parameters top = cdte_column_parameters(256.0 * 64);
    p.clear();
    EXPECT_EQ(cdte_components(top, 256.0)[5], top.a_ct);
    EXPECT_EQ(p.texts(), std::vector<std::string>{"!!!matherr: underflow in function exp"});
    for (int j = 1; j <= 64; ++j) {
        const cdte_parameters cp = cdte_column_parameters(256.0 * j);
        for (int i = 1; i <= 8; ++i) ASSERT_EQ(one->matrix[i][j], cdte_element(cp, 256.0 * i));
    }
}

TEST(CdteModel, CancelledRunReturnsNull) {
    run_control control;
    control.cancel = true;
    matrix_ptr m = new_matrix(32, 32);
    test::captured_protocol p;
    EXPECT_EQ(cdte_model(m.get(), record_with_scale(1310.0), {4, &control}), nullptr);
    EXPECT_EQ(p.lines().size(), 1u); // the start message only
}

// respm_calc -----------------------------------------------------------------------------------

matrix_handle placeholder_matrix() {
    matrix_ptr m = new_matrix(2, 2);
    m->matrix[1][1] = 42.0;
    return matrix_handle(std::move(m));
}

class RespmCalc : public CdteNative {
protected:
    RespmCalc() {
        ws.modify([](workspace_items& items) {
            items.response_matrix = placeholder_matrix();
            items.inverse_valid = true;
        });
    }
    workspace ws;
    run_control control;
};

TEST_F(RespmCalc, WorkingDimensions) {
    const std::string start =
        ":-O begin calculation matrix for CdTe 2 dimension rows:1024 columns:1024";
    const std::string done = ":-) CdTe matrix 2 calculated!";
    struct dimension_case {
        std::int32_t dimension;
        bool succeeds;
        int rows; // of the response matrix afterwards
        std::vector<std::string> messages;
    };
    const dimension_case cases[] = {
        {1024, true, 1024, {start, done}},
        {256, true, 256, {start, done, ":-) respm_calc: response matrix packed"}},
        {1, true, 1, {start, done, ":-) respm_calc: response matrix packed"}},
        {0, false, 1024, {start, done, ":-( no correct pack factor!"}},
        {3, false, 1024, {start, done, ":-( no correct pack factor!"}},
        {1000, false, 1024, {start, done, ":-( no correct pack factor!"}},
        {2048, false, 1024, {start, done, ":-( no correct pack factor!"}},
        {-4, false, 1024, {start, done, ":-( no correct pack factor!"}},
    };
    for (const dimension_case& c : cases) {
        SCOPED_TRACE(c.dimension);
        to_do_list r = record_with_scale(1310.0);
        r.matrix_dimension = c.dimension;
        r.inversion_method = 0;
        test::captured_protocol p;
        EXPECT_EQ(respm_calc(ws, r, control), c.succeeds);
        EXPECT_EQ(p.texts(), c.messages);
        const workspace_items items = ws.items();
        ASSERT_TRUE(items.response_matrix);
        EXPECT_FALSE(items.inverse_valid);
        const matrix_inf& rm = *items.response_matrix;
        ASSERT_EQ(rm.zeilen, c.rows);
        ASSERT_EQ(rm.spalten, c.rows);
        if (c.rows == 1024) {
            EXPECT_TRUE(same_bits(rm, native()));
            continue;
        }
        // Every element is the mean of its block of the model matrix.
        const int f = 1024 / c.rows;
        for (int I = 1; I <= c.rows; ++I) {
            for (int J = 1; J <= c.rows; ++J) {
                double sum = 0.0;
                for (int i = (I - 1) * f + 1; i <= I * f; ++i)
                    for (int j = (J - 1) * f + 1; j <= J * f; ++j) sum += native().matrix[i][j];
                ASSERT_NEAR(rm.matrix[I][J], sum / (f * f), 1e-13 * sum / (f * f)) << I << "," << J;
            }
        }
    }
}

TEST_F(RespmCalc, UnusableEnergyScaleLeavesTheWorkspaceAlone) {
    to_do_list r = record_with_scale(0.0);
    test::captured_protocol p;
    EXPECT_FALSE(respm_calc(ws, r, control));
    EXPECT_EQ(p.texts(), std::vector<std::string>{
                             ":-( cdte_model: energy calibration 0 keV / channel not useable"});
    const workspace_items items = ws.items();
    ASSERT_TRUE(items.response_matrix);
    EXPECT_EQ(items.response_matrix->matrix[1][1], 42.0);
    EXPECT_TRUE(items.inverse_valid);
}

TEST_F(RespmCalc, ModelThatIsNotFiniteIsNotPublished) {
    // The spectrometer's calibration, 1.28 keV per channel, is no energy scale for the model
    // (it holds near 1310): its powers overflow.
    const to_do_list r = record_with_scale(1.28);
    test::captured_protocol p;
    EXPECT_FALSE(respm_calc(ws, r, control));
    bool refused = false;
    for (const auto& line : p.texts()) {
        refused |= line.starts_with(":-( cdte_model: ") &&
                   line.ends_with(" elements are not finite (energy scale 0.000977099): response "
                                  "matrix unchanged");
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(p.contains(":-) CdTe matrix 2 calculated!"));
    EXPECT_FALSE(p.contains(":-) calc_inverse: starting response matrix inversion"));
    const workspace_items items = ws.items();
    ASSERT_TRUE(items.response_matrix);
    EXPECT_EQ(items.response_matrix->matrix[1][1], 42.0);
}

TEST_F(RespmCalc, CancelledRunLeavesNoResponseMatrix) {
    control.cancel = true;
    test::captured_protocol p;
    EXPECT_FALSE(respm_calc(ws, record_with_scale(1310.0), control, 4));
    EXPECT_FALSE(ws.response_matrix());
    EXPECT_FALSE(p.contains(":-) CdTe matrix 2 calculated!"));
}

TEST_F(RespmCalc, CancelWhileRunningPublishesAllOrNothing) {
    std::atomic<bool> started{false};
    std::thread command([&] {
        test::captured_protocol quiet;
        started = true;
        respm_calc(ws, record_with_scale(1310.0), control, 2);
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    control.cancel = true;
    command.join();
    const matrix_handle rm = ws.response_matrix();
    if (rm) { // finished before the cancel was seen
        EXPECT_TRUE(same_bits(*rm, native()));
    }
}

} // namespace
} // namespace qv
