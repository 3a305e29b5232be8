#include "unfold/energy_axis.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/protocol.h"
#include "files/instrument_spectrum.h"
#include "files/spectrum_calibration.h"

namespace qv {

namespace {

constexpr double width_tolerance = 1e-6; // relative, for a file's own calibration
// For kev_per_channel as typed (1.28 for the model's 1310 / 1024 keV).
constexpr double typed_width_tolerance = 1e-3;

// The grid's channels: as many, of the same width, with an offset below half a channel.
bool agrees(const std::vector<double>& c, int channels, const energy_grid& grid, double tolerance) {
    const std::optional<double> width = channel_width_of(c);
    return channels == grid.channels && width &&
           std::fabs(*width - grid.kev_per_channel) <= tolerance * *width;
}

std::string axis_text(const std::vector<double>& c, int channels) {
    return format_text("%s (%d channels)", calibration_text(c).c_str(), channels);
}

std::string grid_text(const energy_grid& g) {
    return format_text("%d channels of %g keV", g.channels, g.kev_per_channel);
}

} // namespace

std::vector<double> rebin_counts_onto(const double* counts, int channels,
                                      const std::vector<double>& c,
                                      const std::vector<double>& target, int target_channels) {
    std::vector<double> out(std::size_t(std::max(target_channels, 0)), 0.0);
    if (target_channels <= 0) return out;
    std::vector<double> edge(std::size_t(target_channels) + 1);
    for (int t = 0; t <= target_channels; ++t) edge[std::size_t(t)] = calibration_energy(target, t);
    double lo = calibration_energy(c, 0.0);
    for (int ch = 0; ch < channels; ++ch) {
        const double hi = calibration_energy(c, ch + 1.0);
        const double count = counts[ch];
        // The first target channel whose upper edge lies above lo, then every one below hi.
        auto it = std::upper_bound(edge.begin() + 1, edge.end(), lo);
        for (std::size_t t = std::size_t(it - edge.begin()) - 1;
             t < std::size_t(target_channels) && edge[t] < hi; ++t) {
            const double overlap = std::min(hi, edge[t + 1]) - std::max(lo, edge[t]);
            if (overlap > 0.0) out[t] += count * (overlap / (hi - lo));
        }
        lo = hi;
    }
    return out;
}

std::vector<double> rebin_counts(const double* counts, int channels, const std::vector<double>& c,
                                 const energy_grid& grid) {
    // The grid is the calibration E = w ch with its channel count.
    return rebin_counts_onto(counts, channels, c, {0.0, grid.kev_per_channel}, grid.channels);
}

aligned_spectrum align_energy_axis(const SPECTRUM& input, const spectrum_metadata* metadata,
                                   const std::optional<energy_grid>& grid, double record_kev) {
    aligned_spectrum out;
    const int n = input.channels;
    const bool with_grid = grid && grid->usable();
    const std::vector<double> record_axis{0.0, record_kev};
    const bool record_width = record_kev >= lowest_channel_kev && record_kev <= highest_channel_kev;
    double tolerance = width_tolerance;
    // A calibration the file states but that cannot be used is never replaced by another one:
    // the unfolding would take the channels for what they are not.
    if (metadata) {
        const calibration_check check = check_calibration(metadata->calibration, n);
        if (check.what == calibration_check::kind::refused) {
            write_protocolf(":-( unfolding: the spectrum's calibration %s keV is not used (%s): "
                            "not unfolded; %s",
                            calibration_text(metadata->calibration).c_str(), check.reason.c_str(),
                            how_to_calibrate());
            out.what = aligned_spectrum::kind::refused;
            return out;
        }
    }
    const std::vector<double>* c = usable_calibration(metadata, n);
    if (!metadata) {
        // A spectrum of the program's own files: its channels are kev_per_channel wide, as the
        // described program takes them; without a grid, or without a width, as described.
        if (!with_grid || !record_width) return out;
        c = &record_axis;
        tolerance = typed_width_tolerance;
    }
    // An instrument file without a usable calibration: its channels are taken to be the
    // record's kev_per_channel wide, from 0, as the described program takes every spectrum.
    if (!c && with_grid) {
        if (!record_width) {
            write_protocolf(":-( unfolding: the spectrum's file has no usable calibration and "
                            "kev_per_channel %g is no channel width (%g to %g keV): its energies "
                            "are unknown against the matrix's %s; not unfolded",
                            record_kev, lowest_channel_kev, highest_channel_kev,
                            grid_text(*grid).c_str());
            out.what = aligned_spectrum::kind::refused;
            return out;
        }
        c = &record_axis;
    }
    if (!c) return out;
    if (!with_grid) {
        // As described: the channels are kev_per_channel wide, whatever the file says; where it
        // says otherwise, that is said.
        const std::optional<double> width = channel_width_of(*c);
        if (!width || std::fabs(*width - record_kev) > typed_width_tolerance * *width)
            write_protocolf(severity::warning,
                            ":-O unfolding: the matrix has no energy grid: the spectrum's "
                            "channels are taken to be kev_per_channel = %g keV wide, but its "
                            "calibration is %s",
                            record_kev, axis_text(*c, n).c_str());
        return out;
    }
    if (agrees(*c, n, *grid, tolerance)) {
        // The dose reads the calibration's width (the record's own for the program's files).
        if (metadata) out.dose_kev = channel_width_of(*c);
        return out;
    }
    const double low = calibration_energy(*c, 0.0), high = calibration_energy(*c, n);
    const double covered = std::min(high, grid->top_kev()) - std::max(low, 0.0);
    if (!(covered >= 0.5 * grid->top_kev())) {
        write_protocolf(":-( unfolding: the spectrum's %s keV covers %g to %g keV, less than half "
                        "of the matrix's %s (0 to %g keV): not unfolded",
                        axis_text(*c, n).c_str(), low, high, grid_text(*grid).c_str(),
                        grid->top_kev());
        out.what = aligned_spectrum::kind::refused;
        return out;
    }
    const auto& y = input.vect_y->vector;
    for (int i = 1; i <= n; ++i)
        if (y[i] < 0.0) {
            write_protocolf(":-( unfolding: the spectrum has negative counts (channel %d): not "
                            "rebinned, not unfolded",
                            i);
            out.what = aligned_spectrum::kind::refused;
            return out;
        }
    const std::vector<double> counts = rebin_counts(y.data(), n, *c, *grid);
    // Most of the counts must land on the grid: a grid that holds a sliver of the spectrum
    // would unfold that sliver as if it were the measurement.
    double before = 0.0, after = 0.0;
    for (int i = 1; i <= n; ++i) before += y[i];
    for (double v : counts) after += v;
    if (before > 0.0 && !(after >= 0.5 * before)) {
        write_protocolf(":-( unfolding: the matrix's %s (0 to %g keV) hold %.3g %% of the counts "
                        "of the spectrum's %s keV (%g to %g keV): not unfolded",
                        grid_text(*grid).c_str(), grid->top_kev(), 100.0 * after / before,
                        axis_text(*c, n).c_str(), low, high);
        out.what = aligned_spectrum::kind::refused;
        return out;
    }
    spectrum_ptr s = counts_spectrum(counts);
    if (!s) {
        out.what = aligned_spectrum::kind::refused;
        return out;
    }
    // The grid's channels that lie wholly inside the spectrum's energies (to rounding).
    const double w = grid->kev_per_channel, slack = 1e-9 * w;
    std::vector<unsigned char> uncovered(std::size_t(grid->channels), 0);
    bool any_uncovered = false;
    for (int t = 0; t < grid->channels; ++t) {
        const bool inside = t * w >= low - slack && (t + 1) * w <= high + slack;
        uncovered[std::size_t(t)] = !inside;
        any_uncovered = any_uncovered || !inside;
    }
    if (any_uncovered) out.uncovered = std::move(uncovered);
    write_protocolf(":-O unfolding: spectrum rebinned from %s to the matrix's %s",
                    axis_text(*c, n).c_str(), grid_text(*grid).c_str());
    out.what = aligned_spectrum::kind::rebinned;
    out.rebinned = std::move(s);
    out.dose_kev = grid->kev_per_channel;
    return out;
}

} // namespace qv
