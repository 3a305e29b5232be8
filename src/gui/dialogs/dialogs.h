// The dialogs of the desktop program, as the menus open them.
#pragma once

#include "gui/desktop.h"

namespace qv {

// Every dialog of this build: About, paths, option notebook, base vectors, matrix-definition
// editor, the graphics windows' filter dialog and the integrate dialog. Every dialog that
// exists is set here, and its menu items enable.
desktop_dialogs program_dialogs();

} // namespace qv
