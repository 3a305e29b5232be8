// The peaks of a spectrum as its users see them: the search's candidates, each fitted with its
// neighbours on their continuum (peaks whose regions overlap are fitted together), with the
// energies where a calibration is known; the printed table and the CSV file of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "peaks/calibration.h"
#include "peaks/peak_fit.h"
#include "peaks/peak_search.h"
#include "peaks/resolution.h"

namespace qv {

struct found_peak {
    double centroid = 0.0, centroid_sigma = 0.0; // channel coordinate from 0
    double fwhm = 0.0, fwhm_sigma = 0.0;         // channels
    double area = 0.0, area_sigma = 0.0;         // net counts
    double significance = 0.0;                   // the search's
    bool fitted = false; // false: the fit failed and the search's estimates stand
    int region = 0;      // peaks of one region were fitted together (from 1)
    double deviance = 0.0, expected_deviance = 0.0; // of the region's fit
    // By the calibration, where one is known.
    std::optional<double> energy, energy_sigma, fwhm_kev, fwhm_kev_sigma;
};

struct find_peaks_options {
    peak_search_options search;
    peak_fit_options fit;
};

// Searches and fits. `calibration` (keV over the channel coordinate), when given, adds energies.
std::vector<found_peak> find_peaks(const std::vector<double>& counts,
                                   const find_peaks_options& options = {},
                                   const std::vector<double>* calibration = nullptr);

// The energies of peaks by a calibration (replacing any they had).
void add_energies(std::vector<found_peak>& peaks, const std::vector<double>& calibration);

// The printed table: one header line, then one line per peak ("channel" is one-based, as the
// program's channels are: the centroid coordinate + 0.5).
std::string peak_table_text(const std::vector<found_peak>& peaks);

// The CSV file's text (UTF-8, one header row, a point as the decimal separator): channel,
// channel_sigma, energy_kev, energy_sigma_kev, fwhm_channels, fwhm_kev, area, area_sigma,
// significance, fitted, region; the energies empty where none is known.
std::string peak_csv(const std::vector<found_peak>& peaks);

// What the calibration and the resolution need of found peaks.
std::vector<calibration_peak> calibration_peaks(const std::vector<found_peak>& peaks);
std::vector<width_point> width_points(const std::vector<found_peak>& peaks);

} // namespace qv
