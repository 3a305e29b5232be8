// The dialogs of the desktop program, as the menus open them.
#pragma once

#include "gui/desktop.h"

namespace qv {

// Every dialog of this build: About, paths, option notebook, base vectors, matrix-definition
// editor, the graphics windows' filter dialog and the integrate dialog.
desktop_dialogs make_program_dialogs();

} // namespace qv
