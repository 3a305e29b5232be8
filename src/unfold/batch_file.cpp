#include "unfold/batch_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "core/protocol.h"
#include "files/instrument_spectrum.h"
#include "files/sha256.h"
#include "files/target_spectrum.h"
#include "peaks/calibration.h"
#include "peaks/line_library.h"
#include "peaks/peak_table.h"
#include "unfold/diagnostics.h"
#include "unfold/output_file.h"
#include "unfold/provenance.h"

namespace qv {

spectrum_ptr read_batch_input(const std::string& path, metadata_handle& metadata) {
    if (!is_instrument_file_name(path)) return read_target_spectrum(path.c_str());
    std::optional<imported_spectrum> imported = import_spectrum(path, 0);
    if (!imported) return nullptr;
    metadata = std::move(imported->metadata);
    return std::move(imported->spectrum);
}

namespace {

// The reason the protocol gave for a file's failure: the last failure line of the lines a step
// wrote (":-( ...", not SAND II's lines of single iterations); empty when it gave none.
std::string failure_reason(const std::vector<std::string>& lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::string text = *line;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.starts_with(":-(") && !text.starts_with(":-( Iteration:")) return text;
    }
    return {};
}

// The lines a step writes, collected to find its reason and then passed on in their order.
struct reason_capture {
    protocol_capture capture;
    std::string reason() {
        std::string r = failure_reason(capture.lines());
        capture.release();
        return r;
    }
};

bool empty_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// An instrument file without a usable calibration calibrated from its own lines (the peaks at
// 5 sigma, the library's lines matched automatically, a linear calibration): its metadata takes
// the calibration, the work the lines and residuals. False, with the fault kept and said, when
// it cannot be.
bool calibrate_batch_file(file_work& w) {
    const auto library = load_line_library();
    if (!library) {
        w.calibration_fault = "no line library";
        return false;
    }
    std::vector<double> counts(static_cast<std::size_t>(w.input->channels));
    for (int i = 1; i <= w.input->channels; ++i)
        counts[std::size_t(i - 1)] = w.input->vect_y->vector[i];
    const std::vector<found_peak> peaks = find_peaks(counts);
    const line_calibration c =
        calibrate_from_lines(calibration_peaks(peaks), *library, {}, 2, w.input->channels);
    if (c.ok && check_calibration(c.coefficients, w.input->channels).what !=
                    calibration_check::kind::usable)
        w.calibration_fault = "the calibration from the lines is no channel width";
    else if (!c.ok)
        w.calibration_fault = c.fault;
    if (!w.calibration_fault.empty()) {
        write_protocolf(":-( calibrate_from_lines: %s", w.calibration_fault.c_str());
        return false;
    }
    auto m = std::make_shared<spectrum_metadata>(*w.metadata);
    m->calibration = c.coefficients;
    w.metadata = std::move(m);
    double largest = 0.0;
    for (const line_match& l : c.matches) {
        w.calibration_lines.emplace_back(l.line.name(), l.residual);
        largest = std::max(largest, std::fabs(l.residual));
    }
    write_protocolf(":-) calibrate_from_lines: %s keV from %zu lines (largest residual %.3g keV)",
                    calibration_text(c.coefficients).c_str(), c.matches.size(), largest);
    return true;
}

} // namespace

file_work unfold_file(const std::string& path, const unfold_inputs& shared,
                      const to_do_list& parameters, const dose_tables* tables, ui_services& ui,
                      run_control& control) {
    file_work w;
    spectrum_ptr read;
    {
        reason_capture reading;
        read = read_batch_input(path, w.metadata);
        if (!read) w.reason = reading.reason();
    }
    if (!read) {
        // An empty file is there: "file not found" would send the user looking for it.
        const bool empty = empty_file(path);
        const char* message =
            empty ? ":-( unfold_many: the file is empty" : ":-( unfold_many: file not found";
        write_protocol(message);
        if (empty || w.reason.empty()) w.reason = message;
        return w;
    }
    w.read = true;
    w.input = std::move(read);
    if (calibrate_from_lines_option(parameters) && w.metadata &&
        !usable_calibration(w.metadata.get(), w.input->channels) && !calibrate_batch_file(w)) {
        write_protocolf(":-( %s: not unfolded", path.c_str());
        return w;
    }
    unfold_inputs in = shared;
    in.input_spectrum = w.input;
    in.input_metadata = w.metadata;
    unfold_result r;
    {
        reason_capture unfolding;
        r = unfold_one(1, in, parameters, tables, ui, control);
        w.reason = unfolding.reason();
    }
    if (control.cancelled()) return w; // closing: nothing more of this file
    w.output = std::move(r.output_spectrum);
    w.dose = std::move(r.dose);
    w.band = std::move(r.band);
    w.refused = r.refused;
    w.calculated = r.calculated;
    w.fit_refused = r.fit_refused;
    w.shifts = r.shifts;
    w.dose_refused = r.dose_refused;
    w.sand = r.sand;
    if (w.dose) w.total_dose = w.dose->total_dose;
    if (parameters.view_residuum && w.output) {
        const spectrum_ptr seen = spectrum_as_unfolded(in, parameters);
        residuum(shared.response_matrix.get(), seen ? seen.get() : w.input.get(), w.output.get(),
                 ui);
    }
    write_protocol(shown_path(path));
    return w;
}

bool write_result(const std::string& name, const to_do_list& parameters, const file_work& w) {
    if (!unfolded(w)) return true;
    // A refused dose would stand in the header as a dose of 0: such a file is not written.
    if (!w.dose_refused &&
        write_output_spectrum(name.c_str(), parameters, w.output.get(), w.dose.get(), w.total_dose,
                              open_mode::create_or_truncate, w.band.get(), w.origin.get()))
        return true;
    write_protocolf(":-( process_file: %s not written", shown_path(name).c_str());
    return false;
}

provenance_handle file_provenance(const std::string& path, const file_work& w,
                                  const provenance_sources& run) {
    // A result the fit-quality gate refused has no output, but its row says how it ended.
    if (!w.output && !w.fit_refused) return nullptr;
    provenance_sources sources = run;
    sources.input = w.metadata ? file_origin("instrument", path, w.input, w.metadata->format)
                               : file_origin("target", path, w.input, "Target");
    sources.metadata = w.metadata.get();
    set_result(sources, w.output.get(), w.dose.get(), w.band.get(), w.sand);
    provenance p = gather_provenance(sources);
    p.calibration_lines = w.calibration_lines;
    return std::make_shared<const provenance>(std::move(p));
}

summary_row file_summary(const std::string& path, const std::string& output_name,
                         const file_work& w, bool written) {
    summary_row row{path, nullptr, ""};
    if (!w.read)
        row.message = w.reason.empty() ? ":-( unfold_many: file not found" : w.reason;
    else if (!w.calibration_fault.empty())
        row.message = ":-( calibrate_from_lines: " + w.calibration_fault;
    else if (w.fit_refused) {
        row.message = format_text(":-( fit: the fold is not this spectrum's (%.1f %% of the "
                                  "counts misplaced beyond the noise): no dose",
                                  100.0 * w.sand.fit.excess());
        row.refused = w.origin;
    } else if (w.refused)
        row.message =
            w.reason.empty() ? ":-( the unfolding refused the spectrum or found nothing" : w.reason;
    else if (w.dose_refused)
        row.message = ":-( the dose could not be computed";
    else if (!w.output || !w.calculated)
        row.message = ":-( unfold_one: no vector calculated";
    else if (!written)
        row.message = ":-( process_file: " + output_name + " not written";
    else
        row.result = w.origin;
    // A file calibrated from its lines says so in the message column.
    if (row.result && !w.calibration_lines.empty()) {
        double largest = 0.0;
        for (const auto& l : w.calibration_lines) largest = std::max(largest, std::fabs(l.second));
        row.message = format_text(":-) calibrated from %zu lines (largest residual %.3g keV)",
                                  w.calibration_lines.size(), largest);
    }
    return row;
}

void release_dose(file_work& w) {
    if (w.dose) free_dosis_struct(w.dose);
}

void store_file(batch_environment& env, file_work& w) {
    env.ws.set_input_spectrum(w.input, w.metadata);
    if (w.output) store_unfolding(env.ws, std::move(w.output), std::move(w.band), w.origin);
    if (env.record)
        env.record->modify([&](to_do_list& record) { store_smoothing_shifts(record, w.shifts); });
}

} // namespace qv
