#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/containers.h"
#include "support/protocol_lines.h"

namespace qv {
namespace {

vector_ptr make_vector(std::initializer_list<double> values) {
    vector_ptr v = new_vector_inf(static_cast<std::int32_t>(values.size()));
    int i = 1;
    for (double x : values) v->vector[i++] = x;
    return v;
}

std::vector<double> elements(const vector_inf& v) {
    return std::vector<double>(v.vector.data(), v.vector.data() + v.count);
}

TEST(OneBasedArrays, MatrixIsOneRowMajorBlock) {
    dmatrix m = make_dmatrix(1, 3, 1, 4);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 4; ++j) m[i][j] = 10 * i + j;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(m.data()[(i - 1) * 4 + (j - 1)], 10 * i + j);
    EXPECT_EQ(m.element_count(), 12u);
    dvector v = make_dvector(1, 5);
    ASSERT_EQ(v.size(), 5u);
    v[1] = 1;
    v[5] = 5;
    EXPECT_EQ(v.data()[0], 1);
    EXPECT_EQ(v.data()[4], 5);
}

TEST(Records, CreationRules) {
    test::captured_protocol p;
    EXPECT_EQ(new_vector_inf(0), nullptr);
    EXPECT_TRUE(p.lines().empty()) << "new_vector_inf(0) is silent";
    EXPECT_EQ(new_matrix(0, 5), nullptr);
    ASSERT_EQ(p.lines().size(), 1u);
    EXPECT_EQ(p.lines()[0], "new_matrix: Zeilen oder Spalten = 0\n\n");
    auto s = new_spectrum(7);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->channels, 7);
    EXPECT_EQ(s->vect_x->count, 7);
    EXPECT_EQ(s->vect_y->count, 7);
}

TEST(Records, FailedAllocationReportsThreeLinesAndReturnsNull) {
    test::captured_protocol p;
    // 2^31 - 1 squared doubles cannot be had on any machine.
    matrix_ptr m = new_matrix(std::numeric_limits<std::int32_t>::max(),
                              std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(m, nullptr);
    const auto t = p.texts();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], ":-(( Numerical Recipes run-time error...\n");
    EXPECT_EQ(t[1], "allocation failure 2 in dmatrix()\n");
    EXPECT_EQ(t[2], ":-(( ... could be better to exit the program ...\n");
}

TEST(Records, ReleaseReportsNullAndMissingParts) {
    test::captured_protocol p;
    vector_ptr v;
    free_vector_inf(v);
    matrix_ptr m;
    free_matrix(m);
    spectrum_ptr s;
    free_spectrum(s);
    ldmatrix_ptr l;
    free_ldmatrix_inf(l);
    EXPECT_EQ(p.texts(),
              (std::vector<std::string>{"free_vector_inf: p_vector = NULL \n",
                                        "free_matrix: p_matrix_inf = 0\n", ":-(( pspec = NULL",
                                        "free_ldmatrix_inf: p_ldmatrix_inf = NULL\n"}));
    p.clear();
    spectrum_ptr half = new_spectrum(3);
    half->vect_x.reset();
    free_spectrum(half);
    EXPECT_EQ(half, nullptr);
    EXPECT_EQ(p.texts(), std::vector<std::string>{":-(( pspec -> vect_x = NULL"});
}

TEST(Records, CopyChecksShapes) {
    test::captured_protocol p;
    auto a = new_matrix(2, 3), b = new_matrix(3, 2);
    a->matrix[2][3] = 7;
    EXPECT_EQ(copy_matrix(a.get(), b.get()), nullptr);
    EXPECT_EQ(copy_matrix(nullptr, b.get()), nullptr);
    auto c = new_matrix(2, 3);
    EXPECT_EQ(copy_matrix(a.get(), c.get()), c.get());
    EXPECT_EQ(c->matrix[2][3], 7);
    auto v = make_vector({1, 2}), w = new_vector_inf(3);
    EXPECT_EQ(copy_vector(v.get(), w.get()), nullptr);
    auto s = new_spectrum(2), t = new_spectrum(3);
    EXPECT_EQ(copy_spectrum(s.get(), t.get()), nullptr);
    EXPECT_EQ(p.texts(), (std::vector<std::string>{"copy_matrix: copy not possible!",
                                                   "copy_matrix: from || to pointer is NULL",
                                                   "copy_vector: copy not possible!",
                                                   "copy_spectrum: copy not possible!"}));
}

TEST(Records, ExpandVector) {
    test::captured_protocol p;
    auto v = make_vector({1, 2});
    auto same = expand_vector(v, 0);
    EXPECT_EQ(v, nullptr) << "the old vector is released";
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(elements(*same), (std::vector<double>{1, 2}));
    auto longer = expand_vector(same, 2);
    EXPECT_EQ(elements(*longer), (std::vector<double>{1, 2, 0, 0}));
    EXPECT_TRUE(p.lines().empty());
    EXPECT_EQ(expand_vector(longer, -1), nullptr);
    ASSERT_NE(longer, nullptr) << "a negative amount leaves the vector alone";
    EXPECT_EQ(longer->count, 4);
    EXPECT_EQ(p.texts(), std::vector<std::string>{"expand_vector: pointer==NULL || amount <0"});
}

TEST(Arithmetic, InPlaceOperations) {
    auto v = make_vector({1, 2, 3});
    EXPECT_EQ(zero_vector_head(v.get(), 10), 3);
    EXPECT_EQ(elements(*v), (std::vector<double>{0, 0, 0}));
    auto a = make_vector({5, 6}), b = make_vector({1, 2}), c = make_vector({1});
    EXPECT_EQ(sub_vector(a.get(), b.get()), a.get());
    EXPECT_EQ(elements(*a), (std::vector<double>{4, 4}));
    EXPECT_EQ(sub_vector(a.get(), c.get()), nullptr);
    EXPECT_EQ(vector_integral(a.get()), 8.0);
    EXPECT_EQ(vector_integral(nullptr), 0.0);
}

TEST(Arithmetic, TransposeOnlySquare) {
    test::captured_protocol p;
    auto m = new_matrix(2, 3);
    m->matrix[1][2] = 5;
    EXPECT_EQ(transpose_matrix(m.get()), nullptr);
    EXPECT_EQ(m->matrix[1][2], 5);
    EXPECT_EQ(
        p.texts(),
        std::vector<std::string>{
            "transpose_matrix: transposition of non sqare matrixes\n    not yet implemented!"});
    auto q = new_matrix(2, 2);
    q->matrix[1][2] = 3;
    q->matrix[2][1] = 4;
    transpose_matrix(q.get());
    EXPECT_EQ(q->matrix[1][2], 4);
    EXPECT_EQ(q->matrix[2][1], 3);
}

TEST(Arithmetic, MultiplyMatchesDefinition) {
    auto a = new_matrix(2, 3), b = new_matrix(3, 2);
    double x = 0.1;
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j) a->matrix[i][j] = (x += 0.37);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 2; ++j) b->matrix[i][j] = (x -= 0.71);
    auto c = mul_m_m(a.get(), b.get());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->zeilen, 2);
    ASSERT_EQ(c->spalten, 2);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) {
            double s = 0.0;
            for (int k = 1; k <= 3; ++k) s += a->matrix[i][k] * b->matrix[k][j];
            EXPECT_EQ(c->matrix[i][j], s); // same order of summation, bit for bit
        }
    EXPECT_EQ(mul_m_m(a.get(), a.get()), nullptr);
    auto v = make_vector({1, 2, 3});
    auto r = mul_m_v(a.get(), v.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->vector[1], a->matrix[1][1] * 1 + a->matrix[1][2] * 2 + a->matrix[1][3] * 3);
    EXPECT_EQ(mul_m_v(b.get(), v.get()), nullptr);
}

// The arithmetic that gives nothing says why: a null handle after a message, never silently.
TEST(Arithmetic, RefusedOperandsAreReported) {
    auto a = new_matrix(2, 3);
    auto v2 = make_vector({1, 2}), v1 = make_vector({1});
    struct row {
        const char* name;
        bool (*refused)(const matrix_inf*, vector_inf*, const vector_inf*);
        const char* message;
    } rows[] = {
        {"mul_m_m dimensions",
         [](const matrix_inf* m, vector_inf*, const vector_inf*) { return !mul_m_m(m, m); },
         "mul_m_m: multiplication not possible! (2 x 3 times 2 x 3)"},
        {"mul_m_m null",
         [](const matrix_inf* m, vector_inf*, const vector_inf*) { return !mul_m_m(m, nullptr); },
         "mul_m_m: a || b pointer is NULL"},
        {"mul_m_v dimensions",
         [](const matrix_inf* m, vector_inf* x, const vector_inf*) { return !mul_m_v(m, x); },
         "mul_m_v: multiplication not possible! (2 x 3 times 2)"},
        {"mul_m_v null",
         [](const matrix_inf*, vector_inf* x, const vector_inf*) { return !mul_m_v(nullptr, x); },
         "mul_m_v: m || v pointer is NULL"},
        {"sub_vector dimensions",
         [](const matrix_inf*, vector_inf* x, const vector_inf* y) { return !sub_vector(x, y); },
         "sub_vector: subtraction not possible! (2 - 1 elements)"},
        {"sub_vector null",
         [](const matrix_inf*, vector_inf* x, const vector_inf*) {
             return !sub_vector(x, nullptr);
         },
         "sub_vector: a || b pointer is NULL"},
    };
    for (const auto& r : rows) {
        test::captured_protocol p;
        EXPECT_TRUE(r.refused(a.get(), v2.get(), v1.get())) << r.name;
        EXPECT_EQ(p.texts(), std::vector<std::string>{r.message}) << r.name;
    }
    EXPECT_EQ(elements(*v2), (std::vector<double>{1, 2}))
        << "a refused subtraction changes nothing";
}

TEST(Arithmetic, Differentiation) {
    auto v = make_vector({1, 4, 9, 16});
    diff_vector(v.get());
    EXPECT_EQ(elements(*v), (std::vector<double>{3, 8, 12, 7}));
    auto two = make_vector({1, 5});
    diff_vector(two.get());
    EXPECT_EQ(elements(*two), (std::vector<double>{1, 5}));
}

TEST(Packing, MatrixSumsBlocks) {
    test::captured_protocol p;
    auto m = new_matrix(1024, 1024);
    for (int i = 1; i <= 1024; ++i)
        for (int j = 1; j <= 1024; ++j) m->matrix[i][j] = i + 0.001 * j;
    auto packed = pack_matrix(m.get(), 4);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(packed->zeilen, 256);
    double block = 0.0;
    for (int i = 5; i <= 8; ++i)
        for (int j = 9; j <= 12; ++j) block += m->matrix[i][j];
    EXPECT_DOUBLE_EQ(packed->matrix[2][3], block);
    EXPECT_EQ(pack_matrix(m.get(), 3), nullptr);
    EXPECT_EQ(pack_matrix(m.get(), 0), nullptr);
    EXPECT_EQ(p.texts(), (std::vector<std::string>{"pack_matrix: packing factor not allowed!",
                                                   "pack_matrix: packing factor not allowed!"}));
}

TEST(Packing, SpectrumGetsUnpackedChannelNumbers) {
    auto s = new_spectrum(1024);
    for (int i = 1; i <= 1024; ++i) {
        s->vect_x->vector[i] = -5; // ignored
        s->vect_y->vector[i] = 1;
    }
    auto p = pack_spectrum(s.get(), 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->channels, 128);
    EXPECT_EQ(p->vect_x->vector[1], 8);
    EXPECT_EQ(p->vect_x->vector[128], 1024);
    EXPECT_EQ(p->vect_y->vector[128], 8);
    test::captured_protocol lines;
    auto v = make_vector({1, 2, 3});
    EXPECT_EQ(pack_vector(v.get(), 2), nullptr);
    EXPECT_EQ(lines.texts(), std::vector<std::string>{"pack_vect: packing factor not allowed!"});
}

TEST(Extremes, SearchRules) {
    auto v = make_vector({0, -3, 1e-301, 5, 2});
    EXPECT_EQ(querymin_positive(v.get()), 2);
    EXPECT_EQ(querymax_positive(v.get()), 5);
    auto neg = make_vector({-1, 0});
    EXPECT_EQ(querymax_positive(neg.get()), 1e-300);
    EXPECT_EQ(querymin_positive(neg.get()), 1e300);
    auto w = make_vector({0, -3, 5});
    EXPECT_EQ(querymin_vector(w.get()), -3);
    EXPECT_EQ(querymax_vector(w.get()), 5);
    test::captured_protocol p;
    EXPECT_EQ(querymax_matrix(nullptr), 0.0);
    EXPECT_EQ(querymin_vector(nullptr), 0.0);
    EXPECT_EQ(p.texts(), (std::vector<std::string>{"querymax: no correct structure",
                                                   "querymin: no correct structure"}));
}

TEST(Conversion, ExtendedPrecisionRoundTrip) {
    auto m = new_matrix(2, 2);
    m->matrix[1][2] = 0.1;
    auto l = convert_2_ldmatrix(m.get());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->matrix[1][2], static_cast<long double>(0.1));
    auto back = convert_2_matrix(l.get());
    EXPECT_EQ(back->matrix[1][2], 0.1);
    test::captured_protocol p;
    EXPECT_EQ(convert_2_ldmatrix(nullptr), nullptr);
    EXPECT_EQ(p.texts(), std::vector<std::string>{"convert_2_ldmatrix: program more properly"});
}

} // namespace
} // namespace qv
