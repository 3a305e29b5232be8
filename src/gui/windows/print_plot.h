// "Print" of a graphics window: the plot on a printer, or saved as a PDF, PNG or SVG file, each
// the picture the window shows at the window's size.
#pragma once

#include <QSize>
#include <QString>

#include "core/containers.h"

class QPrinter;

namespace qv {

class desktop_session;
class graphics_window;
struct graf_inf;

enum class plot_format { pdf, png, svg };

// The format of a file name's extension (".pdf", ".png", ".svg", any case); PDF otherwise.
plot_format plot_format_of(const QString& path);

// Writes the plot of a window's record (its curve, band and axes) in the format of path's
// extension, as a client area of `size` paints it. False after ":-( plot file PATH not written"
// and the reason.
bool save_plot(const QString& path, const graf_inf& g, const QString& title, QSize size);
// Draws the plot on a printer, scaled to its page.
bool print_plot(QPrinter& printer, const graf_inf& g, QSize size);

// The dialog of command 41: printer, PDF, PNG or SVG, then the printer or file dialog.
void run_print_dialog(graphics_window& window, desktop_session& session);

} // namespace qv
