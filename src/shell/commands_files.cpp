// "File": loading, saving, importing and exporting response matrices and spectra. The file
// operations report their own steps; the commands add the worker's own lines and put what was
// loaded into the workspace.
#include "shell/commands_files.h"

#include "core/protocol.h"
#include "files/matrix_ascii.h"
#include "files/response_file.h"
#include "files/sha256.h"
#include "files/spectrum_ascii.h"
#include "files/spectrum_file.h"
#include "files/target_spectrum.h"
#include "unfold/provenance.h"

namespace qv {

namespace {

bool succeeded(file_outcome outcome) {
    return outcome != file_outcome::failed;
}

} // namespace

bool replace_input_spectrum(command_context& c, loaded_spectrum loaded, metadata_handle metadata,
                            const char* kind, int index) {
    if (loaded.outcome != file_outcome::done) return succeeded(loaded.outcome);
    const spectrum_handle spectrum = std::move(loaded.spectrum);
    const std::string format = metadata                          ? metadata->format
                               : std::string(kind) == "target"   ? "Target"
                               : std::string(kind) == "spectrum" ? "spectrum file"
                                                                 : "ASCII";
    origin_handle origin = file_origin(kind, loaded.path, spectrum, format, index);
    const bool had_one = c.ws.modify([&](workspace_items& items) {
        const bool had = items.input_spectrum != nullptr;
        items.input_spectrum = spectrum;
        items.input_metadata = std::move(metadata);
        items.input_origin = std::move(origin);
        return had;
    });
    if (had_one) write_protocol(":-) old spectrum thrown away!");
    return true;
}

void register_file_commands(command_table& table) {
    table.add(msg::load_matrix, priority::regular, [](command_context& c, const worker_message&) {
        const bool ok = succeeded(load_response_file(c.ui, c.record, c.ws));
        write_protocol(ok ? ":-) response matrix loaded" : ":-( problems during load!");
        return ok;
    });
    table.add(msg::save_matrix, priority::regular, [](command_context& c, const worker_message&) {
        const bool ok = succeeded(save_response_file(c.ui, c.record, c.ws));
        write_protocol(ok ? ":-) Ok" : ":-( problems during save!");
        return ok;
    });
    table.add(msg::load_spectrum, priority::regular, [](command_context& c, const worker_message&) {
        return replace_input_spectrum(c, load_spectrum_file(c.ui, c.record.get()), nullptr,
                                      "spectrum");
    });
    table.add(msg::import_target, priority::regular, [](command_context& c, const worker_message&) {
        return replace_input_spectrum(c, import_target_spectrum(c.ui, c.record.get()));
    });
    table.add(msg::import_origin, priority::regular, [](command_context& c, const worker_message&) {
        return replace_input_spectrum(c, import_spectrum_ascii(c.ui, c.record.get()), nullptr,
                                      "origin");
    });
    table.add(msg::save_input, priority::regular, [](command_context& c, const worker_message&) {
        const spectrum_handle s = c.ws.input_spectrum();
        return succeeded(save_spectrum_file(c.ui, c.record.get(), s.get()));
    });
    table.add(msg::save_output, priority::regular, [](command_context& c, const worker_message&) {
        const spectrum_handle s = c.ws.output_spectrum();
        return succeeded(save_spectrum_file(c.ui, c.record.get(), s.get()));
    });
    table.add(msg::export_input, priority::regular, [](command_context& c, const worker_message&) {
        const spectrum_handle s = c.ws.input_spectrum();
        return succeeded(export_spectrum_ascii(c.ui, c.record.get(), s.get()));
    });
    table.add(msg::export_output, priority::regular, [](command_context& c, const worker_message&) {
        const workspace_items items = c.ws.items();
        const to_do_list record = c.record.get();
        // With the option provenance the file says where its unfolding came from.
        std::string leading;
        if (provenance_option(record) && items.output_provenance)
            leading = provenance_text(record.comment_char, *items.output_provenance);
        return succeeded(export_spectrum_ascii(c.ui, record, items.output_spectrum.get(), leading));
    });
    table.add(msg::export_matrix, priority::idle, [](command_context& c, const worker_message&) {
        const matrix_handle m = c.ws.response_matrix();
        return succeeded(export_response_matrix(c.ui, c.record.get(), m.get()));
    });
    table.add(msg::import_ascii_matrix, priority::regular,
              [](command_context& c, const worker_message& w) {
                  return succeeded(import_ascii_matrix(int(w.mp1), c.ui, c.record, c.ws));
              });
}

} // namespace qv
