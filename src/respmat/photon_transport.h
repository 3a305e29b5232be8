// The photon transport of a detector description: a Monte Carlo of photons through the crystal
// and its layers (nested coaxial cylinders, or boxes for a cuboid crystal, that share the
// crystal's back plane).
//
// Interactions: photoabsorption with K-shell fluorescence (the x-ray followed, so that it may
// escape), incoherent scattering (Klein-Nishina with the incoherent scattering function of the
// material), coherent scattering (Thomson with the form factor of the material), and pair
// production above 2 m c^2 with both annihilation photons followed from the point of the pair.
// Electrons and positrons deposit their kinetic energy where they are made; Doppler broadening
// of the scattered photon and fluorescence of shells other than K are left out (L x-rays are
// deposited where they are made).
//
// Cross sections come from photon_cross_sections at table time only: each material gets tables
// on a logarithmic energy grid, and the history loop interpolates in them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "respmat/detector_description.h"
#include "respmat/photon_cross_sections.h"

namespace qv {

// The grids of the transport's tables: energies from the cross sections' lowest energy, 300
// points a decade; the incoherent scattering function on a logarithmic momentum grid of
// 1e-3 .. 1e3 1/Angstrom; the form factor on x = 0 .. 30 1/Angstrom (beyond, F^2 adds nothing
// that counts).
namespace transport_grid {
inline constexpr int points_per_decade = 300;
inline constexpr double sf_low = 1e-3;
inline constexpr int sf_per_decade = 50;
inline constexpr int sf_points = 6 * sf_per_decade + 1;
inline constexpr double ff_top = 30.0;
inline constexpr int ff_points = 3001;
} // namespace transport_grid

// A counter-based random stream (Philox 4x32 with 10 rounds): the numbers of a stream depend
// only on its seed and its number, so a block of histories gives the same numbers on whichever
// thread it runs.
class random_stream {
public:
    random_stream(std::uint64_t seed, std::uint64_t stream);
    // Uniform in (0, 1], 53 bits.
    double uniform() {
        if (used_ >= 4) refill();
        const std::uint64_t hi = out_[used_], lo = out_[used_ + 1];
        used_ += 2;
        return (double(((hi << 32) | lo) >> 11) + 1.0) * 0x1.0p-53;
    }

private:
    void refill();
    std::uint32_t key_[2];
    std::uint32_t counter_[4];
    std::uint32_t out_[4];
    int used_ = 4;
};

// Where the photons come from. `pencil` (a thin beam along the axis at its centre) is for tests.
struct photon_source {
    irradiation_kind kind = irradiation_kind::parallel;
    double angle_deg = 0.0;
    double distance_cm = 0.0;
    bool pencil = false;
};

// What one history did, for the physics checks.
struct history_outcome {
    double deposited_kev = 0.0; // in the active crystal
    bool entered = false;       // the source photon reached the detector
    bool interacted = false;    // the source photon interacted at all (anywhere)
};

class photon_transport {
public:
    // The tables of the description's materials up to top_kev; none after a message when a
    // material has no usable cross sections there or the energy is outside the tables' range.
    static std::optional<photon_transport> make(const detector_description& d, double top_kev);
    photon_transport(const photon_transport&) = default;
    photon_transport& operator=(const photon_transport&) = default;

    void set_source(const photon_source& s) { source_ = s; }
    const photon_source& source() const { return source_; }

    // One photon of energy kev from the source.
    history_outcome run(double kev, random_stream& rng) const;

    // The area whose product with (counts per history) is the response per unit fluence: the
    // beam's cross section for the beams and the isotropic field, 4 pi D^2 times the sampled
    // solid angle's share for a point source (fluence on the axis at the detector's front).
    double source_area_cm2() const;

    // The linear attenuation coefficient (1/cm, all interactions) of the crystal at kev, as the
    // transport sees it.
    double crystal_mu(double kev) const;

    // The tables of one material, for a peer that runs the same physics (the benchmark).
    struct material_table {
        // On the energy grid: mu in 1/cm, and the cumulative shares of photoabsorption,
        // + incoherent, + coherent (the rest is pair production).
        std::vector<double> mu, photo, incoherent, coherent;
        // Per element: the cumulative share of the photoabsorption, and its K-shell share.
        std::vector<int> z;
        std::vector<std::vector<double>> photo_element, k_share;
        std::vector<double> k_yield;
        std::vector<std::vector<photon::xray_line>> k_lines;
        // S(x)/Z of the material on the logarithmic momentum grid.
        std::vector<double> incoherent_function;
        // The cumulative integral of F(x)^2 over x^2 on the uniform grid of x, normalised at
        // the grid's top.
        std::vector<double> form_factor_integral;
    };
    const material_table& crystal_table() const {
        return materials_[std::size_t(cylinders_[0].material)];
    }
    // The energy grid of the tables: point i at exp(log_low + i / per_log) keV.
    double grid_log_low() const { return log_low_; }
    double grid_per_log() const { return per_log_; }

private:
    // A region: a cylinder of `radius` around the z axis, or for a cuboid crystal a box of
    // half-widths hx, hy; z from `front` to the crystal's back.
    struct cylinder {
        double radius = 0.0;
        double front = 0.0; // z of the front face; the back is at the crystal's back
        int material = 0;
        double hx = 0.0, hy = 0.0;
    };
    struct photon_state {
        double x, y, z, u, v, w, e;
        int region;
    };

    photon_transport() = default;
    void sample_start(random_stream& rng, photon_state& p, bool& hits) const;
    // The distance to the next surface: out of the photon's region or into the one inside it.
    double distance_to_boundary(const photon_state& p) const;
    // The ray's distances into region c [t_in, t_out]; false when it misses it.
    bool chord(const cylinder& c, double x, double y, double z, double u, double v, double w,
               double& t_in, double& t_out) const;
    bool inside(const cylinder& c, double x, double y, double z) const;
    // The radius of the outermost region's front face's circumscribed circle.
    double outer_radius() const;
    // The index and weight of kev on the energy grid.
    void locate(double kev, int& i, double& f) const;
    double incoherent_function(const material_table& m, double x) const;
    double sample_incoherent(const material_table& m, double kev, random_stream& rng) const;
    double sample_coherent(const material_table& m, double kev, random_stream& rng) const;

    std::vector<material_table> materials_;
    std::vector<cylinder> cylinders_; // 0: the active crystal, then outwards
    double back_ = 0.0;               // z of the back plane (cm)
    bool box_ = false;                // the regions are boxes (a cuboid crystal)
    double log_low_ = 0.0, per_log_ = 0.0;
    int points_ = 0;
    photon_source source_;
};

} // namespace qv
