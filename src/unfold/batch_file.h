// One file of a batch run: read, unfolded against the run's shared matrices, written, and its
// results put into the workspace.
#pragma once

#include <string>

#include "unfold/batch.h"
#include "unfold/provenance.h"
#include "unfold/summary.h"
#include "unfold/unfold.h"

namespace qv {

struct file_work {
    bool read = false;        // the file could be read
    spectrum_handle input;    // the spectrum read from it
    metadata_handle metadata; // what an instrument file said about it
    spectrum_ptr output;      // its unfolding; null when the unfolding stopped early
    dosis_ptr dose;           // when the dose was computed
    band_handle band;         // its uncertainty, when replicas were asked for
    double total_dose = 0.0;
    smoothing_shifts shifts;   // what its smoothing operators stored
    bool dose_refused = false; // the dose was asked for and could not be computed
    bool refused = false;      // the unfolding refused its input or found nothing
    bool calculated = false;   // the starting values (and SAND II) gave the output spectrum
    bool fit_refused = false;  // the fit-quality gate refused the result (sand.fit)
    sand2_outcome sand;        // how the iteration ended and the gate's verdict
    provenance_handle origin;  // where the result came from and what it came to
    std::string reason;        // the protocol's last failure line of its reading or unfolding
    // With calibrate_from_lines: the lines an uncalibrated file was calibrated from, with their
    // residuals (keV); or why it could not be (the file is then not unfolded).
    std::vector<std::pair<std::string, double>> calibration_lines;
    std::string calibration_fault;
};

// Whether the file has an unfolding of its own: read, not refused, and unfolded into an output
// spectrum. A file without one is a failed file of the run, and gets no output file.
inline bool unfolded(const file_work& w) {
    return w.read && !w.refused && w.output && w.calculated;
}

// The spectrum of one file of a batch command: a file named like an instrument file
// (is_instrument_file_name) by its content with import_spectrum, with its metadata; any other as
// a Target file. Null after the reader's message when it cannot be read.
spectrum_ptr read_batch_input(const std::string& path, metadata_handle& metadata);

// The provenance of a file's result (none when it has none), from its path (read as an
// instrument file or a Target file, as unfold_file read it).
// `run` holds what the run's files share (session_sources).
provenance_handle file_provenance(const std::string& path, const file_work& w,
                                  const provenance_sources& run);

// The summary row of a file after its turn: its result, or why it has none.
summary_row file_summary(const std::string& path, const std::string& output_name,
                         const file_work& w, bool written);

// Reads, unfolds and (with view_residuum) shows the residuum of one file, against the shared
// matrices of `shared`; writes the path to the protocol at the end.
file_work unfold_file(const std::string& path, const unfold_inputs& shared,
                      const to_do_list& parameters, const dose_tables* tables, ui_services& ui,
                      run_control& control);

// The output file of one unfolded spectrum, created or truncated, so that running a batch twice
// does not append the second run's data to the first run's. A file that was not unfolded gets
// no file (there is no result of its own to write). False, after the writer's message and one
// naming the file, when the result could not be written.
bool write_result(const std::string& name, const to_do_list& parameters, const file_work& w);

// Frees the file's dose record once it is written.
void release_dose(file_work& w);

// A file's results enter the workspace: its spectrum becomes the input spectrum (none when it
// could not be read) and its unfolding the output spectrum; its smoothing shifts go into the
// parameter record.
void store_file(batch_environment& env, file_work& w);

} // namespace qv
