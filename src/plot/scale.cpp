#include "plot/scale.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "core/math_error.h"

namespace qv {

namespace {

constexpr int lowest_decade = -323; // 1e-323 is still a (subnormal) double; 1e-324 rounds to 0
constexpr int highest_decade = 308; // 1e309 overflows

// The decades as the nearest doubles, read from their decimal text: std::pow(10, k) is off by
// one unit in the last place for some k (23, 210), and an axis must end on the value it prints.
const std::array<double, highest_decade - lowest_decade + 1>& decade_table() {
    static const auto table = [] {
        std::array<double, highest_decade - lowest_decade + 1> t{};
        for (int k = lowest_decade; k <= highest_decade; ++k) {
            const std::string text = "1e" + std::to_string(k);
            std::from_chars(text.data(), text.data() + text.size(), t[k - lowest_decade]);
        }
        return t;
    }();
    return table;
}

// q * 10^k for a digit q (0..10), as near to the decimal value as a double gets: a division by
// an exact power of ten where the decade is below 1, so that 3 * 10^-1 is the double 0.3.
double digit_times_decade(int q, int k) {
    if (q == 10) return decade(k + 1);
    if (k < 0 && k >= -highest_decade) return q / decade(-k);
    return q * decade(k);
}

// The leading digit q (0..9) of x > 0 at decade k: the largest q with q * 10^k <= x.
int leading_digit(double x, int k) {
    int q = static_cast<int>(std::clamp(std::floor(x / decade(k)), 0.0, 9.0));
    while (q < 9 && digit_times_decade(q + 1, k) <= x) ++q;
    while (q > 0 && digit_times_decade(q, k) > x) --q;
    return q;
}

std::string printf_like(double v, std::chars_format format, int precision, std::size_t width) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, format, precision);
    std::string text(buffer, result.ptr);
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

} // namespace

plot_area plot_area_of(int left, int bottom, int right, int top) {
    return plot_area{left + 5, right - 100, bottom + 40, top - 5};
}

double decade(int k) {
    if (k < lowest_decade) return 0.0;
    if (k > highest_decade) return HUGE_VAL;
    return decade_table()[k - lowest_decade];
}

int decade_exponent(double x) {
    if (!(x > 0.0)) return lowest_decade - 1;
    if (x == HUGE_VAL) return highest_decade;
    // log10 may round a value just below a decade up onto it; the table settles the last step.
    int k = static_cast<int>(std::clamp(std::floor(checked_log10(x)), double(lowest_decade - 1),
                                        double(highest_decade)));
    if (decade(k) > x) --k;
    if (decade(k + 1) <= x) ++k;
    return k;
}

double decade_below(double x) {
    if (std::isnan(x) || x == HUGE_VAL) return x;
    if (x <= 0.0) return 0.0;
    return decade(decade_exponent(x));
}

double decade_above(double x) {
    if (std::isnan(x) || x == HUGE_VAL) return x;
    if (x <= 0.0) return 0.0;
    return decade(decade_exponent(x) + 1);
}

double round_down_nice(double x) {
    if (!std::isfinite(x)) return x;
    if (x <= 0.0) return std::floor(x) + 0.0; // + 0.0: a -0.0 would print as "-0.0e+00"
    const int k = std::max(decade_exponent(x), lowest_decade);
    return digit_times_decade(leading_digit(x, k), k);
}

double round_up_nice(double x) {
    if (!std::isfinite(x)) return x;
    if (x <= 0.0) {
        const double up = std::floor(x) + 1.0;
        if (up > x) return up;
        return x + decade_below(-x) / 10.0; // |x| >= 2^53: the + 1 was lost
    }
    const int k = std::max(decade_exponent(x), lowest_decade);
    return digit_times_decade(leading_digit(x, k) + 1, k);
}

double x_scale(int width, int n) {
    return n > 1 ? double(width) / double(n - 1) : 1.0;
}

double log_y_scale(int h, double ymin, double ymax) {
    if (!(ymin > 0.0 && ymax > ymin)) return 0.0;
    return h / (checked_log10(ymax) - checked_log10(ymin));
}

double linear_y_scale(int h, double ymin, double ymax) {
    const double r = ymax - ymin;
    if (!(r > 0.0 && std::isfinite(r))) return 0.0;
    return h / r;
}

int log_label_decades(int h, double ymin, double ymax) {
    double d = 0.0; // whole decades between ymin and ymax
    if (ymin > 0.0 && ymax > ymin) d = std::floor(checked_log10(ymax) - checked_log10(ymin));
    // More decades than any double range holds: one label only.
    constexpr double beyond = 2 * (highest_decade - lowest_decade);
    const double m = std::floor(std::min(d, beyond) * 40.0 / std::max(h, 1)) + 1.0;
    return static_cast<int>(std::min(m, beyond));
}

double log_label_factor(int h, double ymin, double ymax) {
    return decade(log_label_decades(h, ymin, ymax));
}

double linear_tick_step(int h, double ymin, double ymax) {
    const double r = ymax - ymin;
    if (!(r > 0.0 && std::isfinite(r))) return 0.0;
    const int e = std::max(decade_exponent(r), lowest_decade);
    // 10^e * h / (15 r), with 10^e / r (between 0.1 and 1) first so that nothing overflows.
    const double pixels_per_decade = decade(e) / r * std::max(h, 1) / 15.0;
    const int k = static_cast<int>(std::floor(checked_log10(pixels_per_decade)));
    const double s = decade(e - k);
    return s > 0.0 ? s : r; // a step below the smallest double: one step over the whole range
}

int trunc_pixel(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

std::string channel_label(int c) {
    return printf_like(c, std::chars_format::fixed, 0, 4);
}
std::string log_label(double w) {
    return printf_like(w, std::chars_format::scientific, 2, 7);
}
std::string linear_label(double w) {
    return printf_like(w, std::chars_format::scientific, 1, 5);
}

} // namespace qv
