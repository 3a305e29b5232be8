// The dose record of one unfolded spectrum: its fluence spectrum, the dose spectrum computed
// from it and the total dose, with the quantity and energy calibration they were computed for.
#pragma once

#include <cstdint>
#include <memory>

#include "core/containers.h"

namespace qv {

struct dosis_struct {
    spectrum_ptr p_fluenz_sp;     // fluence: x = channel position, y = fluence per bin
    spectrum_ptr p_dosis_sp;      // dose spectrum: only its y vector is filled
    std::uint8_t dose_class = 0;  // 0 H*(10), 1 H'(10,0°), 2 H_p(d), 3 H_x
    std::uint8_t dose_depth = 1;  // 0 = 0.07 mm, 1 = 10 mm
    double kev_per_channel = 1.0; // energy calibration, keV per channel
    double total_dose = 0.0;      // sum of the dose spectrum, Sv
};

using dosis_ptr = std::unique_ptr<dosis_struct>;

// Frees both spectra and the record and resets the handle. A null handle, or a record without
// one of its spectra, is reported; the rest is freed all the same.
void free_dosis_struct(dosis_ptr& record);

} // namespace qv
