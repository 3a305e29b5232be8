#include "files/ortec_spc_file.h"

#include <cmath>
#include <cstdio>

#include "core/protocol.h"
#include "files/format_support.h"

namespace qv {

namespace {

constexpr std::size_t acqirp = 8, samdrp = 10, calrp1 = 34, spctrp = 60, spcrcn = 62, spcchn = 64,
                      acqti8 = 72, chnsrt = 88, rltmdt = 90, lvtmdt = 94;

// The byte offset of the record that the pointer at pointer_offset names (from 1), or an empty
// optional when the record is absent (0) or its first `needed` bytes lie past the end of the
// file (the fault then names it).
std::optional<std::size_t> record_at(const le_bytes& in, std::size_t pointer_offset,
                                     const char* name, std::string& fault,
                                     std::size_t needed = ortec_spc_record) {
    const int r = in.i16(pointer_offset);
    if (r == 0) return std::nullopt;
    const std::uint64_t at = std::uint64_t(r - 1) * ortec_spc_record;
    if (r < 0 || !in.has(at, needed)) {
        fault = format_text("the %s record %d (pointer at byte %zu) lies past the end of the file",
                            name, r, pointer_offset);
        return std::nullopt;
    }
    return std::size_t(at);
}

// "DD-MMM-YY*" and "HH:MM:SS" of the acquisition record as ISO 8601; empty when they are not.
std::string start_text(const le_bytes& in, std::size_t at) {
    const std::string date = field_text(in.text(at + 16, 12));
    const std::string time = field_text(in.text(at + 28, 10));
    static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    int d = 0, y = 0, h = 0, mi = 0, s = 0;
    char m[4] = {}, tail = 0;
    if (std::sscanf(date.c_str(), "%2d-%3c-%2d%c", &d, m, &y, &tail) < 3 ||
        std::sscanf(time.c_str(), "%2d:%2d:%2d", &h, &mi, &s) != 3)
        return {};
    int month = 0;
    for (int k = 0; k < 12; ++k) {
        bool same = true;
        for (int j = 0; j < 3; ++j) {
            char c = m[j];
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            same = same && c == months[k][j];
        }
        if (same) month = k + 1;
    }
    if (!month) return {};
    return iso_date_time((tail == '1' ? 2000 : 1900) + y, month, d, h, mi, s);
}

} // namespace

bool ortec_spc_mark(std::string_view bytes) {
    const le_bytes in(bytes);
    return in.has(0, 4) && in.i16(0) == 1 && (in.i16(2) == 1 || in.i16(2) == 5);
}

reader_result read_ortec_spc_spectrum(std::string_view bytes) {
    const le_bytes in(bytes);
    if (!in.has(0, ortec_spc_record))
        return reader_fault(
            format_text("the first SPC record is cut short (%zu of 128 bytes)", bytes.size()));
    if (!ortec_spc_mark(bytes))
        return reader_fault("the SPC file does not begin with 1, 1 or 1, 5");
    const bool real = in.i16(2) == 5;
    instrument_spectrum out;
    out.metadata.format = "ORTEC SPC";

    std::string fault;
    const std::optional<std::size_t> data = record_at(in, spctrp, "spectrum", fault, 0);
    if (!fault.empty()) return reader_fault(fault);
    if (!data) return reader_fault("no spectrum record (SPCTRP at byte 60 is 0)");
    const int n = in.u16(spcchn);
    if (n < 1) return reader_fault("SPCCHN at byte 64: no channels");
    const int records = in.i16(spcrcn);
    if (records < 1 || std::int64_t(records) * 32 < n)
        return reader_fault(format_text(
            "SPCRCN at byte 62: %d records cannot hold the %d channels of SPCCHN", records, n));
    if (!in.has(*data, std::uint64_t(n) * 4))
        return reader_fault(
            format_text("the %d channels from byte %zu lie past the end of the file", n, *data));
    out.counts.resize(std::size_t(n));
    if (real) {
        const std::size_t k = decode_f32_counts(in, *data, std::size_t(n), out.counts.data());
        if (k < std::size_t(n))
            return reader_fault(format_text("channel %zu at byte %zu: %g is not a count", k + 1,
                                            *data + 4 * k, out.counts[k]));
    } else {
        decode_u32(in, *data, std::size_t(n), out.counts.data());
    }

    const double live = in.f32(lvtmdt), real_time = in.f32(rltmdt);
    if (!std::isfinite(live) || live < 0)
        return reader_fault("LVTMDT at byte 94: the live time is not a time");
    if (!std::isfinite(real_time) || real_time < 0)
        return reader_fault("RLTMDT at byte 90: the real time is not a time");
    if (live > 0) out.metadata.live_time = live;
    if (real_time > 0) out.metadata.real_time = real_time;

    if (const auto acq = record_at(in, acqirp, "acquisition", fault))
        out.metadata.start_time = start_text(in, *acq);
    if (!fault.empty()) return reader_fault(fault);
    if (out.metadata.start_time.empty()) {
        const double days = in.f64(acqti8);
        // Days since 1979-01-01, which is 283996800 s after 1970-01-01.
        if (std::isfinite(days) && days > 0)
            out.metadata.start_time = iso_from_unix_seconds(283996800.0 + days * 86400.0);
    }
    if (const auto sample = record_at(in, samdrp, "sample description", fault))
        out.metadata.title = field_text(in.text(*sample, ortec_spc_record));
    if (!fault.empty()) return reader_fault(fault);

    if (const auto cal = record_at(in, calrp1, "calibration", fault)) {
        std::vector<double> c = {in.f32(*cal + 20), in.f32(*cal + 24), in.f32(*cal + 28)};
        for (double v : c)
            if (!std::isfinite(v))
                return reader_fault(
                    format_text("the energy calibration at byte %zu is not finite", *cal + 20));
        if (c[2] == 0.0) c.pop_back();
        out.metadata.calibration = shift_calibration(c, in.i16(chnsrt));
    }
    if (!fault.empty()) return reader_fault(fault);
    return spectrum_result(std::move(out));
}

} // namespace qv
