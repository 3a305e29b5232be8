// The parallel run of a batch: the files are unfolded by a pool of threads, each against the
// same read-only matrices, and a coordinator (the thread that calls run) releases their results
// in file order, so that everything the user sees is what one file after the other would give.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "unfold/batch.h"
#include "unfold/batch_file.h"
#include "unfold/deferred_ui.h"

namespace qv {

// One file of the run. Until its state is `done` or `skipped`, only the pool thread that took
// it touches its members (but `state`, which the run's mutex guards); after that only the
// coordinator. `control` is the exception: the coordinator sets its stop request and cancel
// (atomics) while the file runs.
struct file_slot {
    enum state_t { waiting, running, done, skipped };

    std::string path;
    std::string output_name; // empty: no output file
    // The earlier file of the run whose output file this one's would overwrite; empty when
    // none. Such a file is not unfolded.
    std::string overwrites;
    bool written = true; // the output file, when there is one, was written

    state_t state = waiting; // guarded by the run's mutex
    run_control control;     // this file's stop request and cancel, set by the coordinator
    deferred_ui ui;
    std::vector<std::string> lines;
    file_work work;
};

class batch_run {
public:
    // Prepares the slots of `paths` (output names, which files the coordinator writes) and the
    // shared matrices from the workspace of `env`.
    batch_run(const std::vector<std::string>& paths, batch_environment& env,
              const char* vector_error);
    batch_run(const batch_run&) = delete;
    batch_run& operator=(const batch_run&) = delete;

    // Runs the pool and coordinates it until every file is released or the run ends early.
    batch_outcome run();

private:
    // A pool thread: takes the next file within the window, unfolds it, marks it done.
    void task();
    // Coordinator, with mutex_ held: passes the user's stop request and cancel on to the files.
    void pass_on_requests();
    // Coordinator: the file's turn (its protocol lines, output file, show requests, workspace).
    void release(file_slot& s, batch_outcome& outcome);

    // Set by the constructor, read-only afterwards: any thread may read them.
    batch_environment& env_;
    const to_do_list parameters_;
    unfold_inputs shared_;
    provenance_sources sources_; // what the files' provenance shares
    const char* vector_error_;
    unsigned threads_ = 1;
    std::size_t window_ = 1; // how many files may run ahead of the last one released

    // Each slot as file_slot says.
    std::vector<file_slot> slots_;

    // Guarded by mutex_; changed_ tells the pool and the coordinator that they moved.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;     // the next file a pool thread takes
    std::size_t released_ = 0; // files the coordinator has released
    bool cancelled_ = false;   // the user closed the program during the run
    bool finished_ = false;    // the coordinator is done: pool threads leave
};

} // namespace qv
