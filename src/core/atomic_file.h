// Writing a file so that it replaces the old one only when it was written completely: the data
// go to a new file in the target's directory, which takes the target's place on commit(). Until
// then the old file stays as it was, and a file that is never committed disappears.
//
// Where the file system allows it the new file is made with O_TMPFILE: it has no name until
// commit() links it in, so that a writer killed at any moment leaves nothing behind. Elsewhere it
// is a named temporary ".quorvane-XXXXXX", removed unless it is committed. A target that is a
// symbolic link keeps its link: the file the link points to is replaced. A target that exists
// and is not a regular file (a directory, a device, a FIFO) is not replaced: stream() is null.
#pragma once

#include <cstdio>
#include <string>

namespace qv {

class atomic_file {
  public:
    enum class mode {
        replace, // the new file holds only what is written
        append,  // the new file begins with the old file's contents (none when there is none)
    };

    explicit atomic_file(std::string target, mode m = mode::replace);
    ~atomic_file();
    atomic_file(const atomic_file&) = delete;
    atomic_file& operator=(const atomic_file&) = delete;

    // The stream to write to, or null when the new file could not be made (errno set).
    std::FILE* stream() const { return stream_; }
    bool write(const void* data, std::size_t size);
    // Formatted text, as fprintf writes it; false once anything failed.
    bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Marks the file as failed (a write through stream() that went wrong): commit() then fails.
    void fail() { failed_ = true; }
    // Flushes and puts the new file in the target's place; false (errno set) when any step failed,
    // a write included, in which case the target is unchanged.
    bool commit();

    // The file that commit() replaces: the target with its symbolic links followed.
    const std::string& path() const { return path_; }

  private:
    bool open_unnamed(const std::string& directory, unsigned permissions);
    bool open_named(const std::string& directory, unsigned permissions);
    bool copy_old_contents();

    std::string path_;
    std::string temp_;     // the named temporary; empty for an unnamed one
    bool unnamed_ = false; // made with O_TMPFILE
    std::FILE* stream_ = nullptr;
    bool failed_ = false;
};

} // namespace qv
