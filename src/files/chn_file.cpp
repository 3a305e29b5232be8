#include "files/chn_file.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/protocol.h"

namespace qv {

namespace {

std::int16_t get_i16(const std::uint8_t* in) {
    return static_cast<std::int16_t>(std::uint16_t(in[0] | (in[1] << 8)));
}

float get_f32(const std::uint8_t* in) {
    const std::uint32_t bits = std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 |
                               std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool digits(const std::uint8_t* p, int n) {
    for (int k = 0; k < n; ++k)
        if (p[k] < '0' || p[k] > '9') return false;
    return true;
}

// "DDMMMYY*" with "HHMM" and the seconds as ISO 8601; the text as written when it does not
// read as a date.
std::string start_time(const std::uint8_t* header) {
    const std::uint8_t* date = header + 16;
    const std::uint8_t* time = header + 24;
    const std::uint8_t* seconds = header + 6;
    static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    int month = 0;
    for (int m = 0; m < 12; ++m) {
        bool same = true;
        for (int k = 0; k < 3; ++k) {
            char c = char(date[2 + k]);
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            if (c != months[m][k]) same = false;
        }
        if (same) month = m + 1;
    }
    if (month && digits(date, 2) && digits(date + 5, 2) && digits(time, 4) && digits(seconds, 2)) {
        const int year = (date[7] == '1' ? 2000 : 1900) + (date[5] - '0') * 10 + (date[6] - '0');
        return format_text("%04d-%02d-%.2sT%.2s:%.2s:%.2s", year, month,
                           reinterpret_cast<const char*>(date), reinterpret_cast<const char*>(time),
                           reinterpret_cast<const char*>(time + 2),
                           reinterpret_cast<const char*>(seconds));
    }
    std::string raw;
    for (const std::uint8_t* p : {date, time})
        for (int k = 0; k < (p == date ? 8 : 4); ++k)
            raw += (p[k] >= 0x20 && p[k] < 0x7F) ? char(p[k]) : '?';
    return raw;
}

} // namespace

reader_result read_chn_spectrum(byte_source& in) {
    std::uint8_t header[chn_header_size];
    if (!in.read(header, sizeof header)) return reader_fault("the CHN header is cut short");
    if (get_i16(header) != -1) return reader_fault("the CHN header does not begin with -1");
    const int offset = get_i16(header + 28);
    // The channel count is unsigned: 32768 and 65536 - 2^k channel files exist.
    const int n = int(std::uint16_t(header[30] | (header[31] << 8)));
    if (n < 1) return reader_fault(format_text("CHN channel count %d", n));
    if (!may_hold(in, std::uint64_t(n), 4))
        return reader_fault(format_text("CHN channel count %d larger than the data present", n));
    const std::int32_t real_ticks = get_i32(header + 8);
    const std::int32_t live_ticks = get_i32(header + 12);
    if (real_ticks < 0 || live_ticks < 0) return reader_fault("negative CHN live or real time");

    instrument_spectrum out;
    out.metadata.format = "CHN";
    out.counts.resize(std::size_t(n));
    std::uint8_t block[4 * 1024];
    for (int done = 0; done < n;) {
        const int take = std::min(n - done, 1024);
        if (!in.read(block, std::size_t(4 * take)))
            return reader_fault(
                format_text("CHN channel count %d larger than the data present", n));
        for (int k = 0; k < take; ++k) {
            const std::int32_t v = get_i32(block + 4 * k);
            if (v < 0)
                return reader_fault(format_text("negative count in CHN channel %d", done + k + 1));
            out.counts[std::size_t(done + k)] = double(v);
        }
        done += take;
    }
    if (live_ticks > 0) out.metadata.live_time = live_ticks * 0.02;
    if (real_ticks > 0) out.metadata.real_time = real_ticks * 0.02;
    out.metadata.start_time = start_time(header);

    std::uint8_t trailer[16];
    if (in.read(trailer, 2)) {
        const int code = get_i16(trailer);
        if (code == -101 || code == -102) {
            const std::size_t k = code == -101 ? 2 : 3;
            // A trailer cut short takes the calibration with it, not the counts before it.
            if (!in.read(trailer + 2, 2 + 4 * k)) {
                out.notes.push_back(":-( calibration trailer cut short: no calibration");
                reader_result r;
                r.spectrum = std::move(out);
                return r;
            }
            std::vector<double> c(k);
            for (std::size_t j = 0; j < k; ++j) {
                c[j] = get_f32(trailer + 4 + 4 * j);
                if (!std::isfinite(c[j])) return reader_fault("the CHN calibration is not finite");
            }
            out.metadata.calibration = shift_calibration(c, offset);
        }
    }
    reader_result r;
    r.spectrum = std::move(out);
    return r;
}

} // namespace qv
