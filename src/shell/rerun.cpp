#include "shell/rerun.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "core/input_file.h"
#include "core/protocol.h"
#include "files/c_locale.h"
#include "files/sha256.h"
#include "model/to_do_list.h"
#include "unfold/output_file.h"
#include "unfold/provenance.h"

namespace qv::cli {

std::optional<bool> post_and_wait(application& app, headless_ui& ui, worker_message m,
                                  std::deque<std::string> operands,
                                  const std::atomic<int>* signal) {
    ui.set_operands(std::move(operands));
    std::future<bool> done = app.post(std::move(m));
    // A signal ends the wait at once; the caller's close sequence then stops the command.
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        if (signal && signal->load() != 0) return std::nullopt;
    const bool ok = done.get();
    ui.set_operands({});
    return ok;
}

namespace {

// One step of the re-run: its messages are in the protocol when it failed.
struct rerun_steps {
    application& app;
    headless_ui& ui;
    const std::atomic<int>* signal;

    bool post(int message, std::intptr_t mp1 = 0, std::deque<std::string> operands = {},
              std::string text = {}) {
        worker_message m(message, mp1);
        m.text = std::move(text);
        return post_and_wait(app, ui, std::move(m), std::move(operands), signal).value_or(false);
    }
};

// A file named by the provenance still has its digest; else the message, false.
bool unchanged(const char* what, const std::string& path, const std::string& digest) {
    const std::optional<std::string> now = sha256_of_file(path);
    if (!now) {
        report_file_error(
            format_text(":-( rerun: the %s file %s cannot be read", what, path.c_str()), errno);
        return false;
    }
    // Only whether the file still has its stored digest: the digest of a file now is not
    // shown, so that a received file naming another cannot make rerun tell its digest.
    if (*now != digest) {
        write_protocolf(":-( rerun: the %s file %s changed: it does not have its stored sha256",
                        what, shown_path(path).c_str());
        return false;
    }
    return true;
}

// The fluence of each data line of the file (its second column).
std::vector<double> fluence_column(const std::string& text, char comment_char) {
    c_numeric_scope c_numbers;
    std::vector<double> fluence;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == comment_char) continue;
        char* end = nullptr;
        std::strtod(line.c_str(), &end); // x
        fluence.push_back(std::strtod(end, nullptr));
    }
    return fluence;
}

// The first value of the re-run that is not the file's, as a text; empty when none differs.
std::string first_difference(const provenance& stored, const provenance& now,
                             const std::string& text, char comment_char, const SPECTRUM& output) {
    c_numeric_scope c_numbers;
    auto number = [](const std::optional<double>& v) {
        return v ? format_text("%.17g", *v) : std::string("none");
    };
    if (number(stored.dose) != number(now.dose))
        return "dose " + number(stored.dose) + " Sv in the file, " + number(now.dose) + " Sv now";
    const std::vector<double> lines = fluence_column(text, comment_char);
    for (int i = 0; i < output.channels && std::size_t(i) < lines.size(); ++i) {
        const double x = output.vect_x->vector.data()[i], y = output.vect_y->vector.data()[i];
        const std::string file_y = format_text("%le", lines[i]), new_y = format_text("%le", y);
        if (file_y != new_y)
            return format_text("fluence of bin %d (x %.1lf): %s in the file, %s now", i + 1, x,
                               file_y.c_str(), new_y.c_str());
    }
    if (lines.size() != std::size_t(output.channels))
        return format_text("%zu data lines in the file, %d bins now", lines.size(),
                           output.channels);
    if (number(stored.sigma_dose) != number(now.sigma_dose))
        return "sigma of the dose " + number(stored.sigma_dose) + " Sv in the file, " +
               number(now.sigma_dose) + " Sv now";
    if (number(stored.chi2_per_n) != number(now.chi2_per_n) || stored.iterations != now.iterations)
        return format_text("chi^2/N %s after %d iterations in the file, %s after %d now",
                           number(stored.chi2_per_n).c_str(), stored.iterations,
                           number(now.chi2_per_n).c_str(), now.iterations);
    if (stored.results_sha256 != now.results_sha256)
        return "the fluence, dose or band beyond the file's printed digits (results sha256 " +
               stored.results_sha256 + ", now " + now.results_sha256 + ")";
    return {};
}

} // namespace

bool rerun_output_file(const std::string& path, application& app, headless_ui& ui,
                       std::ostream& out, const std::atomic<int>* signal, int& exit_status) {
    // The re-run works with the file's record; the script or session that asked for it goes on
    // with its own, whatever the outcome.
    struct record_restored {
        shared_record& record;
        const to_do_list saved;
        ~record_restored() { record.set(saved); }
    } restore{app.record(), app.record().get()};
    exit_status = 1;
    std::string text;
    if (!read_whole_file(path.c_str(), text)) {
        report_file_error(":-( rerun: cannot read " + path, errno);
        return false;
    }
    exit_status = 2;
    const std::optional<provenance> stored = read_provenance(text);
    if (!stored) {
        write_protocolf(":-( rerun: %s has no provenance lines (written with provenance=1)",
                        shown_path(path).c_str());
        return false;
    }
    const std::optional<to_do_list> record = stored_record(*stored);
    // The described header above the provenance lines is the record's: an edit of either shows.
    // (A file of export-output begins with the provenance lines.)
    const char c = text[0];
    const bool only_provenance = text.starts_with(std::string(1, c) + " provenance\n");
    const std::string header =
        record && !only_provenance ? output_header_text(*record, stored->dose.value_or(0.0)) : "";
    if (!record || !text.starts_with(header)) {
        write_protocolf(":-( rerun: the header of %s was edited: it does not match its parameter "
                        "record (sha256 %s)",
                        shown_path(path).c_str(), stored->record_sha256.c_str());
        return false;
    }
    const std::string& kind = stored->matrix_kind;
    if (kind != "rsp" && kind != "ascii" && kind != "cdte" && kind != "detector") {
        write_protocolf(":-( rerun: the response matrix of %s came from %s: it cannot be made "
                        "again from the file",
                        shown_path(path).c_str(),
                        kind.empty() ? "an unknown origin" : "a matrix program");
        return false;
    }
    if (stored->input_path.empty()) {
        write_protocolf(":-( rerun: %s does not name its input file", shown_path(path).c_str());
        return false;
    }
    exit_status = 1;
    // The input by its stored path, else the file of its name beside the output file (results
    // moved with their inputs, or a relative path read from another folder); said either way.
    std::string input_path = stored->input_path;
    {
        std::error_code ec;
        const std::filesystem::path beside = std::filesystem::path(path).parent_path() /
                                             std::filesystem::path(stored->input_path).filename();
        if (!std::filesystem::is_regular_file(input_path, ec) &&
            std::filesystem::is_regular_file(beside, ec)) {
            input_path = beside.string();
            write_protocolf(":-O rerun: %s is not there; the input is %s, beside %s",
                            stored->input_path.c_str(), input_path.c_str(), path.c_str());
        } else {
            write_protocolf(":-O rerun: the input is %s, as stored", input_path.c_str());
        }
    }
    if (!unchanged("input", input_path, stored->input_sha256)) return false;
    if (!stored->background_path.empty() &&
        !unchanged("background", stored->background_path, stored->background_sha256))
        return false;
    // A detector's matrix is made again from its description with the histories and seed it
    // was made with.
    long long histories = 0;
    unsigned long long seed = 0;
    if (kind == "detector") {
        std::istringstream words(stored->matrix_options);
        std::string word;
        while (words >> word) {
            if (word.starts_with("histories="))
                histories = std::strtoll(word.c_str() + 10, nullptr, 10);
            else if (word.starts_with("seed="))
                seed = std::strtoull(word.c_str() + 5, nullptr, 10);
        }
        if (histories < 1) {
            write_protocolf(":-( rerun: the response matrix of %s came from a detector "
                            "description whose histories and seed the file does not name",
                            shown_path(path).c_str());
            return false;
        }
        if (!unchanged("detector description", stored->matrix_path, stored->matrix_source_sha256))
            return false;
    } else if (kind != "cdte" &&
               !unchanged("matrix", stored->matrix_path, stored->matrix_source_sha256)) {
        return false;
    }

    rerun_steps step{app, ui, signal};
    app.record().set(*record);
    bool ok = true;
    if (kind == "rsp") {
        ok = step.post(msg::load_matrix, 0, {stored->matrix_path});
    } else if (kind == "ascii") {
        ok = step.post(msg::import_ascii_matrix, 54, {stored->matrix_path});
        app.record().set(*record);
        if (ok && record->inversion_method != 0) ok = step.post(msg::inverse);
    } else if (kind == "detector") {
        // The description (unchanged, so with the seed it had) and the histories as they were.
        write_protocolf(":-O rerun: the response matrix is made again by the photon transport "
                        "of %s, %lld histories per bin, seed %llu",
                        shown_path(stored->matrix_path).c_str(), histories, seed);
        ok = step.post(msg::detector_response, std::intptr_t(histories), {}, stored->matrix_path);
    } else {
        // The model's options as they were when it was computed ("field=value" words).
        to_do_list model = *record;
        std::istringstream words(stored->matrix_options);
        std::string word, transmission_sha256;
        while (words >> word) {
            const std::size_t eq = word.find('=');
            const std::string name = word.substr(0, eq), value = word.substr(eq + 1);
            const field_info* f = eq == std::string::npos ? nullptr : find_field(name);
            if (name == "transmission_sha256")
                transmission_sha256 = value;
            else if (!f || !set_field(model, *f, value)) {
                write_protocolf(":-( rerun: the CdTe option '%s' of %s is not a field",
                                word.c_str(), shown_path(path).c_str());
                return false;
            }
        }
        if (model.use_transmission &&
            !unchanged("transmission", field_text(model.transmission_file), transmission_sha256))
            return false;
        app.record().set(model);
        ok = step.post(msg::cdte);
    }
    if (!ok) return false;
    app.record().set(*record); // a .rsp file brings its own dimension and calibration
    const matrix_handle matrix = app.ws().response_matrix();
    if (!matrix || sha256_of_matrix(*matrix) != stored->matrix_sha256) {
        write_protocolf(":-( rerun: the response matrix made again is not the one used (sha256 %s)",
                        stored->matrix_sha256.c_str());
        return false;
    }
    const std::string& input = stored->input_kind;
    if (input == "instrument")
        ok = step.post(msg::import_spectrum, stored->input_index, {input_path});
    else
        ok = step.post(input == "spectrum" ? msg::load_spectrum
                       : input == "origin" ? msg::import_origin
                                           : msg::import_target,
                       0, {input_path});
    if (ok && !stored->background_path.empty())
        ok = step.post(msg::import_background, stored->background_index, {stored->background_path});
    // A file the batch calibrated from its own lines (calibrate_from_lines) is calibrated again.
    if (ok && !stored->calibration_lines.empty()) ok = step.post(msg::calibrate_from_lines);
    if (!ok) return false;
    app.record().set(*record); // an instrument file may have set the calibration
    const bool unfolded = step.post(msg::unfold_one);
    const workspace_items items = app.ws().items();
    if (!items.output_spectrum || !items.output_provenance) {
        if (unfolded) write_protocol(":-( rerun: the unfolding gave no result");
        return false;
    }
    const std::string difference =
        first_difference(*stored, *items.output_provenance, text, c, *items.output_spectrum);
    if (!difference.empty()) {
        out << path << ": differs: " << difference << "\n";
        out.flush();
        return false;
    }
    out << path << ": identical\n";
    out.flush();
    exit_status = 0;
    return true;
}

} // namespace qv::cli
