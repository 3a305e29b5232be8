#include "cli/svg_plots.h"

#include "plot/svg_canvas.h"

namespace qv::cli {

headless_ui::svg_writer svg_plot_writer() {
    return [](const std::string& path, const vector_inf& y, const vector_inf* sigma,
              const plot_axis* axis, std::string_view title, int logarithmic) {
        vector_ptr lower, upper;
        if (sigma) {
            lower = new_vector_inf(y.count);
            upper = new_vector_inf(y.count);
            if (!lower || !upper) return;
            for (int i = 1; i <= y.count; ++i) {
                lower->vector[i] = y.vector[i] - sigma->vector[i];
                upper->vector[i] = y.vector[i] + sigma->vector[i];
            }
        }
        const plot_band band{lower.get(), upper.get()};
        if (axis) {
            // The energies of the channels label the x axis, with the titles of both axes.
            const plot_axes axes{&axis->energies, "energy [keV]", axis->y_title};
            write_plot_svg(path, y, sigma ? &band : nullptr, axes, title, logarithmic,
                           graphics_window_width, graphics_window_height);
        } else if (sigma) {
            write_plot_svg(path, y, band, title, logarithmic, graphics_window_width,
                           graphics_window_height);
        } else {
            write_plot_svg(path, y, title, logarithmic, graphics_window_width,
                           graphics_window_height);
        }
    };
}

} // namespace qv::cli
