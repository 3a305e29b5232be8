// The integrate dialog (100, "integrate spectra") of "integrate all spectra": the file mask,
// the two output files, the channel range and the background window.
#pragma once

class QWidget;

namespace qv {

class desktop_session;
struct integration_parameters;

// Modal over parent; true after "process" (params then holds the dialog's values), false after
// Cancel (params unchanged).
bool run_integrate_dialog(desktop_session* session, integration_parameters& params,
                          QWidget* parent);

} // namespace qv
