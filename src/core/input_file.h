// Opening a data file for reading. Every reader of the program opens its file here: the open
// never blocks (a FIFO without a writer, a terminal or a device returns at once), only a regular
// file is accepted, and a reader reads no more than the file's size at the time it was opened,
// so that neither /dev/zero nor a file that grows while it is read makes a reader run without end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace qv {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Opens path for binary reading. Null, with errno set, when it cannot be opened or is not a
// regular file (EISDIR for a directory, EINVAL for a FIFO, socket or device). size, when given,
// receives the file's size in bytes.
file_ptr open_regular_file(const char* path, std::uint64_t* size = nullptr);

// The whole contents of a regular file (binary), at most the size it had when it was opened;
// false when it cannot be opened (errno set, as for open_regular_file). A read error ends the
// contents where it happened. bad_alloc is passed on to the caller, whose message it is.
bool read_whole_file(const char* path, std::string& contents);

// Reads a stream whose size is not known (standard input) into contents, at most limit bytes;
// false when the stream holds more than that (contents then hold the first limit bytes) or a read
// error ended it. bad_alloc is passed on.
bool read_stream_bounded(std::FILE* stream, std::size_t limit, std::string& contents);

} // namespace qv
