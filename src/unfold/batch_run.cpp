#include "unfold/batch_run.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "core/math_error.h"
#include "core/parallel.h"
#include "core/protocol.h"
#include "unfold/dose_dependence.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

// The path with symbolic links and "." or ".." resolved, as far as it exists; the path itself
// when that fails.
fs::path resolved(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    return ec ? fs::path(path) : p;
}

unsigned thread_count(unsigned asked, std::size_t files) {
    const unsigned n = asked ? asked : unsigned(numerics_threads());
    return static_cast<unsigned>(std::min<std::size_t>(n, std::max<std::size_t>(files, 1)));
}

} // namespace

batch_run::batch_run(const std::vector<std::string>& paths, batch_environment& env,
                     const char* vector_error)
    : env_(env), parameters_(env.parameters), shared_(unfold_inputs_from(env.ws.items())),
      sources_(session_sources(parameters_, env.ws.items())), vector_error_(vector_error),
      slots_(paths.size()) {
    shared_.input_spectrum = nullptr;
    const std::size_t count = paths.size();
    // Each file's output name, written by its own task. A file whose output name an earlier
    // file of the run has taken ("a.asc" and "a.spe" both give "a.DAT") would overwrite that
    // result: it is not unfolded.
    std::map<std::string, std::string> first_user;
    const std::string output_dir = field_text(parameters_.output_path);
    for (std::size_t k = 0; k < count; ++k) {
        slots_[k].path = paths[k];
        if (parameters_.save_spectrum) {
            slots_[k].output_name = output_file_name(paths[k], output_dir);
            const auto [at, first] = first_user.emplace(slots_[k].output_name, paths[k]);
            if (!first) slots_[k].overwrites = at->second;
        }
    }
    // An output file that is also an input of the run must be written before that input is
    // read, so such a run keeps to one file at a time.
    std::size_t window = 0;
    if (parameters_.save_spectrum) {
        std::set<fs::path> inputs;
        for (const std::string& p : paths) inputs.insert(resolved(p));
        for (const file_slot& s : slots_)
            if (inputs.count(resolved(s.output_name)) != 0) window = 1;
    }
    threads_ = thread_count(env.threads, count);
    window_ = window == 0 ? 4 * std::size_t(threads_) : window;
}

void batch_run::task() {
    // With several files at once, each file's numerical routines run on its own thread: the
    // threads are the files', and a team for one file would take them from the others.
    std::optional<numerics_alone_scope> alone;
    if (threads_ > 1) alone.emplace();
    const std::size_t count = slots_.size();
    for (;;) {
        std::size_t k;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(
                lock, [&] { return finished_ || next_ >= count || next_ < released_ + window_; });
            if (finished_ || next_ >= count) return;
            k = next_++;
            file_slot& s = slots_[k];
            if (cancelled_ || env_.control.cancelled()) {
                s.state = file_slot::skipped;
                changed_.notify_all();
                continue;
            }
            s.control.file = s.path;
            s.state = file_slot::running;
        }
        file_slot& s = slots_[k];
        {
            protocol_capture capture;
            if (!s.overwrites.empty()) {
                write_protocolf(":-( process_file: %s would overwrite the result of %s - not "
                                "unfolded",
                                shown_path(s.path).c_str(), shown_path(s.overwrites).c_str());
            } else {
                // Math errors are counted per file; the counts end the file's lines.
                math_error_tally per_file(math_error_tally::scope::file);
                s.work = unfold_file(s.path, shared_, parameters_, env_.tables, s.ui, s.control);
                s.work.origin = file_provenance(s.path, s.work, sources_);
                if (!s.output_name.empty()) {
                    s.written = write_result(s.output_name, parameters_, s.work);
                    release_dose(s.work);
                }
            }
            s.lines = capture.lines();
            capture.discard();
        }
        std::lock_guard lock(mutex_);
        s.state = file_slot::done;
        changed_.notify_all();
    }
}

// A stop request goes to the running file that comes first in file order, the one a run of one
// file after the other would be processing, and only to it: so the results and the protocol are
// those of that run whatever the number of threads. That file drops it (with its message) when
// its SAND II is not running; with no file running it is dropped here. Cancel goes to every
// running file and ends the run.
void batch_run::pass_on_requests() {
    const bool cancel_now = env_.control.cancelled();
    if (cancel_now) cancelled_ = true;
    if (env_.control.take_stop_request()) {
        std::size_t k = released_;
        while (k < next_ && slots_[k].state != file_slot::running) ++k;
        if (k < next_)
            slots_[k].control.request_stop();
        else
            write_protocol(":-O no iteration running: stop request dropped");
    }
    if (!cancel_now) return;
    for (std::size_t k = released_; k < next_; ++k)
        if (slots_[k].state == file_slot::running) slots_[k].control.cancel.store(true);
}

// The file's turn: its protocol lines together, then its show requests, the workspace and the
// result's count in the outcome. A file that was not unfolded because it would overwrite
// another's result counts as failed and leaves the workspace as it is.
void batch_run::release(file_slot& s, batch_outcome& outcome) {
    {
        protocol_capture together;
        for (const std::string& line : s.lines)
            write_protocol(std::string_view(line).substr(0, line.empty() ? 0 : line.size() - 1));
        release_dose(s.work);
        together.release();
    }
    s.lines.clear();
    s.ui.replay(env_.ui);
    outcome.doses.push_back(s.work.total_dose);
    if (!s.overwrites.empty()) {
        ++outcome.failed_files;
        outcome.rows.push_back({s.path, nullptr,
                                ":-( process_file: " + s.path + " would overwrite the result of " +
                                    s.overwrites + " - not unfolded"});
        return;
    }
    // Each file counts once, whatever went wrong with it.
    if (!unfolded(s.work) || !s.written) ++outcome.failed_files;
    if (s.work.dose_refused) outcome.dose_refused = true;
    outcome.rows.push_back(file_summary(s.path, s.output_name, s.work, s.written));
    store_file(env_, s.work);
    s.work = file_work{};
}

batch_outcome batch_run::run() {
    batch_outcome outcome;
    const std::size_t count = slots_.size();
    if (count == 0) {
        outcome.completed = true;
        return outcome;
    }
    const iteration_scope batch_running(env_.control); // stop requests are passed on

    std::vector<std::thread> pool;
    pool.reserve(threads_);
    for (unsigned t = 0; t < threads_; ++t) pool.emplace_back([this] { task(); });

    dose_dependence dependence(parameters_.view_dose_time != 0, vector_error_);
    bool vector_failed = false;
    std::size_t k = 0;
    for (; k < count; ++k) {
        file_slot& s = slots_[k];
        {
            std::unique_lock lock(mutex_);
            while (s.state == file_slot::waiting || s.state == file_slot::running) {
                pass_on_requests();
                changed_.wait_for(lock, std::chrono::milliseconds(5));
            }
            pass_on_requests();
            // Closing: nothing more of the run, not even of the files already unfolded.
            if (s.state == file_slot::skipped || env_.control.cancelled()) break;
        }
        release(s, outcome);
        {
            std::lock_guard lock(mutex_);
            released_ = k + 1;
            changed_.notify_all();
        }
        if (!dependence.add(outcome.doses.back(), env_.ui)) {
            vector_failed = true;
            ++k;
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        if (k < count) {
            // The run ends early: running files stop their iterations at once.
            for (std::size_t j = k; j < next_; ++j) slots_[j].control.cancel.store(true);
        }
        changed_.notify_all();
    }
    for (std::thread& t : pool) t.join();
    if (!env_.control.cancelled()) dependence.finish(env_.ui);
    outcome.completed = !vector_failed && outcome.doses.size() == count;
    return outcome;
}

} // namespace qv
