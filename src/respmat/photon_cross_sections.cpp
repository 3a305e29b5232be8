#include "respmat/photon_cross_sections.h"

#include <algorithm>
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

namespace {

// The screening radius R (in units of the reduced Compton wavelength hbar / (m c)) of the
// exponentially screened atomic field, and eta_inf, the high-energy limit of the ratio of pair
// production in the field of the atomic electrons (triplets) to that in the field of the
// nucleus, times Z; Z = 1 .. 99. J. Baro, M. Roteta, J. M. Fernandez-Varea and F. Salvat,
// Radiat. Phys. Chem. 44 (1994) 531 (tabulated again in F. Salvat's PENELOPE manual, OECD/NEA),
// fitted to the screened cross sections of J. H. Hubbell, H. A. Gimm and I. Overbo, J. Phys.
// Chem. Ref. Data 9 (1980) 1023.
constexpr double screening[99][2] = {
    {122.81, 1.157}, {73.167, 1.169}, {69.228, 1.219}, {67.301, 1.201}, {64.696, 1.189},
    {61.228, 1.174}, {57.524, 1.176}, {54.033, 1.169}, {50.787, 1.163}, {47.851, 1.157},
    {46.373, 1.174}, {45.401, 1.183}, {44.503, 1.186}, {43.815, 1.184}, {43.074, 1.180},
    {42.321, 1.178}, {41.586, 1.175}, {40.953, 1.170}, {40.524, 1.180}, {40.256, 1.187},
    {39.756, 1.184}, {39.144, 1.180}, {38.462, 1.177}, {37.778, 1.166}, {37.174, 1.169},
    {36.663, 1.166}, {35.986, 1.164}, {35.317, 1.162}, {34.688, 1.154}, {34.197, 1.156},
    {33.786, 1.157}, {33.422, 1.158}, {33.068, 1.157}, {32.740, 1.158}, {32.438, 1.158},
    {32.143, 1.158}, {31.884, 1.166}, {31.622, 1.173}, {31.438, 1.174}, {31.142, 1.175},
    {30.950, 1.170}, {30.758, 1.169}, {30.561, 1.172}, {30.285, 1.169}, {30.097, 1.168},
    {29.832, 1.164}, {29.581, 1.167}, {29.411, 1.170}, {29.247, 1.172}, {29.085, 1.174},
    {28.930, 1.175}, {28.721, 1.178}, {28.580, 1.179}, {28.442, 1.180}, {28.312, 1.187},
    {28.139, 1.194}, {27.973, 1.197}, {27.819, 1.196}, {27.675, 1.194}, {27.496, 1.194},
    {27.285, 1.194}, {27.093, 1.194}, {26.911, 1.194}, {26.705, 1.196}, {26.516, 1.197},
    {26.304, 1.196}, {26.108, 1.197}, {25.929, 1.197}, {25.730, 1.198}, {25.577, 1.198},
    {25.403, 1.200}, {25.245, 1.201}, {25.100, 1.202}, {24.941, 1.204}, {24.790, 1.205},
    {24.655, 1.206}, {24.506, 1.208}, {24.391, 1.207}, {24.262, 1.208}, {24.145, 1.212},
    {24.039, 1.215}, {23.922, 1.218}, {23.813, 1.221}, {23.712, 1.224}, {23.621, 1.227},
    {23.523, 1.230}, {23.430, 1.237}, {23.331, 1.243}, {23.238, 1.247}, {23.139, 1.250},
    {23.048, 1.251}, {22.967, 1.252}, {22.833, 1.255}, {22.694, 1.256}, {22.624, 1.257},
    {22.545, 1.259}, {22.446, 1.262}, {22.358, 1.262}, {22.264, 1.265}};

// The nodes and weights of 32-point Gauss-Legendre quadrature on (0, 1).
struct gauss_rule {
    double x[32], w[32];
    gauss_rule() {
        const int n = 32;
        for (int i = 0; i < n; ++i) {
            double t = std::cos(M_PI * (i + 0.75) / (n + 0.5));
            double dp = 0.0;
            for (int it = 0; it < 100; ++it) {
                double p0 = 1.0, p1 = t;
                for (int k = 2; k <= n; ++k) {
                    const double p2 = ((2.0 * k - 1.0) * t * p1 - (k - 1.0) * p0) / k;
                    p0 = p1;
                    p1 = p2;
                }
                dp = n * (t * p1 - p0) / (t * t - 1.0);
                const double step = p1 / dp;
                t -= step;
                if (std::abs(step) < 1e-15) break;
            }
            x[i] = 0.5 * (1.0 - t);
            w[i] = 1.0 / ((1.0 - t * t) * dp * dp);
        }
    }
};

} // namespace

// Maximon's expansions of the Bethe-Heitler cross section without screening (Born
// approximation): near the threshold (k < 4 m c^2) and above it; they meet at k = 4.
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

double screening_change(int z, double kev) {
    const double k = kev / electron_rest_kev;
    if (k <= 2.0 || z < 1 || z > 99) return 0.0;
    static const gauss_rule rule;
    const double radius = screening[z - 1][0];
    const double e0 = 1.0 / k;
    // The high-energy form of the cross section over the electron's share e of the energy
    // (e0 .. 1 - e0, symmetric about 1/2: the half to 1/2 doubled), with the screening functions
    // phi1, phi2 of the exponentially screened field and with their unscreened limit
    // 4 ln(2 k e (1 - e)) - 2; both negative parts dropped. Their ratio is the screening's
    // change. Near the threshold the high-energy form vanishes, as does screening (the momentum
    // transferred to the atom is of the order of m c there, far above hbar / atomic radius).
    double screened = 0.0, unscreened = 0.0;
    for (int i = 0; i < 32; ++i) {
        const double e = e0 + (0.5 - e0) * rule.x[i];
        const double b = radius * e0 / (2.0 * e * (1.0 - e));
        const double at = b * std::atan(1.0 / b);
        const double l = std::log1p(b * b);
        const double tail = b * b * (4.0 - 4.0 * at - 3.0 * std::log1p(1.0 / (b * b)));
        const double g0 = 4.0 * std::log(radius);
        const double phi1 = std::max(0.0, 7.0 / 3.0 - 2.0 * l - 6.0 * at - tail + g0);
        const double phi2 = std::max(0.0, 11.0 / 6.0 - 2.0 * l - 3.0 * at + 0.5 * tail + g0);
        const double phi = std::max(0.0, 4.0 * std::log(2.0 * k * e * (1.0 - e)) - 2.0);
        const double angular = 2.0 * (0.5 - e) * (0.5 - e);
        screened += rule.w[i] * (angular * phi1 + phi2);
        unscreened += rule.w[i] * (angular * phi + phi);
    }
    if (!(unscreened > 0.0)) return 0.0;
    return std::clamp(screened / unscreened - 1.0, -1.0, 0.0);
}

// Baro et al.'s fit of the triplets' share: eta_inf (1 - exp(-v)) / Z, v a polynomial in
// ln(k / 4) (k in m c^2), which vanishes at the triplets' threshold 4 m c^2 and grows to
// eta_inf / Z at high energies.
double triplet_ratio(int z, double kev) {
    const double k = kev / electron_rest_kev;
    if (z < 1 || z > 99 || k <= 4.0) return 0.0;
    const double a = fine_structure * z;
    const double l = std::log(k / 4.0);
    const double v = l * ((0.2840 - 0.1909 * a) +
                          l * ((0.1095 + 0.2206 * a) +
                               l * ((0.02888 - 0.04269 * a) + l * (0.002527 + 0.002623 * a))));
    return (1.0 - std::exp(-v)) * screening[z - 1][1] / z;
}

double pair_production(int z, double kev) {
    return bethe_heitler_pair(z, kev) * (1.0 + screening_change(z, kev)) *
           (1.0 + triplet_ratio(z, kev));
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
    c.pair = pair_production(z, kev) * per_gram(z);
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
