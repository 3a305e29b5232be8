/*
 * Looks a file up by trying a list of directories that is rebuilt at every call, so a changed
 * environment variable counts from the next lookup. File-system errors become empty paths or
 * skipped candidates here.
 */
#include "core/data_files.h"

#include <cstdlib>
#include <system_error>

namespace qv {

namespace fs = std::filesystem;

namespace {

// The whole path `path` lies in or below `dir` (both absolute and lexically normal).
bool lies_under(const fs::path& path, const fs::path& dir) {
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty()) continue; // a trailing separator
        // Whole components are compared, so /opt/build2 does not lie under /opt/build.
        if (p == path.end() || *p != *d) return false;
    }
    return true;
}

fs::path real(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    // The executable's path has its links resolved, so the build directory needs the same to
    // match.
    return ec ? p.lexically_normal() : r;
}

} // namespace

fs::path executable_path() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe;
}

std::vector<fs::path> data_directories() {
    std::vector<fs::path> dirs;
    if (const char* env = std::getenv("QUORVANE_DATA_DIR"); env && *env) dirs.emplace_back(env);
    const fs::path exe = executable_path();
    const fs::path bin = exe.parent_path();
    if (!exe.empty() && lies_under(bin, real(QUORVANE_BUILD_DIR))) {
        dirs.emplace_back(QUORVANE_SOURCE_DATA_DIR);
        // Returning here keeps a build-tree run from falling back to installed files.
        return dirs;
    }
    if (!exe.empty()) dirs.push_back((bin / QUORVANE_DATA_RELATIVE_DIR).lexically_normal());
    dirs.emplace_back(QUORVANE_DATA_INSTALL_DIR);
    return dirs;
}

std::string find_data_file(const std::string& kind, const std::string& name) {
    std::error_code ec;
    for (const auto& d : data_directories()) {
        const fs::path p = d / kind / name;
        // With the error code, an unreadable directory is passed over.
        if (fs::is_regular_file(p, ec)) return p.string();
    }
    return {};
}

} // namespace qv
