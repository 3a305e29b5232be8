// The CSV reader on any bytes: a whole spectrum or a fault.
#include <cmath>
#include <string_view>

#include "files/csv_spectrum.h"
#include "fuzz_support.h"

namespace {

// What every reader promises: all or nothing, counts that are counts, finite metadata, and no
// more channels than the input can justify.
void check_result(const qv::reader_result& r, std::size_t max_channels) {
    using qv::fuzz::check;
    if (!r.spectrum) {
        check(!r.fault.empty(), "a refusal names its fault");
        return;
    }
    const qv::instrument_spectrum& s = *r.spectrum;
    check(!s.counts.empty() && s.counts.size() <= max_channels, "channels");
    for (double c : s.counts) check(std::isfinite(c) && c >= 0, "counts");
    for (double c : s.metadata.calibration) check(std::isfinite(c), "calibration");
    if (s.metadata.live_time) check(*s.metadata.live_time > 0, "live time");
    if (s.metadata.real_time) check(*s.metadata.real_time > 0, "real time");
    check(qv::counts_spectrum(s.counts) != nullptr, "spectrum");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A count takes a line of its own.
    check_result(read_csv_spectrum(text), size);
    return 0;
}
