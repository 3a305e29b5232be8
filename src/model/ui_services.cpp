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

window_handle show_band(ui_services& ui, int owner, const vector_inf* vector,
                        const vector_inf* sigma, const char* title, int logarithmic) {
    if (owner == 0 || vector == nullptr || sigma == nullptr || title == nullptr ||
        !vector->vector || sigma->count != vector->count) {
        write_protocol(":-(( Parameter mismatch");
        return 0;
    }
    return ui.show_band(*vector, *sigma, title, logarithmic);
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
