// "View": the current input and output spectra and the singular values in graphics windows.
#include "core/protocol.h"
#include "shell/command_table.h"

namespace qv {

namespace {

bool show_current(ui_services& ui, const spectrum_handle& s, const char* title, int logarithmic) {
    if (!s) {
        write_protocol(":-( no input spectra");
        return false;
    }
    if (s->vect_y) show_vector(ui, 1, s->vect_y.get(), title, logarithmic);
    return true;
}

} // namespace

void register_view_commands(command_table& table) {
    table.add(msg::show_input, priority::idle, [](command_context& c, const worker_message&) {
        return show_current(c.ui, c.ws.input_spectrum(), "aktuelles Eingabespektrum", 1);
    });
    table.add(msg::show_output, priority::idle, [](command_context& c, const worker_message&) {
        // With the uncertainty of the output spectrum, its band behind the curve.
        const workspace_items items = c.ws.items();
        const band_handle& band = items.output_band;
        const spectrum_handle& s = items.output_spectrum;
        if (s && s->vect_y && band && int(band->sigma_fluence.size()) == s->vect_y->count) {
            vector_ptr sigma = new_vector_inf(s->vect_y->count);
            if (sigma) {
                for (int i = 1; i <= sigma->count; ++i)
                    sigma->vector[i] = band->sigma_fluence[std::size_t(i - 1)];
                show_band(c.ui, 1, s->vect_y.get(), sigma.get(), "aktuelles Ausgabespektrum", 0);
                return true;
            }
        }
        return show_current(c.ui, c.ws.output_spectrum(), "aktuelles Ausgabespektrum", 0);
    });
    table.add(msg::show_w, priority::idle, [](command_context& c, const worker_message&) {
        return show_current(c.ui, c.ws.diagonal_w(), "aktueller Diagonalmatrixvektor", 1);
    });
}

} // namespace qv
