// Writing a file so that it replaces the old one only when it was written completely: the data
// go to a new temporary file in the target's directory, which is renamed over the target on
// commit(). A file that is never committed is removed, and the old file stays as it was.
#pragma once

#include <cstdio>
#include <string>

namespace qv {

class atomic_file {
  public:
    explicit atomic_file(std::string target);
    ~atomic_file();
    atomic_file(const atomic_file&) = delete;
    atomic_file& operator=(const atomic_file&) = delete;

    // The stream to write to, or null when the temporary file could not be created (errno set).
    std::FILE* stream() const { return stream_; }
    bool write(const void* data, std::size_t size);
    // Flushes, closes and renames over the target; false (errno set) when any step failed,
    // in which case the target is unchanged.
    bool commit();

  private:
    std::string target_;
    std::string temp_;
    std::FILE* stream_ = nullptr;
    bool failed_ = false;
};

} // namespace qv
