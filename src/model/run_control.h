// What the GUI thread uses to act on a running command: the SAND II stop request ("stop SAND",
// Ctrl-s), which an iteration reads once per iteration, and the cancel flag set at close, which
// every long loop tests.
//
// A stop request is meant for the iteration that runs when it is made (a SAND II or a matrix
// program). Made while none runs it is dropped with ":-O no iteration running: stop request
// dropped", so that it cannot cut short the next unfolding; an iteration that ends clears it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "core/hooks.h"

namespace qv {

struct run_control {
    std::atomic<int> stop_sand{0};
    std::atomic<bool> cancel{false};
    // The spectrum file whose unfolding this control runs, in a batch; the stop line names it.
    std::string file;

    bool cancelled() const { return cancel.load(std::memory_order_relaxed); }
    // The hooks through which the numerical routines see the cancel flag.
    numerics_hooks hooks() const { return numerics_hooks{&cancel}; }
    // True once when a stop was requested; resets the request.
    bool take_stop_request() { return stop_sand.exchange(0) != 0; }

    // The menu's stop request: set when an iteration runs (true), otherwise dropped with its
    // message (false).
    bool request_stop();
    // An iteration that stop requests are meant for begins or ends; the end of the last one
    // clears a request that it did not take. Use iteration_scope.
    void begin_iteration();
    void end_iteration();

private:
    std::mutex mutex_; // makes "is an iteration running" and setting the request one step
    int iterations_ = 0;
};

// Marks an iteration that a stop request may end, for the lifetime of the scope.
class iteration_scope {
public:
    explicit iteration_scope(run_control& control) : control_(control) {
        control_.begin_iteration();
    }
    ~iteration_scope() { control_.end_iteration(); }
    iteration_scope(const iteration_scope&) = delete;
    iteration_scope& operator=(const iteration_scope&) = delete;

private:
    run_control& control_;
};

} // namespace qv
