// What a long numerical routine may ask of its caller while it runs. The routines take it as a
// small argument (by default: no hooks) and test it once per outer step (a pivot, a column, a
// sweep), never in their inner loops, so their results do not depend on it.
#pragma once

#include <atomic>

namespace qv {

struct numerics_hooks {
    // Set by another thread (closing the program) to end the routine early; null: never.
    const std::atomic<bool>* cancel = nullptr;

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

} // namespace qv
