#include "respmat/photon_cross_sections.h"

#include <cmath>
#include <string>

#include <xraylib/xraylib.h>

namespace qv::photon {

namespace {

constexpr double classical_electron_radius_cm = 2.8179403262e-13;
constexpr double fine_structure = 1.0 / 137.035999084;

// The library's value, or 0 where it has none (its error is dropped: every caller asks only
// where the library has data, and a 0 is refused by the material's checks).
template <class F>
double library(F f) {
    xrl_error* error = nullptr;
    const double value = f(&error);
    if (error) {
        xrl_error_free(error);
        return 0.0;
    }
    return std::isfinite(value) ? value : 0.0;
}

double per_gram(int z) {
    const double a = atomic_weight(z);
    return a > 0.0 ? avogadro / a : 0.0;
}

// The energy dependence of Sauter's relativistic K-shell photoeffect cross section (Born
// approximation, binding neglected against the photon's energy): it falls as 1/E^3.5 at
// hundreds of keV and as 1/E at many MeV, which a power law of the library's last octave would
// miss by a factor of two at 2 MeV.
double sauter_shape(double kev) {
    const double k = kev / electron_rest_kev;
    const double g = 1.0 + k;
    const double r = std::sqrt(g * g - 1.0);
    const double bracket =
        4.0 / 3.0 + g * (g - 2.0) / (g + 1.0) * (1.0 - std::log((g + r) / (g - r)) / (2.0 * g * r));
    return r * r * r * bracket / (k * k * k * k * k);
}

} // namespace

int atomic_number(std::string_view symbol) {
    const std::string text(symbol);
    xrl_error* error = nullptr;
    const int z = SymbolToAtomicNumber(text.c_str(), &error);
    if (error) {
        xrl_error_free(error);
        return 0;
    }
    return z;
}

double atomic_weight(int z) {
    if (z < 1 || z > 98) return 0.0;
    return library([&](xrl_error** e) { return AtomicWeight(z, e); });
}

double klein_nishina(double kev) {
    const double k = kev / electron_rest_kev;
    const double l = std::log1p(2.0 * k);
    const double a = (1.0 + k) / (k * k) * (2.0 * (1.0 + k) / (1.0 + 2.0 * k) - l / k);
    const double b = l / (2.0 * k) - (1.0 + 3.0 * k) / ((1.0 + 2.0 * k) * (1.0 + 2.0 * k));
    return 2.0 * M_PI * classical_electron_radius_cm * classical_electron_radius_cm * (a + b);
}

// Maximon's expansions of the Bethe-Heitler cross section without screening: near the threshold
// (k < 4 m c^2) and above it; they meet at k = 4.
double bethe_heitler_pair(int z, double kev) {
    const double k = kev / electron_rest_kev;
    if (k <= 2.0) return 0.0;
    const double z2 = double(z) * double(z);
    const double scale =
        fine_structure * classical_electron_radius_cm * classical_electron_radius_cm * z2;
    if (k < 4.0) {
        const double e = (2.0 * k - 4.0) / (2.0 + k + 2.0 * std::sqrt(2.0 * k));
        const double r = (k - 2.0) / k;
        return scale * (2.0 * M_PI / 3.0) * r * r * r *
               (1.0 + e / 2.0 + 23.0 / 40.0 * e * e + 11.0 / 60.0 * e * e * e +
                29.0 / 960.0 * e * e * e * e);
    }
    const double l = std::log(2.0 * k);
    const double zeta3 = 1.2020569031595942;
    const double u = 2.0 / k;
    const double pi2 = M_PI * M_PI;
    const double s = 28.0 / 9.0 * l - 218.0 / 27.0 +
                     u * u *
                         (6.0 * l - 3.5 + 2.0 / 3.0 * l * l * l - l * l - pi2 / 3.0 * l +
                          2.0 * zeta3 + pi2 / 6.0) -
                     u * u * u * u * (3.0 / 16.0 * l + 0.125) -
                     u * u * u * u * u * u * (29.0 / (9.0 * 256.0) * l - 77.0 / (27.0 * 512.0));
    return scale * s;
}

element_cross_sections cross_sections(int z, double kev) {
    element_cross_sections c;
    if (kev <= library_top_kev) {
        c.photo = library([&](xrl_error** e) { return CS_Photo(z, kev, e); });
        c.incoherent = library([&](xrl_error** e) { return CS_Compt(z, kev, e); });
        c.coherent = library([&](xrl_error** e) { return CS_Rayl(z, kev, e); });
        return c;
    }
    const double top = library_top_kev;
    const element_cross_sections at_top = cross_sections(z, top);
    // Photoabsorption: the energy dependence of Sauter's K-shell cross section, joined to the
    // library's value at its top.
    c.photo = at_top.photo * sauter_shape(kev) / sauter_shape(top);
    // Incoherent scattering: Klein-Nishina on z electrons, times the library's binding factor at
    // its top, which goes to 1 as the energy grows.
    const double free_top = z * klein_nishina(top) * per_gram(z);
    const double binding = free_top > 0.0 ? at_top.incoherent / free_top : 1.0;
    const double factor = 1.0 - (1.0 - binding) * (top / kev);
    c.incoherent = z * klein_nishina(kev) * per_gram(z) * factor;
    c.coherent = at_top.coherent * (top / kev) * (top / kev);
    c.pair = bethe_heitler_pair(z, kev) * per_gram(z);
    return c;
}

double k_edge_kev(int z) {
    return library([&](xrl_error** e) { return EdgeEnergy(z, K_SHELL, e); });
}

double k_fluorescence_yield(int z) {
    return library([&](xrl_error** e) { return FluorYield(z, K_SHELL, e); });
}

double k_shell_share(int z, double kev) {
    const double edge = k_edge_kev(z);
    if (!(edge > 0.0) || kev < edge) return 0.0;
    const double e = std::min(kev, library_top_kev);
    const double all = library([&](xrl_error** err) { return CS_Photo(z, e, err); });
    const double k = library([&](xrl_error** err) { return CS_Photo_Partial(z, K_SHELL, e, err); });
    if (!(all > 0.0)) return 0.0;
    return std::min(1.0, k / all);
}

std::vector<xray_line> k_lines(int z) {
    // K alpha 2 and 1, K beta 3 and 1, K beta 2 (from the N shell).
    const int lines[] = {KL2_LINE, KL3_LINE, KM2_LINE, KM3_LINE, KN2_LINE, KN3_LINE};
    std::vector<xray_line> out;
    double sum = 0.0;
    for (int line : lines) {
        const double rate = library([&](xrl_error** e) { return RadRate(z, line, e); });
        const double kev = library([&](xrl_error** e) { return LineEnergy(z, line, e); });
        if (rate > 0.0 && kev > 0.0) {
            out.push_back({kev, rate});
            sum += rate;
        }
    }
    for (auto& l : out) l.share /= sum;
    return out;
}

double incoherent_function(int z, double x) {
    if (x <= 0.0) return 0.0;
    return library([&](xrl_error** e) { return SF_Compt(z, x, e); });
}

double form_factor(int z, double x) {
    return library([&](xrl_error** e) { return FF_Rayl(z, x, e); });
}

} // namespace qv::photon
