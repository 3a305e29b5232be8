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
    // Where the grid was stated, for info: "matrix_channel_kev", "the table's header", "the
    // .rsp file", "the CdTe model", ... (empty: not said).
    const char* source = "";

    double top_kev() const { return channels * kev_per_channel; }
    // A grid that a spectrum can be compared with: a positive channel count, a finite width
    // above 0.
    bool usable() const {
        return channels > 0 && std::isfinite(kev_per_channel) && kev_per_channel > 0.0;
    }
};

// The grid of a matrix of `rows` rows made by a matrix program or imported from a table, when
// matrix_channel_kev states it: keV per channel from matrix_channel_kev; as many channels as the
// input spectrum has when they are a multiple of the rows (the reduction in force), else the
// rows. None without it: such a matrix has no grid, and the unfolding takes the spectrum's
// channels to be kev_per_channel wide as it runs (as described), whatever kev_per_channel was
// when the matrix was made.
inline std::optional<energy_grid> stated_grid(const to_do_list& record, int rows,
                                              const SPECTRUM* input) {
    const double stated = matrix_channel_kev_option(record);
    if (!(stated > 0.0)) return std::nullopt;
    energy_grid g{rows, stated, "matrix_channel_kev"};
    if (input && rows > 0 && input->channels >= rows && input->channels % rows == 0)
        g.channels = input->channels;
    if (!g.usable()) return std::nullopt;
    return g;
}

} // namespace qv
