#include "shell/commands_respmat.h"

#include "core/protocol.h"
#include "files/sha256.h"
#include "respmat/cdte_model.h"
#include "respmat/detector_response.h"
#include "respmat/matrix_definition.h"

namespace qv {

namespace {

// The CdTe model's options, as `set` words, for the matrix's origin.
std::string cdte_options(const to_do_list& r) {
    std::string words;
    for (const char* name :
         {"kev_per_channel", "matrix_dimension", "inversion_method", "use_transmission",
          "transmission_file", "force_condition_on", "condition_exponent", "comment_char"}) {
        if (!words.empty()) words += ' ';
        words += name;
        words += '=';
        words += get_field(r, *find_field(name));
    }
    if (r.use_transmission) {
        const auto digest = sha256_of_file(field_text(r.transmission_file));
        words += " transmission_sha256=" + digest.value_or("unreadable");
    }
    return words;
}

// The origin of the response matrix a generator has just made.
void set_generated_origin(workspace& ws, std::string kind, std::string sha256,
                          std::string options) {
    ws.modify([&](workspace_items& items) {
        auto origin = std::make_shared<item_origin>();
        origin->kind = std::move(kind);
        origin->set_sha256(std::move(sha256));
        origin->options = std::move(options);
        origin->item = items.response_matrix;
        items.matrix_origin = std::move(origin);
    });
}

} // namespace

void register_respmat_commands(command_table& table) {
    table.add(msg::cdte, priority::idle, [](command_context& c, const worker_message&) {
        const to_do_list record = c.record.get();
        const bool ok = respm_calc(c.ws, record, c.control);
        if (ok) set_generated_origin(c.ws, "cdte", "", cdte_options(record));
        return ok;
    });
    table.add(msg::generate, priority::idle, [](command_context& c, const worker_message& m) {
        const bool ok =
            generate_command(c.ws, c.record.get(), c.ui, c.control, m.text.c_str(), m.editor);
        if (ok) set_generated_origin(c.ws, "program", sha256_hex(m.text), "");
        return ok;
    });
    table.add(
        msg::detector_response, priority::idle, [](command_context& c, const worker_message& m) {
            const bool ok = detector_response_command(c.ws, c.record.get(), m.text,
                                                      static_cast<long long>(m.mp1), c.control);
            // The record takes the grid's channel width, as it takes a loaded matrix's
            // calibration: spectra of the program's own files are then read on the grid.
            const auto grid = c.ws.matrix_grid();
            if (ok && grid && c.record.get().kev_per_channel != grid->kev_per_channel) {
                c.record.modify([&](to_do_list& r) { r.kev_per_channel = grid->kev_per_channel; });
                write_protocolf(":-) kev_per_channel = %g from the detector's grid",
                                grid->kev_per_channel);
            }
            return ok;
        });
    table.add(msg::test_definition, priority::idle,
              [](command_context& c, const worker_message& m) {
                  return test_definition_command(c.record.get(), c.ui, m.text.c_str(), m.editor);
              });
}

} // namespace qv
