// The resolution of a detector over its energies, FWHM(E) = sqrt(a^2 + b^2 E + c^2 E^2) (E and
// the FWHM in keV; a the noise, b the statistics of the charge carriers, c what grows with the
// energy), fitted to the widths of the peaks found by least squares weighted by the widths'
// variances, by Gauss-Newton with Levenberg-Marquardt damping from the linear fit of FWHM^2. The
// covariance of a, b, c is the inverse of J^T W J at the minimum. A term whose square the widths
// push below 0 is held at 0 (and given an uncertainty of 0); a, b and c are given as their
// magnitudes.
#pragma once

#include <string>
#include <vector>

namespace qv {

struct width_point {
    double energy = 0.0;     // keV
    double fwhm = 0.0;       // keV
    double fwhm_sigma = 0.0; // keV
};

struct resolution_fit {
    bool ok = false;
    std::string fault;
    double a = 0.0, b = 0.0, c = 0.0; // keV, sqrt(keV), 1
    double a_sigma = 0.0, b_sigma = 0.0, c_sigma = 0.0;
    std::vector<double> covariance; // 3 x 3 of a, b, c
    double chi2 = 0.0;
    int points = 0;
};

double resolution_fwhm(double a, double b, double c, double energy);

// Needs three widths with positive uncertainties at distinct energies.
resolution_fit fit_resolution(const std::vector<width_point>& widths);

} // namespace qv

namespace qv {

// The text of a detector description (`key = value` lines, `#` comments) with the resolution
// keys resolution_a_kev, resolution_b_sqrtkev and resolution_c set to a, b, c: each line of
// such a key is replaced (a key given twice keeps its first line, the others go), a key not there
// is added at the end; every other line stays as it is, byte for byte.
std::string with_resolution_keys(const std::string& text, double a, double b, double c);

} // namespace qv
