// What the engine asks of a front end: show requests, file choosers, message boxes, beeps and
// the editor's status line. The desktop program implements it with windows and dialogs, the
// command-line program with files and the command's operands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/containers.h"
#include "model/integration.h"

namespace qv {

// A graphics window, as returned by a show request; 0 is none.
using window_handle = std::uintptr_t;
// The matrix-definition editor that started a translation; 0 is none.
using editor_handle = std::uintptr_t;

struct file_dialog {
    std::string title;        // for example "Parameter Datei laden"
    std::string ok_text;      // the OK button's text, for example "laden"
    std::string initial_name; // directory, "/" and mask, or a file name
    bool multiple = false;    // several files may be chosen
};

// What the x axis of a shown spectrum means where its energies are known: the energy in keV of
// each element (the first element first) and the quantity of the y axis ("counts",
// "fluence [1/cm\xC2\xB2]", "dose [Sv]").
struct plot_axis {
    std::vector<double> energies;
    std::string y_title;
};

class ui_services {
public:
    virtual ~ui_services() = default;

    // Opens a graphics window on a copy of y; returns it, or 0 when none was created.
    virtual window_handle show_vector(const vector_inf& y, std::string_view title,
                                      int logarithmic) = 0;
    // A graphics window on a copy of y with its uncertainty band (y - sigma to y + sigma)
    // behind the curve; a front end that draws no bands shows y alone.
    virtual window_handle show_band(const vector_inf& y, const vector_inf& sigma,
                                    std::string_view title, int logarithmic) {
        (void)sigma;
        return show_vector(y, title, logarithmic);
    }
    // The View menu's windows of the current spectra over the energies of `axis` (with the band
    // of sigma when it is not null): a front end that draws them on a screen shows the energies;
    // one that writes files keeps its files as the plain requests make them.
    virtual window_handle show_view_energies(const vector_inf& y, const vector_inf* sigma,
                                             const plot_axis& axis, std::string_view title,
                                             int logarithmic) {
        (void)axis;
        return sigma ? show_band(y, *sigma, title, logarithmic)
                     : show_vector(y, title, logarithmic);
    }
    // A graphics window on a copy of y over the energies of `axis`; a front end that draws no
    // energy axis shows y over its channels.
    virtual window_handle show_energies(const vector_inf& y, const plot_axis& axis,
                                        std::string_view title, int logarithmic) {
        (void)axis;
        return show_vector(y, title, logarithmic);
    }
    // Replaces the data of an open window with a copy of y; does not wait. A window that was
    // closed meanwhile is ignored.
    virtual void update_graphic(window_handle window, const vector_inf& y) = 0;
    // The caller sends no more updates to this window. The desktop program's windows live until
    // the user closes them; a front end without a user (the command-line program) forgets the
    // window's record.
    virtual void forget_window(window_handle /*window*/) {}

    // The chosen file, or nothing when the user cancelled.
    virtual std::optional<std::string> choose_file(const file_dialog& dialog) = 0;
    // The chosen files of a multiple-selection dialog (empty when cancelled).
    virtual std::vector<std::string> choose_files(const file_dialog& dialog) = 0;

    // The integrate dialog: true when the user chose "process" (the record then holds the
    // values), false on Cancel.
    virtual bool run_integrate_dialog(integration_parameters& params) = 0;

    virtual void message_box(std::string_view text, std::string_view caption) = 0;
    // A question with Yes and No: true for Yes. A front end without a user to ask (the
    // command-line program, batch runs) takes the offer.
    virtual bool ask_yes_no(std::string_view /*question*/, std::string_view /*caption*/) {
        return true;
    }
    virtual void beep(int frequency_hz, int duration_ms) = 0;
    virtual void pause(int milliseconds) = 0;

    // The status line of the matrix-definition editor, and the end-of-translation notice.
    virtual void set_editor_status(editor_handle editor, std::string_view text) = 0;
    virtual void translation_ended(editor_handle editor) = 0;
};

// A front end that shows nothing, chooses nothing and asks nothing: for runs without a user
// (benchmarks, fuzz targets, computations inside a computation).
class silent_ui final : public ui_services {
public:
    window_handle show_vector(const vector_inf&, std::string_view, int) override { return 0; }
    void update_graphic(window_handle, const vector_inf&) override {}
    std::optional<std::string> choose_file(const file_dialog&) override { return {}; }
    std::vector<std::string> choose_files(const file_dialog&) override { return {}; }
    bool run_integrate_dialog(integration_parameters&) override { return false; }
    void message_box(std::string_view, std::string_view) override {}
    void beep(int, int) override {}
    void pause(int) override {}
    void set_editor_status(editor_handle, std::string_view) override {}
    void translation_ended(editor_handle) override {}
};

// The show request with its argument checks: a missing vector or title writes
// ":-(( Parameter mismatch" and gives 0.
window_handle show_vector(ui_services& ui, int owner, const vector_inf* vector, const char* title,
                          int logarithmic);
// The same for a window with an uncertainty band (sigma per element of vector).
window_handle show_band(ui_services& ui, int owner, const vector_inf* vector,
                        const vector_inf* sigma, const char* title, int logarithmic);
// A View window of a current spectrum (sigma may be null): with an axis, show_view_energies;
// without one, show_band or show_vector.
window_handle show_view(ui_services& ui, int owner, const vector_inf* vector,
                        const vector_inf* sigma, const char* title, int logarithmic,
                        const std::optional<plot_axis>& axis);
// The same over energies: with an axis, show_energies; without one, show_vector.
window_handle show_vector(ui_services& ui, int owner, const vector_inf* vector, const char* title,
                          int logarithmic, const std::optional<plot_axis>& axis);
// The energy axis of a spectrum of channel positions x (one-based, count elements) at k keV per
// channel: E = x k - w/2 with w = (x_2 - x_1) k. None for k not above 0 or fewer than 2 elements.
std::optional<plot_axis> energy_axis_of(const vector_inf& x, double kev_per_channel,
                                        std::string y_title);
void update_graphic(ui_services& ui, window_handle window, const vector_inf* vector);
void set_editor_status(ui_services& ui, editor_handle editor, std::string_view text);

} // namespace qv
