#include "gui/dialogs/dialogs.h"

#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/basevector_dialog.h"
#include "gui/dialogs/detector_dialog.h"
#include "gui/dialogs/dialog_support.h"
#include "gui/dialogs/filter_dialog.h"
#include "gui/dialogs/integrate_dialog.h"
#include "gui/dialogs/matrix_editor.h"
#include "gui/dialogs/notebook/option_notebook.h"
#include "gui/dialogs/paths_dialog.h"

namespace qv {

desktop_dialogs program_dialogs() {
    desktop_dialogs d;
    d.about = [](QWidget* parent) { run_about_dialog(parent); };
    d.paths = [](QWidget* parent) {
        if (desktop_session* s = session_of(parent)) run_paths_dialog(*s, parent);
    };
    d.option_notebook = [](QWidget* parent) {
        if (desktop_session* s = session_of(parent)) run_option_notebook(*s, parent);
    };
    d.base_vector = [](QWidget* parent) {
        if (desktop_session* s = session_of(parent)) run_base_vector_dialog(*s, parent);
    };
    d.matrix_editor = [](QWidget* parent) {
        if (desktop_session* s = session_of(parent)) open_matrix_editor(*s, parent);
    };
    d.detector_response = [](QWidget* parent) {
        if (desktop_session* s = session_of(parent)) run_detector_dialog(*s, parent);
    };
    d.filter = [](graphics_window& window) { run_window_filter_dialog(window); };
    d.integrate = [](integration_parameters& params, QWidget* parent) {
        return run_integrate_dialog(session_of(parent), params, parent);
    };
    return d;
}

} // namespace qv
