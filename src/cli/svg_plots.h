// The SVG picture of a show request, painted by the graphics windows' painters.
#pragma once

#include "shell/headless_ui.h"

namespace qv::cli {

// A writer for headless_ui: the graphics window's picture at its default size.
headless_ui::svg_writer svg_plot_writer();

} // namespace qv::cli
