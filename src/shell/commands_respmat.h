// The response-matrix generators of the worker: the CdTe model (4108) and the
// matrix-definition language ("generate" 4121, "test" 4122).
#pragma once

#include "shell/command_table.h"

namespace qv {

void register_respmat_commands(command_table& table);

} // namespace qv
