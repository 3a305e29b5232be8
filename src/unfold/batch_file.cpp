#include "unfold/batch_file.h"

#include "core/protocol.h"
#include "files/instrument_spectrum.h"
#include "files/sha256.h"
#include "files/target_spectrum.h"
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

file_work unfold_file(const std::string& path, const unfold_inputs& shared,
                      const to_do_list& parameters, const dose_tables* tables, ui_services& ui,
                      run_control& control) {
    file_work w;
    spectrum_ptr read = read_batch_input(path, w.metadata);
    if (!read) {
        write_protocol(":-( unfold_many: file not found");
        return w;
    }
    w.read = true;
    w.input = std::move(read);
    unfold_inputs in = shared;
    in.input_spectrum = w.input;
    in.input_metadata = w.metadata;
    unfold_result r = unfold_one(1, in, parameters, tables, ui, control);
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
        workspace_items items;
        items.response_matrix = shared.response_matrix;
        items.matrix_grid = shared.matrix_grid;
        items.input_spectrum = w.input;
        items.input_metadata = w.metadata;
        items.background_spectrum = shared.background_spectrum;
        items.background_metadata = shared.background_metadata;
        const spectrum_ptr seen = spectrum_as_unfolded(items, parameters);
        residuum(shared.response_matrix.get(), seen ? seen.get() : w.input.get(), w.output.get(),
                 ui);
    }
    write_protocol(path);
    return w;
}

bool write_result(const std::string& name, const to_do_list& parameters, const file_work& w) {
    if (!unfolded(w)) return true;
    // A refused dose would stand in the header as a dose of 0: such a file is not written.
    if (!w.dose_refused &&
        write_output_spectrum(name.c_str(), parameters, w.output.get(), w.dose.get(), w.total_dose,
                              open_mode::create_or_truncate, w.band.get(), w.origin.get()))
        return true;
    write_protocolf(":-( process_file: %s not written", name.c_str());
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
    return std::make_shared<const provenance>(gather_provenance(sources));
}

summary_row file_summary(const std::string& path, const std::string& output_name,
                         const file_work& w, bool written) {
    summary_row row{path, nullptr, ""};
    if (!w.read)
        row.message = ":-( unfold_many: file not found";
    else if (w.fit_refused) {
        row.message = format_text(":-( fit: the fold is not this spectrum's (%.1f %% of the "
                                  "counts misplaced beyond the noise): no dose",
                                  100.0 * w.sand.fit.excess());
        row.refused = w.origin;
    } else if (w.refused)
        row.message = ":-( the unfolding refused the spectrum or found nothing";
    else if (w.dose_refused)
        row.message = ":-( the dose could not be computed";
    else if (!w.output)
        row.message = ":-( no unfolded spectrum";
    else if (!written)
        row.message = ":-( process_file: " + output_name + " not written";
    else
        row.result = w.origin;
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
