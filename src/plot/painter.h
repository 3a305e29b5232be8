// The painters of the graphics windows: the vector of a window drawn as a curve over its channel
// numbers, in a frame with a grid, ticks and labels, on a logarithmic or a linear y axis. Every
// paint computes everything afresh from the data.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/containers.h"
#include "plot/canvas.h"

namespace qv {

// Paints the whole canvas: the white background, then the plot of y (the window's values) on a
// logarithmic axis. With no y (the window has no data record), ":-(( no g_inf" is written to the
// protocol and only the background is painted; the same background alone is the picture of a
// vector without elements and of a canvas too small for the plot area.
void paint_logarithmic(plot_canvas& canvas, const vector_inf* y);
// The same on a linear y axis.
void paint_linear(plot_canvas& canvas, const vector_inf* y);
// paint_logarithmic when logarithmic is non-zero, paint_linear otherwise.
void paint_plot(plot_canvas& canvas, const vector_inf* y, int logarithmic);

// An uncertainty band of the plotted vector: per channel (1..n as y) its lower and upper
// values, y - sigma and y + sigma.
struct plot_band {
    const vector_inf* lower = nullptr;
    const vector_inf* upper = nullptr;
};
// The plot of y with the band filled behind the curve in a lighter colour, each point's block
// centred on the point (from the midpoint to the previous point to the midpoint to the next),
// clipped to the frame;
// the scales are those of y alone, so the picture is the plot of y with the band added. A band
// whose vectors do not have y's elements is left out.
void paint_plot(plot_canvas& canvas, const vector_inf* y, int logarithmic, const plot_band& band);

// The titles and energies of the axes, where a spectrum's energies are known: the channel ticks
// are labelled with the energy of their channel (energies[c - 1], keV, rounded), x_title stands
// below the x axis and y_title in the lower right corner, below the labels of the y axis.
// A peak marked on the curve: a short black line above the curve at its channel position
// (one-based, fractional) and its label above that, inside the frame.
struct plot_marker {
    double channel = 1.0;
    std::string label;
};
struct plot_axes {
    const std::vector<double>* energies = nullptr;
    std::string_view x_title, y_title;
    // The channels between two ticks of the x axis (a view of a few channels wants them closer
    // than every 100th).
    int tick_step = 100;
    const std::vector<plot_marker>* markers = nullptr; // none when null
};
// Curves drawn over the plot for comparison, each in its colour, with a legend that names the
// plot's own curve and each of them. The y axis spans the values of all of them; an overlay
// whose length is not y's is left out.
struct plot_overlay {
    const vector_inf* values = nullptr;
    plot_colour colour = plot_colour::green;
    std::string_view name;
};
struct plot_overlays {
    std::string_view name; // of the plot's own curve
    std::span<const plot_overlay> curves;
};

// The plot of y (with a band when band is not null) with those axes.
void paint_plot(plot_canvas& canvas, const vector_inf* y, int logarithmic, const plot_band* band,
                const plot_axes& axes);
// The same with overlays (axes may be null: the channels label the x axis).
void paint_plot(plot_canvas& canvas, const vector_inf* y, int logarithmic, const plot_band* band,
                const plot_axes* axes, const plot_overlays& overlays);

} // namespace qv
