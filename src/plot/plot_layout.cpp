#include "plot/plot_layout.h"

#include <algorithm>
#include <cmath>

#include "core/math_error.h"

namespace qv {

namespace {

// Linear extremes farther out than this would overflow ymax - ymin.
constexpr double linear_off_scale = 1e307;

// The pixel offset of v above y0, before it is held inside the frame.
double y_offset(const plot_layout& p, double v) {
    if (p.logarithmic) return (checked_log10(v) - p.log10_ymin) * p.ys;
    return (v - p.ymin) * p.ys;
}

} // namespace

axis_range log_axis_range(const vector_inf& y) {
    double lo = 1e300;  // querymin_positive
    double hi = 1e-300; // querymax_positive
    for (int i = 1; i <= y.count; ++i) {
        const double v = y[i];
        if (!std::isfinite(v)) continue;
        if (v > hi) hi = v;
        if (v < lo && v > 1e-300) lo = v;
    }
    if (!(lo > 1e-100)) lo = 1e-100;
    if (hi < lo) hi = 10.0 * lo;
    axis_range r{decade_below(lo), decade_above(hi)};
    if (!(r.ymax <= 1e308)) r.ymax = 1e308;
    if (r.ymin >= r.ymax) r.ymin = decade(307);
    return r;
}

axis_range linear_axis_range(const vector_inf& y) {
    double lo = 1e300;  // querymin_vector
    double hi = -1e300; // querymax_vector
    for (int i = 1; i <= y.count; ++i) {
        const double v = y[i];
        if (!std::isfinite(v)) continue;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    lo = std::max(lo, -linear_off_scale);
    hi = std::min(hi, linear_off_scale);
    // Below the smallest value the program counts, an axis would get more pixels per unit
    // than a double holds.
    if (std::fabs(lo) < 1e-300) lo = 0.0;
    if (std::fabs(hi) < 1e-300) hi = 0.0;
    axis_range r{round_down_nice(lo), round_up_nice(hi)};
    if (r.ymax < r.ymin) r.ymax = 10.0 * r.ymin;
    return r;
}

int plot_layout::x_of(int i) const {
    return area.x0 + trunc_pixel((i - 1) * xs);
}

int plot_layout::y_of(double v) const {
    if (logarithmic && !(v > 1e-100)) return area.y0;
    return std::clamp(area.y0 + trunc_pixel(y_offset(*this, v)), area.y0, yt);
}

std::string plot_layout::y_label(double w) const {
    return logarithmic ? log_label(w) : linear_label(w);
}

std::optional<plot_layout> make_plot_layout(const plot_area& area, const vector_inf& y,
                                            bool logarithmic) {
    if (!y.vector || y.count < 1) return std::nullopt;
    const int h = area.height();
    // Without room for the plot the logarithmic label loop would not advance (a factor of 1
    // or less) and the linear axis would be drawn upside down.
    if (area.width() <= 0 || h <= 0) return std::nullopt;

    plot_layout p;
    p.area = area;
    p.n = y.count;
    p.logarithmic = logarithmic;
    const axis_range r = logarithmic ? log_axis_range(y) : linear_axis_range(y);
    p.ymin = r.ymin;
    p.ymax = r.ymax;
    p.xs = x_scale(area.width(), p.n);
    if (logarithmic) {
        p.ys = log_y_scale(h, p.ymin, p.ymax);
        p.step = log_label_factor(h, p.ymin, p.ymax);
        p.log10_ymin = checked_log10(p.ymin);
    } else {
        p.ys = linear_y_scale(h, p.ymin, p.ymax);
        p.step = linear_tick_step(h, p.ymin, p.ymax);
    }
    p.xr = p.x_of(p.n);
    p.yt = area.y0 + trunc_pixel(y_offset(p, p.ymax));

    for (long long c = 100; c <= p.n; c += 100) p.channel_ticks.push_back(static_cast<int>(c));

    if (logarithmic) {
        // d = ymin, ymin * f, ymin * f^2, ... below ymax, stepped in whole decades so that
        // every d is the exact decade its label prints.
        const int m = log_label_decades(h, p.ymin, p.ymax);
        const int top = decade_exponent(p.ymax);
        for (long long k = decade_exponent(p.ymin); k < top; k += m) {
            const double d = decade(static_cast<int>(k));
            p.y_ticks.push_back(d);
            if (m == 1)
                for (int q = 2; q <= 9; ++q) p.minor_grid.push_back(q * d);
        }
    } else if (p.step > 0.0) {
        // w = ymin + j * s below ymax. A w that misses ymax by rounding only counts as ymax,
        // which has no label. At most one tick per pixel: a step that does not advance the sum
        // (values far beyond the precision of their spread) cannot loop without end.
        const double end = p.ymax - p.step * 1e-9;
        for (int j = 0; j <= h; ++j) {
            const double w = p.ymin + j * p.step;
            if (!(w < end)) break;
            p.y_ticks.push_back(w);
        }
    }
    return p;
}

} // namespace qv
