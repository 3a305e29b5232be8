#include "unfold/batch.h"

#include <fnmatch.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/atomic_file.h"
#include "core/math_error.h"
#include "core/protocol.h"
#include "files/file_dialogs.h"
#include "files/instrument_spectrum.h"
#include "files/spectrum_ascii.h"
#include "files/target_spectrum.h"
#include "unfold/diagnostics.h"
#include "unfold/output_file.h"
#include "unfold/unfold.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// A file's show requests, held back until the file's turn comes.

// Records what one file's unfolding asks of the front end and replays it later on the real
// front end, in the same order. A show request answers with a stand-in window, which the replay
// maps to the real one (a request that opened no window drops the updates meant for it, as the
// unfolding itself does when it gets no window). The unfolding opens no file dialog.
class deferred_ui final : public ui_services {
public:
    window_handle show_vector(const vector_inf& y, std::string_view title,
                              int logarithmic) override {
        event e(event::show);
        e.y = duplicate_vector(y);
        e.text = title;
        e.number = logarithmic;
        events_.push_back(std::move(e));
        return ++shown_;
    }
    void update_graphic(window_handle window, const vector_inf& y) override {
        event e(event::update);
        e.window = window;
        e.y = duplicate_vector(y);
        events_.push_back(std::move(e));
    }
    std::optional<std::string> choose_file(const file_dialog&) override { return std::nullopt; }
    std::vector<std::string> choose_files(const file_dialog&) override { return {}; }
    bool run_integrate_dialog(integration_parameters&) override { return false; }
    void message_box(std::string_view text, std::string_view caption) override {
        event e(event::box);
        e.text = text;
        e.caption = caption;
        events_.push_back(std::move(e));
    }
    void beep(int frequency_hz, int duration_ms) override {
        event e(event::beep);
        e.number = frequency_hz;
        e.second = duration_ms;
        events_.push_back(std::move(e));
    }
    void pause(int milliseconds) override {
        event e(event::pause);
        e.number = milliseconds;
        events_.push_back(std::move(e));
    }
    void set_editor_status(editor_handle editor, std::string_view text) override {
        event e(event::status);
        e.editor = editor;
        e.text = text;
        events_.push_back(std::move(e));
    }
    void translation_ended(editor_handle editor) override {
        event e(event::ended);
        e.editor = editor;
        events_.push_back(std::move(e));
    }

    void replay(ui_services& ui) {
        std::vector<window_handle> real;
        for (event& e : events_) {
            switch (e.kind) {
            case event::show:
                real.push_back(e.y ? ui.show_vector(*e.y, e.text, e.number) : 0);
                break;
            case event::update:
                if (e.y && e.window >= 1 && e.window <= real.size() && real[e.window - 1] != 0)
                    ui.update_graphic(real[e.window - 1], *e.y);
                break;
            case event::box:
                ui.message_box(e.text, e.caption);
                break;
            case event::beep:
                ui.beep(e.number, e.second);
                break;
            case event::pause:
                ui.pause(e.number);
                break;
            case event::status:
                ui.set_editor_status(e.editor, e.text);
                break;
            case event::ended:
                ui.translation_ended(e.editor);
                break;
            }
        }
        events_.clear();
        // The file's unfolding is over: its windows get no more updates.
        for (const window_handle w : real)
            if (w != 0) ui.forget_window(w);
    }

private:
    struct event {
        enum kind_t { show, update, box, beep, pause, status, ended };
        explicit event(kind_t k) : kind(k) {}
        kind_t kind;
        vector_ptr y;
        std::string text, caption;
        int number = 0, second = 0;
        window_handle window = 0;
        editor_handle editor = 0;
    };
    std::vector<event> events_;
    window_handle shown_ = 0;
};

// ---------------------------------------------------------------------------------------------
// One file.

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
    bool refused = false;      // the unfolding refused values that are not finite
};

// Reads, unfolds and (with view_residuum) shows the residuum of one file, against the shared
// matrices of `shared`; writes the path to the protocol at the end.
file_work unfold_file(const std::string& path, const unfold_inputs& shared,
                      const to_do_list& parameters, const dose_tables* tables, ui_services& ui,
                      run_control& control) {
    file_work w;
    spectrum_ptr read;
    if (is_instrument_file_name(path)) {
        if (auto imported = import_spectrum(path, 0)) {
            read = std::move(imported->spectrum);
            w.metadata = std::move(imported->metadata);
        }
    } else {
        read = read_target_spectrum(path.c_str());
    }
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
    w.shifts = r.shifts;
    w.dose_refused = r.dose_refused;
    if (w.dose) w.total_dose = w.dose->total_dose;
    if (parameters.view_residuum && w.output)
        residuum(shared.response_matrix.get(), w.input.get(), w.output.get(), ui);
    write_protocol(path);
    return w;
}

// The output file of one unfolded spectrum. `first_write` says whether this run has written
// the file before: the first write creates or truncates it, so that running a batch twice does
// not append the second run's data to the first run's. A file whose unfolding gave no output
// spectrum gets no file (there is no result of its own to write). False, after the writer's
// message and one naming the file, when the result could not be written.
bool write_result(const std::string& name, const to_do_list& parameters, const file_work& w,
                  bool first_write) {
    if (!w.output) return true;
    const open_mode mode = first_write ? open_mode::create_or_truncate : open_mode::append;
    // A refused dose would stand in the header as a dose of 0: such a file is not written.
    if (!w.dose_refused && write_output_spectrum(name.c_str(), parameters, w.output.get(),
                                                 w.dose.get(), w.total_dose, mode, w.band.get()))
        return true;
    write_protocolf(":-( process_file: %s not written", name.c_str());
    return false;
}

void release_dose(file_work& w) {
    if (w.dose) free_dosis_struct(w.dose);
}

// A file's results enter the workspace: its spectrum becomes the input spectrum (none when it
// could not be read) and its unfolding the output spectrum; its smoothing shifts go into the
// parameter record.
void store_file(batch_environment& env, file_work& w) {
    env.ws.set_input_spectrum(w.input, w.metadata);
    if (w.output) store_unfolding(env.ws, std::move(w.output), std::move(w.band));
    if (env.record)
        env.record->modify([&](to_do_list& record) { store_smoothing_shifts(record, w.shifts); });
}

// ---------------------------------------------------------------------------------------------
// The dose-dependence window.

// The window grows by one dose per file. Redrawing it costs its length (a front end without a
// display rewrites its files), so after every file the cost of a run would grow with the square
// of the files: it is updated at most every 200 ms, and at the end of the run.
class dose_dependence {
public:
    dose_dependence(bool on, const char* error) : on_(on), error_(error) {}
    static constexpr std::chrono::milliseconds update_interval{200};

    // False after the error message when the vector cannot be made or extended.
    bool add(double dose, ui_services& ui) {
        if (!on_) return true;
        if (!doses_) {
            doses_ = new_vector_inf(1);
            if (!doses_) {
                write_protocol(error_);
                return false;
            }
            doses_->vector[1] = dose;
            window_ = show_vector(ui, 1, doses_.get(), "dose dependence in time domain", 0);
            last_update_ = std::chrono::steady_clock::now();
            return true;
        }
        vector_ptr longer = expand_vector(doses_, 1);
        if (!longer) {
            write_protocol(error_);
            return false;
        }
        doses_ = std::move(longer);
        doses_->vector[doses_->count] = dose;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_update_ >= update_interval) {
            update_graphic(ui, window_, doses_.get());
            last_update_ = now;
            pending_ = false;
        } else {
            pending_ = true;
        }
        return true;
    }
    // The last doses that no update has shown yet.
    void finish(ui_services& ui) {
        if (pending_) update_graphic(ui, window_, doses_.get());
        pending_ = false;
    }

private:
    bool on_;
    const char* error_;
    vector_ptr doses_;
    window_handle window_ = 0;
    std::chrono::steady_clock::time_point last_update_;
    bool pending_ = false;
};

// ---------------------------------------------------------------------------------------------
// The parallel run.

struct file_slot {
    enum state_t { waiting, running, done, skipped };

    std::string path;
    std::string output_name;   // empty: no output file
    bool write_in_task = true; // false: the name is shared with other files of the run
    bool first_write = true;
    bool written = true; // the output file, when there is one, was written

    state_t state = waiting; // guarded by the run's mutex
    run_control control;     // this file's stop request and cancel, set by the coordinator
    deferred_ui ui;
    std::vector<std::string> lines;
    file_work work;
};

// The path with symbolic links and "." or ".." resolved, as far as it exists; the path itself
// when that fails.
fs::path resolved(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    return ec ? fs::path(path) : p;
}

unsigned thread_count(unsigned asked, std::size_t files) {
    unsigned n = asked ? asked : std::thread::hardware_concurrency();
    if (n == 0) n = 1;
    return static_cast<unsigned>(std::min<std::size_t>(n, std::max<std::size_t>(files, 1)));
}

} // namespace

// ---------------------------------------------------------------------------------------------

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
    batch_outcome outcome;
    const to_do_list parameters = env.parameters;
    unfold_inputs shared = unfold_inputs_from(env.ws.items());
    shared.input_spectrum = nullptr;
    const std::size_t count = paths.size();
    if (count == 0) {
        outcome.completed = true;
        return outcome;
    }

    // The slots, with each file's output name. Files that share an output name are written by
    // the coordinator in file order (the first write truncates, the later ones append); all
    // others by their own task.
    std::vector<file_slot> slots(count);
    std::map<std::string, int> uses;
    const std::string output_dir = field_text(parameters.output_path);
    for (std::size_t k = 0; k < count; ++k) {
        slots[k].path = paths[k];
        if (parameters.save_spectrum) {
            slots[k].output_name = output_file_name(paths[k], output_dir);
            slots[k].first_write = uses[slots[k].output_name]++ == 0;
        }
    }
    // An output file that is also an input of the run must be written before that input is
    // read, so such a run keeps to one file at a time.
    std::size_t window = 0;
    if (parameters.save_spectrum) {
        std::set<fs::path> inputs;
        for (const std::string& p : paths) inputs.insert(resolved(p));
        for (file_slot& s : slots) {
            s.write_in_task = uses[s.output_name] == 1;
            if (inputs.count(resolved(s.output_name)) != 0) window = 1;
        }
    }
    const unsigned threads = thread_count(env.threads, count);
    if (window == 0) window = 4 * std::size_t(threads);

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0, released = 0;
    bool cancelled = false, finished = false;

    auto task = [&] {
        for (;;) {
            std::size_t k;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock,
                             [&] { return finished || next >= count || next < released + window; });
                if (finished || next >= count) return;
                k = next++;
                file_slot& s = slots[k];
                if (cancelled || env.control.cancelled()) {
                    s.state = file_slot::skipped;
                    changed.notify_all();
                    continue;
                }
                s.control.file = s.path;
                s.state = file_slot::running;
            }
            file_slot& s = slots[k];
            {
                protocol_capture capture;
                {
                    // Math errors are counted per file; the counts end the file's lines.
                    math_error_tally per_file(math_error_tally::scope::file);
                    s.work = unfold_file(s.path, shared, parameters, env.tables, s.ui, s.control);
                    if (s.write_in_task && !s.output_name.empty()) {
                        s.written = write_result(s.output_name, parameters, s.work, s.first_write);
                        release_dose(s.work);
                    }
                }
                s.lines = capture.lines();
                capture.discard();
            }
            std::lock_guard lock(mutex);
            s.state = file_slot::done;
            changed.notify_all();
        }
    };

    // A stop request goes to the running file that comes first in file order, the one a run of
    // one file after the other would be processing, and only to it: so the results and the
    // protocol are those of that run whatever the number of threads. That file drops it (with
    // its message) when its SAND II is not running; with no file running it is dropped here.
    // Cancel goes to every running file and ends the run.
    auto pass_on_requests = [&] {
        const bool cancel_now = env.control.cancelled();
        if (cancel_now) cancelled = true;
        if (env.control.take_stop_request()) {
            std::size_t k = released;
            while (k < next && slots[k].state != file_slot::running) ++k;
            if (k < next)
                slots[k].control.request_stop();
            else
                write_protocol(":-O no iteration running: stop request dropped");
        }
        if (!cancel_now) return;
        for (std::size_t k = released; k < next; ++k)
            if (slots[k].state == file_slot::running) slots[k].control.cancel.store(true);
    };
    const iteration_scope batch_running(env.control); // stop requests are passed on

    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(task);

    dose_dependence dependence(parameters.view_dose_time != 0, vector_error);
    bool vector_failed = false;
    std::size_t k = 0;
    for (; k < count; ++k) {
        file_slot& s = slots[k];
        {
            std::unique_lock lock(mutex);
            while (s.state == file_slot::waiting || s.state == file_slot::running) {
                pass_on_requests();
                changed.wait_for(lock, std::chrono::milliseconds(5));
            }
            pass_on_requests();
            // Closing: nothing more of the run, not even of the files already unfolded.
            if (s.state == file_slot::skipped || env.control.cancelled()) break;
        }
        // The file's turn: its protocol lines together, its output file if the coordinator
        // writes it, then its show requests, the workspace and the dose-dependence window.
        {
            protocol_capture together;
            for (const std::string& line : s.lines)
                write_protocol(
                    std::string_view(line).substr(0, line.empty() ? 0 : line.size() - 1));
            if (!s.write_in_task && !s.output_name.empty())
                s.written = write_result(s.output_name, parameters, s.work, s.first_write);
            release_dose(s.work);
            together.release();
        }
        s.lines.clear();
        s.ui.replay(env.ui);
        outcome.doses.push_back(s.work.total_dose);
        if (!s.work.read || s.work.refused || !s.written) ++outcome.failed_files;
        if (s.work.dose_refused) outcome.dose_refused = true;
        store_file(env, s.work);
        s.work = file_work{};
        {
            std::lock_guard lock(mutex);
            released = k + 1;
            changed.notify_all();
        }
        if (!dependence.add(outcome.doses.back(), env.ui)) {
            vector_failed = true;
            ++k;
            break;
        }
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
        if (k < count) {
            // The run ends early: running files stop their iterations at once.
            for (std::size_t j = k; j < next; ++j) slots[j].control.cancel.store(true);
        }
        changed.notify_all();
    }
    for (std::thread& t : pool) t.join();
    if (!env.control.cancelled()) dependence.finish(env.ui);
    outcome.completed = !vector_failed && outcome.doses.size() == count;
    return outcome;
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

bool integrate_spectra(const to_do_list& parameters, ui_services& ui) {
    integration_parameters ip;
    if (!ui.run_integrate_dialog(ip)) return true;
    const std::string input_dir = field_text(parameters.input_path);
    const std::string output_dir = field_text(parameters.output_path);
    // Both files grow by this run's lines; each is rewritten whole at the end (or where the run
    // stops), so that it holds its old contents or the new ones, never a part.
    atomic_file comment(initial_file_name(output_dir, ip.comment_file), atomic_file::mode::append);
    atomic_file data(initial_file_name(output_dir, ip.data_file), atomic_file::mode::append);
    if (!open_text_file(comment) || !open_text_file(data)) {
        write_protocol(":-( problems with the filename");
        return false;
    }
    // The lines written so far go into the files; false after the message when they did not.
    auto close_both = [&] {
        const bool comment_ok = comment.commit();
        const bool data_ok = data.commit();
        if (comment_ok && data_ok) return true;
        report_file_error(":-(( integration files not written", errno);
        return false;
    };
    // Code page 850: u umlaut 0x81, a umlaut 0x84.
    comment.print("************ Integral \x81"
                  "ber alle Kan\x84"
                  "le ************\n");
    for (const std::string& path : find_files(input_dir, ip.file_mask)) {
        spectrum_ptr s = read_target_spectrum(path.c_str());
        if (!s || !s->vect_y) {
            write_protocol(":-( intergal error");
            close_both();
            return false;
        }
        vector_inf& y = *s->vect_y;
        const int n = y.count;
        auto limit = [n](int c) { return std::clamp(c, 1, std::max(n, 1)); };
        if (ip.subtract_background) {
            const int lo = limit(ip.background_centre - ip.background_width / 2);
            const int hi = limit(ip.background_centre + ip.background_width / 2);
            if (lo <= hi) { // a negative width gives no window and nothing to subtract
                double sum = 0.0;
                for (int i = lo; i <= hi; ++i) sum += y.vector[i];
                const double level = sum / (hi - lo + 1);
                for (int i = 1; i <= n; ++i) {
                    const double r = y.vector[i] - level;
                    y.vector[i] = r < 0.0 ? 0.0 : r;
                }
            }
        }
        const int lo = limit(ip.first_channel), hi = limit(ip.last_channel);
        double integral = 0.0;
        for (int i = lo; i <= hi; ++i) integral += y.vector[i];
        s.reset();
        const std::string line = format_text("%s  int=%8.0f", path.c_str(), integral);
        write_protocol(line);
        comment.print("%s\n", line.c_str());
        data.print("%8.0f\n", integral);
    }
    if (!close_both()) return false;
    write_protocol(":-) integration ended");
    return true;
}

} // namespace qv
