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
        if (it->is_directory(type_ec)) continue;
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
                     w);
    release_dose(w);
    per_file.close();
    const double dose = w.total_dose;
    store_file(env, w);
    return dose;
}

namespace {

// The end of a batch command: false after the message when files could not be read, were not
// unfolded (refused for their size, their values or their counts, or the unfolding found
// nothing) or their results could not be written (each said so as its turn came).
bool all_files_done(const batch_outcome& outcome, const char* command) {
    if (outcome.failed_files == 0) return true;
    write_protocolf(":-( %s: %zu of %zu files not read, not unfolded or not written", command,
                    outcome.failed_files, outcome.doses.size());
    return false;
}

// The files of this run's shard ("--shard K/N": positions K, K + N, ... of the list), all of them
// without one.
std::vector<std::string> shard_files(const std::vector<std::string>& files,
                                     const batch_environment& env) {
    if (env.shards <= 0) return files;
    std::vector<std::string> mine;
    for (std::size_t p = std::size_t(env.shard); p >= 1 && p <= files.size();
         p += std::size_t(env.shards))
        mine.push_back(files[p - 1]);
    write_protocolf(":-O shard %d of %d: %zu of %zu files", env.shard, env.shards, mine.size(),
                    files.size());
    return mine;
}

// With the option summary: summary.csv and summary.json in output_path (summary-K-of-N.csv and
// .json for a shard, marked with the digest of `listed`, the run's list before its shard was
// taken), one row per processed file, written as a pair. False after the message when they
// cannot be written.
bool write_summaries(const batch_outcome& outcome, const batch_environment& env,
                     const std::vector<std::string>& listed) {
    if (!summary_option(env.parameters) || env.control.cancelled()) return true;
    const std::string dir = field_text(env.parameters.output_path);
    auto name = [&](const char* extension) {
        return initial_file_name(dir, summary_file_name(env.shard, env.shards, extension));
    };
    std::string csv, json;
    try {
        shard_mark mark;
        if (env.shards > 0) mark = {env.shard, env.shards, file_list_sha256(listed)};
        csv = summary_csv(outcome.rows);
        json = summary_json(outcome.rows, env.parameters, mark);
    } catch (const std::bad_alloc&) {
        write_protocolf(":-(( no Mem: %s and %s not written", name("csv").c_str(),
                        name("json").c_str());
        return false;
    }
    return write_summary_pair(name("csv"), csv, name("json"), json);
}

// With the option summary the run holds the lock of its output folder's summary from its start to
// the end of its summaries, so that a second batch into the same folder does not replace the
// first one's rows with its own: it is refused before it reads a file. False after the message.
bool lock_summary(summary_lock& lock, const batch_environment& env, const char* command) {
    if (!summary_option(env.parameters)) return true;
    const std::string dir = field_text(env.parameters.output_path);
    if (lock.take(dir, env.shard, env.shards)) return true;
    write_protocolf(":-( %s: another batch is writing its summary in %s", command,
                    dir.empty() ? "." : shown_path(dir).c_str());
    return false;
}

} // namespace

bool unfold_many(batch_environment& env) {
    file_dialog dialog;
    dialog.title = "choose all files to process";
    dialog.ok_text = "process";
    dialog.initial_name = initial_file_name(field_text(env.parameters.input_path), "*.asc");
    dialog.multiple = true;
    const std::vector<std::string> chosen = env.ui.choose_files(dialog);
    batch_outcome outcome;
    if (!chosen.empty()) {
        summary_lock lock;
        if (!lock_summary(lock, env, "unfold_many")) return false;
        const std::vector<std::string> files = shard_files(chosen, env);
        outcome = unfold_files(files, env, "unfold_many: heavy error");
        const bool summarised = write_summaries(outcome, env, chosen);
        if (!outcome.completed || !summarised) return false;
    }
    write_protocol("unfold_many: process ended");
    return all_files_done(outcome, "unfold_many") && !outcome.dose_refused;
}

bool unfold_all_spectra(batch_environment& env, const std::string& mask) {
    summary_lock lock;
    if (!lock_summary(lock, env, "unfold all spectra")) return false;
    const std::vector<std::string> listed =
        find_files(field_text(env.parameters.input_path), mask.empty() ? "*.asc" : mask);
    const std::vector<std::string> files = shard_files(listed, env);
    const batch_outcome outcome = unfold_files(files, env, ":-(( heavy error");
    const bool summarised = write_summaries(outcome, env, listed);
    if (!outcome.completed || !summarised) return false;
    write_protocol(":-) unfold all spectra finished");
    return all_files_done(outcome, "unfold all spectra") && !outcome.dose_refused;
}

} // namespace qv
