#include "shell/commands_respmat.h"

#include "respmat/cdte_model.h"
#include "respmat/matrix_definition.h"

namespace qv {

void register_respmat_commands(command_table& table) {
    table.add(msg::cdte, priority::idle, [](command_context& c, const worker_message&) {
        return respm_calc(c.ws, c.record.get(), c.control);
    });
    table.add(msg::generate, priority::idle, [](command_context& c, const worker_message& m) {
        return generate_command(c.ws, c.record.get(), c.ui, c.control, m.text.c_str(), m.editor);
    });
    table.add(msg::test_definition, priority::idle,
              [](command_context& c, const worker_message& m) {
                  return test_definition_command(c.record.get(), c.ui, m.text.c_str(), m.editor);
              });
}

} // namespace qv
