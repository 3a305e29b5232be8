// One energy axis for the unfolding: the input spectrum's calibration (from its instrument file),
// the energy grid of the response matrix and the keV per channel of the dose agree, or the
// spectrum is rebinned onto the matrix's grid, or the unfolding is refused.
//
// A calibration gives the low edge E(ch) of channel ch (counted from 0); the matrix's grid has
// channels of w keV from 0. They agree when the spectrum has the grid's channels and the
// calibration is linear with the grid's width (to 1e-6 relative) and an offset below half a
// channel; then the spectrum is used as it is, and the dose reads the calibration's width.
// Otherwise the counts are rebinned onto the grid, each input channel's counts shared over the
// grid's channels by the overlap of their energy intervals (counts conserved inside the grid), and
// the dose reads the grid's width. A spectrum that covers less than half of the grid's energies is
// refused.
//
// A file that states a calibration the unfolding cannot use (check_calibration: not finite, not
// rising, a channel width outside 0.01 to 100 keV, such as one in MeV) is refused with the
// calibration and how to give one (calibrate): its channels are never taken for another
// calibration. Any spectrum against a matrix without a grid is used as it is, its channels
// kev_per_channel wide as the unfolding runs (as described), with a warning where its usable
// calibration says another width. A spectrum of the program's own files (no metadata) has
// channels of the record's kev_per_channel from 0, compared with the grid to 1e-3 (the width as
// typed: 1.28 for 1310 / 1024), and is used as described where that is no channel width (0.01
// to 100 keV). An instrument file without a calibration (or the vendors' "no calibration") is
// taken to have channels of the record's kev_per_channel from 0 (refused when that is no channel
// width, 0.01 to 100 keV), and compared with the grid like a calibration. A rebinning that would
// put less than half of the counts on the grid is refused too; the grid's channels that the
// spectrum's energies do not cover wholly are marked (aligned_spectrum::uncovered) and take no
// part in the fit.
#pragma once

#include <optional>
#include <vector>

#include "core/containers.h"
#include "model/energy_grid.h"
#include "model/spectrum_metadata.h"

namespace qv {

struct aligned_spectrum {
    enum class kind { as_is, rebinned, refused } what = kind::as_is;
    spectrum_ptr rebinned;          // the spectrum on the grid, for kind::rebinned
    std::optional<double> dose_kev; // keV per channel for the dose; none: the record's
    // For kind::rebinned: 1 for each channel of the grid that the spectrum's energies do not
    // cover wholly (outside them, or cut by their ends). Such channels are not measurements:
    // the unfolding leaves them out of the fit. Empty when every channel is covered.
    std::vector<unsigned char> uncovered;
};

// Compares, rebins or refuses, with the protocol line of a rebinning or of a refusal.
aligned_spectrum align_energy_axis(const SPECTRUM& input, const spectrum_metadata* metadata,
                                   const std::optional<energy_grid>& grid, double record_kev);

// The counts of `channels` channels with calibration c (low edges), shared onto the `grid`:
// y[t] for t = 1 .. grid.channels. Counts outside the grid are left out.
std::vector<double> rebin_counts(const double* counts, int channels,
                                 const std::vector<double>& calibration, const energy_grid& grid);

// The same sharing onto the `target_channels` channels of another calibration (low edges, rising
// over its channels): y[t] for t = 1 .. target_channels. Counts outside its channels are left out.
std::vector<double> rebin_counts_onto(const double* counts, int channels,
                                      const std::vector<double>& calibration,
                                      const std::vector<double>& target, int target_channels);

} // namespace qv
