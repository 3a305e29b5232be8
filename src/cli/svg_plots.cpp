#include "cli/svg_plots.h"

#include "plot/svg_canvas.h"

namespace qv::cli {

headless_ui::svg_writer svg_plot_writer() {
    return [](const vector_inf& y, const vector_inf* sigma, std::string_view title,
              int logarithmic) -> std::string {
        if (!sigma)
            return plot_svg(y, title, logarithmic, graphics_window_width, graphics_window_height);
        vector_ptr lower = new_vector_inf(y.count), upper = new_vector_inf(y.count);
        if (!lower || !upper) return {};
        for (int i = 1; i <= y.count; ++i) {
            lower->vector[i] = y.vector[i] - sigma->vector[i];
            upper->vector[i] = y.vector[i] + sigma->vector[i];
        }
        return plot_svg(y, plot_band{lower.get(), upper.get()}, title, logarithmic,
                        graphics_window_width, graphics_window_height);
    };
}

} // namespace qv::cli
