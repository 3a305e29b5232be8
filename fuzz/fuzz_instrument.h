// Shared by the fuzz targets of the instrument-file readers: what every reader promises.
#pragma once

#include <cmath>
#include <cstddef>

#include "files/instrument_spectrum.h"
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

} // namespace qv::fuzz
