#include "files/number_scan.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

#include "files/c_locale.h"

namespace qv {

namespace {

// White space as the C library's isspace sees it in the "C" locale.
inline bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The powers of ten that are exact doubles.
constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t exact_mantissa_limit = std::uint64_t(1) << 53;

bool library_scan_double(const char* begin, const char* end, double& value) {
    const std::string token(begin, end);
    c_numeric_scope c_numbers;
    double v = 0.0;
    if (std::sscanf(token.c_str(), "%le", &v) != 1) return false;
    value = v;
    return true;
}

bool library_scan_long(const char* begin, const char* end, long& value) {
    const std::string token(begin, end);
    c_numeric_scope c_numbers;
    long v = 0;
    if (std::sscanf(token.c_str(), "%li", &v) != 1) return false;
    value = v;
    return true;
}

} // namespace

bool scan_double(const char* begin, const char* end, double& value) {
    const char* s = begin;
    while (s < end && is_c_space(*s)) ++s;
    bool negative = false;
    if (s < end && (*s == '+' || *s == '-')) {
        negative = *s == '-';
        ++s;
    }
    if (s == end) return false;
    const char first = *s;
    if (!is_digit(first) && first != '.') {
        // "inf", "infinity" and "nan" are the library's; nothing else starts a number.
        const char lower = char(first | 0x20);
        if (lower == 'i' || lower == 'n') return library_scan_double(begin, end, value);
        return false;
    }
    if (first == '0' && s + 1 < end && (s[1] == 'x' || s[1] == 'X'))
        return library_scan_double(begin, end, value);

    // Mantissa: up to 19 significant digits are gathered exactly; the power of ten of the last
    // gathered digit goes to `scale`.
    const char* digits = s;
    std::uint64_t mantissa = 0;
    int significant = 0;
    long long scale = 0;
    bool any_digit = false;
    bool truncated = false;
    for (; s < end && is_digit(*s); ++s) {
        any_digit = true;
        const int d = *s - '0';
        if (significant == 0 && d == 0) continue;
        if (significant < 19) {
            mantissa = mantissa * 10 + std::uint64_t(d);
            ++significant;
        } else {
            ++scale;
            truncated = true;
        }
    }
    if (s < end && *s == '.') {
        for (++s; s < end && is_digit(*s); ++s) {
            any_digit = true;
            const int d = *s - '0';
            if (significant == 0 && d == 0) {
                --scale;
                continue;
            }
            if (significant < 19) {
                mantissa = mantissa * 10 + std::uint64_t(d);
                ++significant;
                --scale;
            } else {
                truncated = true;
            }
        }
    }
    if (!any_digit) return library_scan_double(begin, end, value);

    int exponent = 0;
    if (s < end && (*s == 'e' || *s == 'E')) {
        const char* q = s + 1;
        bool exponent_negative = false;
        if (q < end && (*q == '+' || *q == '-')) {
            exponent_negative = *q == '-';
            ++q;
        }
        // An exponent without digits is read the library's way.
        if (q == end || !is_digit(*q)) return library_scan_double(begin, end, value);
        for (; q < end && is_digit(*q); ++q)
            if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
        if (exponent_negative) exponent = -exponent;
        s = q;
    }

    if (!truncated) {
        if (mantissa == 0) {
            value = negative ? -0.0 : 0.0;
            return true;
        }
        // Both factors are exact doubles, so the one rounding of the product or quotient is
        // the correctly rounded value of the decimal number.
        const long long power = exponent + scale;
        if (mantissa <= exact_mantissa_limit && power >= -22 && power <= 22) {
            double v = double(mantissa);
            v = power < 0 ? v / exact_powers[-power] : v * exact_powers[power];
            value = negative ? -v : v;
            return true;
        }
    }
    // Long mantissas and large exponents: correctly rounded conversion of the same text.
    double v = 0.0;
    const auto result = std::from_chars(digits, s, v, std::chars_format::general);
    if (result.ec == std::errc() && result.ptr == s) {
        value = negative ? -v : v;
        return true;
    }
    // Overflow and underflow: the library's infinity, zero or subnormal.
    return library_scan_double(begin, end, value);
}

bool scan_long(const char* begin, const char* end, long& value) {
    const char* s = begin;
    while (s < end && is_c_space(*s)) ++s;
    bool negative = false;
    if (s < end && (*s == '+' || *s == '-')) {
        negative = *s == '-';
        ++s;
    }
    if (s == end || !is_digit(*s)) return false;
    if (*s == '0') {
        // Octal and hexadecimal are the library's.
        if (s + 1 < end && (s[1] == 'x' || s[1] == 'X' || is_digit(s[1])))
            return library_scan_long(begin, end, value);
        value = 0;
        return true;
    }
    long v = 0;
    int count = 0;
    for (; s < end && is_digit(*s); ++s) {
        // Eighteen digits always fit; longer numbers may saturate, which the library decides.
        if (++count > 18) return library_scan_long(begin, end, value);
        v = v * 10 + (*s - '0');
    }
    value = negative ? -v : v;
    return true;
}

} // namespace qv
