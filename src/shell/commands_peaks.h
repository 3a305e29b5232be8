// The peak commands: the search and fit of the input spectrum's peaks, their table, a fit of one
// region, the calibration from the lines found and the check of a stated calibration, the
// resolution model and the input spectrum as an IAEA SPE file with its calibration.
#pragma once

#include <vector>

#include "shell/command_table.h"

namespace qv {

void register_peak_commands(command_table& table);

// Gives the input spectrum the calibration (keV over the channel coordinate from 0) in its
// metadata, made for a spectrum that has none; everything else of the metadata stays. False
// (nothing changed) when there is no input spectrum.
bool replace_input_calibration(workspace& ws, const std::vector<double>& calibration);

} // namespace qv
