// The detector transport's physics: cross sections against the published attenuation tables,
// the transport against what a physicist checks first (first interactions, the peaks and edges of
// a spectrum, the area an all-round field sees), and the determinism of its random streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "respmat/detector_description.h"
#include "respmat/detector_response.h"
#include "respmat/photon_cross_sections.h"
#include "respmat/photon_transport.h"
#include "support/protocol_lines.h"

namespace qv {
namespace {

const std::vector<material>& materials() {
    static const std::vector<material> table = [] {
        auto t = shipped_materials();
        return t ? *t : std::vector<material>{};
    }();
    return table;
}

detector_description describe(const std::string& text) {
    test::captured_protocol protocol;
    auto d = parse_detector_description(text, "test.det", materials());
    EXPECT_TRUE(d) << (protocol.texts().empty() ? "" : protocol.texts().front());
    return d ? *d : detector_description{};
}

// A bare crystal (no layers) of the given size, lit along its axis.
detector_description bare(const std::string& crystal, double diameter_mm, double length_mm) {
    return describe(
        "crystal_material = " + crystal + "\ncrystal_diameter_mm = " + std::to_string(diameter_mm) +
        "\ncrystal_length_mm = " + std::to_string(length_mm) + "\nfwhm_kev_at = 662:46, 1332:70\n");
}

double mass_attenuation(const material& m, double kev) {
    double mu = 0.0;
    for (const auto& e : m.elements)
        mu += e.mass_fraction * photon::cross_sections(e.z, kev).total();
    return mu;
}

// mu/rho (cm^2/g, coherent scattering included) of J. H. Hubbell and S. M. Seltzer, NIST
// Standard Reference Database 126 (physics.nist.gov/PhysRefData/XrayMassCoef): rows at 60, 600,
// 800, 1250, 2000 and 3000 keV. NaI is made from the tables of Na and I by mass (Na 15.34 %).
struct published {
    const char* material;
    double mu[6];
};
const double table_kev[6] = {60, 600, 800, 1250, 2000, 3000};
const double sodium[6] = {2.268e-01, 7.736e-02, 6.788e-02, 5.454e-02, 4.282e-02, 3.487e-02};
const double iodine[6] = {7.579e+00, 8.313e-02, 6.749e-02, 5.111e-02, 4.124e-02, 3.716e-02};
const published tables[] = {
    {"HPGe", {2.023e+00, 7.452e-02, 6.426e-02, 5.101e-02, 4.086e-02, 3.524e-02}},
    {"CdTe", {6.542e+00, 8.042e-02, 6.600e-02, 5.043e-02, 4.070e-02, 3.649e-02}},
    {"CsI(Tl)", {7.921e+00, 8.373e-02, 6.769e-02, 5.110e-02, 4.123e-02, 3.721e-02}},
};

// The table's value at kev. Between its rows the table is followed along our own curve: the
// ratio of table to ours is interpolated log-log between the rows that bracket kev. A plain
// log-log interpolation of the table overstates mu/rho between 2000 and 3000 keV, where the
// curve of the heavy materials bends towards its minimum: at 2614 keV by 1 % for NaI, CsI and
// CdTe (which once read as a 1 % shortfall of the physics).
double table_value(const double* mu, const material& m, double kev) {
    for (int k = 0; k < 6; ++k)
        if (kev == table_kev[k]) return mu[k];
    int k = 1;
    while (k < 5 && table_kev[k + 1] < kev) ++k;
    const double t = std::log(kev / table_kev[k]) / std::log(table_kev[k + 1] / table_kev[k]);
    const double r0 = mu[k] / mass_attenuation(m, table_kev[k]);
    const double r1 = mu[k + 1] / mass_attenuation(m, table_kev[k + 1]);
    return mass_attenuation(m, kev) * std::exp(std::log(r0) + t * std::log(r1 / r0));
}

TEST(DetectorCrossSections, TotalAttenuationWithinTwoPercentOfThePublishedTables) {
    ASSERT_FALSE(materials().empty());
    double nai[6];
    const material* m = find_material(materials(), "NaI");
    ASSERT_TRUE(m);
    double w_na = 0.0;
    for (const auto& e : m->elements)
        if (e.z == 11) w_na = e.mass_fraction;
    EXPECT_NEAR(w_na, 0.1534, 0.0005);
    for (int k = 0; k < 6; ++k) nai[k] = w_na * sodium[k] + (1.0 - w_na) * iodine[k];
    std::vector<std::pair<const material*, const double*>> cases{{m, nai}};
    for (const auto& t : tables) cases.push_back({find_material(materials(), t.material), t.mu});
    for (const auto& [mat, mu] : cases) {
        ASSERT_TRUE(mat);
        // The rows themselves (2000 and 3000 keV bracket 2614) and the lines of the goal.
        for (double kev : {60.0, 662.0, 1250.0, 2000.0, 2614.0, 3000.0}) {
            const double ours = mass_attenuation(*mat, kev);
            const double theirs = table_value(mu, *mat, kev);
            EXPECT_NEAR(ours / theirs, 1.0, 0.02) << mat->name << " at " << kev << " keV";
        }
    }
}

TEST(DetectorCrossSections, ContinuousWhereTheLibraryEnds) {
    const double top = photon::library_top_kev;
    for (int z : {11, 32, 35, 48, 52, 53, 55, 57, 58, 83}) {
        const auto below = photon::cross_sections(z, top);
        const auto above = photon::cross_sections(z, top * (1.0 + 1e-6));
        EXPECT_NEAR(above.total() / below.total(), 1.0, 1e-4) << "Z " << z;
        EXPECT_NEAR(above.photo / below.photo, 1.0, 1e-4) << "Z " << z;
        EXPECT_NEAR(above.incoherent / below.incoherent, 1.0, 1e-4) << "Z " << z;
        EXPECT_GT(above.total(), 0.0);
    }
    // No pair production below 2 m c^2; it grows above.
    EXPECT_EQ(photon::cross_sections(53, 1020.0).pair, 0.0);
    EXPECT_GT(photon::cross_sections(53, 2614.0).pair, photon::cross_sections(53, 1500.0).pair);
}

TEST(DetectorCrossSections, PairProductionNearAndAboveItsThresholds) {
    const double m = photon::electron_rest_kev;
    for (int z : {1, 11, 53, 82}) {
        // Maximon's threshold and high-energy expansions meet at 4 m c^2.
        EXPECT_NEAR(photon::bethe_heitler_pair(z, 4.0 * m * (1.0 + 1e-9)) /
                        photon::bethe_heitler_pair(z, 4.0 * m * (1.0 - 1e-9)),
                    1.0, 2e-3)
            << "Z " << z;
        // Screening lowers the cross section, by little below 10 MeV.
        for (double kev : {1100.0, 2614.0, 10000.0}) {
            EXPECT_LE(photon::screening_change(z, kev), 0.0) << z << " " << kev;
            EXPECT_GT(photon::screening_change(z, kev), -0.03) << z << " " << kev;
        }
        // Triplets need 4 m c^2 and grow with the energy.
        EXPECT_EQ(photon::triplet_ratio(z, 4.0 * m * 0.999), 0.0);
        EXPECT_GT(photon::triplet_ratio(z, 10000.0), photon::triplet_ratio(z, 3000.0));
        EXPECT_GT(photon::triplet_ratio(z, 3000.0), 0.0);
    }
    // Per atom the triplets go as Z, the nuclear pairs as Z^2: their share falls as 1/Z.
    EXPECT_GT(photon::triplet_ratio(1, 10000.0), 0.3);
    EXPECT_LT(photon::triplet_ratio(53, 10000.0), 0.02);
    EXPECT_NEAR(photon::triplet_ratio(11, 10000.0) * 11.0,
                photon::triplet_ratio(53, 10000.0) * 53.0, 0.1);
}

TEST(DetectorTransport, FirstInteractionOfAPencilBeamFollowsBeersLaw) {
    const detector_description d = bare("NaI(Tl)", 76.2, 76.2);
    auto t = photon_transport::make(d, 3000.0);
    ASSERT_TRUE(t);
    photon_source pencil;
    pencil.pencil = true;
    t->set_source(pencil);
    const int n = 20000;
    for (double kev : {60.0, 662.0, 2000.0}) {
        random_stream rng(7, std::uint64_t(kev));
        int hits = 0;
        for (int h = 0; h < n; ++h) hits += t->run(kev, rng).interacted ? 1 : 0;
        const double p = 1.0 - std::exp(-t->crystal_mu(kev) * 7.62);
        const double sigma = std::sqrt(std::max(p * (1.0 - p), 1.0 / n) / n);
        EXPECT_NEAR(double(hits) / n, p, 3.0 * sigma) << kev << " keV";
    }
    // The transport's mu is the library's: NaI at 662 keV.
    const double mu_rho = mass_attenuation(*find_material(materials(), "NaI"), 662.0);
    EXPECT_NEAR(t->crystal_mu(662.0) / (mu_rho * 3.667), 1.0, 1e-3);
}

// The deposited energies of n photons of kev in 0.5 keV bins.
std::vector<int> deposits(const photon_transport& t, double kev, int n, double& largest) {
    std::vector<int> h(std::size_t(kev * 2.0) + 2, 0);
    random_stream rng(11, 3);
    largest = 0.0;
    for (int k = 0; k < n; ++k) {
        const double e = t.run(kev, rng).deposited_kev;
        largest = std::max(largest, e);
        if (e > 0.0) ++h[std::min(h.size() - 1, std::size_t(e * 2.0))];
    }
    return h;
}

int sum(const std::vector<int>& h, double from_kev, double to_kev) {
    int s = 0;
    for (std::size_t k = std::size_t(from_kev * 2.0); k < std::size_t(to_kev * 2.0) && k < h.size();
         ++k)
        s += h[k];
    return s;
}

TEST(DetectorTransport, SpectrumOf662KeVHasItsPeakAndComptonEdge) {
    const detector_description d = bare("NaI(Tl)", 76.2, 76.2);
    auto t = photon_transport::make(d, 3000.0);
    ASSERT_TRUE(t);
    double largest = 0.0;
    const auto h = deposits(*t, 662.0, 20000, largest);
    EXPECT_LE(largest, 662.0 + 1e-9);
    // The full-energy peak: the fullest half-keV bin is the one holding 662 keV.
    const auto peak = std::max_element(h.begin(), h.end()) - h.begin();
    EXPECT_EQ(peak, 662 * 2);
    // The Compton edge E 2E / (m c^2 + 2E) = 477.3 keV: the continuum below it is well above
    // what lies between it and the peak (multiple scattering only), within one FWHM (46 keV).
    const double edge = 662.0 * 2.0 * 662.0 / (photon::electron_rest_kev + 2.0 * 662.0);
    EXPECT_NEAR(edge, 477.65, 0.01);
    const double below = sum(h, edge - 46.0, edge) / 46.0;
    const double above = sum(h, edge + 10.0, edge + 56.0) / 46.0;
    EXPECT_GT(below, 1.5 * above);
}

TEST(DetectorTransport, ComptonEdgeOfAThinCrystalWithinOneFwhm) {
    // In a thin crystal almost every event is one scattering: the broadened spectrum falls
    // steepest at the edge.
    const detector_description d = bare("NaI(Tl)", 76.2, 5.0);
    auto t = photon_transport::make(d, 1000.0);
    ASSERT_TRUE(t);
    t->set_source({irradiation_kind::parallel, 0.0, 0.0, false});
    deposition_request rq;
    rq.channels = 256;
    rq.kev_per_channel = 3.0;
    rq.columns = 256;
    rq.histories = 0;
    // One column: photons of 661.5 .. 664.5 keV (bin 221).
    rq.columns = 256;
    rq.histories = 4000;
    detector_deposition dep;
    {
        // Only column 221 is of interest: run the transport directly into a deposition.
        dep.channels = 256;
        dep.kev_per_channel = 3.0;
        dep.columns = 1;
        dep.histories = 40000;
        dep.counts.assign(256, 0);
        random_stream rng(5, 1);
        for (long long h = 0; h < dep.histories; ++h) {
            const double e = t->run(663.0, rng).deposited_kev;
            if (e > 0.0) ++dep.counts[std::min<std::size_t>(255, std::size_t(e / 3.0))];
        }
    }
    const std::vector<double> y = broadened_column(dep, d, 1);
    const double edge = 663.0 * 2.0 * 663.0 / (photon::electron_rest_kev + 2.0 * 663.0);
    int steepest = 0;
    double drop = 0.0;
    for (int i = 100; i < 200; ++i) // 300 .. 600 keV
        if (y[std::size_t(i)] - y[std::size_t(i + 1)] > drop) {
            drop = y[std::size_t(i)] - y[std::size_t(i + 1)];
            steepest = i;
        }
    EXPECT_NEAR(steepest * 3.0, edge, d.fwhm_kev(edge));
}

TEST(DetectorTransport, IodineEscapePeakBelowA60KeVLine) {
    const detector_description d = bare("NaI(Tl)", 76.2, 76.2);
    auto t = photon_transport::make(d, 100.0);
    ASSERT_TRUE(t);
    photon_source pencil;
    pencil.pencil = true;
    t->set_source(pencil);
    double largest = 0.0;
    const auto h = deposits(*t, 60.0, 40000, largest);
    EXPECT_LE(largest, 60.0 + 1e-9);
    // K alpha of iodine at 28.3 and 28.6 keV: the escape peak at 31.4 to 31.7 keV.
    const int escape = sum(h, 31.0, 32.0);
    const int around = sum(h, 33.0, 59.0) / 26; // per keV, between the escape and full peaks
    EXPECT_GT(escape, 10 * std::max(around, 1));
    EXPECT_GT(escape, 40000 / 200); // a few per cent of the events at the front face
    EXPECT_GT(sum(h, 59.5, 60.5), 20 * escape / 10);
}

TEST(DetectorTransport, SingleAndDoubleEscapePeaksAt2614KeV) {
    const detector_description d = bare("NaI(Tl)", 50.8, 50.8);
    auto t = photon_transport::make(d, 3000.0);
    ASSERT_TRUE(t);
    double largest = 0.0;
    const auto h = deposits(*t, 2614.0, 40000, largest);
    EXPECT_LE(largest, 2614.0 + 1e-9);
    for (double line : {2614.0 - 511.0, 2614.0 - 1022.0}) {
        const int peak = sum(h, line - 0.5, line + 0.5);
        const int side = (sum(h, line - 30.5, line - 10.5) + sum(h, line + 10.5, line + 30.5)) / 40;
        EXPECT_GT(peak, 3 * std::max(side, 1)) << line << " keV";
    }
}

TEST(DetectorTransport, AllRoundFieldSeesTheMeanProjectedArea) {
    // A 3" x 3" cylinder: S / 4 = (2 pi r^2 + 2 pi r L) / 4 = 68.4 cm^2.
    detector_description d = bare("NaI(Tl)", 76.2, 76.2);
    d.irradiation = irradiation_kind::isotropic;
    auto t = photon_transport::make(d, 1000.0);
    ASSERT_TRUE(t);
    const int n = 40000;
    random_stream rng(3, 9);
    int entered = 0;
    for (int k = 0; k < n; ++k) entered += t->run(662.0, rng).entered ? 1 : 0;
    const double p = double(entered) / n;
    const double area = t->source_area_cm2();
    const double r = 3.81, l = 7.62;
    EXPECT_NEAR(p * area, (2 * M_PI * r * r + 2 * M_PI * r * l) / 4.0,
                3.0 * area * std::sqrt(p * (1 - p) / n));
    // Along the axis the front face: pi r^2 = 45.6 cm^2.
    d.irradiation = irradiation_kind::parallel;
    auto front = photon_transport::make(d, 1000.0);
    EXPECT_NEAR(front->source_area_cm2(), 45.6, 0.05);
}

TEST(DetectorTransport, BeamsAndAFarPointSourceAgreePerUnitFluence) {
    // Counts per unit fluence of a 2" x 2" crystal in its housing: a beam along the axis, the
    // same beam sampled over the sphere around the detector (angle 0), and a point source 50 m
    // away on the axis, whose fluence at the front is that of the beam.
    detector_description d = describe("crystal_material = NaI\ncrystal_diameter_mm = 50.8\n"
                                      "crystal_length_mm = 50.8\nhousing_material = Al\n"
                                      "housing_thickness_mm = 1\nwindow_material = Al\n"
                                      "window_thickness_mm = 1\nfwhm_kev_at = 662:46, 1332:70\n");
    const int n = 40000;
    auto counts_per_fluence = [&](photon_source source, double& sigma) {
        auto t = photon_transport::make(d, 1000.0);
        t->set_source(source);
        random_stream rng(21, 5);
        int hits = 0;
        for (int k = 0; k < n; ++k) hits += t->run(662.0, rng).deposited_kev > 0.0 ? 1 : 0;
        const double p = double(hits) / n;
        sigma = t->source_area_cm2() * std::sqrt(p * (1.0 - p) / n);
        return p * t->source_area_cm2();
    };
    double s1, s2, s3;
    const double beam = counts_per_fluence({irradiation_kind::parallel, 0.0, 0.0, false}, s1);
    const double sphere = counts_per_fluence({irradiation_kind::angle, 0.0, 0.0, false}, s2);
    const double point = counts_per_fluence({irradiation_kind::point, 0.0, 5000.0, false}, s3);
    EXPECT_NEAR(sphere, beam, 3.0 * std::hypot(s1, s2));
    EXPECT_NEAR(point, beam, 3.0 * std::hypot(s1, s3));
    // About the crystal's face times its efficiency: pi 2.54^2 x 0.8.
    EXPECT_NEAR(beam, M_PI * 2.54 * 2.54 * 0.8, 3.0);
}

// A bare cuboid crystal of w x h (across the axis) x l (along it), in mm.
detector_description cuboid(const std::string& crystal, double w, double h, double l) {
    return describe("crystal_material = " + crystal +
                    "\ncrystal_shape = cuboid\ncrystal_width_mm = " + std::to_string(w) +
                    "\ncrystal_height_mm = " + std::to_string(h) + "\ncrystal_length_mm = " +
                    std::to_string(l) + "\nfwhm_kev_at = 662:13, 1332:20\n");
}

TEST(DetectorTransport, CuboidFollowsBeersLawAndCauchysFormulas) {
    // A pencil beam along the axis of a 10 mm CdTe cube.
    {
        const detector_description d = cuboid("CdTe", 10.0, 10.0, 10.0);
        auto t = photon_transport::make(d, 3000.0);
        ASSERT_TRUE(t);
        photon_source pencil;
        pencil.pencil = true;
        t->set_source(pencil);
        const int n = 20000;
        for (double kev : {60.0, 662.0, 2000.0}) {
            random_stream rng(5, std::uint64_t(kev));
            int hits = 0;
            for (int h = 0; h < n; ++h) hits += t->run(kev, rng).interacted ? 1 : 0;
            const double p = 1.0 - std::exp(-t->crystal_mu(kev) * 1.0);
            const double sigma = std::sqrt(std::max(p * (1.0 - p), 1.0 / n) / n);
            EXPECT_NEAR(double(hits) / n, p, 3.0 * sigma) << kev << " keV";
        }
    }
    // An all-round field on a 10 x 20 x 5 mm box (cm below): it sees S / 4 on average, and a
    // photon that enters crosses 4 V / S of it on average; at a hundredth of the crystal's
    // density the chance to interact is mu times that mean chord (less half a per cent for the
    // chords' spread).
    const double w = 1.0, h = 2.0, l = 0.5;
    const double surface = 2.0 * (w * h + w * l + h * l), volume = w * h * l;
    detector_description d = cuboid("CdTe", 10.0, 20.0, 5.0);
    d.crystal.density /= 100.0;
    d.irradiation = irradiation_kind::isotropic;
    auto t = photon_transport::make(d, 1000.0);
    ASSERT_TRUE(t);
    const double kev = 662.0;
    const int n = 1000000;
    random_stream rng(8, 1);
    int entered = 0, interacted = 0;
    for (int k = 0; k < n; ++k) {
        const history_outcome o = t->run(kev, rng);
        entered += o.entered ? 1 : 0;
        interacted += o.interacted ? 1 : 0;
    }
    const double p = double(entered) / n;
    const double area = t->source_area_cm2();
    EXPECT_NEAR(area, M_PI * (0.25 + 1.0 + 0.0625), 1e-12); // the circumscribed sphere
    EXPECT_NEAR(p * area, surface / 4.0, 3.0 * area * std::sqrt(p * (1 - p) / n));
    const double mean_chord = double(interacted) / entered / t->crystal_mu(kev);
    EXPECT_NEAR(mean_chord / (4.0 * volume / surface), 1.0,
                0.005 + 3.0 / std::sqrt(double(interacted)));
    // A broad beam along the axis lights the front face, w h.
    d.irradiation = irradiation_kind::parallel;
    auto front = photon_transport::make(d, 1000.0);
    ASSERT_TRUE(front);
    EXPECT_NEAR(front->source_area_cm2(), w * h, 1e-12);
    random_stream beam(2, 2);
    for (int k = 0; k < 1000; ++k) EXPECT_TRUE(front->run(kev, beam).entered);
}

TEST(DetectorResponse, SameBitsOnOneAndManyThreads) {
    detector_description d = bare("NaI(Tl)", 25.4, 25.4);
    auto t = photon_transport::make(d, 768.0);
    ASSERT_TRUE(t);
    deposition_request rq;
    rq.channels = 256;
    rq.kev_per_channel = 3.0;
    rq.columns = 16;
    rq.histories = 3 * histories_per_block / 2; // two blocks, the second short
    rq.seed = 42;
    rq.threads = 1;
    const auto one = transport_deposition(*t, rq);
    rq.threads = 5;
    const auto many = transport_deposition(*t, rq);
    ASSERT_TRUE(one && many);
    EXPECT_EQ(one->counts, many->counts);
    rq.seed = 43;
    const auto other = transport_deposition(*t, rq);
    EXPECT_NE(one->counts, other->counts);
    // Columns differ in energy: the last bin (720 .. 768 keV) leaves more above 600 keV.
    std::uint64_t high_first = 0, high_last = 0;
    for (int i = 201; i <= 256; ++i) {
        high_first += one->count(i, 1);
        high_last += one->count(i, 16);
    }
    EXPECT_EQ(high_first, 0u);
    EXPECT_GT(high_last, 0u);
}

TEST(DetectorResponse, BroadeningConservesCountsAndErrorsFollowTheCounts) {
    detector_description d = bare("NaI(Tl)", 25.4, 25.4);
    auto t = photon_transport::make(d, 3072.0);
    ASSERT_TRUE(t);
    deposition_request rq;
    rq.channels = 1024;
    rq.kev_per_channel = 3.0;
    rq.columns = 64;
    rq.histories = 2000;
    rq.threads = 2;
    const auto dep = transport_deposition(*t, rq);
    ASSERT_TRUE(dep);
    for (int column : {1, 10, 40}) { // up to 1920 keV: the broadening stays on the grid
        std::uint64_t counts = 0;
        for (int i = 1; i <= 1024; ++i) counts += dep->count(i, column);
        const auto y = broadened_column(*dep, d, column);
        double total = 0.0;
        for (double v : y) total += v;
        EXPECT_NEAR(total, double(counts), 1e-9 * double(counts) + 1e-9) << column;
    }
    // The matrix: rows of 16 channels; its column sums are the counts per history times the
    // area over 16, and every error is below its element unless the element is tiny.
    const detector_matrix m = broaden_deposition(*dep, d, 64);
    ASSERT_TRUE(m.response && m.errors);
    for (int j : {5, 40}) {
        std::uint64_t counts = 0;
        for (int i = 1; i <= 1024; ++i) counts += dep->count(i, j);
        double s = 0.0;
        for (int i = 1; i <= 64; ++i) s += m.response->matrix[i][j];
        EXPECT_NEAR(s, double(counts) / 2000.0 * dep->area_cm2 / 16.0, 1e-9);
        // The row holding the column's full-energy peak: a binomial error.
        int peak = 1;
        for (int i = 1; i <= 64; ++i)
            if (m.response->matrix[i][j] > m.response->matrix[peak][j]) peak = i;
        const double p = m.response->matrix[peak][j] / (dep->area_cm2 / 16.0);
        EXPECT_GT(m.errors->matrix[peak][j], 0.0);
        EXPECT_LE(m.errors->matrix[peak][j],
                  dep->area_cm2 / 16.0 * std::sqrt(p * (1.0 - p) / 2000.0) * 1.0000001);
    }
}

} // namespace
} // namespace qv
