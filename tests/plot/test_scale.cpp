#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "plot/scale.h"
#include "support/decimal_comma.h"
#include "support/protocol_lines.h"

namespace qv {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::nan("");

// Compares doubles exactly, NaN equal to NaN.
void expect_same(double expected, double actual, const std::string& what) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what << " gave " << actual;
    else
        EXPECT_EQ(expected, actual) << what;
}

struct unary_case {
    double x;
    double expected;
};

TEST(Decades, BelowAndAbove) {
    const std::vector<unary_case> below = {
        {370, 100},
        {1, 1},
        {1000, 1000},
        {0.999999, 0.1},
        {1e-3, 1e-3},
        {std::nextafter(0.1, 0.0), 0.01}, // log10 rounds this onto -1; the decade must not
        {1e23, 1e23},                     // std::pow(10, 23) misses the double 1e23
        {DBL_MAX, 1e308},
        {5e-324, 0.0}, // 1e-324 has no double
        {0, 0},
        {-5, 0},
        {nan, nan},
        {inf, inf},
    };
    for (const auto& c : below) expect_same(c.expected, decade_below(c.x), "decade_below");

    const std::vector<unary_case> above = {
        {370, 1000},     {1000, 10000},  {1, 10},        {0.05, 0.1}, {5e4, 1e5}, {1e-300, 1e-299},
        {1e-100, 1e-99}, {5e307, 1e308}, {1.5e308, inf}, {0, 0},      {nan, nan},
    };
    for (const auto& c : above) expect_same(c.expected, decade_above(c.x), "decade_above");
}

TEST(Decades, ExactPowersReadBackAsTheirExponent) {
    for (int k = -307; k <= 308; ++k) {
        ASSERT_EQ(decade_exponent(decade(k)), k);
        ASSERT_EQ(decade_below(decade(k)), decade(k));
        ASSERT_EQ(decade_exponent(std::nextafter(decade(k), 0.0)), k - 1) << k;
    }
    EXPECT_EQ(decade(-324), 0.0);
    EXPECT_EQ(decade(309), inf);
}

TEST(NiceRounding, Table) {
    const std::vector<unary_case> down = {
        {370, 300},   {400, 400},       {9.99, 9}, {0.35, 0.3}, {0.3, 0.3}, // 0.3 is a nice value
        {1e-5, 1e-5}, {1.7e308, 1e308}, {0, 0},    {-3.7, -4},  {-5, -5},   {5e-324, 0},
        {nan, nan},   {-inf, -inf},
    };
    for (const auto& c : down) expect_same(c.expected, round_down_nice(c.x), "round_down_nice");
    EXPECT_FALSE(std::signbit(round_down_nice(-0.0))) << "-0.0 would print as -0.0e+00";

    const std::vector<unary_case> up = {
        {370, 400},
        {400, 500},
        {1000, 2000},
        {12, 20},
        {0.3, 0.4},
        {9.5, 10},
        {0.95, 1},
        {1e-5, 2e-5},
        {0, 1},
        {-3.7, -3},
        {-5, -4},
        {-0.2, 0},
        {-1e20, -9e19}, // the + 1 is lost at this magnitude: a tenth of the decade instead
        {5e-324, decade(-323)},
        {nan, nan},
        {inf, inf},
    };
    for (const auto& c : up) expect_same(c.expected, round_up_nice(c.x), "round_up_nice");
}

TEST(NiceRounding, DownNeverAboveUpAlwaysAbove) {
    std::vector<double> xs;
    for (int k = -320; k <= 307; k += 7)
        for (double m : {1.0, 1.5, 2.0, 3.0, 4.99, 7.0, 9.999}) xs.push_back(m * decade(k));
    for (double x : std::vector<double>(xs)) xs.push_back(-x);
    xs.push_back(std::nextafter(0.0, 1.0));
    for (double x : xs) {
        ASSERT_LE(round_down_nice(x), x) << x;
        ASSERT_GT(round_up_nice(x), x) << x;
    }
}

TEST(Scales, PixelsPerChannelAndPerUnit) {
    EXPECT_DOUBLE_EQ(x_scale(490, 1024), 490.0 / 1023.0);
    EXPECT_EQ(x_scale(490, 2), 490.0);
    EXPECT_EQ(x_scale(490, 1), 1.0);

    EXPECT_EQ(log_y_scale(300, 1, 1e5), 60.0);
    // ymax / ymin overflows; the scale must not.
    EXPECT_DOUBLE_EQ(log_y_scale(300, 1e-100, 1e300), 0.75);
    EXPECT_EQ(log_y_scale(300, 10, 10), 0.0);
    EXPECT_EQ(log_y_scale(300, 0, 10), 0.0);
    EXPECT_EQ(linear_y_scale(300, 0, 400), 0.75);
    EXPECT_EQ(linear_y_scale(300, 5, 5), 0.0);
    EXPECT_EQ(linear_y_scale(300, -DBL_MAX, DBL_MAX), 0.0);
}

struct axis_case {
    int h;
    double ymin, ymax, expected;
};

TEST(Ticks, LogLabelFactor) {
    const std::vector<axis_case> cases = {
        {300, 1, 1e5, 10},                                   // 60 pixels per decade
        {300, 1, 1e7, 10},                                   // 42.9
        {300, 1, 1e8, 100},                                  // 37.5: every second decade
        {300, 1e-3, 1e10, 100},                              // 13 decades
        {300, 1, 1e16, 1000},                                // 18.75
        {300, 1e300, 1e302, 10}, {300, 1e-100, 1e308, 1e55}, // 408 decades
        {300, 10, 10, 10},                                   // no decade: the smallest factor
        {0, 1, 10, 1e41},                                    // no height counts as one pixel
        {-20, 1, 10, 1e41}, // and never gives a factor that does not advance
    };
    for (const auto& c : cases)
        EXPECT_EQ(log_label_factor(c.h, c.ymin, c.ymax), c.expected)
            << c.h << " " << c.ymin << " " << c.ymax;
}

TEST(Ticks, LinearTickStep) {
    const std::vector<axis_case> cases = {
        {300, 0, 400, 100},         {300, -5, 20, 10}, {300, 0, 2000, 100},
        {300, 0, 1, 0.1},           {30, 0, 1, 1},     {300, 0, 200, 10},
        {300, 1e300, 1e301, 1e300}, {300, 0, 0, 0},    {300, 1, 0, 0},
        {300, 0, inf, 0},           {300, nan, 1, 0},  {300, -1e307, 2e307, 1e307},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linear_tick_step(c.h, c.ymin, c.ymax), c.expected)
            << c.h << " " << c.ymin << " " << c.ymax;
    EXPECT_GT(linear_tick_step(300, 0, 5e-324), 0.0) << "a step must advance";
}

TEST(Ticks, OneLinearStepIs15To150Pixels) {
    for (int h : {1, 7, 15, 100, 300, 355, 1000, 4000})
        for (double r : {1e-300, 3e-7, 0.4, 1.0, 2.5, 25.0, 370.0, 999.0, 1e6, 7.7e150}) {
            const double s = linear_tick_step(h, 0, r);
            const double pixels = s * h / r;
            EXPECT_GE(pixels, 15.0 * (1 - 1e-12)) << h << " " << r;
            EXPECT_LE(pixels, 150.0 * (1 + 1e-12)) << h << " " << r;
        }
}

TEST(Pixels, TruncTowardZeroAndSaturate) {
    EXPECT_EQ(trunc_pixel(2.9), 2);
    EXPECT_EQ(trunc_pixel(-2.9), -2);
    EXPECT_EQ(trunc_pixel(nan), 0);
    EXPECT_EQ(trunc_pixel(1e300), 1000000000);
    EXPECT_EQ(trunc_pixel(-inf), -1000000000);
    const plot_area a = plot_area_of(0, 0, 600, 400);
    EXPECT_EQ(a.x0, 5);
    EXPECT_EQ(a.x1, 500);
    EXPECT_EQ(a.y0, 40);
    EXPECT_EQ(a.y1, 395);
}

TEST(Labels, PrintfFormats) {
    EXPECT_EQ(channel_label(100), " 100");
    EXPECT_EQ(channel_label(1000), "1000");
    EXPECT_EQ(channel_label(12300), "12300");
    EXPECT_EQ(log_label(1), "1.00e+00");
    EXPECT_EQ(log_label(1e-100), "1.00e-100");
    EXPECT_EQ(log_label(1e300), "1.00e+300");
    EXPECT_EQ(linear_label(0), "0.0e+00");
    EXPECT_EQ(linear_label(-5), "-5.0e+00");
    EXPECT_EQ(linear_label(15), "1.5e+01");
    EXPECT_EQ(linear_label(0.30000000000000004), "3.0e-01");
}

// The desktop front end runs in the user's locale; a decimal comma must not reach the labels.
TEST(Labels, IndependentOfTheProcessLocale) {
    QV_USE_DECIMAL_COMMA_LOCALE();
    const std::string log = log_label(1), lin = linear_label(15);
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(log, "1.00e+00");
    EXPECT_EQ(lin, "1.5e+01");
}

TEST(Scales, WriteNoMathErrors) {
    test::captured_protocol p;
    decade_below(0);
    decade_above(-1);
    round_up_nice(5e-324);
    log_y_scale(300, 0, 1);
    log_label_factor(300, -1, 1);
    linear_tick_step(300, 0, 5e-324);
    EXPECT_TRUE(p.lines().empty()) << p.lines().front();
}

} // namespace
} // namespace qv
