// The paths dialog (300, "choose the paths instead the weapons"): the four directories of the
// parameter record, each with a chooser; OK stores them, Cancel leaves them.
#pragma once

class QWidget;

namespace qv {

class desktop_session;

// Modal over parent. OK stores the four fields at once; a directory that does not fit its
// field (49 characters) is refused with a box, and the dialog stays open.
void run_paths_dialog(desktop_session& session, QWidget* parent);

} // namespace qv
