#include "core/atomic_file.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "core/input_file.h"

namespace qv {

namespace {

std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file a path names, its symbolic links followed (at most 40, as the kernel does); a link
// that points nowhere gives the path it points to, where the new file is then made.
std::string follow_links(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n <= 0 || std::size_t(n) >= link.size()) return path;
        link.resize(std::size_t(n));
        path = link.front() == '/' ? link : directory_of(path) + "/" + link;
    }
    return path;
}

unsigned permissions_for(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A name for the temporary file, unused when it was drawn.
std::string temporary_name(const std::string& directory) {
    static thread_local std::mt19937_64 engine{std::random_device{}() ^ std::uint64_t(::getpid())};
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = directory + "/.quorvane-XXXXXX";
    for (std::size_t k = name.size() - 6; k < name.size(); ++k)
        name[k] = letters[engine() % (sizeof letters - 1)];
    return name;
}

} // namespace

atomic_file::atomic_file(std::string target, mode m) : path_(follow_links(std::move(target))) {
    // Only a regular file is replaced: a device or a FIFO renamed away would be lost.
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return;
    }
    const std::string directory = directory_of(path_);
    const unsigned permissions = permissions_for(path_);
    if (!open_unnamed(directory, permissions) && !open_named(directory, permissions)) return;
    if (m == mode::append && !copy_old_contents()) {
        const int saved = errno;
        std::fclose(stream_);
        stream_ = nullptr;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
        errno = saved;
    }
}

bool atomic_file::open_unnamed(const std::string& directory, unsigned permissions) {
#ifdef O_TMPFILE
    // The name is given at commit through /proc/self/fd; without /proc there is no way to.
    if (::access("/proc/self/fd", X_OK) != 0) return false;
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions);
    if (fd < 0) return false; // no O_TMPFILE on this file system (or no directory: said below)
    // The mode given to open passes through the umask; the file keeps the target's own.
    ::fchmod(fd, permissions);
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
        ::close(fd);
        return false;
    }
    unnamed_ = true;
    return true;
#else
    (void)directory;
    (void)permissions;
    return false;
#endif
}

bool atomic_file::open_named(const std::string& directory, unsigned permissions) {
    std::string pattern = directory + "/.quorvane-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    temp_ = pattern;
    ::fchmod(fd, permissions);
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
        errno = saved;
        return false;
    }
    return true;
}

bool atomic_file::copy_old_contents() {
    std::uint64_t size = 0;
    file_ptr old = open_regular_file(path_.c_str(), &size);
    if (!old) return errno == ENOENT; // nothing to append to
    char buffer[1 << 16];
    while (size) {
        const std::size_t want = size < sizeof buffer ? std::size_t(size) : sizeof buffer;
        const std::size_t got = std::fread(buffer, 1, want, old.get());
        if (got && std::fwrite(buffer, 1, got, stream_) != got) return false;
        if (got < want) break; // the file shrank meanwhile
        size -= got;
    }
    if (std::ferror(old.get())) {
        errno = EIO;
        return false;
    }
    return true;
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

bool atomic_file::print(const char* format, ...) {
    if (!stream_ || failed_) return false;
    std::va_list args;
    va_start(args, format);
    if (std::vfprintf(stream_, format, args) < 0) failed_ = true;
    va_end(args);
    return !failed_;
}

bool atomic_file::commit() {
    if (!stream_) return false;
    bool ok = !failed_ && std::ferror(stream_) == 0;
    int saved = ok ? 0 : (errno ? errno : EIO);
    auto step = [&](bool done) {
        if (!done && ok) {
            ok = false;
            saved = errno ? errno : EIO;
        }
    };
    step(std::fflush(stream_) == 0);
    if (ok && unnamed_) {
        // The unnamed file gets a name of its own beside the target, which the rename below
        // moves over the target (a link cannot replace an existing file).
        const std::string fd_path = "/proc/self/fd/" + std::to_string(::fileno(stream_));
        const std::string directory = directory_of(path_);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = temporary_name(directory);
            if (::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                temp_ = std::move(name);
                break;
            }
            if (errno != EEXIST) break;
        }
        step(!temp_.empty());
    }
    if (unnamed_) {
        // The rename follows the link at once, so that a writer killed in between leaves a
        // named file behind only in the time between two system calls.
        if (ok) step(std::rename(temp_.c_str(), path_.c_str()) == 0);
        if (ok) temp_.clear();
        step(std::fclose(stream_) == 0);
        stream_ = nullptr;
    } else {
        step(std::fclose(stream_) == 0);
        stream_ = nullptr;
        if (ok) step(std::rename(temp_.c_str(), path_.c_str()) == 0);
    }
    if (ok) {
        temp_.clear();
        return true;
    }
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    errno = saved;
    return false;
}

} // namespace qv
