// Savitzky-Golay coefficients and smoothing, the operators and their inverses, and the
// dispatcher smooth_vector with its ten kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/fourier.h"
#include "core/protocol.h"
#include "core/smoothing.h"

namespace qv {
namespace {

vector_inf vector_of(const std::vector<double>& values) {
    vector_inf v;
    v.count = int(values.size());
    v.vector = dvector(1, v.count);
    for (int i = 1; i <= v.count; ++i) v[i] = values[i - 1];
    return v;
}

std::vector<double> values_of(const vector_inf& v) {
    std::vector<double> out;
    for (int i = 1; i <= v.count; ++i) out.push_back(v[i]);
    return out;
}

smoothing_parameters savgol_record(int nl, int nr, int ld, int m) {
    smoothing_parameters p;
    p.kind = 1;
    p.points_left = nl;
    p.points_right = nr;
    p.order_derivative = ld;
    p.order_polynomial = m;
    return p;
}

std::vector<double> noisy(int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(100.0 + 20.0 * std::sin(0.2 * i) + (i * 7 % 5) - 2.0);
    return v;
}

TEST(Savgol, DocumentedCoefficientsInWrapAroundOrder) {
    struct {
        const char* name;
        int ld;
        std::vector<double> c; // c[1..5]: c_0, c_-1, c_-2, c_2, c_1
    } cases[] = {
        {"smoothing", 0, {17.0 / 35, 12.0 / 35, -3.0 / 35, -3.0 / 35, 12.0 / 35}},
        {"first derivative", 1, {0.0, -0.1, -0.2, 0.2, 0.1}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        dvector coef(1, 5);
        ASSERT_TRUE(savgol(coef, 5, 2, 2, c.ld, 2));
        for (int i = 1; i <= 5; ++i) EXPECT_NEAR(coef[i], c.c[i - 1], 1e-15) << i;
    }
}

// An asymmetric window in a longer array: c[1] = c_0, c[2..nl+1] = c_-1..c_-nl,
// c[np-nr+1..np] = c_nr..c_1, the slots between them 0; and the coefficients differentiate
// every polynomial up to order m exactly: Σ c_k·k^q is 1 for q = ld and 0 for the other q.
TEST(Savgol, AsymmetricWindowReproducesPolynomials) {
    const int nl = 4, nr = 2, m = 3, np = 9;
    for (int ld : {0, 1, 2}) {
        SCOPED_TRACE("ld = " + std::to_string(ld));
        dvector c(1, np);
        for (int i = 1; i <= np; ++i) c[i] = 99.0;
        ASSERT_TRUE(savgol(c, np, nl, nr, ld, m));
        auto coefficient = [&](int k) { return c[((np - k) % np) + 1]; };
        EXPECT_EQ(c[6], 0.0);
        EXPECT_EQ(c[7], 0.0);
        for (int q = 0; q <= m; ++q) {
            double s = 0.0;
            for (int k = -nl; k <= nr; ++k) s += coefficient(k) * std::pow(double(k), q);
            EXPECT_NEAR(s, q == ld ? 1.0 : 0.0, 1e-12) << "q = " << q;
        }
    }
}

TEST(Savgol, ArgumentMismatchesAreRefused) {
    struct {
        const char* name;
        int np, nl, nr, ld, m;
    } cases[] = {
        {"window too small for the order", 1, 0, 0, 0, 2},
        {"derivative above order", 5, 2, 2, 3, 2},
        {"negative left", 5, -1, 2, 0, 1},
        {"negative right", 5, 2, -1, 0, 1},
        {"np too small", 4, 2, 2, 0, 2},
        {"negative derivative", 5, 2, 2, -1, 2},
        {"negative order", 5, 2, 2, 0, -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        dvector coef(1, 8);
        coef[1] = 5.0;
        protocol_capture cap;
        EXPECT_FALSE(savgol(coef, c.np, c.nl, c.nr, c.ld, c.m));
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0], "savgol: argument missmatch!\n");
        cap.discard();
        EXPECT_EQ(coef[1], 5.0);
    }
}

TEST(SmoothVectorSavitzkyGolay, QuadraticPassesAndEdgeChannelsKeepTheirValues) {
    std::vector<double> quadratic;
    for (int i = 1; i <= 20; ++i) quadratic.push_back(0.5 * i * i - 3.0 * i + 2.0);
    vector_inf v = vector_of(quadratic);
    smoothing_parameters p = savgol_record(2, 2, 0, 2);
    smooth_vector(&v, &p);
    for (int i = 3; i <= 18; ++i) EXPECT_NEAR(v[i], quadratic[i - 1], 1e-12) << i;

    const std::vector<double> data = noisy(30);
    vector_inf w = vector_of(data);
    smoothing_parameters q = savgol_record(3, 1, 0, 2);
    smooth_vector(&w, &q);
    for (int i : {1, 2, 3, 30}) EXPECT_EQ(w[i], data[i - 1]) << i;
    int changed = 0;
    for (int i = 4; i <= 29; ++i) changed += w[i] != data[i - 1];
    EXPECT_GT(changed, 20);
}

TEST(SmoothVectorSavitzkyGolay, RefusedWindowLeavesTheVector) {
    const std::vector<double> data = noisy(12);
    struct {
        const char* name;
        smoothing_parameters p;
        const char* message;
    } cases[] = {
        {"no window for order 2", savgol_record(0, 0, 0, 2), "savgol: argument missmatch!\n"},
        {"negative width", savgol_record(-3, 2, 0, 1), "savgol: argument missmatch!\n"},
        {"derivative above order", savgol_record(4, 4, 7, 6), "savgol: argument missmatch!\n"},
        {"window wider than the vector", savgol_record(16, 16, 0, 6), nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        vector_inf v = vector_of(data);
        protocol_capture cap;
        smooth_vector(&v, &c.p);
        if (c.message) {
            ASSERT_EQ(cap.lines().size(), 1u);
            EXPECT_EQ(cap.lines()[0], c.message);
        } else {
            EXPECT_TRUE(cap.lines().empty());
        }
        cap.discard();
        EXPECT_EQ(values_of(v), data);
    }
}

TEST(Smoothsavgol, MissingArgumentsAreReported) {
    vector_inf in = vector_of({1, 2, 3, 4, 5}), out = vector_of({0, 0, 0, 0, 0});
    vector_inf shorter = vector_of({0, 0, 0});
    smoothing_parameters p = savgol_record(1, 1, 0, 1);
    struct {
        const char* name;
        const vector_inf* in;
        vector_inf* out;
        const smoothing_parameters* p;
        const char* message;
    } cases[] = {
        {"no input", nullptr, &out, &p, "smoothsavgol: you should program more properly\n"},
        {"no output", &in, nullptr, &p, "smoothsavgol: you should program more properly\n"},
        {"counts differ", &in, &shorter, &p, "smoothsavgol: you should program more properly\n"},
        {"no record", &in, &out, nullptr, "smoothsavgol: no *param\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        protocol_capture cap;
        smoothsavgol(c.in, c.out, c.p);
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0], c.message);
        cap.discard();
    }
    smoothsavgol(&in, &out, &p);
    EXPECT_EQ(out[1], 0.0); // no full window: not computed
    EXPECT_NEAR(out[3], 3.0, 1e-14);
    EXPECT_EQ(out[5], 0.0);
}

TEST(LiftVector, ShiftsTheMinimumToOne) {
    struct {
        std::vector<double> values;
        double shift;
    } cases[] = {
        {{2.0, 5.0}, 0.0},
        {{1.0, 5.0}, 0.0},
        {{0.0, 5.0}, 1.0},
        {{-3.0, 5.0, 0.5}, 4.0},
    };
    for (auto& c : cases) {
        vector_inf v = vector_of(c.values);
        EXPECT_EQ(lift_vector(v), c.shift);
        for (int i = 1; i <= v.count; ++i) EXPECT_EQ(v[i], c.values[i - 1] + c.shift);
        unlift_vector(v, c.shift);
        EXPECT_EQ(values_of(v), c.values);
    }
}

TEST(SmoothVectorOperators, InversePairsRestoreTheDataAlsoWithZerosAndNegatives) {
    const std::vector<double> data = {0.0, -2.5, 3.0, 17.0, -0.25, 0.0, 8.0};
    struct {
        const char* name;
        int forward, back;
    } pairs[] = {
        {"ln then exp", 5, 4}, {"sqrt then sqr", 6, 7}, {"ln ln sqrt then sqr exp exp", 8, 9}};
    for (auto& c : pairs) {
        SCOPED_TRACE(c.name);
        vector_inf v = vector_of(data);
        smoothing_parameters p;
        p.kind = std::uint8_t(c.forward);
        protocol_capture cap;
        smooth_vector(&v, &p);
        EXPECT_NE(values_of(v), data);
        p.kind = std::uint8_t(c.back);
        smooth_vector(&v, &p);
        EXPECT_TRUE(cap.lines().empty());
        cap.discard();
        for (int i = 1; i <= v.count; ++i) EXPECT_NEAR(v[i], data[i - 1], 1e-12) << i;
    }
}

TEST(SmoothVectorOperators, ShiftsAreStoredInTheirFields) {
    vector_inf v = vector_of({-4.0, 2.0, 9.0});
    smoothing_parameters p;
    p.kind = 6;
    smooth_vector(&v, &p);
    EXPECT_EQ(p.shift_b, 5.0);
    EXPECT_EQ(p.shift_a, 0.0);
    EXPECT_DOUBLE_EQ(v[1], 1.0);
    EXPECT_DOUBLE_EQ(v[3], std::sqrt(14.0));
    p.kind = 8;
    vector_inf w = vector_of({-4.0, 2.0, 9.0});
    smooth_vector(&w, &p);
    EXPECT_EQ(p.shift_a, 5.0); // sqrt lifts -4 to 1
    EXPECT_EQ(p.shift_b, 0.0); // sqrt leaves a minimum of 1
    EXPECT_EQ(p.shift_c, 1.0); // ln(1) = 0 is lifted to 1
}

// The log-domain Fourier smoother returns through e^x: a constant stays that constant (the
// decimal antilogarithm would have given 5^2.3026 = 40.7), and a smooth positive curve
// stays close to itself.
TEST(SmoothVectorFourier, LogDomainSmootherReturnsThroughTheNaturalExponential) {
    struct {
        const char* name;
        std::vector<double> values;
        double tolerance;
    } cases[] = {
        {"constant 5", std::vector<double>(64, 5.0), 1e-12},
        {"gaussian peak", {}, 0.02},
    };
    for (int i = 0; i < 120; ++i) {
        cases[1].values.push_back(2.0 + 50.0 * std::exp(-0.5 * std::pow((i - 60) / 12.0, 2)));
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int kind : {2, 3}) {
            SCOPED_TRACE("kind " + std::to_string(kind));
            vector_inf v = vector_of(c.values);
            smoothing_parameters p;
            p.kind = std::uint8_t(kind);
            p.points = 3;
            smooth_vector(&v, &p);
            for (int i = 1; i <= v.count; ++i) {
                EXPECT_NEAR(v[i], c.values[i - 1], c.tolerance * c.values[i - 1]) << i;
            }
        }
    }
}

TEST(SmoothVectorFourier, KindZeroIsTheSimpleSmoother) {
    const std::vector<double> data = noisy(90);
    vector_inf v = vector_of(data), w = vector_of(data);
    smoothing_parameters p;
    p.kind = 0;
    p.points = 5;
    smooth_vector(&v, &p);
    fftsm_vector(w, 5.0);
    EXPECT_EQ(values_of(v), values_of(w));
    EXPECT_NE(values_of(v), data);
}

TEST(SmoothVectorFourier, OneChannelIsRefusedWithRecordAndVectorUnchanged) {
    for (int kind : {0, 2, 3}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        vector_inf v = vector_of({0.5});
        smoothing_parameters p;
        p.kind = std::uint8_t(kind);
        p.points = 5;
        p.shift_a = p.shift_b = p.shift_c = 123.0;
        protocol_capture cap;
        smooth_vector(&v, &p);
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0], "fftsm_vector: less than 2 channels\n");
        cap.discard();
        EXPECT_EQ(v[1], 0.5);
        EXPECT_EQ(p.shift_a, 123.0);
        EXPECT_EQ(p.shift_b, 123.0);
        EXPECT_EQ(p.shift_c, 123.0);
    }
}

TEST(SmoothVectorFourier, ZeroAndNegativeWidthsGiveADefinedResult) {
    const std::vector<double> data = noisy(40);
    for (int points : {0, -7}) {
        SCOPED_TRACE(points);
        vector_inf v = vector_of(data);
        smoothing_parameters p;
        p.kind = 0;
        p.points = points;
        smooth_vector(&v, &p);
        for (int i = 1; i <= v.count; ++i) {
            EXPECT_TRUE(std::isfinite(v[i]));
            if (points == 0) {
                EXPECT_NEAR(v[i], data[i - 1], 1e-10); // no damping at width 0
            }
        }
    }
}

TEST(smooth_vector, MissingArgumentsAndUnknownKinds) {
    vector_inf v = vector_of({1.0, 2.0, 3.0});
    smoothing_parameters p;
    {
        protocol_capture cap;
        smooth_vector(nullptr, &p);
        smooth_vector(&v, nullptr);
        ASSERT_EQ(cap.lines().size(), 2u);
        EXPECT_EQ(cap.lines()[0], "smooth_vector: no pointers\n");
        EXPECT_EQ(cap.lines()[1], "smooth_vector: no pointers\n");
        cap.discard();
    }
    for (int kind : {10, 12, 255}) {
        p.kind = std::uint8_t(kind);
        protocol_capture cap;
        smooth_vector(&v, &p);
        EXPECT_TRUE(cap.lines().empty());
        cap.discard();
        EXPECT_EQ(values_of(v), (std::vector<double>{1.0, 2.0, 3.0}));
    }
}

} // namespace
} // namespace qv
