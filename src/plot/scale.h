// The scale and tick functions of the graphics windows' plots: pure functions of doubles, with
// no window behind them. Window coordinates have their origin at the bottom left, y upwards.
//
// Decades are exact: decade(k) is the double nearest to 10^k, and decade_below(x) is the largest
// such decade that is not above x, so that an axis built from them starts and ends on the values
// its labels print.
#pragma once

#include <string>

namespace qv {

// The plot area inside a client rectangle: 5 pixels free on the left and at the top, 100 on the
// right for the y labels, 40 at the bottom for the x labels.
struct plot_area {
    int x0 = 0; // left edge
    int x1 = 0; // right limit
    int y0 = 0; // bottom edge, the x axis
    int y1 = 0; // top limit
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};
plot_area plot_area_of(int left, int bottom, int right, int top);

// The nearest double to 10^k: 0.0 for k below -323, +inf for k above 308.
double decade(int k);
// For a finite x > 0: the k with decade(k) <= x < decade(k + 1) (-324 below 1e-323, 308 for
// +inf, -324 for x <= 0 and NaN).
int decade_exponent(double x);

// 10^floor(log10 x) and 10^(floor(log10 x) + 1) for x > 0. x <= 0 gives 0.0; NaN and +inf are
// returned unchanged. decade_above of x >= 1e308 is +inf (the next decade has no double).
double decade_below(double x);
double decade_above(double x);

// x > 0: the leading digit of x kept, the rest cut off (370 gives 300); x <= 0: floor(x).
// Never above x. NaN and infinities are returned unchanged.
double round_down_nice(double x);
// x > 0: the leading digit raised by one (370 gives 400, 400 gives 500); x <= 0: floor(x) + 1
// (0 gives 1, -3.7 gives -3). Always above x: where a double has no fraction left to floor
// (|x| >= 2^53) the result is x plus a tenth of its decade. NaN and infinities unchanged.
double round_up_nice(double x);

// Pixels per channel over a plot area `width` pixels wide: width / (n - 1), 1.0 for n <= 1.
double x_scale(int width, int n);
// Pixels per decade over a plot area h pixels high: h / log10(ymax / ymin), computed as a
// difference of logarithms so that ranges beyond the double range of ymax / ymin stay finite.
// 0.0 unless 0 < ymin < ymax.
double log_y_scale(int h, double ymin, double ymax);
// Pixels per unit: h / (ymax - ymin); 0.0 unless ymax - ymin is positive and finite.
double linear_y_scale(int h, double ymin, double ymax);

// The labelled decades of a logarithmic axis are m decades apart, m = floor(D * 40 / h) + 1 with
// D = floor(log10(ymax / ymin)): one label per decade while a decade gets more than 40 pixels,
// every second one while it gets more than 20, and so on. h below 1 counts as 1, so m >= 1.
int log_label_decades(int h, double ymin, double ymax);
// 10^m with m = log_label_decades: 10, 100, ... (+inf when m exceeds the double range).
double log_label_factor(int h, double ymin, double ymax);
// The tick step of a linear axis: 10^(e - k) with r = ymax - ymin, e = floor(log10 r) and
// k = floor(log10(10^e * h / (15 r))), a power of ten for which one step is 15 to 150 pixels.
// h below 1 counts as 1. An empty, reversed or infinite range gives 0.0 (no ticks).
double linear_tick_step(int h, double ymin, double ymax);

// A pixel offset: truncated toward zero, limited to +-1e9, NaN gives 0.
int trunc_pixel(double v);

// Tick labels, formatted as printf does in the "C" locale whatever the process locale is:
// channel numbers with "%4.lf", logarithmic values with "%7.2le", linear ones with "%5.1le".
std::string channel_label(int c);
std::string log_label(double w);
std::string linear_label(double w);

} // namespace qv
