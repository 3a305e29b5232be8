// The photon cross sections of the elements, per gram, that the detector transport tabulates for
// its materials. From the x-ray library where it has them (1 keV up to library_top_kev), above
// that from the physics: Klein-Nishina per electron for incoherent scattering (joined to the
// library's value at its top), the photoelectric cross section continued from the library's top
// with the energy dependence of Sauter's K-shell cross section, coherent scattering falling as
// 1/E^2 from the library's top, and pair production: the Bethe-Heitler cross section in the field
// of the nucleus (Born approximation, Maximon's expansions), less the screening of the atomic
// electrons (an exponentially screened field), with the triplets in the field of the electrons.
// The Coulomb correction is left out: Davies, Bethe and Maximon's form lowers the cross section
// and holds at tens of MeV and more, while below 5 MeV the exact calculations raise it in heavy
// atoms (by some 10 to 25 % of the pair cross section of iodine at 2 to 3 MeV); the join between
// the two is a fit to those calculations, not a formula. Without it the total of iodine is 1.5 to
// 1.8 % below the published tables at 2 and 3 MeV. This is the one interface to the library: no
// other file includes it.
#pragma once

#include <string_view>
#include <vector>

namespace qv::photon {

inline constexpr double lowest_kev = 1.0;
inline constexpr double library_top_kev = 800.0;
// The top of the energies the transport is made for: the pair cross section without the Coulomb
// correction holds to some per cent there, and electrons of a few MeV still end near where they
// start in a crystal of centimetres.
inline constexpr double highest_kev = 10000.0;
inline constexpr double electron_rest_kev = 510.99895;
// h c in keV Angstrom: the momentum transfer x = sin(theta/2) E / (h c) of the form factors.
inline constexpr double hc_kev_angstrom = 12.398419843;
inline constexpr double avogadro = 6.02214076e23;

// The atomic number of an element symbol ("Na", "I"), 0 for none.
int atomic_number(std::string_view symbol);
// g/mol; 0 for an atomic number outside 1..98.
double atomic_weight(int z);

// Cross sections in cm^2/g at an energy between lowest_kev and highest_kev.
struct element_cross_sections {
    double photo = 0.0;
    double incoherent = 0.0;
    double coherent = 0.0;
    double pair = 0.0;
    double total() const { return photo + incoherent + coherent + pair; }
};
element_cross_sections cross_sections(int z, double kev);

// The share of photoabsorptions in the K shell at kev (0 below the K edge).
double k_shell_share(int z, double kev);
double k_edge_kev(int z);
double k_fluorescence_yield(int z);

// The K x-ray lines of an element with their shares of the K radiative transitions.
struct xray_line {
    double kev = 0.0;
    double share = 0.0;
};
std::vector<xray_line> k_lines(int z);

// The incoherent scattering function S(x, Z) and the atomic form factor F(x, Z) at the momentum
// transfer x = sin(theta/2) E / (h c) in 1/Angstrom.
double incoherent_function(int z, double x);
double form_factor(int z, double x);

// The Klein-Nishina cross section per free electron, cm^2.
double klein_nishina(double kev);
// Pair production, cm^2 per atom (0 up to 2 m c^2): in the field of the nucleus (the
// Bethe-Heitler cross section, Born approximation), less the screening of the atomic electrons,
// with the triplets in the field of the atomic electrons added (both leave a positron that
// annihilates, and the electrons' energy is deposited where they are made).
double pair_production(int z, double kev);
// The parts of it: the unscreened Bethe-Heitler cross section (cm^2 per atom), the screening's
// relative change of it (0 or negative), and the triplets' share of it.
double bethe_heitler_pair(int z, double kev);
double screening_change(int z, double kev);
double triplet_ratio(int z, double kev);

} // namespace qv::photon
