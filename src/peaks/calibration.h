// The energy calibration of a spectrum from its lines: found peaks are matched to lines of the
// library, and the calibration E(x) = c0 + c1 x [+ c2 x^2] (x the channel coordinate from 0, as
// the instrument files' calibrations are) is fitted to the matched pairs by weighted least
// squares, each pair weighted by the variance of its peak's energy (the centroid's uncertainty
// times the gain) and of the line's energy.
//
// The matching needs no calibration: every pair of strong peaks taken for every pair of strong
// lines gives a gain and an offset; an offset of more than 25 keV plus 10 channels is not
// believed. Each such guess is scored by the peaks it puts within a third of their FWHM of a
// line (each weighted by the square root of its significance), less a cost for each strong line
// of a matched source that no peak shows from the lowest peak up to the spectrum's end; a best
// guess that does not score above 0 is refused. The best guess is refined by the fit and the
// matching repeated within half a FWHM (among the lines of the sources that explain the most
// peaks) until the set of pairs stays. Named lines are
// matched each to the peak nearest it under each guess, and the guess whose fit leaves the
// smallest largest residual wins.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "peaks/line_library.h"

namespace qv {

struct calibration_peak {
    double centroid = 0.0, centroid_sigma = 0.0; // channel coordinate
    double fwhm = 0.0;                           // channels
    double significance = 0.0;
};

struct line_match {
    int peak = 0; // index into the peaks
    gamma_line line;
    double energy = 0.0;       // the fitted calibration at the peak's centroid, keV
    double energy_sigma = 0.0; // the peak's energy uncertainty (its centroid's), keV
    double residual = 0.0;     // energy - line energy, keV
    double fwhm_kev = 0.0;     // the peak's FWHM in keV by the fitted calibration
};

struct line_calibration {
    bool ok = false;
    std::string fault;
    std::vector<double> coefficients; // keV over the channel coordinate, c0 first
    std::vector<double> covariance;   // of the coefficients, row-major
    std::vector<line_match> matches;  // by rising energy
    double chi2 = 0.0;                // of the weighted fit
    int dof = 0;
};

// Calibrates from the peaks of a spectrum of `channels` channels: automatic (named empty; three
// matched lines at least) or from the named lines (each must match a peak within 3 FWHM). terms
// 2: linear, 3: quadratic. Refused with a fault: too few peaks or lines for the terms, no match,
// a named line whose residual exceeds 3 FWHM.
line_calibration calibrate_from_lines(const std::vector<calibration_peak>& peaks,
                                      const line_library& library,
                                      const std::vector<gamma_line>& named, int terms,
                                      int channels);

// How a stated calibration places the matched lines: for each, its energy by the stated
// calibration and the difference from the line's energy; their weighted mean and its
// uncertainty. drifted: the mean differs from 0 by more than three of its standard deviations
// and more than half a channel of the stated calibration.
struct stated_line {
    std::string name;
    double line_energy = 0.0, stated_energy = 0.0, difference = 0.0, sigma = 0.0; // keV
};
struct calibration_drift {
    std::vector<stated_line> lines;
    double shift = 0.0, shift_sigma = 0.0; // keV, stated minus line
    bool drifted = false;
};
calibration_drift check_stated_calibration(const std::vector<double>& stated,
                                           const std::vector<calibration_peak>& peaks,
                                           const std::vector<line_match>& matches);

// The protocol lines of a check: one per line ("K-40 1460.8 keV at 1455.2 keV, 5.6 keV below its
// energy") and the verdict.
std::vector<std::string> drift_lines(const calibration_drift& drift);

} // namespace qv
