// The transmission correction: column j times the coefficient of channel j, or nothing at all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "respmat/transmission.h"
#include "support/protocol_lines.h"

namespace qv {
namespace {

matrix_ptr filled_matrix(int rows, int columns) {
    matrix_ptr m = new_matrix(rows, columns);
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= columns; ++j) m->matrix[i][j] = 1.0 / (3 * i + j);
    return m;
}

spectrum_ptr transmission_of(const std::vector<double>& t) {
    spectrum_ptr s = new_spectrum(std::int32_t(t.size()));
    for (std::size_t k = 0; k < t.size(); ++k) {
        s->vect_x->vector[int(k) + 1] = double(k + 1);
        s->vect_y->vector[int(k) + 1] = t[k];
    }
    return s;
}

bool same_bits(const matrix_inf& a, const matrix_inf& b) {
    return a.zeilen == b.zeilen && a.spalten == b.spalten &&
           std::memcmp(a.matrix.data(), b.matrix.data(),
                       a.matrix.element_count() * sizeof(double)) == 0;
}

TEST(Transmission, MultipliesEveryColumnByItsCoefficient) {
    struct shape {
        int rows, columns;
    };
    for (shape sh : {shape{6, 6}, shape{6, 4}}) {
        SCOPED_TRACE(testing::Message() << sh.rows << "x" << sh.columns);
        const matrix_ptr original = filled_matrix(sh.rows, sh.columns);
        matrix_ptr m = filled_matrix(sh.rows, sh.columns);
        std::vector<double> t(std::size_t(sh.rows));
        for (int k = 0; k < sh.rows; ++k) t[std::size_t(k)] = 0.25 * (k + 1) + 0.1;
        test::captured_protocol p;
        EXPECT_TRUE(apply_transmission(*m, transmission_of(t).get()));
        EXPECT_TRUE(p.lines().empty());
        for (int i = 1; i <= sh.rows; ++i)
            for (int j = 1; j <= sh.columns; ++j)
                EXPECT_EQ(m->matrix[i][j], original->matrix[i][j] * t[std::size_t(j - 1)]);
    }
}

TEST(Transmission, AllOnesLeavesTheMatrixUnchanged) {
    const matrix_ptr original = filled_matrix(16, 16);
    matrix_ptr m = filled_matrix(16, 16);
    EXPECT_TRUE(apply_transmission(*m, transmission_of(std::vector<double>(16, 1.0)).get()));
    EXPECT_TRUE(same_bits(*m, *original));
}

TEST(Transmission, UnusableSpectrumLeavesTheMatrixUnchanged) {
    const std::string wrong_file = ":-( something wrong with file for transmission calculation";
    const std::string wrong_size = ":-( transmission file not useable for this matrix dimension";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    spectrum_ptr without_y = transmission_of(std::vector<double>(8, 1.0));
    without_y->vect_y.reset();
    spectrum_ptr short_y = transmission_of(std::vector<double>(8, 1.0));
    short_y->channels = 9; // says more channels than its vectors hold

    struct unusable_case {
        const char* name;
        int rows, columns;
        const SPECTRUM* transmission;
        std::string message;
    };
    const spectrum_ptr half = transmission_of(std::vector<double>(4, 0.5));
    const spectrum_ptr too_many = transmission_of(std::vector<double>(16, 0.5));
    const spectrum_ptr few_for_columns = transmission_of(std::vector<double>(4, 0.5));
    const spectrum_ptr with_nan = transmission_of({0.5, 0.5, nan, 0.5, 0.5, 0.5, 0.5, 0.5});
    const spectrum_ptr with_inf = transmission_of({0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, inf});
    const unusable_case cases[] = {
        {"no spectrum", 8, 8, nullptr, wrong_file},
        {"no y vector", 8, 8, without_y.get(), wrong_file},
        {"channels beyond the vectors", 8, 8, short_y.get(), wrong_file},
        {"half the rows", 8, 8, half.get(), wrong_size},
        {"twice the rows", 8, 8, too_many.get(), wrong_size},
        {"fewer channels than columns", 4, 6, few_for_columns.get(), wrong_size},
        {"NaN coefficient", 8, 8, with_nan.get(), wrong_file},
        {"infinite coefficient", 8, 8, with_inf.get(), wrong_file},
    };
    for (const unusable_case& c : cases) {
        SCOPED_TRACE(c.name);
        const matrix_ptr original = filled_matrix(c.rows, c.columns);
        matrix_ptr m = filled_matrix(c.rows, c.columns);
        test::captured_protocol p;
        EXPECT_FALSE(apply_transmission(*m, c.transmission));
        EXPECT_EQ(p.texts(), std::vector<std::string>{c.message});
        EXPECT_TRUE(same_bits(*m, *original));
    }
}

} // namespace
} // namespace qv
