// The application shell without a display: the workspace, the parameter record, the worker
// thread with its command table, the commands that run at once on the calling (main) thread,
// start-up and the close sequence. Both front ends drive it.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "dose/dose_tables.h"
#include "model/run_control.h"
#include "model/ui_services.h"
#include "model/workspace.h"
#include "shell/command_table.h"
#include "shell/worker.h"

namespace qv {

class application {
public:
    explicit application(ui_services& ui);
    ~application();
    application(const application&) = delete;
    application& operator=(const application&) = delete;

    // Start-up: the parameter file ("standard.par" of the current directory, or par_path) with
    // the load-time resets, the dose tables, then the worker thread.
    void start(const std::optional<std::string>& par_path = std::nullopt);

    // Posts a worker command; the future tells whether it succeeded.
    std::future<bool> post(worker_message message);
    std::future<bool> post(int id, std::intptr_t mp1 = 0) { return post(worker_message(id, mp1)); }
    bool has_command(int id) const { return table_.has(id); }
    // The worker's command table. Commands may be added before start(), not after.
    command_table& commands() { return table_; }

    // Commands that run at once on the main thread.
    void make_noise_on_input();
    void request_stop_sand() { control_.request_stop(); }
    // The parameter file commands; false when the chosen file could not be loaded or saved.
    bool load_parameter_file();
    bool save_parameter_file();

    // The close sequence: stops the worker (a running command is asked to stop and waited for),
    // then releases the workspace and the dose tables, with the close messages. Idempotent.
    void close();
    bool closed() const { return closed_; }

    workspace& ws() { return ws_; }
    shared_record& record() { return record_; }
    run_control& control() { return control_; }
    ui_services& ui() { return ui_; }
    const dose_tables& dose() const { return dose_; }
    bool worker_busy() const { return worker_.busy(); }

private:
    ui_services& ui_;
    workspace ws_;
    shared_record record_;
    run_control control_;
    dose_tables dose_;
    command_table table_;
    command_context context_;
    worker worker_;
    bool started_ = false;
    bool closed_ = false;
};

// The noise of "make noise on input": channel by channel, y[i] *= 1 + (r - 32000) / 100000 with
// r the next number of the 15-bit generator of the C library's reference implementation
// (0..32767, seed 1, never reseeded), so the factor lies between 0.68 and 1.00767.
int reference_rand();

} // namespace qv
