#include "plot/painter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "core/protocol.h"
#include "plot/plot_layout.h"
#include "plot/scale.h"

namespace qv {

namespace {

// Pixels between two labels of the x axis.
constexpr int label_gap = 4;

// The overlays of y's length.
std::vector<const plot_overlay*> fitting(const vector_inf& y, const plot_overlays* overlays) {
    std::vector<const plot_overlay*> out;
    if (!overlays) return out;
    for (const plot_overlay& o : overlays->curves)
        if (o.values && o.values->vector && o.values->count == y.count) out.push_back(&o);
    return out;
}

// The y axis of y and its overlays: the layout of all their values in one vector, whose range,
// scale and ticks replace y's own.
void span_overlays(plot_layout& p, const plot_area& area, const vector_inf& y,
                   const std::vector<const plot_overlay*>& curves, bool logarithmic) {
    if (curves.empty()) return;
    vector_ptr all = new_vector_inf(y.count * int(curves.size() + 1));
    if (!all) return;
    int k = 1;
    for (int i = 1; i <= y.count; ++i) all->vector[k++] = y.vector[i];
    for (const plot_overlay* o : curves)
        for (int i = 1; i <= y.count; ++i) all->vector[k++] = o->values->vector[i];
    const auto range = make_plot_layout(area, *all, logarithmic);
    if (!range) return;
    p.ymin = range->ymin;
    p.ymax = range->ymax;
    p.ys = range->ys;
    p.step = range->step;
    p.log10_ymin = range->log10_ymin;
    p.yt = range->yt;
    p.y_ticks = range->y_ticks;
    p.minor_grid = range->minor_grid;
}

void paint(plot_canvas& canvas, const vector_inf* y, bool logarithmic,
           const plot_band* band = nullptr, const plot_axes* axes = nullptr,
           const plot_overlays* overlays = nullptr) {
    const int width = canvas.width();
    const int height = canvas.height();
    canvas.set_colour(plot_colour::white);
    canvas.fill_rect(0, 0, width, height);
    if (!y) {
        write_protocol(":-(( no g_inf");
        return;
    }
    auto layout = make_plot_layout(plot_area_of(0, 0, width, height), *y, logarithmic);
    if (!layout) return;
    const std::vector<const plot_overlay*> curves = fitting(*y, overlays);
    span_overlays(*layout, layout->area, *y, curves, logarithmic);
    if (axes && axes->tick_step > 0 && axes->tick_step != 100) {
        layout->channel_ticks.clear();
        for (long long c = axes->tick_step; c <= layout->n; c += axes->tick_step)
            layout->channel_ticks.push_back(static_cast<int>(c));
    }
    const plot_layout& p = *layout;
    const int x0 = p.area.x0;
    const int y0 = p.area.y0;

    canvas.set_colour(plot_colour::neutral);
    canvas.box({x0, y0}, {p.xr, p.yt}, 0, 20);

    canvas.set_colour(plot_colour::blue);
    for (int c : p.channel_ticks) canvas.line({p.x_of(c), y0}, {p.x_of(c), p.yt});
    for (double w : p.y_ticks) canvas.line({x0, p.y_of(w)}, {p.xr, p.y_of(w)});
    for (double w : p.minor_grid) canvas.line({x0, p.y_of(w)}, {p.xr, p.y_of(w)});

    if (band && band->lower && band->upper && band->lower->count == p.n &&
        band->upper->count == p.n) {
        // Each point's block is centred on it: from the midpoint to the previous point to the
        // midpoint to the next (the first and the last end at their points), at least one
        // pixel wide.
        canvas.set_colour(plot_colour::light_red);
        for (int i = 1; i <= p.n; ++i) {
            const int lo = p.y_of((*band->lower)[i]), hi = p.y_of((*band->upper)[i]);
            const int x = p.x_of(i);
            const int left = i > 1 ? (p.x_of(i - 1) + x + 1) / 2 : x;
            const int right = i < p.n ? (x + p.x_of(i + 1) + 1) / 2 : x + 1;
            canvas.fill_rect(left, std::min(lo, hi), std::max(right, left + 1),
                             std::max(lo, hi) + 1);
        }
    }

    // A label that would run into the one drawn before it (a narrow or a low window) is
    // skipped; its tick and grid line stay.
    canvas.set_colour(plot_colour::black);
    int right_of_last = INT_MIN;
    for (int c : p.channel_ticks) {
        const int xc = p.x_of(c);
        canvas.line({xc, y0}, {xc, y0 - 5});
        const bool energy =
            axes && axes->energies && c >= 1 && std::size_t(c) <= axes->energies->size();
        const std::string label =
            energy ? format_text("%.0f", (*axes->energies)[std::size_t(c - 1)]) : channel_label(c);
        const int w = canvas.text_width(label);
        if (xc - w / 2 < right_of_last + label_gap) continue;
        canvas.text({xc, y0 - 15}, label, text_halign::centre, text_valign::baseline);
        right_of_last = xc - w / 2 + w;
    }
    const int h = canvas.text_height();
    int top_of_last = INT_MIN;
    std::vector<int> labelled; // the y pixels of the labels drawn
    for (double w : p.y_ticks) {
        const int yw = p.y_of(w);
        canvas.line({p.xr, yw}, {p.xr + 5, yw});
        if (yw - h / 2 < top_of_last) continue;
        canvas.text({p.xr + 10, yw}, p.y_label(w), text_halign::left, text_valign::middle);
        top_of_last = yw - h / 2 + h;
        labelled.push_back(yw);
    }
    if (axes && p.logarithmic) {
        // Between the decades, where a decade has room for its minor grid: 2 and 5 times the
        // decade, each where it keeps clear of every label drawn.
        for (double w : p.minor_grid) {
            const double q = w / decade_below(w);
            if (std::abs(q - 2.0) > 1e-9 && std::abs(q - 5.0) > 1e-9) continue;
            const int yw = p.y_of(w);
            if (yw + h / 2 > p.yt) continue;
            bool clear = true;
            for (int other : labelled) clear = clear && std::abs(other - yw) >= h + 2;
            if (!clear) continue;
            canvas.line({p.xr, yw}, {p.xr + 3, yw});
            canvas.text({p.xr + 10, yw}, p.y_label(w), text_halign::left, text_valign::middle);
            labelled.push_back(yw);
        }
    }

    if (axes) {
        canvas.text({(x0 + p.xr) / 2, 4}, axes->x_title, text_halign::centre,
                    text_valign::baseline);
        const int y_title_left = std::max(p.xr + 10, width - 2 - canvas.text_width(axes->y_title));
        canvas.text({y_title_left, 4}, axes->y_title, text_halign::left, text_valign::baseline);
    }

    std::vector<pixel> curve;
    curve.reserve(static_cast<std::size_t>(p.n));
    for (const plot_overlay* o : curves) {
        canvas.set_colour(o->colour);
        curve.clear();
        for (int i = 1; i <= p.n; ++i) curve.push_back({p.x_of(i), p.y_of((*o->values)[i])});
        canvas.polyline(curve);
    }
    canvas.set_colour(plot_colour::red);
    curve.clear();
    for (int i = 1; i <= p.n; ++i) curve.push_back({p.x_of(i), p.y_of((*y)[i])});
    canvas.polyline(curve);

    if (!curves.empty()) {
        // The legend, in the top left corner of the frame: a short line in each curve's colour
        // and its name, the plot's own curve first.
        const int line_height = canvas.text_height() + 4;
        int row = p.yt - 4 - canvas.text_height() / 2;
        const auto entry = [&](plot_colour colour, std::string_view name) {
            canvas.set_colour(colour);
            canvas.line({x0 + 8, row}, {x0 + 28, row});
            canvas.line({x0 + 8, row + 1}, {x0 + 28, row + 1});
            canvas.set_colour(plot_colour::black);
            canvas.text({x0 + 34, row}, name, text_halign::left, text_valign::middle);
            row -= line_height;
        };
        entry(plot_colour::red, overlays->name);
        for (const plot_overlay* o : curves) entry(o->colour, o->name);
    }
    if (axes && axes->markers) {
        canvas.set_colour(plot_colour::black);
        for (const plot_marker& m : *axes->markers) {
            if (!(m.channel >= 1.0 && m.channel <= p.n)) continue;
            const int x = x0 + int((m.channel - 1.0) * p.xs);
            const int i = std::clamp(int(m.channel + 0.5), 1, p.n);
            const int top = p.yt - h;
            const int from = std::min(p.y_of((*y)[i]) + 4, top);
            canvas.line({x, from}, {x, std::min(from + 12, top)});
            canvas.text({x, std::min(from + 16, top)}, m.label, text_halign::centre,
                        text_valign::baseline);
        }
    }
}

} // namespace

void paint_logarithmic(plot_canvas& canvas, const vector_inf* y) {
    paint(canvas, y, true);
}
void paint_linear(plot_canvas& canvas, const vector_inf* y) {
    paint(canvas, y, false);
}

void paint_plot(plot_canvas& canvas, const vector_inf* y, int logarithmic) {
    paint(canvas, y, logarithmic != 0);
}

void paint_plot(plot_canvas& canvas, const vector_inf* y, int logarithmic, const plot_band& band) {
    paint(canvas, y, logarithmic != 0, &band);
}

void paint_plot(plot_canvas& canvas, const vector_inf* y, int logarithmic, const plot_band* band,
                const plot_axes& axes) {
    paint(canvas, y, logarithmic != 0, band, &axes);
}

void paint_plot(plot_canvas& canvas, const vector_inf* y, int logarithmic, const plot_band* band,
                const plot_axes* axes, const plot_overlays& overlays) {
    paint(canvas, y, logarithmic != 0, band, axes, &overlays);
}

} // namespace qv
