// The detector-response dialog (2300) of "detector response...": the fields of a detector
// description, the shipped presets, the file the description is saved to; "calculate" saves it
// and posts the detector-response command.
#pragma once

class QWidget;

namespace qv {

class desktop_session;

// Modal over parent.
void run_detector_dialog(desktop_session& session, QWidget* parent);

} // namespace qv
