// Writing a file so that it replaces the old one only when it was written completely: the data
// go to a new file in the target's directory, which takes the target's place on commit(). Until
// then the old file stays as it was, and a file that is never committed disappears.
//
// Where the file system allows it the new file is made with O_TMPFILE: it has no name until
// commit() links it in (a new target under its own name at once; over an existing one through a
// hidden name that a rename moves over it a few microseconds later), so that a writer killed
// leaves nothing behind. Elsewhere it is a named temporary ".NAME.quorvane-XXXXXX" (NAME the
// target's file name, so that a user sees whose it is), removed unless it is committed; the
// hidden name of a replacement has the same form. The temporaries of a target that a writer
// killed meanwhile left behind are removed when the target has been written again, those older
// than its new file. A target that is a
// symbolic link keeps its link: the file the link points to is replaced. A target that exists
// and is not a regular file (a directory, a device, a FIFO) is not replaced: stream() is null;
// nor is a link in a loop of links (said in the protocol with the system's words).
//
// commit() makes the data durable before the new file is linked into the folder, renames it
// over the target, and then makes the folder durable: after a power cut the target is the old
// file or the whole new one. A new file gets the mode 0666 less the umask the program started
// with (the umask is never changed); a replaced file keeps its mode.
#pragma once

#include <cstdio>
#include <string>

namespace qv {

// A write beyond the file size limit (ulimit -f) ends the process with SIGXFSZ unless the signal
// is ignored: every front end ignores it at its start, so that the write fails with EFBIG and the
// writer reports it as it reports a full disk.
void ignore_file_size_signal();

// Whether a writer may replace the file at path: true when there is none yet or it may be
// written to (a write-protected file stays protected although it is replaced by a rename).
bool may_replace(const std::string& path);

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
    // Whether a write failed (error() then says why).
    bool failed() const { return failed_; }
    // Marks the file as failed (a write through stream() that went wrong): commit() then fails.
    void fail() { failed_ = true; }
    // Writes the data out and makes them durable, so that commit() has only to name the file:
    // false (errno set) when that or an earlier write failed. Two files that must be replaced
    // together are both prepared before either is committed.
    bool prepare();
    // Prepares and puts the new file in the target's place; false (errno set) when any step
    // failed, a write included, in which case the target is unchanged.
    bool commit();

    // After a failure: the system's reason for the first step that failed (the new file not made,
    // a write, the commit), EIO when it gave none.
    int error() const { return error_ ? error_ : open_error_ ? open_error_ : EIO; }

    // The file that commit() replaces: the target with its symbolic links followed.
    const std::string& path() const { return path_; }

    // With on, new files are always named temporaries, as where O_TMPFILE is missing (for
    // tests of that way).
    static void use_named_temporaries(bool on);

private:
    bool open_unnamed(const std::string& directory, unsigned permissions);
    bool open_named(const std::string& directory, unsigned permissions);
    bool copy_old_contents();
    // Gives the unnamed file the target's name; false (errno set) when that failed.
    bool name_unnamed(const std::string& directory);

    std::string path_;
    std::string temp_;     // the named temporary; empty for an unnamed one
    bool unnamed_ = false; // made with O_TMPFILE
    std::FILE* stream_ = nullptr;
    bool failed_ = false;
    bool prepared_ = false;
    int error_ = 0;      // the reason of the first failure
    int open_error_ = 0; // why the new file could not be made
};

} // namespace qv
