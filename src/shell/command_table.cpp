#include "shell/command_table.h"

namespace qv {

command_table make_command_table() {
    command_table table;
    register_view_commands(table);
    return table;
}

} // namespace qv
