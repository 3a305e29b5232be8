// Test helper: whether this process may write a file that its mode protects (root, or a process
// with the capability that overrides file permissions). The permission tests skip then: CI runs
// them once more without that privilege (.ci/unprivileged-tests).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qv::test {

inline bool may_write_protected_files() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvane-probe-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return false;
    ::close(fd);
    ::chmod(path.c_str(), S_IRUSR);
    const int w = ::open(path.c_str(), O_WRONLY);
    if (w >= 0) ::close(w);
    ::unlink(path.c_str());
    return w >= 0;
}

} // namespace qv::test
