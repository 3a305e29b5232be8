#include "model/ui_services.h"

#include "core/protocol.h"

namespace qv {

window_handle show_vector(ui_services& ui, int owner, const vector_inf* vector, const char* title,
                          int logarithmic) {
    if (owner == 0 || vector == nullptr || title == nullptr || !vector->vector) {
        write_protocol(":-(( Parameter mismatch");
        return 0;
    }
    return ui.show_vector(*vector, title, logarithmic);
}

window_handle show_vector(ui_services& ui, int owner, const vector_inf* vector, const char* title,
                          int logarithmic, const std::optional<plot_axis>& axis) {
    if (!axis) return show_vector(ui, owner, vector, title, logarithmic);
    if (owner == 0 || vector == nullptr || title == nullptr || !vector->vector ||
        axis->energies.size() != std::size_t(vector->count)) {
        write_protocol(":-(( Parameter mismatch");
        return 0;
    }
    return ui.show_energies(*vector, *axis, title, logarithmic);
}

std::optional<plot_axis> energy_axis_of(const vector_inf& x, double kev_per_channel,
                                        std::string y_title) {
    if (!(kev_per_channel > 0.0) || x.count < 2) return std::nullopt;
    plot_axis axis;
    axis.y_title = std::move(y_title);
    const double width = (x.vector[2] - x.vector[1]) * kev_per_channel;
    axis.energies.reserve(std::size_t(x.count));
    for (int i = 1; i <= x.count; ++i)
        axis.energies.push_back(x.vector[i] * kev_per_channel - width / 2.0);
    return axis;
}

window_handle show_band(ui_services& ui, int owner, const vector_inf* vector,
                        const vector_inf* sigma, const char* title, int logarithmic) {
    if (owner == 0 || vector == nullptr || sigma == nullptr || title == nullptr ||
        !vector->vector || sigma->count != vector->count) {
        write_protocol(":-(( Parameter mismatch");
        return 0;
    }
    return ui.show_band(*vector, *sigma, title, logarithmic);
}

window_handle show_view(ui_services& ui, int owner, const vector_inf* vector,
                        const vector_inf* sigma, const char* title, int logarithmic,
                        const std::optional<plot_axis>& axis) {
    if (!axis)
        return sigma ? show_band(ui, owner, vector, sigma, title, logarithmic)
                     : show_vector(ui, owner, vector, title, logarithmic);
    if (owner == 0 || vector == nullptr || title == nullptr || !vector->vector ||
        (sigma && sigma->count != vector->count) ||
        axis->energies.size() != std::size_t(vector->count)) {
        write_protocol(":-(( Parameter mismatch");
        return 0;
    }
    return ui.show_view_energies(*vector, sigma, *axis, title, logarithmic);
}

void update_graphic(ui_services& ui, window_handle window, const vector_inf* vector) {
    if (window == 0 || vector == nullptr || !vector->vector) {
        write_protocol(":-(( Parameter mismatch");
        return;
    }
    ui.update_graphic(window, *vector);
}

void set_editor_status(ui_services& ui, editor_handle editor, std::string_view text) {
    ui.set_editor_status(editor, text);
}

} // namespace qv
