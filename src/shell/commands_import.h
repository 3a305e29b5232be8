// "File" > "spectrum" > "Import (SPE, CHN, N42, CSV)": a spectrum of a measuring instrument
// as the input spectrum, with its metadata, and the offer of its calibration; "Import background":
// the same files as the measured background.
#pragma once

#include "shell/command_table.h"

namespace qv {

void register_import_commands(command_table& table);

} // namespace qv
