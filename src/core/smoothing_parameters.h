// The parameters of one filter or operator, as embedded three times in the parameter record
// (52 bytes each in the parameter file) and used by the filter dialogs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

// One embedded filter record, 52 bytes in the image.
struct smoothing_parameters {
    std::uint16_t size = 52;
    std::uint8_t kind = 0;  // filter or operator code 0..9
    std::uint8_t pad_3 = 0; // no meaning; kept as loaded
    std::int32_t points_left = 0;
    std::int32_t points_right = 0;
    std::int32_t order_derivative = 0;
    std::int32_t order_polynomial = 0;
    std::int32_t points = 0;  // Fourier kinds: filter width in channels
    std::uint32_t window = 0; // graphics window whose data the record filters; 0 in to_do_list
    double shift_a = 0.0;
    double shift_b = 0.0;
    double shift_c = 0.0;
};

inline constexpr std::size_t smoothing_parameters_size = 52;

} // namespace qv
