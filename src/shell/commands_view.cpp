// "View": the current input and output spectra and the singular values in graphics windows.
#include <cmath>

#include "core/protocol.h"
#include "files/instrument_spectrum.h"
#include "files/spectrum_ascii.h"
#include "shell/command_table.h"
#include "unfold/unfold.h"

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

// The energies of the output spectrum's bins where they are known: the width its dose was
// computed with, else the width of the matrix's energy grid, else the record's calibration.
std::optional<plot_axis> output_axis(const workspace_items& items, const to_do_list& record) {
    const spectrum_handle& s = items.output_spectrum;
    if (!s || !s->vect_x) return std::nullopt;
    double kev = record.kev_per_channel;
    if (items.matrix_grid && items.matrix_grid->usable()) kev = items.matrix_grid->kev_per_channel;
    if (items.output_band && items.output_band->kev_per_channel > 0.0)
        kev = items.output_band->kev_per_channel;
    return energy_axis_of(*s->vect_x, kev, "fluence [1/cm\xC2\xB2]");
}

// The input spectrum as the unfolding sees it, with the energies of its channels' middles.
spectrum_ptr seen_by_unfolding(command_context& c, std::optional<plot_axis>& axis) {
    const workspace_items items = c.ws.items();
    if (!items.input_spectrum) {
        write_protocol(":-( no input spectra");
        return nullptr;
    }
    double kev = 0.0;
    spectrum_ptr seen = spectrum_as_unfolded(unfold_inputs_from(items), c.record.get(), &kev);
    if (seen && kev > 0.0 && std::isfinite(kev)) {
        axis.emplace();
        axis->y_title = "counts";
        for (int ch = 0; ch < seen->channels; ++ch) axis->energies.push_back((ch + 0.5) * kev);
    }
    return seen;
}

} // namespace

void register_view_commands(command_table& table) {
    table.add(msg::show_prepared, priority::idle, [](command_context& c, const worker_message&) {
        std::optional<plot_axis> axis;
        const spectrum_ptr seen = seen_by_unfolding(c, axis);
        if (!seen) return false;
        show_vector(c.ui, 1, seen->vect_y.get(), "input spectrum as the unfolding sees it", 1,
                    axis);
        return true;
    });
    table.add(
        msg::export_prepared, priority::regular, [](command_context& c, const worker_message&) {
            std::optional<plot_axis> axis;
            const spectrum_ptr seen = seen_by_unfolding(c, axis);
            if (!seen) return false;
            return export_spectrum_ascii(c.ui, c.record.get(), seen.get()) == file_outcome::done;
        });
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
        const std::optional<plot_axis> axis = output_axis(items, c.record.get());
        if (s && s->vect_y && band && int(band->sigma_fluence.size()) == s->vect_y->count) {
            vector_ptr sigma = new_vector_inf(s->vect_y->count);
            if (sigma) {
                for (int i = 1; i <= sigma->count; ++i)
                    sigma->vector[i] = band->sigma_fluence[std::size_t(i - 1)];
                show_view(c.ui, 1, s->vect_y.get(), sigma.get(), "aktuelles Ausgabespektrum", 0,
                          axis);
                return true;
            }
        }
        if (!s) return show_current(c.ui, s, "aktuelles Ausgabespektrum", 0);
        if (s->vect_y)
            show_view(c.ui, 1, s->vect_y.get(), nullptr, "aktuelles Ausgabespektrum", 0, axis);
        return true;
    });
    table.add(msg::show_w, priority::idle, [](command_context& c, const worker_message&) {
        return show_current(c.ui, c.ws.diagonal_w(), "aktueller Diagonalmatrixvektor", 1);
    });
}

} // namespace qv
