#include "cli/svg_plots.h"

#include "plot/svg_canvas.h"

namespace qv::cli {

headless_ui::svg_writer svg_plot_writer() {
    return [](const vector_inf& y, const vector_inf* sigma, const plot_axis* axis,
              std::string_view title, int logarithmic) -> std::string {
        vector_ptr lower, upper;
        if (sigma) {
            lower = new_vector_inf(y.count);
            upper = new_vector_inf(y.count);
            if (!lower || !upper) return {};
            for (int i = 1; i <= y.count; ++i) {
                lower->vector[i] = y.vector[i] - sigma->vector[i];
                upper->vector[i] = y.vector[i] + sigma->vector[i];
            }
        }
        const plot_band band{lower.get(), upper.get()};
        if (axis) {
            // The energies of the channels label the x axis, with the titles of both axes.
            const plot_axes axes{&axis->energies, "energy [keV]", axis->y_title};
            return plot_svg(y, sigma ? &band : nullptr, axes, title, logarithmic,
                            graphics_window_width, graphics_window_height);
        }
        if (sigma)
            return plot_svg(y, band, title, logarithmic, graphics_window_width,
                            graphics_window_height);
        return plot_svg(y, title, logarithmic, graphics_window_width, graphics_window_height);
    };
}

} // namespace qv::cli
