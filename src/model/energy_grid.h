// The energy grid of the spectra a response matrix expects: the number of pulse-height channels
// before the reduction to the matrix (the mean of channels/rows input channels per row) and their
// width. Channel i (one-based) covers [(i - 1) w, i w] keV: offset 0, the bin energy of the dose
// E = x k - w / 2. It travels with the response matrix as a workspace item; a matrix whose grid
// is unknown has none.
#pragma once

#include <cmath>
#include <optional>

#include "core/containers.h"
#include "model/to_do_list.h"

namespace qv {

struct energy_grid {
    int channels = 0;
    double kev_per_channel = 0.0;

    double top_kev() const { return channels * kev_per_channel; }
    // A grid that a spectrum can be compared with: a positive channel count, a finite width
    // above 0.
    bool usable() const {
        return channels > 0 && std::isfinite(kev_per_channel) && kev_per_channel > 0.0;
    }
};

// The grid of a matrix of `rows` rows made by a matrix program or imported from a table: keV per
// channel from matrix_channel_kev when it is stated, else the record's kev_per_channel; as many
// channels as the input spectrum has when they are a multiple of the rows (the reduction in force),
// else the rows. None when the width is not a usable number (a fresh record's 0).
inline std::optional<energy_grid> stated_grid(const to_do_list& record, int rows,
                                              const SPECTRUM* input) {
    const double stated = matrix_channel_kev_option(record);
    energy_grid g{rows, stated > 0.0 ? stated : record.kev_per_channel};
    if (input && rows > 0 && input->channels >= rows && input->channels % rows == 0)
        g.channels = input->channels;
    if (!g.usable()) return std::nullopt;
    return g;
}

} // namespace qv
