// Shared by the fuzz targets of the instrument-file readers: what every reader promises.
#pragma once

#include <cmath>
#include <cstddef>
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

} // namespace qv::fuzz
