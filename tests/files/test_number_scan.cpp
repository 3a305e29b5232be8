// The table numbers must be the C library's "%le" and "%li" readings, bit for bit: the direct
// decimal conversion is checked against strtod and sscanf on hard rounding cases, on every
// special form, and on many random tokens.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "files/number_scan.h"

namespace qv {
namespace {

struct library_double {
    bool ok;
    double value;
};

library_double sscanf_le(const std::string& token) {
    double v = 0.0;
    const bool ok = std::sscanf(token.c_str(), "%le", &v) == 1;
    return {ok, v};
}

bool same_bits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return std::signbit(a) == std::signbit(b);
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void expect_like_library(const std::string& token) {
    const library_double expected = sscanf_le(token);
    double got = -12345.0;
    const bool ok = scan_double(token.data(), token.data() + token.size(), got);
    ASSERT_EQ(ok, expected.ok) << "token '" << token << "'";
    if (ok) {
        EXPECT_TRUE(same_bits(got, expected.value))
            << "token '" << token << "': " << got << " != " << expected.value;
    }
}

TEST(scan_double, HardRoundingCasesGiveTheValueOfStrtod) {
    const char* tokens[] = {
        "0.1",
        "0.3",
        "1e23",
        "8.41e21",
        "1e22",
        "1e-22",
        "123456789e-22",
        "9007199254740992e22",
        "9007199254740993",
        "9007199254740995",
        "9007199254740992.5",
        "2.2250738585072011e-308",
        "2.2250738585072012e-308",
        "2.2250738585072014e-308",
        "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203126",
        "1.00000000000000011102230246251565404236316680908203124",
        "1.7976931348623157e308",
        "1.7976931348623158e308",
        "4.9406564584124654e-324",
        "2.4703282292062328e-324",
        "2.4703282292062327e-324",
        "5e-324",
        "7.2057594037927933e16",
        "123456789012345678901234567890",
        "0.000000000000000000000000000000000001e10",
        "0000000000000000000000000001.5",
        "3.0000000000000001",
        "1.2345678901234567e-100",
        "4.35679e-05",
        "9.999999999999999e22",
        "1.000000e+00",
        "-2.500000e-01",
        "3.000000e+03",
        "6.103515625e-05",
        "0.30000000000000004",
        "179769313486231570000000000000000000000e270",
        "1."
        "00000000000000000000000000000000000000000000000000000000000000000000000000001"};
    for (const char* t : tokens) {
        expect_like_library(t);
        double got = 0.0;
        const std::string s(t);
        ASSERT_TRUE(scan_double(s.data(), s.data() + s.size(), got)) << t;
        EXPECT_TRUE(same_bits(got, std::strtod(t, nullptr))) << t;
    }
}

TEST(scan_double, EveryOtherFormIsReadAsTheLibraryReadsIt) {
    const char* tokens[] = {
        // special values and hexadecimal
        "inf", "-Infinity", "INF", "infinit", "infx", "nan", "-nan", "NaN", "nan(123)", "nan(",
        "0x1.8p3", "0x10", "0X1P-2", "0x", "0x.", "0xg", "00x1", "0x1p", "0x1p99999",
        // overflow and underflow
        "1e999", "-1e999", "1e-999", "1e99999999999999999999", "2e-320",
        // signs, points and exponents
        "-0", "+0", "-0.0e0", "+.5", "5.", ".5", ".5e1", "-.", ".", "+", "-", "", "e5", "1e", "1e+",
        "1e+x", "1.5E+", "1E5", "1.5e+0003", "1.e3", "--1", "+-1",
        // white space and what follows a number
        "\t\r5", "\r\n", "\n", "\t", "1,5", "1d5", "1.2.3", "1.5abc", "1e5.5", "12 34", "1.5\r\n",
        "abc", ";1", "#2"};
    for (const char* t : tokens) expect_like_library(t);
}

TEST(scan_double, RandomDecimalTokensMatchStrtodBitForBit) {
    std::mt19937_64 rng(20240607);
    std::uniform_int_distribution<int> length(1, 24), exponent(-340, 340), digit(0, 9), coin(0, 3);
    char buffer[64];
    for (int k = 0; k < 200000; ++k) {
        std::string t;
        if (coin(rng) == 0) t += '-';
        const int n = length(rng);
        const int point = std::uniform_int_distribution<int>(0, n)(rng);
        for (int i = 0; i < n; ++i) {
            if (i == point) t += '.';
            t += char('0' + digit(rng));
        }
        if (coin(rng) != 0) t.append("e").append(std::to_string(exponent(rng)));
        double got = 0.0;
        ASSERT_TRUE(scan_double(t.data(), t.data() + t.size(), got)) << t;
        ASSERT_TRUE(same_bits(got, std::strtod(t.c_str(), nullptr))) << t;
        // The forms the program writes itself.
        const double value = std::bit_cast<double>(rng() & 0x7fefffffffffffffULL);
        for (const char* format : {"%le", "%.17e", "%.17g"}) {
            std::snprintf(buffer, sizeof buffer, format, value);
            const std::string w(buffer);
            ASSERT_TRUE(scan_double(w.data(), w.data() + w.size(), got)) << w;
            ASSERT_TRUE(same_bits(got, std::strtod(buffer, nullptr))) << w;
        }
    }
}

TEST(scan_double, StopsAtTheEndOfItsToken) {
    const std::string line = "12345 678";
    double v = 0.0;
    ASSERT_TRUE(scan_double(line.data(), line.data() + 3, v));
    EXPECT_EQ(v, 123.0);
    ASSERT_TRUE(scan_double(line.data(), line.data() + 1, v));
    EXPECT_EQ(v, 1.0);
}

TEST(scan_long, ReadsEveryTokenAsSscanfLi) {
    const char* tokens[] = {"0",
                            "-0",
                            "12",
                            "+7",
                            " 12",
                            "\t12\n",
                            "0x10",
                            "0X1f",
                            "010",
                            "08",
                            "09",
                            "0x",
                            "0xg",
                            "123456789012345678",
                            "1234567890123456789",
                            "9223372036854775807",
                            "9223372036854775808",
                            "-9223372036854775808",
                            "99999999999999999999",
                            "-99999999999999999999",
                            "12abc",
                            "1e999",
                            "1.5",
                            "nan",
                            "inf",
                            "",
                            "-",
                            "+",
                            "  ",
                            "1 2",
                            "\r\n",
                            "-x",
                            "+-1"};
    for (const char* t : tokens) {
        long expected = -777;
        const bool expected_ok = std::sscanf(t, "%li", &expected) == 1;
        long got = -555;
        const std::string s(t);
        const bool ok = scan_long(s.data(), s.data() + s.size(), got);
        ASSERT_EQ(ok, expected_ok) << "token '" << t << "'";
        if (ok) {
            EXPECT_EQ(got, expected) << "token '" << t << "'";
        }
    }
}

} // namespace
} // namespace qv
