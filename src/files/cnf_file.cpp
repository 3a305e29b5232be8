#include "files/cnf_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/protocol.h"
#include "files/format_support.h"

namespace qv {

namespace {

constexpr std::uint32_t acqp = 0x00012000, samp = 0x00012001, data_block = 0x00012005;
constexpr std::size_t directory = 0x70, entry_size = 0x30, most_entries = 28;

struct block {
    std::uint32_t type;
    std::size_t at;
    std::size_t entry; // the byte of its directory entry
};

// The directory's entries of the block types of the format (0x000120xx); it ends after 28
// entries or where the first block begins.
std::vector<block> read_directory(const le_bytes& in) {
    std::vector<block> blocks;
    std::size_t first_block = SIZE_MAX;
    for (std::size_t k = 0; k < most_entries; ++k) {
        const std::size_t e = directory + k * entry_size;
        if (!in.has(e, entry_size) || e >= first_block) break;
        const std::uint32_t type = in.u32(e);
        if ((type & 0xFFFFFF00u) != 0x00012000u) continue;
        const std::size_t at = in.u32(e + 0x0A);
        blocks.push_back({type, at, e});
        first_block = std::min(first_block, at);
    }
    return blocks;
}

double cam_float_at(const le_bytes& in, std::size_t at) {
    const unsigned char b[4] = {in.u8(at), in.u8(at + 1), in.u8(at + 2), in.u8(at + 3)};
    return cam_float(b);
}

// A CAM duration in seconds; false for one that is not finite.
bool cam_duration(const le_bytes& in, std::size_t at, double& seconds) {
    if (in.u8(at + 7) == 0x80) {
        const double years = double(in.i32(at)) * (in.u8(at + 4) == 0x01 ? 1e6 : 1.0);
        seconds = std::fabs(years) * 31557600.0;
    } else {
        seconds = std::fabs(double(std::int64_t(in.u64(at)))) * 1e-7;
    }
    return std::isfinite(seconds);
}

// The record offset of a block, 0 where its flag says so.
std::size_t record_offset(const le_bytes& in, std::size_t at) {
    const std::uint16_t flag = in.u16(at + 0x04);
    return (flag == 0x0700 || flag == 0x0300) ? 0 : in.u16(at + 0x22);
}

} // namespace

double cam_float(const unsigned char* b) {
    const std::uint32_t bits = std::uint32_t(b[2]) | std::uint32_t(b[3]) << 8 |
                               std::uint32_t(b[0]) << 16 | std::uint32_t(b[1]) << 24;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return double(f) / 4.0;
}

bool cnf_mark(std::string_view bytes) {
    const le_bytes in(bytes);
    for (const block& b : read_directory(in))
        if (b.type == acqp) return true;
    return false;
}

reader_result read_cnf_spectrum(std::string_view bytes) {
    const le_bytes in(bytes);
    const std::vector<block> blocks = read_directory(in);
    instrument_spectrum out;
    out.metadata.format = "CNF";

    // Every block the directory names must be there and begin with its type.
    for (const block& b : blocks) {
        if (b.type != acqp && b.type != samp && b.type != data_block) continue;
        if (!in.has(b.at, 0x30))
            return reader_fault(format_text("the block that the directory entry at byte %zu "
                                            "names at byte %zu lies past the end of the file",
                                            b.entry, b.at));
        if (in.u32(b.at) != b.type)
            return reader_fault(format_text("the block at byte %zu is not of type 0x%08X that "
                                            "the directory entry at byte %zu names",
                                            b.at, unsigned(b.type), b.entry));
    }
    const block* first_acqp = nullptr;
    const block* spectrum = nullptr;
    const block* sample = nullptr;
    for (const block& b : blocks) {
        if (b.type == acqp && !first_acqp) first_acqp = &b;
        if (b.type == data_block && !spectrum) spectrum = &b;
        if (b.type == samp && !sample) sample = &b;
    }
    if (!first_acqp) return reader_fault("no acquisition-parameter block in the directory");
    if (!spectrum) return reader_fault("no channel-data block in the directory");

    // The channels: the DATA block's count, else the PHA parameter's.
    std::size_t n = in.u16(spectrum->at + 0x2A);
    if (n == 0) {
        const std::size_t pha = first_acqp->at + 0x30 + 0x80;
        if (in.has(pha, 12) && in.text(pha, 3) == "PHA") n = std::size_t(in.u16(pha + 10)) * 256;
    }
    if (n == 0) return reader_fault("the channel-data block gives no number of channels");
    std::size_t data = spectrum->at + in.u16(spectrum->at + 0x10) + in.u16(spectrum->at + 0x28);
    if (data == spectrum->at) data += 512;
    if (!in.has(data, std::uint64_t(n) * 4))
        return reader_fault(
            format_text("the %zu channels from byte %zu lie past the end of the file", n, data));
    out.counts.resize(n);
    decode_u32(in, data, n, out.counts.data());

    // The times and the start: the first acquisition block that has them.
    for (const block& b : blocks) {
        if (b.type != acqp) continue;
        const std::size_t t = b.at + 0x30 + in.u16(b.at + 0x24);
        if (!in.has(t + 1, 0x18))
            return reader_fault(format_text(
                "the times of the acquisition block at byte %zu lie past the end of the file",
                b.at));
        double real = 0, live = 0;
        if (!cam_duration(in, t + 0x09, real) || !cam_duration(in, t + 0x11, live))
            return reader_fault(format_text("the times at byte %zu are not durations", t + 9));
        if (real > 0 && !out.metadata.real_time) out.metadata.real_time = real;
        if (live > 0 && !out.metadata.live_time) out.metadata.live_time = live;
        const std::uint64_t ticks = in.u64(t + 0x01);
        if (ticks != 0 && out.metadata.start_time.empty())
            out.metadata.start_time = iso_from_unix_seconds(double(ticks) * 1e-7 - 3506716800.0);
    }

    // The calibration: the last acquisition block with one that is not all zeros.
    for (const block& b : blocks) {
        if (b.type != acqp) continue;
        for (std::size_t records : {record_offset(in, b.at), std::size_t(0)}) {
            const std::size_t c = b.at + 0x30 + records + 0x44;
            if (!in.has(c, 16)) continue;
            std::vector<double> k = {cam_float_at(in, c), cam_float_at(in, c + 4),
                                     cam_float_at(in, c + 8), cam_float_at(in, c + 12)};
            bool any = false;
            for (double v : k) {
                if (!std::isfinite(v))
                    return reader_fault(
                        format_text("the energy calibration at byte %zu is not finite", c));
                any = any || v != 0.0;
            }
            if (!any) continue;
            while (k.size() > 2 && k.back() == 0.0) k.pop_back();
            out.metadata.calibration = k;
            break;
        }
    }

    if (sample && in.has(sample->at + 0x30, 64))
        out.metadata.title = field_text(in.text(sample->at + 0x30, 64));

    // The real and the live time kept in the first two channel words.
    if (n >= 2 && out.metadata.real_time && out.metadata.live_time) {
        const double r = std::floor(*out.metadata.real_time);
        const double l = std::floor(*out.metadata.live_time);
        const double a = out.counts[0], b = out.counts[1];
        if ((a == r && b == l) || (a == l && b == r)) {
            out.notes.push_back(format_text(
                ":-O CNF channels 1 and 2 hold the real and live time (%g, %g): read as 0", a, b));
            out.counts[0] = out.counts[1] = 0;
        }
    }
    return spectrum_result(std::move(out));
}

} // namespace qv
