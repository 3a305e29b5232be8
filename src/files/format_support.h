// What the readers of the instrument formats beyond SPE, CHN, N42 and CSV share: fields of a
// binary file decoded little-endian at their offsets with their bounds checked, the numbered
// lines of a text file, the choice of one spectrum among several, and the dates put together
// from a file's clock values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/instrument_spectrum.h"

namespace qv {

// A file's bytes, read at offsets. has() says whether a field lies wholly inside; the getters
// expect that it does (their callers ask first and name the field in the fault when not).
class le_bytes {
public:
    explicit le_bytes(std::string_view bytes) : bytes_(bytes) {}
    std::size_t size() const { return bytes_.size(); }
    bool has(std::uint64_t offset, std::uint64_t n) const {
        return offset <= bytes_.size() && n <= bytes_.size() - offset;
    }
    std::uint8_t u8(std::size_t at) const { return std::uint8_t(bytes_[at]); }
    std::uint16_t u16(std::size_t at) const { return std::uint16_t(u8(at) | u8(at + 1) << 8); }
    std::int16_t i16(std::size_t at) const { return std::int16_t(u16(at)); }
    std::uint32_t u32(std::size_t at) const {
        return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16;
    }
    std::int32_t i32(std::size_t at) const { return std::int32_t(u32(at)); }
    std::uint64_t u64(std::size_t at) const {
        return std::uint64_t(u32(at)) | std::uint64_t(u32(at + 4)) << 32;
    }
    float f32(std::size_t at) const;
    double f64(std::size_t at) const;
    std::string_view text(std::size_t at, std::size_t n) const { return bytes_.substr(at, n); }
    const char* data() const { return bytes_.data(); }

private:
    std::string_view bytes_;
};

// n values of 4 bytes from byte `at` (which the caller has checked are there) as doubles, in one
// pass that the compiler can vectorise: unsigned 32-bit integers, or IEEE singles. For singles
// the index of the first value that is not a count (negative, infinite or not a number; -0
// reads as 0) is returned, n when every one is.
void decode_u32(const le_bytes& in, std::size_t at, std::size_t n, double* out);
std::size_t decode_f32_counts(const le_bytes& in, std::size_t at, std::size_t n, double* out);

// A fixed-width text field of a binary file: up to the first NUL, blanks trimmed, every byte
// outside printable ASCII shown as '?'.
std::string field_text(std::string_view raw);

// The spectrum as a reader's result.
reader_result spectrum_result(instrument_spectrum spectrum);

// Calls f(line, number) for every line of text (LF or CR LF ends; number from 1) until f returns
// false. The line is given without its end.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t number = 0, p = 0;
    while (p < text.size()) {
        std::size_t e = text.find('\n', p);
        if (e == std::string_view::npos) e = text.size();
        std::string_view line = text.substr(p, e - p);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!f(line, ++number)) return;
        p = e + 1;
    }
}

// The spectrum that `index` picks among a file's spectra, background[k] telling which are
// backgrounds: background_index the first background (none: a fault); N > 0 the N-th; 0 the first
// that is not a background, or the only one. The fault in words, or empty.
std::string choose_among(int index, const std::vector<bool>& background, std::size_t& chosen);

// The lines of a file with several spectra: which one this is, then one line for each other
// (at most n42_listed_spectra, then a line for the rest), as the N42 reader gives them.
void list_other_spectra(instrument_spectrum& out, const std::vector<std::string>& descriptions,
                        std::size_t chosen);

// "YYYY-MM-DDThh:mm:ss" of a civil date and time (seconds with their fraction to 0.01 s when
// there is one); empty when a field is out of its range.
std::string iso_date_time(long year, int month, int day, int hour, int minute, double second);
// The civil date and time of a count of seconds since 1970-01-01T00:00:00; empty out of range.
std::string iso_from_unix_seconds(double seconds);

// The least-squares line (offset, slope) through the points (x_k, y_k); empty when the x do not
// differ or a value is not finite.
std::vector<double> fit_line(const std::vector<double>& x, const std::vector<double>& y);

} // namespace qv
