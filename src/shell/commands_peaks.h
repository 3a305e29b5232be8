// The peak commands: the search and fit of the input spectrum's peaks, their table, a fit of one
// region, the calibration from the lines found and the check of a stated calibration, the
// resolution model and the input spectrum as an IAEA SPE file with its calibration.
#pragma once

#include "shell/command_table.h"

namespace qv {

void register_peak_commands(command_table& table);

} // namespace qv
