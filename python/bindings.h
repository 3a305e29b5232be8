// The Python module `quorvane`: what its parts share. Every engine call runs on a thread of its
// own while the calling Python thread waits without the GIL and watches for Ctrl-C, which sets
// the call's cancel flag; the lines the call writes to the protocol are collected for it.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol.h"
#include "dose/dose_tables.h"
#include "model/run_control.h"
#include "model/to_do_list.h"
#include "shell/headless_ui.h"

namespace qvpy {

namespace py = pybind11;

// A failure the engine reported: its message is the protocol's lines of the failure (those with
// ":-(" or "!!!", or the last line when none has). Raised in Python as quorvane.QuorvaneError,
// whose attribute `protocol` holds every line the failed call wrote.
class quorvane_error : public std::runtime_error {
public:
    explicit quorvane_error(const std::string& message, std::vector<std::string> protocol = {})
        : std::runtime_error(message), protocol_(std::move(protocol)) {}
    const std::vector<std::string>& protocol() const { return protocol_; }

private:
    std::vector<std::string> protocol_;
};

// The problem lines of a protocol joined by line feeds, else its last line, else `fallback`.
std::string failure_message(const std::vector<std::string>& protocol, const std::string& fallback);

// The display-free front end of quorvane-cli (show requests write their titles to the protocol,
// as quorvane-cli does without --plots), except that the editor's status line (the translator's
// progress and errors) is kept for the caller and not written to the error stream.
class module_ui : public qv::headless_ui {
public:
    void set_editor_status(qv::editor_handle, std::string_view text) override {
        while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        status_ = text;
    }
    const std::string& status() const { return status_; }

private:
    std::string status_;
};

// What one engine call works with: its cancel flag, its front end and, after the call, the
// lines it wrote to the protocol (without their line feeds).
struct engine_call {
    qv::run_control control;
    module_ui ui;
    std::vector<std::string> protocol;
};

// Runs f(call) on a new thread with the GIL released. The calling thread checks Python's signal
// handlers every 50 ms; when one raises (Ctrl-C: KeyboardInterrupt), the cancel flag is set,
// the call is waited for, and the Python exception propagates. Exceptions of f propagate too.
template <class F>
auto run_engine(engine_call& call, F&& f) -> decltype(f(call)) {
    using result_type = decltype(f(call));
    std::optional<result_type> result;
    std::exception_ptr error;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false, interrupted = false;
    {
        py::gil_scoped_release release;
        std::thread worker([&] {
            qv::protocol_capture capture;
            try {
                result.emplace(f(call));
            } catch (...) {
                error = std::current_exception();
            }
            for (const std::string& line : capture.lines())
                call.protocol.push_back(
                    line.empty() || line.back() != '\n' ? line : line.substr(0, line.size() - 1));
            capture.discard();
            std::lock_guard lock(mutex);
            done = true;
            finished.notify_all();
        });
        for (;;) {
            std::unique_lock lock(mutex);
            if (finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) break;
            lock.unlock();
            py::gil_scoped_acquire acquire;
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;
                call.control.cancel.store(true);
                break;
            }
        }
        worker.join();
    }
    if (interrupted) throw py::error_already_set();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

// The dose tables, loaded once for the process from where the programs read them.
const qv::dose_tables& module_dose_tables();

// An array of float64 with `ndim` dimensions, copied from anything NumPy converts to it safely
// (integers, smaller floats, nested lists); otherwise TypeError naming `what` and `expected`.
py::array_t<double> as_float64(py::handle value, int ndim, const char* what, const char* expected);
// A fresh NumPy array holding a copy of n doubles.
py::array_t<double> copy_array(const double* data, std::size_t n);

// The parameter record of an Options object (defined with the Options class).
const qv::to_do_list& options_record(py::handle options);
void register_options(py::module_& m);

} // namespace qvpy
