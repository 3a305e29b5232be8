// Cubic splines in one and two dimensions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "core/spline.h"

namespace qv {
namespace {

// Compares the splines with polynomials and small tables whose results can be worked out by hand.
// spline_setup turns knots, values and two end slopes into second derivatives, which spline_eval
// then needs together with the same knots; spline_rows and spline_2d divide the work in the same
// way for a table. The arrays are one-based, and this helper shifts the zero-based test data into
// them.
dvector vector_of(const std::vector<double>& values) {
    dvector v(1, int(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) v[int(i) + 1] = values[i];
    return v;
}

// An end slope this large asks for a natural end, where the second derivative is 0, instead of a
// prescribed slope.
const double natural = 1e30;

TEST(Spline, NaturalSplineThroughThreePoints) {
    const dvector x = vector_of({0, 1, 2}), y = vector_of({0, 1, 4});
    dvector y2(1, 3);
    spline_setup(x, y, 3, natural, natural, y2);
    EXPECT_DOUBLE_EQ(y2[1], 0.0);
    // The slopes of the two intervals are 1 and 3. With both ends at 0 the middle equation is (1 +
    // 1)/3 · y2 = 3 - 1, hence 3.
    EXPECT_DOUBLE_EQ(y2[2], 3.0);
    EXPECT_DOUBLE_EQ(y2[3], 0.0);
    // First interval: S(x) = x + (x³ - x)/2; last: S(x) = 4(x - 1) + (2 - x) + 3((2-x)³ - (2-x))/6.
    struct {
        double at, value;
    } cases[] = {
        {0.5, 0.3125}, {1.0, 1.0},   {0.0, 0.0}, {2.0, 4.0},
        {1.5, 2.3125}, {-1.0, -1.0}, // below the first knot: the first interval's cubic
        {3.0, 7.0},                  // above the last knot: the last interval's cubic
    };
    // Two of them traced: 0.5 gives 0.5 + (0.125 - 0.5)/2 = 0.3125, and 3.0 gives 8 - 1 + 3(-1 +
    // 1)/6 = 7.
    for (auto& c : cases) EXPECT_DOUBLE_EQ(spline_eval(x, y, y2, 3, c.at), c.value) << c.at;
}

TEST(Spline, ClampedEndsReproduceACubic) {
    auto f = [](double t) { return 2.0 * t * t * t - 3.0 * t * t + 0.5 * t - 1.0; };
    auto df = [](double t) { return 6.0 * t * t - 6.0 * t + 0.5; };
    const dvector x = vector_of({-1.0, -0.2, 0.5, 0.9, 2.0, 3.5});
    dvector y(1, 6), y2(1, 6);
    for (int i = 1; i <= 6; ++i) y[i] = f(x[i]);
    // The true end slopes make the cubic itself the only solution. Natural ends would not do,
    // because its second derivative 12t - 6 is -18 and 36 there.
    spline_setup(x, y, 6, df(-1.0), df(3.5), y2);
    // The step is a power of two, so t is exact and the loop really reaches the last knot at 3.5.
    for (double t = -1.0; t <= 3.5; t += 0.0625) {
        EXPECT_NEAR(spline_eval(x, y, y2, 6, t), f(t), 1e-12 * (1.0 + std::fabs(f(t)))) << t;
    }
}

TEST(Spline, ZeroWidthIntervalAndTooFewKnotsAreReportedWithNotANumber) {
    struct {
        const char* name;
        std::vector<double> x, y;
        double at;
    } cases[] = {
        {"equal first knots, x below them", {1, 1, 2}, {0, 1, 4}, 0.0},
        {"equal last knots, x above them", {0, 2, 2}, {0, 1, 4}, 5.0},
        {"one knot", {3}, {5}, 3.0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const dvector x = vector_of(c.x), y = vector_of(c.y);
        const int n = int(c.x.size());
        dvector y2(1, n); // zero second derivatives: the evaluation alone is under test
        protocol_capture cap;
        // Each case ends in an interval of width 0, by which the evaluation would have to divide;
        // a single knot has no interval at all.
        EXPECT_TRUE(std::isnan(spline_eval(x, y, y2, n, c.at)));
        ASSERT_EQ(cap.lines().size(), 3u);
        // The three lines of the run-time error report, each ending in its own line feed.
        EXPECT_EQ(cap.lines()[0], ":-(( Numerical Recipes run-time error...\n\n");
        EXPECT_EQ(cap.lines()[1], "Bad XA input to routine SPLINT\n\n");
        EXPECT_EQ(cap.lines()[2], ":-(( ... could be better to exit the program ...\n\n");
        cap.discard();
    }
}

TEST(Spline2d, RowsAreClampedToTheirEndSecants) {
    const dvector x1 = vector_of({1, 2}), x2 = vector_of({0, 1, 2});
    dmatrix ya(1, 2, 1, 3), y2a(1, 2, 1, 3);
    const double rows[2][3] = {{0, 1, 4}, {1, 0, 3}};
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j) ya[i][j] = rows[i - 1][j - 1];
    spline_rows(x1, x2, ya, 2, 3, y2a);
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const dvector y = vector_of({rows[i - 1][0], rows[i - 1][1], rows[i - 1][2]});
        dvector expected(1, 3);
        // The knots of x2 are 1 apart, so plain differences are already the slopes: 1 and 3 for
        // the first row.
        const double s1 = rows[i - 1][1] - rows[i - 1][0], sn = rows[i - 1][2] - rows[i - 1][1];
        spline_setup(x2, y, 3, s1, sn, expected);
        for (int j = 1; j <= 3; ++j) EXPECT_EQ(y2a[i][j], expected[j]);
    }
    // Not the natural spline: for row 1 that would be (0, 3, 0).
    EXPECT_NE(y2a[1][1], 0.0);
}

TEST(Spline2d, LinearTableIsReproducedInside) {
    // For a linear table the end secants equal the true slope and the second derivatives vanish,
    // so even the uneven knots must give the plane back.
    auto f = [](double u1, double u2) { return 3.0 * u1 - 0.5 * u2 + 7.0; };
    const dvector x1 = vector_of({0, 10, 30, 45, 90}), x2 = vector_of({10, 20, 50, 100, 300, 662});
    dmatrix ya(1, 5, 1, 6), y2a(1, 5, 1, 6);
    for (int i = 1; i <= 5; ++i)
        for (int j = 1; j <= 6; ++j) ya[i][j] = f(x1[i], x2[j]);
    spline_rows(x1, x2, ya, 5, 6, y2a);
    struct {
        double u1, u2;
    } points[] = {{0, 10}, {5, 15}, {33.3, 120.5}, {89, 661}, {45, 50}, {12.5, 400}};
    for (auto& p : points) {
        EXPECT_NEAR(spline_2d(x1, x2, ya, y2a, 5, 6, p.u1, p.u2), f(p.u1, p.u2), 1e-10)
            << p.u1 << ", " << p.u2;
    }
}

} // namespace
} // namespace qv
