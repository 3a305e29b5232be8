// A response matrix whose lowest bins hold nothing or next to nothing (a detector behind a
// window): the inversion says which columns and gives them no inverse.
#include <gtest/gtest.h>

#include <string>

#include "support/protocol_lines.h"
#include "unfold/inversion.h"

namespace qv {
namespace {

// 6 x 6: columns 1 and 2 empty (the second only nearly: round-off of 1e-15), the rest a
// response with a peak and a continuum.
matrix_ptr windowed_matrix() {
    matrix_ptr R = new_matrix(6, 6);
    for (int j = 1; j <= 6; ++j)
        for (int i = 1; i <= 6; ++i)
            R->matrix[i][j] = j <= 2 ? 0.0 : i == j ? 0.6 : i < j ? 0.2 / j : 0.0;
    R->matrix[3][2] = 1e-15;
    return R;
}

TEST(InversionEmptyColumns, DecompositionGivesThemZeroAndSaysWhich) {
    const matrix_ptr R = windowed_matrix();
    test::captured_protocol protocol;
    const auto r = invert_matrix(R.get(), 1, {});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->inverted);
    EXPECT_TRUE(protocol.contains(
        ":-O calc_inverse: 2 columns of the response matrix are empty or nearly empty (1 .. 2): "
        "their singular values are 0, the unfolding gets no fluence there from the inverse"));
    int zeros = 0;
    for (int k = 1; k <= 6; ++k) zeros += r->diagonal_w->vect_y->vector[k] == 0.0 ? 1 : 0;
    EXPECT_EQ(zeros, 2);
    for (const auto& line : protocol.texts())
        EXPECT_EQ(line.find("No convergence"), std::string::npos) << line;
}

TEST(InversionEmptyColumns, OtherMethodsSayWhyTheyCannot) {
    const matrix_ptr R = windowed_matrix();
    test::captured_protocol protocol;
    const auto r = invert_matrix(R.get(), 2, {});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->inverted);
    EXPECT_TRUE(protocol.contains(
        ":-O calc_inverse: 2 columns of the response matrix are empty or nearly empty (1 .. 2): "
        "the matrix is singular; inversion_method=1 (singular value decomposition) inverts the "
        "rest"));
    // A matrix without empty columns says nothing of them.
    matrix_ptr full = new_matrix(3, 3);
    for (int i = 1; i <= 3; ++i) full->matrix[i][i] = 1.0;
    protocol.clear();
    EXPECT_TRUE(invert_matrix(full.get(), 1, {})->inverted);
    for (const auto& line : protocol.texts()) EXPECT_EQ(line.find("empty"), std::string::npos);
}

} // namespace
} // namespace qv
