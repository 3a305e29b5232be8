#include "core/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr const char* temporary_tag = ".quorvane-";
constexpr std::size_t temporary_suffix = 6; // the XXXXXX of mkstemp

// The part of a temporary's name before its six random letters: ".NAME.quorvane-", so that a
// user who finds one left behind sees whose it is. A long name is cut so that the whole name
// stays within the file system's limit of 255 bytes.
std::string temporary_prefix(const std::string& target) {
    std::string name = file_name_of(target);
    const std::size_t room = 255 - 1 - std::strlen(temporary_tag) - temporary_suffix;
    if (name.size() > room) name.resize(room);
    return "." + name + temporary_tag;
}

// A name for the temporary file of target, unused when it was drawn.
std::string temporary_name(const std::string& directory, const std::string& target) {
    static thread_local std::mt19937_64 engine{std::random_device{}() ^ std::uint64_t(::getpid())};
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = directory + "/" + temporary_prefix(target) + "XXXXXX";
    for (std::size_t k = name.size() - temporary_suffix; k < name.size(); ++k)
        name[k] = letters[engine() % (sizeof letters - 1)];
    return name;
}

// The temporaries that writers killed while they replaced a file left in a folder, by the
// prefix of their target: found in one reading of the folder, the first time this process
// commits a file there, so that a batch of many files reads its folder once. The temporaries of a
// target are removed when that target has been written again (remove_stale_temporaries).
struct stale_temporaries {
    std::mutex mutex;
    std::map<std::string, std::map<std::string, std::vector<std::string>>> by_folder;
};

stale_temporaries& stale() {
    static stale_temporaries s;
    return s;
}

std::map<std::string, std::vector<std::string>> read_temporaries(const std::string& directory) {
    std::map<std::string, std::vector<std::string>> found;
    DIR* d = ::opendir(directory.c_str());
    if (!d) return found;
    const std::size_t tag = std::strlen(temporary_tag);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() < 1 + tag + temporary_suffix || name[0] != '.') continue;
        const std::size_t at = name.size() - temporary_suffix - tag;
        if (name.compare(at, tag, temporary_tag) != 0) continue;
        found[name.substr(0, at + tag)].push_back(name);
    }
    ::closedir(d);
    return found;
}

// Removes the temporaries of target that are older than target's new file: a writer killed while
// it replaced the file left them, and the file now holds newer data than any of them.
void remove_stale_temporaries(const std::string& directory, const std::string& target) {
    std::vector<std::string> names;
    {
        stale_temporaries& s = stale();
        std::lock_guard lock(s.mutex);
        auto folder = s.by_folder.find(directory);
        if (folder == s.by_folder.end())
            folder = s.by_folder.emplace(directory, read_temporaries(directory)).first;
        const auto own = folder->second.find(temporary_prefix(target));
        if (own == folder->second.end()) return;
        names = std::move(own->second);
        folder->second.erase(own);
    }
    struct stat now {};
    if (::stat(target.c_str(), &now) != 0) return;
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const bool older =
            st.st_mtim.tv_sec < now.st_mtim.tv_sec ||
            (st.st_mtim.tv_sec == now.st_mtim.tv_sec && st.st_mtim.tv_nsec < now.st_mtim.tv_nsec);
        if (older) ::unlink(path.c_str());
    }
}

} // namespace

void ignore_file_size_signal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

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
            errno = open_error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return;
        }
        permissions = st.st_mode & 07777;
    } else if (errno == ELOOP) {
        // A loop of symbolic links names no file: replacing the link would break the loop
        // silently.
        write_protocol(":-(( " + shown_path(path_) + ": " + std::strerror(ELOOP));
        errno = open_error_ = ELOOP;
        return;
    }
    const std::string directory = directory_of(path_);
    if (!open_unnamed(directory, permissions) && !open_named(directory, permissions)) {
        open_error_ = errno;
        return;
    }
    if (m == mode::append && !copy_old_contents()) {
        const int saved = errno;
        std::fclose(stream_);
        stream_ = nullptr;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
        errno = open_error_ = saved;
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
    std::string pattern = directory + "/" + temporary_prefix(path_) + "XXXXXX";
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
    if (size && std::fwrite(data, 1, size, stream_) != size) {
        failed_ = true;
        if (!error_) error_ = errno ? errno : EIO;
    }
    return !failed_;
}

bool atomic_file::print(const char* format, ...) {
    if (!stream_ || failed_) return false;
    std::va_list args;
    va_start(args, format);
    if (std::vfprintf(stream_, format, args) < 0) {
        failed_ = true;
        if (!error_) error_ = errno ? errno : EIO;
    }
    va_end(args);
    return !failed_;
}

bool atomic_file::prepare() {
    if (!stream_) return false;
    if (prepared_) return true;
    if (failed_ || std::ferror(stream_) != 0) {
        if (!error_) error_ = errno ? errno : EIO;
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
            std::string name = temporary_name(directory, path_);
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
        remove_stale_temporaries(directory, path_);
        return true;
    }
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    if (!error_) error_ = saved;
    errno = saved;
    return false;
}

} // namespace qv
