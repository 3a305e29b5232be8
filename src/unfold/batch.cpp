#include "unfold/batch.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>

#include "core/math_error.h"
#include "core/protocol.h"
#include "files/file_dialogs.h"
#include "unfold/batch_file.h"
#include "unfold/batch_run.h"

namespace qv {

namespace fs = std::filesystem;

bool store_unfolding(workspace& ws, spectrum_ptr output, band_handle band,
                     provenance_handle origin) {
    if (!output) return false;
    const int n = output->channels;
    const workspace_items now = ws.items();
    matrix_ptr u, v;
    spectrum_ptr w;
    if (!now.matrix_u && !(u = new_matrix(n, n))) {
        write_protocol(":-(( no mem");
        return false;
    }
    if (!now.matrix_v && !(v = new_matrix(n, n))) {
        write_protocol(":-(( no mem");
        return false;
    }
    if (!now.diagonal_w && !(w = new_spectrum(n))) {
        write_protocol(":-(( no mem");
        return false;
    }
    spectrum_handle out = std::move(output);
    ws.modify([&](workspace_items& items) {
        if (!items.matrix_u && u) items.matrix_u = std::move(u);
        if (!items.matrix_v && v) items.matrix_v = std::move(v);
        if (!items.diagonal_w && w) items.diagonal_w = std::move(w);
        items.output_spectrum = std::move(out);
        items.output_band = std::move(band);
        items.output_provenance = std::move(origin);
    });
    return true;
}

std::string output_file_name(const std::string& input_path, const std::string& output_directory) {
    const std::size_t slash = input_path.rfind('/');
    std::string name = slash == std::string::npos ? input_path : input_path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return initial_file_name(output_directory, name + ".DAT");
}

std::vector<std::string> find_files(const std::string& directory, const std::string& mask) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(directory.empty() ? "." : directory, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const std::string name = it->path().filename().string();
        if (::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (std::string& name : names) name = initial_file_name(directory, name);
    return names;
}

batch_outcome unfold_files(const std::vector<std::string>& paths, batch_environment& env,
                           const char* vector_error) {
    batch_run run(paths, env, vector_error);
    return run.run();
}

double process_file(const std::string& path, batch_environment& env) {
    unfold_inputs shared = unfold_inputs_from(env.ws.items());
    shared.input_spectrum = nullptr;
    env.ws.set_input_spectrum(nullptr);
    math_error_tally per_file(math_error_tally::scope::file);
    file_work w = unfold_file(path, shared, env.parameters, env.tables, env.ui, env.control);
    if (env.parameters.save_spectrum)
        write_result(output_file_name(path, field_text(env.parameters.output_path)), env.parameters,
                     w, true);
    release_dose(w);
    per_file.close();
    const double dose = w.total_dose;
    store_file(env, w);
    return dose;
}

namespace {

// The end of a batch command: false after the message when files could not be read, were
// refused by the unfolding (values that are not finite) or their results could not be written
// (each said so as its turn came).
bool all_files_done(const batch_outcome& outcome, const char* command) {
    if (outcome.failed_files == 0) return true;
    write_protocolf(":-( %s: %zu of %zu files not read, not unfolded or not written", command,
                    outcome.failed_files, outcome.doses.size());
    return false;
}

} // namespace

bool unfold_many(batch_environment& env) {
    file_dialog dialog;
    dialog.title = "choose all files to process";
    dialog.ok_text = "process";
    dialog.initial_name = initial_file_name(field_text(env.parameters.input_path), "*.asc");
    dialog.multiple = true;
    const std::vector<std::string> files = env.ui.choose_files(dialog);
    batch_outcome outcome;
    if (!files.empty()) {
        outcome = unfold_files(files, env, "unfold_many: heavy error");
        if (!outcome.completed) return false;
    }
    write_protocol("unfold_many: process ended");
    return all_files_done(outcome, "unfold_many") && !outcome.dose_refused;
}

bool unfold_all_spectra(batch_environment& env, const std::string& mask) {
    const std::vector<std::string> files =
        find_files(field_text(env.parameters.input_path), mask.empty() ? "*.asc" : mask);
    const batch_outcome outcome = unfold_files(files, env, ":-(( heavy error");
    if (!outcome.completed) return false;
    write_protocol(":-) unfold all spectra finished");
    return all_files_done(outcome, "unfold all spectra") && !outcome.dose_refused;
}

} // namespace qv
