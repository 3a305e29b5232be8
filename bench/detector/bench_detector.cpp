// Speed of the detector transport.
//
//   bench_detector                      histories per second per core (NaI 3" x 3", 662 keV, a
//                                       broad beam along the axis, the bare crystal and the
//                                       preset), the scaling with the thread count, and the
//                                       256-bin matrix of the preset at 10^6 histories per bin
//                                       on all cores (--quick: 10^5)
//   bench_detector --single KEV N       N histories of KEV on one thread in the bare crystal:
//                                       "histories_per_second R peak P total T"
//   bench_detector --write-tables FILE  the bare crystal's tables as JSON, for the NumPy peer
//   bench_detector --figures            the efficiencies of docs/detector-response.md
//   bench_detector --point FILE KEV MM  a description's peak efficiency for a point source
//
// detector_numpy.py runs --single and its own transport of the same physics on the same tables.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/data_files.h"
#include "core/parallel.h"
#include "core/processors.h"
#include "core/protocol.h"
#include "respmat/detector_response.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

qv::detector_description preset() {
    const auto d = qv::read_detector_description(qv::find_data_file("detectors", "nai-3x3.det"));
    if (!d) std::exit(1);
    return *d;
}

// The preset's crystal without its layers, lit by a broad beam along its axis.
qv::detector_description bare() {
    qv::detector_description d = preset();
    d.layers.clear();
    d.irradiation = qv::irradiation_kind::parallel;
    return d;
}

struct single_run {
    double rate = 0.0, peak = 0.0, total = 0.0;
};

single_run run_single(const qv::detector_description& d, double kev, long long n) {
    auto t = qv::photon_transport::make(d, 3072.0);
    if (!t) std::exit(1);
    qv::random_stream rng(1, 1);
    long long peak = 0, total = 0;
    const auto start = clock_type::now();
    for (long long h = 0; h < n; ++h) {
        const double e = t->run(kev, rng).deposited_kev;
        total += e > 0.0;
        peak += e > kev - 1e-6;
    }
    const double s = seconds_since(start);
    return {double(n) / s, double(peak) / double(n), double(total) / double(n)};
}

void write_vector(std::FILE* f, const char* name, const std::vector<double>& v, bool last = false) {
    std::fprintf(f, "\"%s\": [", name);
    for (std::size_t k = 0; k < v.size(); ++k) std::fprintf(f, "%s%.17g", k ? "," : "", v[k]);
    std::fprintf(f, "]%s\n", last ? "" : ",");
}

int write_tables(const char* path) {
    const qv::detector_description d = bare();
    auto t = qv::photon_transport::make(d, 3072.0);
    if (!t) return 1;
    const auto& m = t->crystal_table();
    std::FILE* f = std::fopen(path, "w");
    if (!f) return 1;
    std::fprintf(f, "{\"radius_cm\": %.17g, \"length_cm\": %.17g,\n", d.diameter_mm / 20.0,
                 d.length_mm / 10.0);
    std::fprintf(f, "\"log_low\": %.17g, \"per_log\": %.17g,\n", t->grid_log_low(),
                 t->grid_per_log());
    std::fprintf(f, "\"sf_low\": %.17g, \"sf_per_decade\": %d, \"ff_top\": %.17g,\n",
                 qv::transport_grid::sf_low, qv::transport_grid::sf_per_decade,
                 qv::transport_grid::ff_top);
    write_vector(f, "mu", m.mu);
    write_vector(f, "photo", m.photo);
    write_vector(f, "incoherent", m.incoherent);
    write_vector(f, "coherent", m.coherent);
    std::fprintf(f, "\"elements\": [\n");
    for (std::size_t e = 0; e < m.z.size(); ++e) {
        std::fprintf(f, "{\"z\": %d, \"k_yield\": %.17g,\n", m.z[e], m.k_yield[e]);
        std::vector<double> kev, share;
        for (const auto& l : m.k_lines[e]) {
            kev.push_back(l.kev);
            share.push_back(l.share);
        }
        write_vector(f, "line_kev", kev);
        write_vector(f, "line_share", share);
        write_vector(f, "photo_element", m.photo_element[e]);
        write_vector(f, "k_share", m.k_share[e], true);
        std::fprintf(f, "}%s\n", e + 1 < m.z.size() ? "," : "");
    }
    std::fprintf(f, "],\n");
    write_vector(f, "incoherent_function", m.incoherent_function);
    write_vector(f, "form_factor_integral", m.form_factor_integral, true);
    std::fprintf(f, "}\n");
    return std::fclose(f) == 0 ? 0 : 1;
}

// The preset's matrix on `threads` threads: seconds.
double matrix_seconds(const qv::photon_transport& t, int columns, long long histories,
                      unsigned threads) {
    qv::deposition_request rq;
    rq.channels = 1024;
    rq.kev_per_channel = 3.0;
    rq.columns = columns;
    rq.histories = histories;
    rq.threads = threads;
    const auto start = clock_type::now();
    if (!qv::transport_deposition(t, rq)) std::exit(1);
    return seconds_since(start);
}

qv::detector_description preset_named(const char* name) {
    const auto d = qv::read_detector_description(qv::find_data_file("detectors", name));
    if (!d) std::exit(1);
    return *d;
}

// Total and full-energy-peak efficiency per photon of the source, and the peak-to-total ratio.
void figures_of(const char* what, const qv::detector_description& d, double kev, long long n) {
    auto t = qv::photon_transport::make(d, 3072.0);
    if (!t) std::exit(1);
    qv::random_stream rng(7, std::uint64_t(kev));
    long long peak = 0, total = 0;
    for (long long h = 0; h < n; ++h) {
        const double e = t->run(kev, rng).deposited_kev;
        total += e > 0.0;
        peak += e > kev - 1e-6;
    }
    const double pt = double(peak) / double(total);
    if (d.irradiation == qv::irradiation_kind::point) {
        // Per photon emitted into 4 pi: the sampled cone's share of the sphere.
        const double share =
            t->source_area_cm2() / (4.0 * M_PI * std::pow(d.source_distance_mm / 10.0, 2));
        const double eff = double(peak) / double(n) * share;
        std::printf("%-52s %6.0f keV  peak efficiency %.4g +- %.2g (absolute)  P/T %.4f\n", what,
                    kev, eff, std::sqrt(double(peak)) / double(n) * share, pt);
        return;
    }
    // Beams along the axis: per photon on the crystal's front face (pi r^2 of the crystal).
    const double r = d.diameter_mm / 20.0;
    const double per_face = t->source_area_cm2() / (M_PI * r * r);
    std::printf("%-52s %6.0f keV  total %.4f  peak %.4f +- %.4f  P/T %.4f\n", what, kev,
                double(total) / double(n) * per_face, double(peak) / double(n) * per_face,
                std::sqrt(double(peak)) / double(n) * per_face, pt);
}

int figures() {
    const long long n = 400000;
    qv::detector_description nai = bare();
    figures_of("NaI(Tl) 3x3, bare crystal, broad beam along the axis", nai, 662.0, n);
    figures_of("NaI(Tl) 3x3, bare crystal, broad beam along the axis", nai, 1332.0, n);
    qv::detector_description can = preset();
    can.irradiation = qv::irradiation_kind::parallel;
    figures_of("NaI(Tl) 3x3 preset (housing), broad beam along the axis", can, 662.0, n);
    figures_of("NaI(Tl) 3x3 preset (housing), broad beam along the axis", can, 1332.0, n);
    can.irradiation = qv::irradiation_kind::point;
    can.source_distance_mm = 250.0;
    figures_of("NaI(Tl) 3x3 preset, point source at 25 cm", can, 1332.0, 4 * n);
    qv::detector_description ge = preset_named("hpge-40.det");
    ge.irradiation = qv::irradiation_kind::point;
    ge.source_distance_mm = 250.0;
    figures_of("HPGe 40 % preset, point source at 25 cm", ge, 1332.0, 4 * n);
    qv::detector_description la = preset_named("labr3-1.5x1.5.det");
    la.layers.clear();
    la.irradiation = qv::irradiation_kind::parallel;
    figures_of("LaBr3(Ce) 1.5x1.5, bare crystal, broad beam along the axis", la, 662.0, n);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qv::set_protocol_echo(false);
    if (argc == 3 && std::strcmp(argv[1], "--write-tables") == 0) return write_tables(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--single") == 0) {
        const single_run r = run_single(bare(), std::atof(argv[2]), std::atoll(argv[3]));
        std::printf("histories_per_second %.6g peak %.6g total %.6g\n", r.rate, r.peak, r.total);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--figures") == 0) return figures();
    if (argc == 5 && std::strcmp(argv[1], "--point") == 0) {
        // A description's peak efficiency for a point source: FILE KEV DISTANCE_MM.
        const auto d = qv::read_detector_description(argv[2]);
        if (!d) return 1;
        qv::detector_description p = *d;
        p.irradiation = qv::irradiation_kind::point;
        p.source_distance_mm = std::atof(argv[4]);
        figures_of(argv[2], p, std::atof(argv[3]), 1600000);
        return 0;
    }
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int cores = qv::numerics_threads();
    std::printf("NaI(Tl) 3\" x 3\", 662 keV, one core:\n");
    const single_run b = run_single(bare(), 662.0, 2000000);
    std::printf("  bare crystal, beam along the axis: %.3g histories/s (peak %.4f, total %.4f)\n",
                b.rate, b.peak, b.total);
    qv::detector_description p = preset();
    p.irradiation = qv::irradiation_kind::parallel;
    const single_run w = run_single(p, 662.0, 2000000);
    std::printf(
        "  the preset (reflector, housing, window), beam along the axis: %.3g histories/s\n",
        w.rate);

    auto t = qv::photon_transport::make(preset(), 3072.0);
    if (!t) return 1;
    std::printf("Scaling, the preset's field (isotropic), 64 bins x 40000 histories:\n");
    const double one = matrix_seconds(*t, 64, 40000, 1);
    std::printf("  %2d threads: %.3f s\n", 1, one);
    for (int n = 2; n <= cores; n *= 2) {
        const double s = matrix_seconds(*t, 64, 40000, unsigned(n));
        std::printf("  %2d threads: %.3f s, speed-up %.2f (%.2f N)\n", n, s, one / s, one / s / n);
    }
    if (cores > 1 && (cores & (cores - 1)) != 0) {
        const double s = matrix_seconds(*t, 64, 40000, unsigned(cores));
        std::printf("  %2d threads: %.3f s, speed-up %.2f (%.2f N)\n", cores, s, one / s,
                    one / s / cores);
    }
    const long long per_bin = quick ? 100000 : 1000000;
    const double full = matrix_seconds(*t, 256, per_bin, unsigned(cores));
    std::printf("The preset's 256-bin matrix, %lld histories per bin, %d threads: %.2f s "
                "(%.3g histories/s)\n",
                per_bin, cores, full, 256.0 * double(per_bin) / full);
    return 0;
}
