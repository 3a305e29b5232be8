// The base-vector dialog (600, "set input vector from base vectors"): builds the input
// spectrum from columns of the response matrix, on the main thread. "Clear" makes it zero,
// "Add" adds the column the spin button names, "Done" ends the dialog.
#pragma once

class QWidget;

namespace qv {

class desktop_session;

// Modal over parent; does nothing while there is no response matrix.
void run_base_vector_dialog(desktop_session& session, QWidget* parent);

} // namespace qv
