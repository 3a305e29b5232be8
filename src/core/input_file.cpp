#include "core/input_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

file_ptr open_regular_file(const char* path, std::uint64_t* size) {
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    // O_NONBLOCK: opening a FIFO for reading waits for a writer otherwise.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    // Reads of a regular file never block; the flag is dropped all the same, so that the
    // stream behaves as one opened with fopen.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    if (size) *size = st.st_size > 0 ? std::uint64_t(st.st_size) : 0;
    return file_ptr(f);
}

bool read_whole_file(const char* path, std::string& contents) {
    std::uint64_t size = 0;
    file_ptr f = open_regular_file(path, &size);
    if (!f) return false;
    contents.clear();
    if (size > contents.max_size()) throw std::bad_alloc();
    contents.resize(std::size_t(size));
    std::size_t got = 0;
    while (got < contents.size()) {
        const std::size_t n = std::fread(contents.data() + got, 1, contents.size() - got, f.get());
        if (n == 0) break; // the end (a file that shrank) or a read error
        got += n;
    }
    contents.resize(got);
    return true;
}

bool read_stream_bounded(std::FILE* stream, std::size_t limit, std::string& contents) {
    contents.clear();
    char buffer[1 << 16];
    for (;;) {
        const std::size_t want = std::min(sizeof buffer, limit - contents.size() + 1);
        const std::size_t n = std::fread(buffer, 1, want, stream);
        if (contents.size() + n > limit) {
            contents.append(buffer, limit - contents.size());
            return false;
        }
        contents.append(buffer, n);
        if (n < want) return !std::ferror(stream);
    }
}

} // namespace qv
