#include "core/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

mode_t mode_for(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

atomic_file::atomic_file(std::string target) : target_(std::move(target)) {
    std::string pattern = directory_of(target_) + "/.quorvane-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return;
    temp_ = pattern;
    ::fchmod(fd, mode_for(target_));
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
        errno = saved;
    }
}

atomic_file::~atomic_file() {
    if (stream_) std::fclose(stream_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool atomic_file::write(const void* data, std::size_t size) {
    if (!stream_ || failed_) return false;
    if (size && std::fwrite(data, 1, size, stream_) != size) failed_ = true;
    return !failed_;
}

bool atomic_file::commit() {
    if (!stream_) return false;
    bool ok = !failed_ && std::ferror(stream_) == 0;
    int saved = ok ? 0 : (errno ? errno : EIO);
    if (std::fflush(stream_) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (std::fclose(stream_) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    stream_ = nullptr;
    if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (ok) {
        temp_.clear();
        return true;
    }
    ::unlink(temp_.c_str());
    temp_.clear();
    errno = saved;
    return false;
}

} // namespace qv
