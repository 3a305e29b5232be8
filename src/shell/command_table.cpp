#include "shell/command_table.h"

#include "shell/commands_files.h"
#include "shell/commands_import.h"
#include "shell/commands_peaks.h"
#include "shell/commands_respmat.h"
#include "shell/commands_unfold.h"

namespace qv {

command_table make_command_table() {
    command_table table;
    register_view_commands(table);
    register_file_commands(table);
    register_respmat_commands(table);
    register_unfold_commands(table);
    register_import_commands(table);
    register_peak_commands(table);
    return table;
}

} // namespace qv
