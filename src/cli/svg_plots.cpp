#include "cli/svg_plots.h"

#include "plot/svg_canvas.h"

namespace qv::cli {

headless_ui::svg_writer svg_plot_writer() {
    return [](const std::string& path, const vector_inf& y, std::string_view title, int logarithmic) {
        write_plot_svg(path, y, title, logarithmic, graphics_window_width, graphics_window_height);
    };
}

} // namespace qv::cli
