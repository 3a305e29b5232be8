#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "unfold/diagnostics.h"
#include "unfold/inversion.h"
#include "unfold/unfold.h"

namespace qv {
namespace {

matrix_ptr mat(const std::vector<std::vector<double>>& rows) {
    const int r = int(rows.size()), c = int(rows.front().size());
    matrix_ptr m = new_matrix(r, c);
    int i = 1;
    for (const auto& row : rows) {
        int j = 1;
        for (double v : row) m->matrix[i][j++] = v;
        ++i;
    }
    return m;
}

spectrum_ptr spectrum_of(const std::vector<double>& y) {
    spectrum_ptr s = new_spectrum(int(y.size()));
    for (int i = 1; i <= s->channels; ++i) {
        s->vect_x->vector[i] = i;
        s->vect_y->vector[i] = y[i - 1];
    }
    return s;
}

std::vector<double> values(const vector_inf& v) {
    return {v.vector.data(), v.vector.data() + v.count};
}

// A well-conditioned n x n matrix: a dominant diagonal with a falling tail below it.
matrix_ptr well_conditioned(int n) {
    matrix_ptr m = new_matrix(n, n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            m->matrix[i][j] = i == j ? 2.0 + 0.1 * i : 0.2 / (1 + std::abs(i - j));
    return m;
}

// The two numbers of a ":-O Min:%le Max:%le <what>" line.
bool min_max(const std::vector<std::string>& lines, const std::string& what, double& lo,
             double& hi) {
    for (const auto& l : lines) {
        if (l.find(what) == std::string::npos) continue;
        return std::sscanf(l.c_str(), ":-O Min:%lf Max:%lf", &lo, &hi) == 2;
    }
    return false;
}

struct diagnostics : ::testing::Test {
    workspace ws;
    to_do_list par;
    test::scripted_ui ui;
    test::captured_protocol protocol;

    void set_response(matrix_ptr R) {
        ws.modify([&](workspace_items& it) { it.response_matrix = std::move(R); });
    }
    // The inverse by `method`, as the inversion command leaves it.
    void invert(int method) {
        par.inversion_method = std::uint8_t(method);
        calc_inverse(ws, par);
        protocol.clear();
    }
};

// ---- inversion of a matrix that is not finite ------------------------------------------------

TEST_F(diagnostics, AMatrixWithANonFiniteElementIsNotInvertedByAnyMethod) {
    for (double bad : {std::nan(""), double(INFINITY)}) {
        for (int method : {1, 2, 3, 4}) {
            matrix_ptr R = well_conditioned(6);
            R->matrix[3][4] = bad;
            set_response(std::move(R));
            par.inversion_method = std::uint8_t(method);
            protocol.clear();
            EXPECT_FALSE(calc_inverse(ws, par)) << method << " " << bad;
            EXPECT_TRUE(protocol.contains(":-( calc_inverse: matrix not inverted!")) << method;
            for (const auto& line : protocol.texts())
                EXPECT_EQ(line.find(":-) calc_inverse: matrix inverted"), std::string::npos)
                    << method << ": " << line;
            EXPECT_FALSE(ws.items().inverse_valid) << method;
        }
    }
}

// ---- trace and determinant ------------------------------------------------------------------

TEST_F(diagnostics, TraceIsTheDiagonalSumRightAlignedIn25Characters) {
    // The elements beside the diagonal count for nothing: a sum of a row, a column or of all
    // elements gives another number for each of these.
    struct row {
        std::vector<std::vector<double>> m;
        const char* line;
    } rows[] = {
        {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, ":-O Spur:    3.0000000000000000e+00"},
        {{{1, 100, -7}, {5, 2.5, 9}, {-3, 8, -0.25}}, ":-O Spur:    3.2500000000000000e+00"},
        {{{-4, 1e10}, {-1e10, 0.5}}, ":-O Spur:   -3.5000000000000000e+00"},
    };
    for (const row& c : rows) {
        protocol.clear();
        set_response(mat(c.m));
        EXPECT_TRUE(matrix_trace(ws, matrix_choice::response));
        EXPECT_EQ(protocol.texts(), std::vector<std::string>{c.line});
    }
}

TEST_F(diagnostics, DeterminantKeepsTheSignOfTheRowInterchanges) {
    // det [[0 1][2 3]] = -2 needs one interchange; det of the 3 x 3 permutation with two is +6.
    struct row {
        matrix_ptr (*make)();
        const char* line;
    } cases[] = {
        {[] {
             return mat({{0, 1}, {2, 3}});
         },
         ":-O determinant:   -2.0000000000000000e+00"},
        {[] {
             return mat({{0, 2, 0}, {0, 0, 3}, {1, 0, 0}});
         },
         ":-O determinant:    6.0000000000000000e+00"},
    };
    for (const auto& c : cases) {
        matrix_ptr R = c.make();
        const matrix_ptr before = duplicate_matrix(*R);
        set_response(std::move(R));
        protocol.clear();
        EXPECT_TRUE(determinant(ws, matrix_choice::response));
        EXPECT_EQ(protocol.texts(),
                  (std::vector<std::string>{":-) starting LU-decomposition", c.line}));
        const matrix_handle after = ws.response_matrix();
        for (int i = 1; i <= after->zeilen; ++i)
            for (int j = 1; j <= after->spalten; ++j)
                EXPECT_EQ(after->matrix[i][j], before->matrix[i][j]) << "the matrix is unchanged";
    }
}

TEST_F(diagnostics, DeterminantOfASingularMatrixHasNoDeterminantLine) {
    set_response(mat({{1, 2}, {0, 0}}));
    EXPECT_FALSE(determinant(ws, matrix_choice::response));
    EXPECT_TRUE(protocol.contains("ludcmp: Singular matrix!"));
    for (const auto& t : protocol.texts()) EXPECT_EQ(t.find("determinant:"), std::string::npos);
}

TEST_F(diagnostics, MissingMatricesAreNamed) {
    struct row {
        matrix_choice which;
        const char* message;
    } cases[] = {
        {matrix_choice::response, ":-( there is no response matrix"},
        {matrix_choice::u, ":-( there is no matrix U"},
        {matrix_choice::v, ":-( there is no matrix V"},
    };
    for (const auto& c : cases) {
        protocol.clear();
        EXPECT_FALSE(matrix_trace(ws, c.which));
        EXPECT_FALSE(determinant(ws, c.which));
        EXPECT_EQ(protocol.texts(), (std::vector<std::string>{c.message, c.message}));
    }
}

// Regression: the matrices that an unfolding makes without an inversion, and those of an
// inversion that failed, were examined as if they held an inverse.
TEST_F(diagnostics, UAndVWithoutAValidInverseHaveNothingToExamine) {
    // Zero-filled U and V as an unfolding leaves them, and U, V of a failed LU inversion.
    ws.modify([&](workspace_items& it) {
        it.matrix_u = new_matrix(3, 3);
        it.matrix_v = new_matrix(3, 3);
    });
    for (int round = 0; round < 2; ++round) {
        for (matrix_choice which : {matrix_choice::u, matrix_choice::v}) {
            protocol.clear();
            EXPECT_FALSE(matrix_trace(ws, which));
            EXPECT_FALSE(determinant(ws, which));
            EXPECT_EQ(protocol.texts(),
                      (std::vector<std::string>{":-( no inverse matrix calculated",
                                                ":-( no inverse matrix calculated"}));
        }
        set_response(mat({{1, 2, 3}, {0, 0, 0}, {4, 5, 6}})); // a zero row: LU fails
        invert(2);
        ASSERT_TRUE(ws.matrix_u() && ws.matrix_v());
    }
    // With a valid inverse they are examined.
    set_response(mat({{2, 0}, {0, 4}}));
    invert(3);
    EXPECT_TRUE(matrix_trace(ws, matrix_choice::u));
    EXPECT_EQ(protocol.texts(), std::vector<std::string>{":-O Spur:    7.5000000000000000e-01"});
}

// ---- test_matrices --------------------------------------------------------------------------

TEST_F(diagnostics, ProductWithTheInverseIsNearTheUnitMatrixForEveryMethod) {
    for (int method : {1, 2, 3, 4}) {
        SCOPED_TRACE(method);
        set_response(well_conditioned(12));
        const matrix_handle R = ws.response_matrix();
        invert(method);
        EXPECT_TRUE(test_matrices(ws, par));
        double lo = 0, hi = 0;
        ASSERT_TRUE(min_max(protocol.texts(), "on Diagonal!", lo, hi));
        EXPECT_NEAR(lo, 1.0, 1e-12);
        EXPECT_NEAR(hi, 1.0, 1e-12);
        ASSERT_TRUE(min_max(protocol.texts(), "beside the diagonal!", lo, hi));
        EXPECT_NEAR(lo, 0.0, 1e-12);
        EXPECT_NEAR(hi, 0.0, 1e-12);
        // The response matrix is kept, not replaced by the product.
        EXPECT_EQ(ws.response_matrix(), R);
        const matrix_ptr fresh = well_conditioned(12);
        for (int i = 1; i <= 12; ++i)
            for (int j = 1; j <= 12; ++j) ASSERT_EQ(R->matrix[i][j], fresh->matrix[i][j]);
    }
}

// Regression: test_matrices replaced the response matrix by its product with the inverse and
// told the user to recompute it.
TEST_F(diagnostics, TestMatricesKeepsTheResponseMatrixAndSaysNothingOfOverwriting) {
    set_response(mat({{0.5, 1}, {2, 8}}));
    const matrix_handle R = ws.response_matrix();
    invert(3);
    EXPECT_TRUE(test_matrices(ws, par));
    const std::vector<std::string> t = protocol.texts();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], ":-O condition number 1.600000e+01");
    EXPECT_EQ(t[1], ":-O Min 5.000000e-01   Max 8.000000e+00");
    EXPECT_EQ(t[2].rfind(":-O Min:", 0), 0u);
    EXPECT_NE(t[2].find(" on Diagonal!"), std::string::npos);
    EXPECT_NE(t[3].find(" beside the diagonal!"), std::string::npos);
    EXPECT_EQ(ws.response_matrix(), R);
    EXPECT_EQ(R->matrix[1][1], 0.5);
    EXPECT_EQ(R->matrix[2][2], 8.0);
}

TEST_F(diagnostics, AZeroElementGivesNoConditionNumberButTheProductIsFormed) {
    set_response(mat({{2, 0}, {1, 4}}));
    invert(2);
    EXPECT_TRUE(test_matrices(ws, par));
    const std::vector<std::string> t = protocol.texts();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], ":-( test_matrices: a zero can't calculate condition number");
    EXPECT_EQ(t[1], ":-O Min:1.000000e+00 Max:1.000000e+00 on Diagonal!");
}

TEST_F(diagnostics, SingularValueOfZeroIsReportedAndLeavesItsRow) {
    set_response(mat({{1, 0}, {0, 2}}));
    invert(1);
    // A decomposition with one singular value set to zero.
    ws.modify([&](workspace_items& it) {
        spectrum_ptr w = duplicate_spectrum(*it.diagonal_w);
        w->vect_y->vector[1] = 0.0;
        it.diagonal_w = std::move(w);
    });
    EXPECT_TRUE(test_matrices(ws, par));
    EXPECT_EQ(protocol.texts().front(), ":-( test_matrices: probs with 1/w");
    double lo = 1, hi = 1;
    ASSERT_TRUE(min_max(protocol.texts(), "on Diagonal!", lo, hi));
    EXPECT_EQ(lo, 0.0);
    EXPECT_NEAR(hi, 1.0, 1e-15);
}

TEST_F(diagnostics, TestMatricesRefusals) {
    struct row {
        int method;
        bool with_r, with_u, valid;
        const char* message;
    } cases[] = {
        {0, true, true, true, ":-( inversion method expected"},
        {6, true, true, true, ":-( inversion method expected"},
        {5, true, true, true, ":-( there is no response matrix"},
        {3, false, true, true, ":-( I can't compute without input!"},
        {3, true, false, false, ":-( I can't compute without input!"},
        {1, true, true, true, ":-( I can't compute without input!"}, // V and W missing
        {3, true, true, false, ":-( no inverse matrix calculated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ws.clear();
        ws.modify([&](workspace_items& it) {
            if (c.with_r) it.response_matrix = mat({{1, 2}, {3, 4}});
            if (c.with_u) it.matrix_u = mat({{-2, 1}, {1.5, -0.5}});
            it.inverse_valid = c.valid;
        });
        par.inversion_method = std::uint8_t(c.method);
        protocol.clear();
        EXPECT_FALSE(test_matrices(ws, par));
        EXPECT_EQ(protocol.texts(), std::vector<std::string>{c.message});
    }
}

TEST_F(diagnostics, ProductOfMismatchedSizesIsRefusedAndTheMatrixKept) {
    ws.modify([&](workspace_items& it) {
        it.response_matrix = mat({{1, 2}, {3, 4}});
        it.matrix_u = new_matrix(3, 3);
        it.inverse_valid = true;
    });
    par.inversion_method = 3;
    EXPECT_FALSE(test_matrices(ws, par));
    EXPECT_EQ(protocol.texts(),
              std::vector<std::string>{":-( something wrong with matrix or vector dimensions"});
    EXPECT_TRUE(ws.response_matrix());
}

// ---- folding --------------------------------------------------------------------------------

TEST_F(diagnostics, FoldingReplacesTheInputByRTimesOutputWithChannelNumbers) {
    set_response(mat({{1, 2, 0}, {0, 1, 0}, {1, 0, 3}}));
    ws.set_output_spectrum(spectrum_of({1, 10, 100}));
    ws.set_input_spectrum(spectrum_of({7, 7, 7, 7}));
    EXPECT_TRUE(fold_output(fold_target::input, ws, ui));
    const spectrum_handle in = ws.input_spectrum();
    ASSERT_TRUE(in);
    EXPECT_EQ(in->channels, 3);
    EXPECT_EQ(values(*in->vect_y), (std::vector<double>{21, 10, 301}));
    // Regression: the x values were left unset.
    EXPECT_EQ(values(*in->vect_x), (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(ui.shows.empty());

    EXPECT_TRUE(fold_output(fold_target::graphic, ws, ui));
    ASSERT_EQ(ui.shows.size(), 1u);
    EXPECT_EQ(ui.shows[0].title, "by response matrix folded input vector");
    EXPECT_EQ(ui.shows[0].logarithmic, 1);
    EXPECT_EQ(ui.shows[0].y, (std::vector<double>{21, 10, 301}));
}

TEST_F(diagnostics, FoldingRefusals) {
    EXPECT_FALSE(fold_output(fold_target::input, ws, ui));
    ws.set_output_spectrum(spectrum_of({1, 2}));
    EXPECT_FALSE(fold_output(fold_target::input, ws, ui));
    // An output that does not fit the matrix keeps the input spectrum.
    set_response(mat({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    ws.set_input_spectrum(spectrum_of({5, 6, 7}));
    const spectrum_handle before = ws.input_spectrum();
    EXPECT_FALSE(fold_output(fold_target::graphic, ws, ui));
    EXPECT_EQ(ws.input_spectrum(), before);
    EXPECT_TRUE(ui.shows.empty());
    EXPECT_EQ(protocol.texts(),
              (std::vector<std::string>{":-( no folded output spectrum", ":-( no response matrix",
                                        ":-( something wrong with matrix or vector dimensions"}));
}

TEST_F(diagnostics, FoldedOutputUnfoldsBackToTheOutput) {
    set_response(well_conditioned(8));
    invert(3);
    const std::vector<double> fluence = {10, 200, 30, 400, 50, 600, 70, 800};
    ws.set_output_spectrum(spectrum_of(fluence));
    ASSERT_TRUE(fold_output(fold_target::input, ws, ui));
    par.start_method = 1; // multiply with the inverse, no SAND II
    run_control control;
    unfold_result r = unfold_one(1, unfold_inputs_from(ws.items()), par, nullptr, ui, control);
    ASSERT_TRUE(r.output_spectrum);
    for (int i = 1; i <= 8; ++i)
        EXPECT_NEAR(r.output_spectrum->vect_y->vector[i], fluence[i - 1], 1e-9 * fluence[i - 1]);
}

// ---- residuum -------------------------------------------------------------------------------

TEST_F(diagnostics, ResiduumReducesTheInputByChannelMeans) {
    // m = 1024 input channels, n = 256: each value is the mean of 4 input channels minus R * out.
    const int n = 256;
    matrix_ptr R = new_matrix(n, n);
    for (int i = 1; i <= n; ++i) {
        R->matrix[i][i] = 0.5;
        if (i > 1) R->matrix[i - 1][i] = 0.25;
    }
    std::vector<double> in(4 * n), out(n);
    for (int i = 0; i < 4 * n; ++i) in[i] = (i * 37) % 101;
    for (int j = 0; j < n; ++j) out[j] = 1.0 + j % 13;
    const spectrum_ptr input = spectrum_of(in), output = spectrum_of(out);
    vector_ptr r = residuum_vector(R.get(), input.get(), output.get());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->count, n);
    for (int i = 1; i <= n; ++i) {
        const double mean = (in[4 * i - 4] + in[4 * i - 3] + in[4 * i - 2] + in[4 * i - 1]) / 4.0;
        const double folded = 0.5 * out[i - 1] + (i < n ? 0.25 * out[i] : 0.0);
        EXPECT_NEAR(r->vector[i], mean - folded, 1e-12) << i;
    }
    set_response(std::move(R));
    ws.set_input_spectrum(spectrum_of(in));
    ws.set_output_spectrum(spectrum_of(out));
    EXPECT_TRUE(residuum(ws, to_do_list{}, ui));
    ASSERT_EQ(ui.shows.size(), 1u);
    EXPECT_EQ(ui.shows[0].title, "residuum = folded - response * unfolded");
    EXPECT_EQ(ui.shows[0].logarithmic, 1);
    EXPECT_EQ(ui.shows[0].y, values(*r));

    // A spectrum of 2n channels of half the grid's width, as its instrument file says: the
    // residuum compares the fold with it rebinned onto the grid's 4n channels, as the unfolding
    // fitted it, not with its own channels.
    ws.modify([&](workspace_items& items) { items.matrix_grid = energy_grid{4 * n, 2.0}; });
    std::vector<double> merged(2 * n);
    for (int i = 0; i < 2 * n; ++i) merged[i] = in[2 * i] + in[2 * i + 1];
    auto metadata = std::make_shared<spectrum_metadata>();
    metadata->calibration = {0.0, 4.0};
    ws.set_input_spectrum(spectrum_of(merged), metadata);
    ws.set_output_spectrum(spectrum_of(out));
    EXPECT_TRUE(residuum(ws, to_do_list{}, ui));
    ASSERT_EQ(ui.shows.size(), 2u);
    for (int i = 1; i <= n; ++i) {
        // Each grid channel holds half of its merged channel: the mean of four is that of the
        // two pairs they come from.
        const double mean = (merged[2 * i - 2] + merged[2 * i - 1]) / 4.0;
        const double folded = 0.5 * out[i - 1] + (i < n ? 0.25 * out[i] : 0.0);
        EXPECT_NEAR(ui.shows[1].y[std::size_t(i - 1)], mean - folded, 1e-9) << i;
    }
}

TEST_F(diagnostics, ResiduumRefusalsInTheirOrder) {
    EXPECT_FALSE(residuum(ws, to_do_list{}, ui));
    ws.set_output_spectrum(spectrum_of({1, 1}));
    EXPECT_FALSE(residuum(ws, to_do_list{}, ui));
    set_response(mat({{1, 0}, {0, 1}}));
    EXPECT_FALSE(residuum(ws, to_do_list{}, ui));
    ws.set_input_spectrum(spectrum_of({1, 2, 3, 4, 5})); // 5 channels: no factor reduces them to 2
    EXPECT_FALSE(residuum(ws, to_do_list{}, ui));
    ws.set_input_spectrum(spectrum_of({1, 2, 3})); // factor 1 leaves 3 values against 2
    EXPECT_FALSE(residuum(ws, to_do_list{}, ui));
    EXPECT_EQ(protocol.texts(),
              (std::vector<std::string>{
                  ":-( no unfolded output spectrum", ":-( no response matrix",
                  ":-( no folded input spectrum", "pack_vect: packing factor not allowed!",
                  ":-( vector not packed", "sub_vector: subtraction not possible! (3 - 2 elements)",
                  ":-(( vector not subtr"}));
    EXPECT_TRUE(ui.shows.empty());
}

// ---- transmission file ----------------------------------------------------------------------

TEST_F(diagnostics, TransmissionFileIsShown) {
    test::temp_dir dir;
    dir.write("trans.dat", "10 0.5\n20 0.25\n30 0.125\n");
    const std::string name = dir.file("trans.dat");
    std::snprintf(par.transmission_file.data(), par.transmission_file.size(), "%s", name.c_str());
    EXPECT_TRUE(view_transmission(par, ui));
    ASSERT_EQ(ui.shows.size(), 1u);
    EXPECT_EQ(ui.shows[0].title, "for transmission calculation used vector");
    EXPECT_EQ(ui.shows[0].logarithmic, 0);
    EXPECT_EQ(ui.shows[0].y, (std::vector<double>{0.5, 0.25, 0.125}));

    const std::string missing = dir.file("none.dat");
    std::snprintf(par.transmission_file.data(), par.transmission_file.size(), "%s",
                  missing.c_str());
    protocol.clear();
    EXPECT_FALSE(view_transmission(par, ui));
    EXPECT_EQ(protocol.texts().back(),
              ":-( something wrong with file for transmission calculation");
    EXPECT_EQ(ui.shows.size(), 1u);
}

} // namespace
} // namespace qv
