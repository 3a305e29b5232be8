// Batch processing: unfolding many spectrum files of the multichannel-analyser format (".asc")
// with the output file of each ("selected spectra", "all spectra"). The integration of many
// spectra over a channel range is in integrate.h; the parallel run in batch_run.h.
//
// The files of one run are unfolded in parallel, each against the same read-only response
// matrix and decomposition. Everything a run shows the user comes out in the order of the files,
// exactly as one file after the other would give it: the protocol lines of each file together,
// the show requests of each file, the output files, the dose-dependence window and the spectra
// left in the workspace (the last file's). A stop request ("stop SAND") ends the SAND II
// iteration of the file that a run of one file after the other would be processing (the running
// file first in file order) and the run goes on with the next files; closing the program
// (cancel) ends the run.
#pragma once

#include <string>
#include <vector>

#include "dose/dose_tables.h"
#include "model/run_control.h"
#include "model/to_do_list.h"
#include "model/ui_services.h"
#include "model/workspace.h"
#include "unfold/summary.h"

namespace qv {

// What a batch run works with. `threads` is the number of files unfolded at once; 0 takes one
// per usable processor, or the count the user set (numerics_threads()).
struct batch_environment {
    workspace& ws;
    const to_do_list& parameters;
    const dose_tables* tables;
    ui_services& ui;
    run_control& control;
    unsigned threads = 0;
    // Receives the shifts that the smoothing operators of each file store, file by file in
    // order (as one file after the other leaves them); none: they are dropped.
    shared_record* record = nullptr;
    // Only the files at positions shard, shard + shards, ... (1-based) of the run's list are
    // unfolded ("--shard K/N"); 0 and 0: every file.
    int shard = 0, shards = 0;
};

// Puts the output spectrum of an unfolding into the workspace, and makes sure that matrix_u and
// matrix_v (n x n) and diagonal_w (n channels) exist for the next unfolding: those that are
// missing are made zero-filled (they hold no inverse; inverse_valid stays as it is). False after
// ":-(( no mem", the workspace then unchanged. Its uncertainty band and provenance go with it.
bool store_unfolding(workspace& ws, spectrum_ptr output, band_handle band = nullptr,
                     provenance_handle origin = nullptr);

// The name of the output file of an input file: the output directory, "/", and the input's
// file name cut at its last "." (only a dot of the file name counts, not one of a directory),
// followed by ".DAT". "/in/probe12.asc" with "/out" gives "/out/probe12.DAT", "/in.d/run7"
// gives "/out/run7.DAT". An empty output directory leaves the name alone (current directory).
std::string output_file_name(const std::string& input_path, const std::string& output_directory);

// The files of `directory` (the current one when empty) whose names match `mask` (fnmatch,
// case folded), in name order, each as directory + "/" + name. A directory that cannot be read
// has no files. Sub-directories are left out; every other entry that matches (a FIFO, a device,
// a link that points nowhere) is one of the files, so that its reader refuses it and the run
// says so and counts it, rather than passing it over without a word.
std::vector<std::string> find_files(const std::string& directory, const std::string& mask);

// Unfolds the files in order: each is read, unfolded, written (save_spectrum,
// write_parameters, fluence_only) and its results put into the workspace in file order. The
// result is each file's total dose (0.0 when no dose was computed or the file could not be
// read), in file order, up to the last file processed (fewer on cancel). With view_dose_time
// set the doses are shown in the window "dose dependence in time domain" as they come: the
// window is updated at most every 200 ms and at the end of the run.
// `vector_error` is the message when that vector cannot be made or extended.
struct batch_outcome {
    std::vector<double> doses;
    bool completed = false;        // every file was processed (no cancel, no vector error)
    bool dose_refused = false;     // the dose of a file was asked for and refused: the run fails
    std::size_t failed_files = 0;  // files that could not be read or whose result was not written
    std::vector<summary_row> rows; // each processed file's result or reason, in file order
};
batch_outcome unfold_files(const std::vector<std::string>& paths, batch_environment& env,
                           const char* vector_error = "unfold_many: heavy error");

// One file on the workspace: reads path as the new input spectrum (":-( unfold_many: file not
// found" when it cannot be read, the workspace then has no input spectrum), unfolds it, writes
// the path and the output file, and returns the total dose.
double process_file(const std::string& path, batch_environment& env);

// "unfold" > "selected spectra": the files chosen in the multiple-selection dialog.
bool unfold_many(batch_environment& env);
// "unfold" > "all spectra": every "*.asc" file of input_path, or every file that `mask`
// matches when one is given. Files named like instrument files ("*.spe", "*.chn", "*.n42",
// "*.xml", "*.csv") are read by their content with import_spectrum, all others as Target
// files; that holds for every batch command.
bool unfold_all_spectra(batch_environment& env, const std::string& mask = "");

} // namespace qv
