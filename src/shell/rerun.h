// quorvane-cli rerun FILE: an output file's provenance lines say where its result came from;
// the run is repeated from them and its result compared with the file's.
#pragma once

#include <atomic>
#include <deque>
#include <iosfwd>
#include <optional>
#include <string>

#include "shell/application.h"
#include "shell/headless_ui.h"

namespace qv::cli {

// Posts one worker message with the file operands of its dialogs and waits for it: its result,
// or none when a signal (the number in *signal) came first.
std::optional<bool> post_and_wait(application& app, headless_ui& ui, worker_message m,
                                  std::deque<std::string> operands, const std::atomic<int>* signal);

// Checks the provenance of the file at path (the record's digest, the described header, the
// input and matrix files' digests), makes the matrix and reads the input again as they were
// made and read, unfolds with the stored record, and writes "PATH: identical" or
// "PATH: differs: ..." (the first value that differs) to `out`. False when it did not say
// identical; exit_status is then 2 for a file that cannot be re-run as it stands (no provenance,
// an edited header, a matrix whose origin cannot be repeated) and 1 otherwise (a changed input
// or matrix file, a failed step, a result that differs). Nothing is written to a file, and the
// parameter record the session had before is in force again when it returns.
bool rerun_output_file(const std::string& path, application& app, headless_ui& ui,
                       std::ostream& out, const std::atomic<int>* signal, int& exit_status);

} // namespace qv::cli
