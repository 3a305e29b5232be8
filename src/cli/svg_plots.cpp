#include "cli/svg_plots.h"

#include "plot/svg_canvas.h"

namespace qv::cli {

headless_ui::svg_writer svg_plot_writer() {
    return [](const std::string& path, const vector_inf& y, const vector_inf* sigma,
              std::string_view title, int logarithmic) {
        if (!sigma) {
            write_plot_svg(path, y, title, logarithmic, graphics_window_width,
                           graphics_window_height);
            return;
        }
        vector_ptr lower = new_vector_inf(y.count), upper = new_vector_inf(y.count);
        if (!lower || !upper) return;
        for (int i = 1; i <= y.count; ++i) {
            lower->vector[i] = y.vector[i] - sigma->vector[i];
            upper->vector[i] = y.vector[i] + sigma->vector[i];
        }
        write_plot_svg(path, y, plot_band{lower.get(), upper.get()}, title, logarithmic,
                       graphics_window_width, graphics_window_height);
    };
}

} // namespace qv::cli
