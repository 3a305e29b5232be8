// Shared by the fuzz targets of the instrument-file readers: what every reader promises.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/instrument_spectrum.h"
#include "files/n42_file.h"
#include "fuzz_support.h"

namespace qv::fuzz {

// All or nothing: a refusal names its fault; a spectrum has counts that are counts, finite
// metadata, and no more channels than the input can justify.
inline void check_result(const reader_result& r, std::size_t max_channels) {
    if (!r.spectrum) {
        check(!r.fault.empty(), "a refusal names its fault");
        return;
    }
    const instrument_spectrum& s = *r.spectrum;
    check(!s.counts.empty() && s.counts.size() <= max_channels, "channels");
    for (double c : s.counts) check(std::isfinite(c) && c >= 0, "counts");
    for (double c : s.metadata.calibration) check(std::isfinite(c), "calibration");
    if (s.metadata.live_time) check(*s.metadata.live_time > 0, "live time");
    if (s.metadata.real_time) check(*s.metadata.real_time > 0, "real time");
    check(counts_spectrum(s.counts) != nullptr, "spectrum");
}

// The most channels a file of these bytes can justify, by the format its content and name give
// it: four bytes a count in the binary formats, a digit and a separator in the text ones, up to
// the N42 reader's limit where CountedZeroes may stand for many (whatever the name claims, the
// content decides first: an SPE file named "*.pcf" is read as SPE).
inline std::size_t most_channels(std::string_view bytes, std::string_view name) {
    switch (recognise_format(bytes, name)) {
    case instrument_format::chn:
    case instrument_format::cnf:
    case instrument_format::ortec_spc:
    case instrument_format::pcf:
        return bytes.size() / 4;
    case instrument_format::n42:
        return n42_max_channels;
    default:
        return bytes.size() / 2 + 1;
    }
}

// One input of a reader's target: the bytes after the first read as a file of that name, the
// first byte picking the index (the background, the first foreground, spectrum 1 or 2). A whole
// spectrum or a fault, whatever the bytes; a note only beside a spectrum.
inline void read_as_named_file(const std::uint8_t* data, std::size_t size, const char* name) {
    if (size == 0) return;
    static const int indices[] = {background_index, 0, 1, 2};
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const reader_result r = read_instrument_spectrum(bytes, indices[data[0] & 3], name);
    check_result(r, most_channels(bytes, name));
    if (r.spectrum)
        for (const std::string& note : r.spectrum->notes) check(!note.empty(), "note");
}

} // namespace qv::fuzz
