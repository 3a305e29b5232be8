// What the GUI thread uses to act on a running command: the SAND II stop request ("stop SAND",
// Ctrl-s), which the iteration reads once per iteration and resets, and the cancel flag set at
// close, which every long loop tests.
#pragma once

#include <atomic>

#include "core/hooks.h"

namespace qv {

struct run_control {
    std::atomic<int> stop_sand{0};
    std::atomic<bool> cancel{false};

    bool cancelled() const { return cancel.load(std::memory_order_relaxed); }
    // The hooks through which the numerical routines see the cancel flag.
    numerics_hooks hooks() const { return numerics_hooks{&cancel}; }
    // True once when a stop was requested; resets the request.
    bool take_stop_request() { return stop_sand.exchange(0) != 0; }
};

} // namespace qv
