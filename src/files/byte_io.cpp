#include "files/byte_io.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic_file.h"

namespace qv {

namespace {

// Doubles are moved through a small buffer in pieces of this many.
constexpr std::size_t chunk_doubles = 4096;

} // namespace

bool byte_source::read(void* out, std::size_t n) {
    if (stream_) return std::fread(out, 1, n, stream_) == n;
    const std::size_t left = bytes_.size() - position_;
    const std::size_t take = std::min(n, left);
    if (take) std::memcpy(out, bytes_.data() + position_, take);
    position_ += take;
    return take == n;
}

std::optional<std::uint64_t> byte_source::remaining() const {
    if (!stream_) return bytes_.size() - position_;
    struct stat st {};
    if (::fstat(::fileno(stream_), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const off_t here = ::ftello(stream_);
    if (here < 0) return std::nullopt;
    return here >= st.st_size ? 0 : std::uint64_t(st.st_size - here);
}

bool stream_sink::write(const void* data, std::size_t n) {
    return stream_ && (n == 0 || std::fwrite(data, 1, n, stream_) == n);
}

bool atomic_file_sink::write(const void* data, std::size_t n) {
    return file_.write(data, n);
}

void put_i32(std::uint8_t* out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int k = 0; k < 4; ++k) out[k] = std::uint8_t(bits >> (8 * k));
}

std::int32_t get_i32(const std::uint8_t* in) {
    std::uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= std::uint32_t(in[k]) << (8 * k);
    return static_cast<std::int32_t>(bits);
}

void put_f64(std::uint8_t* out, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int k = 0; k < 8; ++k) out[k] = std::uint8_t(bits >> (8 * k));
}

double get_f64(const std::uint8_t* in) {
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits |= std::uint64_t(in[k]) << (8 * k);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool write_doubles_encoded(byte_sink& out, const double* values, std::size_t count) {
    std::uint8_t buffer[chunk_doubles * 8];
    while (count) {
        const std::size_t n = std::min(count, chunk_doubles);
        for (std::size_t k = 0; k < n; ++k) put_f64(buffer + 8 * k, values[k]);
        if (!out.write(buffer, 8 * n)) return false;
        values += n;
        count -= n;
    }
    return true;
}

bool read_doubles_decoded(byte_source& in, double* values, std::size_t count) {
    std::uint8_t buffer[chunk_doubles * 8];
    while (count) {
        const std::size_t n = std::min(count, chunk_doubles);
        if (!in.read(buffer, 8 * n)) return false;
        for (std::size_t k = 0; k < n; ++k) values[k] = get_f64(buffer + 8 * k);
        values += n;
        count -= n;
    }
    return true;
}

// A little-endian host with IEEE doubles holds them as the files do: the block moves as it is,
// in one call. Elsewhere every double is encoded or decoded.
constexpr bool doubles_as_in_files =
    std::endian::native == std::endian::little && std::numeric_limits<double>::is_iec559;

bool write_doubles(byte_sink& out, const double* values, std::size_t count) {
    if constexpr (doubles_as_in_files) {
        return count == 0 || out.write(values, 8 * count);
    } else {
        return write_doubles_encoded(out, values, count);
    }
}

bool read_doubles(byte_source& in, double* values, std::size_t count) {
    if constexpr (doubles_as_in_files) {
        return count == 0 || in.read(values, 8 * count);
    } else {
        return read_doubles_decoded(in, values, count);
    }
}

bool may_hold(const byte_source& in, std::uint64_t count, std::uint64_t width) {
    const auto left = in.remaining();
    if (!left) return true;
    return width == 0 || count <= *left / width;
}

bool read_doubles_staged(byte_source& in, std::size_t count, std::vector<double>& out) {
    out.clear();
    try {
        while (out.size() < count) {
            const std::size_t n = std::min(count - out.size(), chunk_doubles * 16);
            const std::size_t at = out.size();
            out.resize(at + n);
            if (!read_doubles(in, out.data() + at, n)) return false;
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    return true;
}

} // namespace qv
