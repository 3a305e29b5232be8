// Where everything of a plot goes: the axis range of the data, the scales, the positions of the
// grid lines, ticks and labels, and the pixel of every channel's value. Computed afresh from the
// data for each paint; no window is needed, so the painters and the tests share it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/containers.h"
#include "plot/scale.h"

namespace qv {

struct axis_range {
    double ymin = 0.0;
    double ymax = 0.0;
};

// A logarithmic axis over the values of y: ymin is the smallest value above 1e-300 (the search
// of querymin_positive), raised to 1e-100, ymax the largest (querymax_positive); when there is
// none, ymax is 10 * ymin. Both go out to whole decades, so the axis spans at least one; a vector
// without positive values gets 1e300 to 1e302. Infinite values take no part; an axis that would
// end beyond the largest double ends at 1e308.
axis_range log_axis_range(const vector_inf& y);

// A linear axis: from round_down_nice of the smallest value to round_up_nice of the largest
// (querymin_vector and querymax_vector); when the maximum ends up below the minimum (no finite
// values), ymax is 10 * ymin. Infinite values take no part, the extremes are limited to +-1e307
// (beyond, the range ymax - ymin would overflow; values farther out are off scale), and extremes
// of a magnitude below 1e-300 count as 0.
axis_range linear_axis_range(const vector_inf& y);

// Values a plot is drawn with: the axis range, the scales, the frame and the tick positions.
struct plot_layout {
    plot_area area;
    int n = 0; // channels
    bool logarithmic = false;
    double ymin = 0.0;
    double ymax = 0.0;
    double xs = 1.0;                // x_scale
    double ys = 0.0;                // log_y_scale (pixels per decade) or linear_y_scale
    double step = 0.0;              // logarithmic: log_label_factor f; linear: linear_tick_step s
    double log10_ymin = 0.0;        // logarithmic: log10(ymin)
    int xr = 0;                     // X(n), the frame's right edge
    int yt = 0;                     // Y(ymax), the frame's top
    std::vector<int> channel_ticks; // 100, 200, ... up to n: vertical grid line, tick, label
    std::vector<double> y_ticks;    // ymin, ymin * f, ... or ymin, ymin + s, ... below ymax:
                                    // horizontal grid line, tick, label
    std::vector<double> minor_grid; // logarithmic with f = 10: 2d, 3d, ..., 9d for each tick d

    // X(i) = x0 + trunc((i - 1) * x_scale).
    int x_of(int i) const;
    // Y(v) = y0 + trunc(log10(v / ymin) * y_scale), or y0 + trunc((v - ymin) * y_scale). On the
    // logarithmic axis a value not above 1e-100 (zero, negative, NaN) lies on the x axis. Values
    // off scale (infinite, beyond the axis) are held at the frame: at y0 or at YT; NaN at y0.
    int y_of(double v) const;
    // The label of a tick value: "%7.2le" on the logarithmic axis, "%5.1le" on the linear one.
    std::string y_label(double w) const;
};

// The layout of y in the plot area, or nothing when there is nothing to draw: y without
// elements, or a plot area without room (a window too small for its label margins).
std::optional<plot_layout> make_plot_layout(const plot_area& area, const vector_inf& y,
                                            bool logarithmic);

} // namespace qv
