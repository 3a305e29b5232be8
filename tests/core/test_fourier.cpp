// The packed real FFT and the Fourier smoother.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/fourier.h"
#include "core/protocol.h"

namespace qv {
namespace {

const double pi = 3.14159265358979323846;

dvector vector_of(const std::vector<double>& values, int room = 0) {
    dvector v(1, std::max(int(values.size()), room));
    for (std::size_t i = 0; i < values.size(); ++i) v[int(i) + 1] = values[i];
    return v;
}

vector_inf vector_inf_of(const std::vector<double>& values) {
    vector_inf v;
    v.count = int(values.size());
    v.vector = vector_of(values);
    return v;
}

// The packed transform by the definition: data[1] = Σ y, data[2] = Σ y·(-1)^j,
// data[2k+1] + i·data[2k+2] = Σ y_j·e^(2πi·jk/M) (j counted from 0).
std::vector<double> packed_dft(const std::vector<double>& y) {
    const int M = int(y.size());
    std::vector<double> out(M + 1, 0.0);
    for (int j = 0; j < M; ++j) {
        out[1] += y[j];
        out[2] += (j % 2 ? -1.0 : 1.0) * y[j];
    }
    for (int k = 1; k < M / 2; ++k) {
        for (int j = 0; j < M; ++j) {
            out[2 * k + 1] += y[j] * std::cos(2 * pi * j * k / M);
            out[2 * k + 2] += y[j] * std::sin(2 * pi * j * k / M);
        }
    }
    return out;
}

TEST(RealFft, PackedLayoutAndUnnormalisedInverse) {
    for (int M : {2, 4, 8, 64}) {
        SCOPED_TRACE("M = " + std::to_string(M));
        std::vector<double> y(M);
        for (int j = 0; j < M; ++j) y[j] = std::cos(0.7 * j) + 0.1 * j * j - 2.0;
        dvector data = vector_of(y);
        real_fft(data, M, 1);
        const std::vector<double> expected = packed_dft(y);
        for (int i = 1; i <= M; ++i) EXPECT_NEAR(data[i], expected[i], 1e-11 * M) << i;
        real_fft(data, M, -1);
        for (int j = 0; j < M; ++j) EXPECT_NEAR(data[j + 1], y[j] * M / 2, 1e-11 * M);
    }
}

TEST(FourierSmooth, TransformLength) {
    struct {
        int n;
        double pts;
        std::int64_t M;
    } cases[] = {
        {100, 5, 128},
        {2, 1, 4},
        {64, 0, 64},
        {64, 0.2, 64},
        {64, 0.3, 128},
        {100, -40, 128}, // a negative width pads nothing: the transform still holds
                         // the data
        {1000, 3e9, 0},  // beyond any work vector
    };
    for (auto& c : cases) {
        EXPECT_EQ(fourier_transform_length(c.n, c.pts), c.M) << c.n << " " << c.pts;
    }
}

// 100 channels and 5 points: M = 128, frequency k is damped by 1 - (5k/128)², which is no
// longer positive from k = 26 on, and those frequencies and the highest one vanish. The whole
// work buffer shows the filtered transform: the line through the end points is added back only
// to channels 1..n.
TEST(FourierSmooth, HundredChannelsFivePointsRemovesFrequency26AndAbove) {
    const int n = 100, M = 128;
    const double pts = 5.0;
    std::vector<double> y(n);
    for (int j = 0; j < n; ++j) y[j] = 50.0 + 10.0 * std::sin(0.3 * j) + ((j * 37) % 11) - 0.2 * j;
    dvector buffer = vector_of(y, M);
    ASSERT_TRUE(fourier_smooth(buffer, n, pts));

    auto line = [&](int j) { return ((n - j) * y[0] + (j - 1) * y[n - 1]) / (n - 1); };
    std::vector<double> input(M, 0.0), output(M, 0.0);
    for (int j = 1; j <= M; ++j) {
        if (j <= n) input[j - 1] = y[j - 1] - line(j);
        output[j - 1] = buffer[j] - (j <= n ? line(j) : 0.0);
    }
    const std::vector<double> before = packed_dft(input), after = packed_dft(output);
    EXPECT_NEAR(after[1], before[1], 1e-9);
    EXPECT_NEAR(after[2], 0.0, 1e-9);
    for (int k = 1; k < M / 2; ++k) {
        const double t = pts * k / M;
        const double factor = k >= 26 ? 0.0 : 1.0 - t * t;
        SCOPED_TRACE("k = " + std::to_string(k));
        EXPECT_NEAR(after[2 * k + 1], factor * before[2 * k + 1], 1e-9);
        EXPECT_NEAR(after[2 * k + 2], factor * before[2 * k + 2], 1e-9);
    }
}

TEST(FftsmVector, ConstantsAndStraightLinesStay) {
    struct {
        const char* name;
        std::vector<double> values;
    } cases[] = {
        {"constant", std::vector<double>(50, 7.25)},
        {"negative constant", std::vector<double>(33, -4.0)},
        {"line", {}},
        {"two channels", {3.0, -1.0}},
    };
    for (int j = 0; j < 77; ++j) cases[2].values.push_back(-3.0 + 0.5 * j);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        vector_inf v = vector_inf_of(c.values);
        protocol_capture cap;
        fftsm_vector(v, 5.0);
        EXPECT_TRUE(cap.lines().empty());
        cap.discard();
        for (int j = 1; j <= v.count; ++j) EXPECT_NEAR(v[j], c.values[j - 1], 1e-12);
    }
}

TEST(FftsmVector, SmoothsNoiseTowardsTheMean) {
    std::vector<double> values;
    for (int j = 0; j < 200; ++j) values.push_back(j % 2 ? 12.0 : 8.0);
    vector_inf v = vector_inf_of(values);
    fftsm_vector(v, 5.0);
    // The alternation is the highest frequency; it must be gone away from the ends.
    for (int j = 20; j <= 180; ++j) EXPECT_NEAR(v[j], 10.0, 0.05) << j;
}

TEST(FftsmVector, OneChannelIsRefusedAndKept) {
    vector_inf v = vector_inf_of({42.0});
    protocol_capture cap;
    fftsm_vector(v, 5.0);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0], "fftsm_vector: less than 2 channels\n");
    cap.discard();
    EXPECT_EQ(v[1], 42.0);
}

TEST(FftsmVector, WidthBeyondAnyWorkVectorIsNoMemory) {
    vector_inf v = vector_inf_of({1.0, 2.0, 3.0});
    protocol_capture cap;
    fftsm_vector(v, 2e9);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0], "fftsm_vector: no Mem\n");
    cap.discard();
    EXPECT_EQ(v[2], 2.0);
}

} // namespace
} // namespace qv
