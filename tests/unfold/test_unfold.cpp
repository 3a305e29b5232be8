#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/vectors.h"
#include "unfold/unfold.h"

namespace qv {
namespace {

using test::values;
using test::vec;

// The generator receives the 1-based channel number. It is a plain function pointer, so only
// lambdas without captures can be passed; the x axis is the channel number itself.
spectrum_handle spectrum(int m, double (*y)(int)) {
    spectrum_ptr s = new_spectrum(m);
    for (int i = 1; i <= m; ++i) {
        s->vect_x->vector[i] = i;
        s->vect_y->vector[i] = y(i);
    }
    return spectrum_handle(std::move(s));
}

matrix_handle identity(int n) {
    matrix_ptr m = new_matrix(n, n);
    for (int i = 1; i <= n; ++i) m->matrix[i][i] = 1.0;
    return matrix_handle(std::move(m));
}

// GoogleTest builds a new fixture for each TEST_F, so changes to par, control or protocol do not
// reach the next test. Inside one test they persist, which is why tests with several runs clear
// the protocol in between.
struct unfold_fixture : ::testing::Test {
    test::scripted_ui ui;
    test::captured_protocol protocol;
    run_control control;
    to_do_list par;
    unfold_fixture() { par.start_method = 2; } // "use constant" 0: no numerics in the way
    unfold_result run(const unfold_inputs& in) {
        return unfold_one(1, in, par, nullptr, ui, control);
    }
};

TEST_F(unfold_fixture, ReductionByChannelMeans) {
    unfold_inputs in;
    in.response_matrix = identity(256);
    in.input_spectrum = spectrum(1024, [](int i) { return double(i); });
    par.start_method = 4; // an unknown method keeps the measured values as the result
    const unfold_result r = run(in);
    ASSERT_NE(r.output_spectrum, nullptr);
    EXPECT_TRUE(protocol.contains(":-) input vector packed"));
    EXPECT_TRUE(protocol.contains(":-) vector calculated deconvoluted"));
    const SPECTRUM& out = *r.output_spectrum;
    EXPECT_EQ(out.channels, 256);
    // 1024 channels on a 256-channel matrix give groups of 4. The expected x of a group is that of
    // its last channel, 4 for the first and 1024 for the last, while y is the group mean, here
    // 2.5.
    EXPECT_EQ(out.vect_x->vector[1], 4.0);
    EXPECT_EQ(out.vect_x->vector[256], 1024.0);
    EXPECT_EQ(out.vect_y->vector[1], (1 + 2 + 3 + 4) / 4.0);
}

TEST_F(unfold_fixture, ZeroingActsBeforeTheReduction) {
    unfold_inputs in;
    in.response_matrix = identity(256);
    in.input_spectrum = spectrum(1024, [](int) { return 8.0; });
    par.start_method = 4;
    par.zero_first = 1;
    par.zero_first_count = 10;
    const unfold_result r = run(in);
    ASSERT_NE(r.output_spectrum, nullptr);
    const auto& y = r.output_spectrum->vect_y->vector;
    EXPECT_EQ(y[1], 0.0);
    EXPECT_EQ(y[2], 0.0);
    // Group 3 covers channels 9 to 12, so its mean is (0 + 0 + 8 + 8) / 4 = 4. Zeroing after the
    // reduction would instead have cleared ten packed channels, this one and the next included.
    EXPECT_EQ(y[3], 4.0) << "channels 9 and 10 zeroed, 11 and 12 kept";
    EXPECT_EQ(y[4], 8.0);
}

TEST_F(unfold_fixture, DimensionRefusalsKeepTheOldOutput) {
    // 1000 is larger than 256 but not a multiple of it; 128 is simply too small. The two cases
    // have separate messages.
    struct row {
        int m;
        const char* message;
    } rows[] = {{1000, ":-( dim( input vector ) must be multiple of dim( response matrix )!"},
                {128, ":-( unfolding not possible dim( input vector ) < dim( response matrix )"}};
    for (const auto& r : rows) {
        protocol.clear();
        unfold_inputs in;
        in.response_matrix = identity(256);
        in.input_spectrum = spectrum(r.m, [](int) { return 1.0; });
        EXPECT_EQ(run(in).output_spectrum, nullptr);
        EXPECT_TRUE(protocol.contains(r.message)) << r.message;
    }
    protocol.clear();
    // With both inputs absent the matrix is the one reported. Adding a matrix then brings up the
    // message about the input vector, which fixes the order of the two checks.
    unfold_inputs none;
    EXPECT_EQ(run(none).output_spectrum, nullptr);
    EXPECT_TRUE(protocol.contains(":-( sorry, no response matrix"));
    none.response_matrix = identity(4);
    EXPECT_EQ(run(none).output_spectrum, nullptr);
    EXPECT_TRUE(protocol.contains(":-( sorry, no input vector"));
}

// A spectrum without a positive count is refused before the unfolding; an iteration that
// improves nothing on a start that does not fit is no result; a start that already fits (the
// noise-free folding of a constant fluence, started from that constant) cannot be improved
// and is the result.
TEST_F(unfold_fixture, NothingToUnfoldOrNothingFoundIsNoResult) {
    constexpr int n = 8;
    matrix_ptr R = new_matrix(n, n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= j; ++i) R->matrix[i][j] = i == j ? 0.6 : 0.3 / j;
    std::vector<double> folded(n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) folded[i - 1] += R->matrix[i][j] * 5.0;
    const matrix_handle shared(std::move(R));
    struct row {
        const char* name;
        std::vector<double> counts;
        const char* message; // null: a result
    } rows[] = {
        {"all zero", std::vector<double>(n, 0.0), ":-( unfold_one: the spectrum holds no counts"},
        {"only negative counts", std::vector<double>(n, -2.0),
         ":-( unfold_one: the spectrum holds no counts"},
        {"one channel of 1e308",
         {0, 0, 0, 1e308, 0, 0, 0, 0},
         ":-( unfold_one: no vector calculated"},
        {"a start that fits", folded, nullptr},
    };
    par.start_constant = 5.0;
    par.use_sand = 1;
    par.max_iterations = 50;
    for (const auto& r : rows) {
        protocol.clear();
        unfold_inputs in;
        in.response_matrix = shared;
        spectrum_ptr s = new_spectrum(n);
        for (int i = 1; i <= n; ++i) {
            s->vect_x->vector[i] = i;
            s->vect_y->vector[i] = r.counts[i - 1];
        }
        in.input_spectrum = spectrum_handle(std::move(s));
        const unfold_result result = run(in);
        if (!r.message) {
            ASSERT_NE(result.output_spectrum, nullptr) << r.name;
            EXPECT_FALSE(result.refused) << r.name;
            for (int j = 1; j <= n; ++j)
                EXPECT_NEAR(result.output_spectrum->vect_y->vector[j], 5.0, 1e-9) << r.name;
            EXPECT_TRUE(protocol.contains(":-) vector calculated deconvoluted")) << r.name;
            continue;
        }
        EXPECT_EQ(result.output_spectrum, nullptr) << r.name;
        EXPECT_TRUE(result.refused) << r.name;
        const auto texts = protocol.texts();
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
            return t.starts_with(r.message);
        })) << r.name;
        EXPECT_FALSE(protocol.contains(":-) vector calculated deconvoluted")) << r.name;
    }
}

TEST_F(unfold_fixture, MultiplyWithInverseNeedsAValidInverse) {
    unfold_inputs in;
    in.response_matrix = identity(4);
    // The measured values are 10, -3, 30, 40. The negative channel 2 shows the clamping in both
    // runs below.
    in.input_spectrum = spectrum(4, [](int i) { return i == 2 ? -3.0 : 10.0 * i; });
    in.matrix_u = identity(4); // present, but not computed for this matrix
    par.start_method = 1;
    par.inversion_method = 3;
    const unfold_result r = run(in);
    ASSERT_NE(r.output_spectrum, nullptr);
    EXPECT_TRUE(protocol.contains(":-( no inverse matrix calculated"));
    EXPECT_EQ(values(*r.output_spectrum->vect_y), (std::vector<double>{10, 0, 30, 40}))
        << "the measured spectrum with its non-positive values set to 0";
    // With a valid inverse U * b is the start.
    protocol.clear();
    matrix_ptr twice = new_matrix(4, 4);
    // U = 2 * identity makes the product differ from the measured spectrum: 20, -6, 60, 80, with
    // -6 then set to 0. An identity here could not show whether U was used at all.
    for (int i = 1; i <= 4; ++i) twice->matrix[i][i] = 2.0;
    in.matrix_u = std::move(twice);
    in.inverse_valid = true;
    const unfold_result v = run(in);
    EXPECT_FALSE(protocol.contains(":-( no inverse matrix calculated"));
    EXPECT_EQ(values(*v.output_spectrum->vect_y), (std::vector<double>{20, 0, 60, 80}));
}

TEST_F(unfold_fixture, ImportedInverseWithoutResponseMatrixUsesAZeroPlaceholder) {
    unfold_inputs in;
    in.input_spectrum = spectrum(4, [](int i) { return double(i); });
    in.matrix_u = identity(4);
    in.inverse_valid = true;
    par.inversion_method = 5;
    // Without a response matrix, the dimension has to come from the options; it matches the 4
    // channels of the spectrum and of U.
    par.matrix_dimension = 4;
    par.start_method = 1;
    par.use_sand = 1; // SAND II on a zero matrix must leave the start alone, without NaN
    par.max_iterations = 5;
    const unfold_result r = run(in);
    ASSERT_NE(r.output_spectrum, nullptr);
    EXPECT_EQ(values(*r.output_spectrum->vect_y), (std::vector<double>{1, 2, 3, 4}));
}

// NaN, infinite or overflowing values are refused instead of turning into a result and a dose
// that look like numbers.
TEST_F(unfold_fixture, ValuesThatAreNotFiniteAreRefused) {
    const double nan = std::nan(""), inf = INFINITY;
    struct row {
        const char* what;
        double channel_5;  // the input's channel 5
        double matrix_2_3; // R[2][3]
        int start_method;
        double start_constant;
        const char* message;
    } rows[] = {
        {"NaN channel", nan, 0.0, 2, 0.0, ":-( input spectrum: 1 channels are not finite numbers"},
        {"infinite channel", -inf, 0.0, 0, 0.0,
         ":-( input spectrum: 1 channels are not finite numbers"},
        {"NaN element", 7.0, nan, 2, 0.0, ":-( response matrix: 1 elements are not finite numbers"},
        {"infinite element", 7.0, inf, 0, 0.0,
         ":-( response matrix: 1 elements are not finite numbers"},
        // A finite result whose folding overflows: 1e300 + 1e10 * 1e300 in channel 2.
        {"overflowing folding", 7.0, 1e10, 2, 1e300,
         ":-( unfold_one: chi^2/N of the result is not a finite number (inf)"},
        {"overflowing result", 7.0, 0.0, 2, inf,
         ":-( unfold_one: 8 channels of the result are not finite numbers"},
    };
    for (const auto& r : rows) {
        protocol.clear();
        unfold_inputs in;
        matrix_ptr R = new_matrix(8, 8);
        for (int i = 1; i <= 8; ++i) R->matrix[i][i] = 1.0;
        R->matrix[2][3] = r.matrix_2_3;
        in.response_matrix = std::move(R);
        spectrum_ptr s = new_spectrum(8);
        for (int i = 1; i <= 8; ++i) {
            s->vect_x->vector[i] = i;
            s->vect_y->vector[i] = i == 5 ? r.channel_5 : 7.0;
        }
        in.input_spectrum = std::move(s);
        par.start_method = r.start_method;
        par.start_constant = r.start_constant;
        // The dose is requested so that the search for "Dose:" below means something; with the
        // option off the line would be absent anyway.
        par.calc_dose = 1;
        const unfold_result result = run(in);
        EXPECT_EQ(result.output_spectrum, nullptr) << r.what;
        EXPECT_TRUE(result.refused) << r.what;
        EXPECT_TRUE(protocol.contains(r.message)) << r.what;
        EXPECT_FALSE(protocol.contains(":-) vector calculated deconvoluted")) << r.what;
        for (const auto& line : protocol.texts())
            EXPECT_EQ(line.find("Dose:"), std::string::npos) << r.what << ": " << line;
    }
}

// A matrix of another shape than channels x channels (from a program that wrote any array into
// a matrix file) is refused before anything is computed with it: no output, no dose.
TEST_F(unfold_fixture, AMatrixThatIsNotSquareIsRefused) {
    for (const auto& [rows, columns] : {std::pair{8, 4}, std::pair{4, 8}}) {
        protocol.clear();
        unfold_inputs in;
        matrix_ptr R = new_matrix(rows, columns);
        for (int i = 1; i <= rows; ++i)
            for (int j = 1; j <= columns; ++j) R->matrix[i][j] = 1.0;
        in.response_matrix = std::move(R);
        in.input_spectrum = spectrum(rows, [](int i) { return 10.0 + i; });
        par.start_method = 2;
        par.start_constant = 1.0;
        par.calc_dose = 1;
        const unfold_result result = run(in);
        EXPECT_EQ(result.output_spectrum, nullptr) << rows << " x " << columns;
        EXPECT_TRUE(result.refused);
        EXPECT_FALSE(result.calculated);
        EXPECT_TRUE(
            protocol.contains(format_text(":-( response matrix: %d rows and %d columns: the "
                                          "unfolding needs a square matrix",
                                          rows, columns)));
        for (const auto& line : protocol.texts()) EXPECT_EQ(line.find("Dose:"), std::string::npos);
    }
}

TEST(Background, WindowIsTheLastFivePercent) {
    auto v = vec(std::vector<double>(20, 5.0));
    v->vector[20] = 3.0;
    remove_background(*v);
    // 5 percent of 20 is 1 channel, so the level is 3 and 5 - 3 = 2 remains.
    EXPECT_EQ(v->vector[1], 2.0) << "n = 20: only channel 20 is the window";
    EXPECT_EQ(v->vector[20], 0.0);
    std::vector<double> y(256, 30.0);
    for (int j = 244; j < 256; ++j) y[j] = 10.0; // channels 244 .. 256 (13 of them)
    // Index 243 is channel 244 after the shift in vec, and completes the 13 channels; 5 percent of
    // 256 is 12.8. A mean over 14 channels would take in a 30 and give 160 / 14 = 11.4, so channel
    // 2 would no longer come out as 30 - 10 = 20.
    y[243] = 10.0;
    y[0] = 4.0;
    auto w = vec(y);
    remove_background(*w);
    EXPECT_EQ(w->vector[2], 20.0);
    EXPECT_EQ(w->vector[1], 0.0) << "below the level: clamped at 0";
}

TEST(Stripping, DiagonalAndIdentityCases) {
    test::scripted_ui ui;
    to_do_list par;
    matrix_ptr diag = new_matrix(3, 3);
    diag->matrix[1][1] = 2.0;
    diag->matrix[2][2] = 4.0;
    diag->matrix[3][3] = 0.5;
    auto b = vec({10, 20, 30}), x = vec({0, 0, 0});
    par.strip_percent = 100;
    par.view_rest = 1;
    strip_spectrum(*diag, *b, *x, par, ui);
    // For a diagonal matrix the result is b divided by the diagonal: 10 / 2, 20 / 4, 30 / 0.5. At
    // 100 percent nothing of b is left over, so the displayed rest is zero.
    EXPECT_EQ(values(*x), (std::vector<double>{5, 5, 60}));
    ASSERT_EQ(ui.shows.size(), 1u);
    EXPECT_EQ(ui.shows[0].title, "test the rest");
    EXPECT_EQ(ui.shows[0].y, (std::vector<double>{0, 0, 0}));

    matrix_ptr id = new_matrix(3, 3);
    for (int i = 1; i <= 3; ++i) id->matrix[i][i] = 1.0;
    par.strip_percent = 50;
    // Reuses b and x from the first call, so the expected values also require that stripping
    // leaves b unchanged and overwrites the old x.
    strip_spectrum(*id, *b, *x, par, ui);
    EXPECT_EQ(values(*x), (std::vector<double>{10, 20, 30}));
    // At 50 percent the result is still b over the diagonal, but only half of it is taken off: 10
    // - 5 = 5 in channel 1. The shows accumulate, so index 1 belongs to the second call.
    EXPECT_EQ(ui.shows[1].y, (std::vector<double>{5, 10, 15}));
}

TEST(DoseLine, QuantityNames) {
    struct row {
        int cls, depth;
        const char* line;
    } rows[] = {{3, 1, ":-O Dose: 1.234e-06 [Sv] H_x"},
                {2, 0, ":-O Dose: 1.234e-06 [Sv] H_p(0.07mm)"},
                {2, 1, ":-O Dose: 1.234e-06 [Sv] H_p(10mm)"},
                {2, 7, ":-O Dose: 1.234e-06 [Sv]"},
                {0, 1, ":-O Dose: 1.234e-06 [Sv] H\xC2\xB0(10mm)"},
                {1, 1, ":-O Dose: 1.234e-06 [Sv] H\xC2\xB0(10mm, 0\xC2\xB0)"},
                {9, 1, ":-O Dose: 1.234e-06 [Sv]"}};
    for (const auto& r : rows) EXPECT_EQ(dose_line(1.234e-6, r.cls, r.depth), r.line);
}

// Closing during SAND II: nothing more of the unfolding runs, no result, no dose, no display.
TEST_F(unfold_fixture, ClosingDuringSandIILeavesNothingMoreToRun) {
    unfold_inputs in;
    in.response_matrix = identity(16);
    in.input_spectrum = spectrum(16, [](int i) { return 100.0 * i; });
    par.use_sand = 1;
    par.force_iterations = 1;
    par.forced_iterations = 1000;
    // Every later stage is switched on, so a missing result window or dose must come from the
    // cancel and not from a disabled option.
    par.progress_view = 1;
    par.view_result = 1;
    par.calc_dose = 1;
    par.dose_class = 3;
    test::update_hook_ui closing;
    closing.at = 3;
    // Sets the cancel flag from inside the third display update, far short of the 1000 forced
    // iterations. The update count of 3 shows that the loop stops there.
    closing.hook = [&] { control.cancel = true; };
    const unfold_result r = unfold_one(1, in, par, nullptr, closing, control);
    EXPECT_EQ(r.output_spectrum, nullptr);
    EXPECT_EQ(r.dose, nullptr);
    EXPECT_EQ(closing.updates.size(), 3u);
    ASSERT_EQ(closing.shows.size(), 1u);
    EXPECT_EQ(closing.shows[0].title, "dynamic output window of sand II");
    const auto texts = protocol.texts();
    ASSERT_FALSE(texts.empty());
    // The last protocol line has to be the one for iteration 3, its text starting after a
    // three-character prefix. Anything logged after the cancel would fail this check.
    EXPECT_EQ(texts.back().find(" Iteration: (    3,"), 3u) << texts.back();
}

} // namespace
} // namespace qv
