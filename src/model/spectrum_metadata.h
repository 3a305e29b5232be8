// What an instrument file says about its measurement, kept beside the input spectrum it was
// read with (the spectrum record itself keeps its layout, which is a file format).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv {

struct spectrum_metadata {
    std::string format;              // "SPE", "CHN", "N42", "CSV", "CNF", ... (format_name)
    std::optional<double> live_time; // seconds
    std::optional<double> real_time; // seconds
    // The energy calibration in keV over the channel index of the input spectrum counted from
    // 0 (channel i of the spectrum is index i - 1): E = c[0] + c[1] ch + c[2] ch^2 + ...;
    // empty when the file has none.
    std::vector<double> calibration;
    std::string start_time; // as the file gives it, or ISO 8601 where it was put together
    std::string title;
    // The instrument where the file names it (model, serial number), as the file gives it.
    std::string instrument;
};

} // namespace qv
