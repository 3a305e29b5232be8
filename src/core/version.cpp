/*
 * Wraps the version and commit constants in functions, from which the version line is put
 * together.
 */
#include "core/version.h"

#include "quorvane_version.h"

namespace qv {

const char* program_version() {
    return QUORVANE_VERSION;
}

const char* build_commit() {
    return QUORVANE_GIT_COMMIT;
}

std::string version_line(const std::string& program) {
    std::string line = program + " " + program_version();
    // An empty commit starts with its terminating zero, so no empty parentheses are appended.
    if (*build_commit()) line += std::string(" (commit ") + build_commit() + ")";
    return line;
}

} // namespace qv
