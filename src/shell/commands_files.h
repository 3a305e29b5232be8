// The data-file commands of the worker: response-matrix files, spectrum files, ASCII import
// and export (worker messages 4099 to 4104, 4106, 4109 to 4111 and 4125).
#pragma once

#include "shell/command_table.h"

namespace qv {

void register_file_commands(command_table& table);

} // namespace qv
