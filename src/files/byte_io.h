// Bytes in and out of the binary records. A byte_source is an open file or a buffer in memory;
// a byte_sink is a file written through atomic_file, an open stream, or a string. The records
// are little-endian whatever the machine: every field is encoded and decoded byte by byte, and
// blocks of doubles move as they are where the machine holds them that way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/input_file.h"

namespace qv {

class atomic_file;

class byte_source {
public:
    // Reads from the stream's current position; the stream stays open and owned by the caller.
    explicit byte_source(std::FILE* stream) : stream_(stream) {}
    explicit byte_source(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    explicit byte_source(std::string_view bytes)
        : bytes_(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}

    // Reads exactly n bytes; false when fewer were left (those are consumed).
    bool read(void* out, std::size_t n);
    // The bytes still to come, where that is known (a buffer or a regular file).
    std::optional<std::uint64_t> remaining() const;

private:
    std::FILE* stream_ = nullptr;
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

class byte_sink {
public:
    virtual ~byte_sink() = default;
    // False when not every byte could be written.
    virtual bool write(const void* data, std::size_t n) = 0;
};

class stream_sink final : public byte_sink {
public:
    explicit stream_sink(std::FILE* stream) : stream_(stream) {}
    bool write(const void* data, std::size_t n) override;

private:
    std::FILE* stream_;
};

class atomic_file_sink final : public byte_sink {
public:
    explicit atomic_file_sink(atomic_file& file) : file_(file) {}
    bool write(const void* data, std::size_t n) override;

private:
    atomic_file& file_;
};

class string_sink final : public byte_sink {
public:
    bool write(const void* data, std::size_t n) override {
        bytes.append(static_cast<const char*>(data), n);
        return true;
    }
    std::string bytes;
};

// Little-endian fields.
void put_i32(std::uint8_t* out, std::int32_t value);
std::int32_t get_i32(const std::uint8_t* in);
void put_f64(std::uint8_t* out, double value);
double get_f64(const std::uint8_t* in);

// A block of IEEE doubles, 8 bytes each, little-endian: on a little-endian host the block is
// moved as it is, in one call; elsewhere through the explicit coding below.
bool write_doubles(byte_sink& out, const double* values, std::size_t count);
bool read_doubles(byte_source& in, double* values, std::size_t count);
// The same, every double encoded or decoded byte by byte (put_f64, get_f64), in pieces.
bool write_doubles_encoded(byte_sink& out, const double* values, std::size_t count);
bool read_doubles_decoded(byte_source& in, double* values, std::size_t count);

// Whether the source may still hold count items of `width` bytes: false only when it is known
// to hold fewer, so that a header's counts are checked before anything is allocated for them.
bool may_hold(const byte_source& in, std::uint64_t count, std::uint64_t width);

// Reads count doubles into a buffer that grows with what actually arrives, for sources whose
// size is not known in advance; false when the source ends first or memory runs out.
bool read_doubles_staged(byte_source& in, std::size_t count, std::vector<double>& out);

} // namespace qv
