#include "cli/svg_plots.h"

namespace qv::cli {

headless_ui::svg_writer svg_plot_writer() { return {}; }

} // namespace qv::cli
