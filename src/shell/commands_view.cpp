// "View": the current input and output spectra and the singular values in graphics windows.
#include "core/protocol.h"
#include "files/instrument_spectrum.h"
#include "shell/command_table.h"

namespace qv {

namespace {

bool show_current(ui_services& ui, const spectrum_handle& s, const char* title, int logarithmic,
                  const std::optional<plot_axis>& axis = std::nullopt) {
    if (!s) {
        write_protocol(":-( no input spectra");
        return false;
    }
    if (s->vect_y) show_vector(ui, 1, s->vect_y.get(), title, logarithmic, axis);
    return true;
}

// The energies of an instrument file's channels (their middles) where its calibration is usable.
std::optional<plot_axis> input_axis(const workspace_items& items) {
    const spectrum_handle& s = items.input_spectrum;
    if (!s) return std::nullopt;
    const std::vector<double>* c = usable_calibration(items.input_metadata.get(), s->channels);
    if (!c) return std::nullopt;
    plot_axis axis;
    axis.y_title = "counts";
    for (int ch = 0; ch < s->channels; ++ch)
        axis.energies.push_back(calibration_energy(*c, ch + 0.5));
    return axis;
}

} // namespace

void register_view_commands(command_table& table) {
    table.add(msg::show_input, priority::idle, [](command_context& c, const worker_message&) {
        const workspace_items items = c.ws.items();
        return show_current(c.ui, items.input_spectrum, "aktuelles Eingabespektrum", 1,
                            input_axis(items));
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
