// Shared by the fuzz targets: the protocol stays quiet, and a broken promise stops the run.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "core/protocol.h"

namespace qv::fuzz {

inline void quiet_protocol() {
    set_protocol_echo(false);
}

// Stops the run so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

} // namespace qv::fuzz
