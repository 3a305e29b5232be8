// The About box (dialog 200, "Über Quorvane"): the program's name and version, what it does,
// who makes it, the program icon twice and two pictures; "just push this one" ends it.
#pragma once

class QWidget;

namespace qv {

void run_about_dialog(QWidget* parent);

} // namespace qv
