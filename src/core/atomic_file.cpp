#include "core/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "core/input_file.h"
#include "core/protocol.h"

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

// The file-creation mask, read once while the program starts, before any thread runs: umask()
// can only be read by setting it, and threads that set it at the same time could leave it 0.
const mode_t creation_mask = [] {
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}();

std::atomic<bool> named_temporaries_only{false};

// Makes the data and the size of an open file durable.
bool sync_data(int fd) {
    return ::fdatasync(fd) == 0 || errno == EINVAL; // EINVAL: a file that cannot be synced
}

// Makes a directory's entries durable, so that a rename in it survives a power cut. A failure
// leaves the old or the new entry there after one, which is what the caller promises anyway.
void sync_directory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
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

bool may_replace(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return true;
    return ::access(path.c_str(), W_OK) == 0;
}

void atomic_file::use_named_temporaries(bool on) {
    named_temporaries_only = on;
}

atomic_file::atomic_file(std::string target, mode m) : path_(follow_links(std::move(target))) {
    // Only a regular file is replaced: a device or a FIFO renamed away would be lost.
    struct stat st {};
    unsigned permissions = 0666 & ~creation_mask;
    if (::stat(path_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return;
        }
        permissions = st.st_mode & 07777;
    } else if (errno == ELOOP) {
        // A loop of symbolic links names no file: replacing the link would break the loop
        // silently.
        write_protocol(":-(( " + path_ + ": " + std::strerror(ELOOP));
        errno = ELOOP;
        return;
    }
    const std::string directory = directory_of(path_);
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
    if (named_temporaries_only || ::access("/proc/self/fd", X_OK) != 0) return false;
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions);
    if (fd < 0) return false; // no O_TMPFILE on this file system (or no directory: said below)
    // The mode given to open passes through the umask; the file keeps the target's own.
    if (::fchmod(fd, permissions) != 0 || !(stream_ = ::fdopen(fd, "wb"))) {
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
    // mkstemp makes the file 0600; it gets the target's mode, or the umask's for a new file.
    if (::fchmod(fd, permissions) != 0 || !(stream_ = ::fdopen(fd, "wb"))) {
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

bool atomic_file::prepare() {
    if (!stream_) return false;
    if (prepared_) return true;
    if (failed_ || std::ferror(stream_) != 0) {
        error_ = errno ? errno : EIO;
    } else if (std::fflush(stream_) != 0 || !sync_data(::fileno(stream_))) {
        // The data reach the disk before the file has a name in the folder: a rename over an
        // existing file then has nothing left to flush, a writer killed around it leaves no
        // full copy behind, and after a power cut the target is the old file or the whole new
        // one.
        error_ = errno ? errno : EIO;
    } else {
        prepared_ = true;
        return true;
    }
    failed_ = true;
    errno = error_;
    return false;
}

bool atomic_file::name_unnamed(const std::string& directory) {
    const std::string fd_path = "/proc/self/fd/" + std::to_string(::fileno(stream_));
    // A new file gets its name at once: at no moment has it another one.
    if (::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != EEXIST) return false;
    // An existing file: the new one gets a name of its own beside it, which the rename moves
    // over the target (a link cannot replace a file). A writer killed in between leaves that
    // name behind, so the time between is kept short: the old file is held open over the
    // rename, so that its blocks are freed by the close and not inside the rename, and the
    // threads of the program take turns, so that none waits inside it for another's rename.
    static std::mutex naming;
    const int old_file = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    bool named = false;
    {
        std::lock_guard lock(naming);
        for (int attempt = 0; attempt < 100 && temp_.empty(); ++attempt) {
            std::string name = temporary_name(directory);
            if (::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temp_ = std::move(name);
            else if (errno != EEXIST)
                break;
        }
        named = !temp_.empty() && std::rename(temp_.c_str(), path_.c_str()) == 0;
    }
    const int saved = errno;
    if (old_file >= 0) ::close(old_file);
    errno = saved;
    return named;
}

bool atomic_file::commit() {
    if (!stream_) return false;
    bool ok = prepare();
    int saved = ok ? 0 : error_;
    auto step = [&](bool done) {
        if (!done && ok) {
            ok = false;
            saved = errno ? errno : EIO;
        }
    };
    const std::string directory = directory_of(path_);
    if (unnamed_) {
        if (ok) step(name_unnamed(directory));
        // The data are durable already: what the close says now cannot make the replacement
        // untrue.
        std::fclose(stream_);
    } else {
        // Closed before the rename, so that a failure found by the close leaves the target as
        // it was and the answer is true.
        step(std::fclose(stream_) == 0);
        if (ok) step(std::rename(temp_.c_str(), path_.c_str()) == 0);
    }
    stream_ = nullptr;
    if (ok) {
        temp_.clear();
        sync_directory(directory);
        return true;
    }
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    errno = saved;
    return false;
}

} // namespace qv
