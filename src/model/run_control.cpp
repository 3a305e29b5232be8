#include "model/run_control.h"

#include "core/protocol.h"

namespace qv {

bool run_control::request_stop() {
    {
        std::lock_guard lock(mutex_);
        if (iterations_ > 0) {
            stop_sand.store(1);
            return true;
        }
    }
    write_protocol(":-O no iteration running: stop request dropped");
    return false;
}

void run_control::begin_iteration() {
    std::lock_guard lock(mutex_);
    ++iterations_;
}

void run_control::end_iteration() {
    std::lock_guard lock(mutex_);
    if (--iterations_ == 0) stop_sand.store(0);
}

} // namespace qv
