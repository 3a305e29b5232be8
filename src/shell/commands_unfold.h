// The unfolding commands of the worker: one spectrum, many spectra, integration, folding, the
// residuum, the inversion and the matrix diagnostics, and the view of the transmission file
// (worker messages 4105, 4112, 4114, 4117, 4118, 4123, 4124, 4126 to 4129 and 4133).
#pragma once

#include "shell/command_table.h"

namespace qv {

void register_unfold_commands(command_table& table);

} // namespace qv
