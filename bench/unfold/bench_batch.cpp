// "unfold all spectra" over a directory of 500 Target spectra of 1024 channels with a 256 x 256
// (--bins N: N x N, --files F: F spectra) response matrix, its inverse as starting values and SAND
// II, the dose and an output file with its parameter header for every spectrum: files per second on
// one thread and on all cores, and the speed-up (goal: at least 0.7 times the number of cores). The
// peer: as many processes as cores, each unfolding its share of the files on one thread (what N
// single-thread command line runs over N directories do; the engine and the steps are the same),
// timed from the first start to the last end.
//
//   bench_batch [--bins N] [--files F] [--shipped] [Google Benchmark flags]
//
// With --shipped the files are unfolded with the shipped settings' method instead: a flat
// start, MLEM stopped by the noise level, no fluence below 20 keV.
//
// The spectra are written into a fresh temporary directory, removed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_report.h"
#include "core/parallel.h"
#include "core/protocol.h"
#include "no_ui.h"
#include "unfold/batch.h"
#include "unfold/inversion.h"

namespace {

namespace fs = std::filesystem;

int files = 500;      // --files F
int bins = 256;       // --bins N: the response matrix is N x N (a divisor of the channels)
bool shipped = false; // --shipped: the shipped settings' method
constexpr int channels = 1024;

using qv::bench::no_ui;

void set_text(std::array<char, 51>& field, const std::string& value) {
    field.fill(0);
    value.copy(field.data(), std::min(value.size(), field.size() - 1));
}

struct setup {
    fs::path root;
    qv::workspace ws;
    qv::to_do_list par;
    qv::dose_tables tables;
    no_ui ui;
    qv::run_control control;

    setup() {
        std::string pattern = (fs::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        fs::create_directory(root / "in");
        fs::create_directory(root / "out");

        // A detector-like response: a photopeak on the diagonal, a continuum below it.
        qv::matrix_ptr R = qv::new_matrix(bins, bins);
        for (int j = 1; j <= bins; ++j)
            for (int i = 1; i <= j; ++i) R->matrix[i][j] = i == j ? 0.6 : 0.3 / j;
        // Spectra of 1024 channels: the folded fluence spread over the 4 channels of each bin,
        // with Poisson noise, the intensity changing from file to file.
        std::mt19937 random(7);
        for (int f = 0; f < files; ++f) {
            const double scale = 1.0 + 0.5 * std::sin(0.1 * f);
            std::string text;
            for (int i = 1; i <= bins; ++i) {
                double folded = 0.0;
                for (int j = i; j <= bins; ++j)
                    folded += R->matrix[i][j] * scale *
                              (200.0 * std::exp(-j / 80.0) + (j % 50 == 0 ? 3000.0 : 0.0));
                const int per_bin = channels / bins;
                for (int k = 0; k < per_bin; ++k) {
                    text += std::to_string(std::poisson_distribution<long>(folded)(random));
                    text += (i == bins && k == per_bin - 1) ? "\n" : ",";
                }
            }
            char name[32];
            std::snprintf(name, sizeof name, "spectrum%03d.asc", f);
            std::ofstream(root / "in" / name, std::ios::binary) << text;
        }
        ws.modify([&](qv::workspace_items& it) { it.response_matrix = std::move(R); });

        set_text(par.input_path, (root / "in").string());
        set_text(par.output_path, (root / "out").string());
        par.matrix_dimension = bins;
        par.inversion_method = 3;
        qv::calc_inverse(ws, par);
        par.start_method = 1; // multiply with the inverse
        par.use_sand = 1;
        par.max_iterations = 1000;
        par.force_reduced_dynamic = 1;
        par.dynamic_exponent = 3;
        par.step_rate = 1;
        par.calc_dose = 1;
        par.dose_class = 0;
        par.dose_depth = 1;
        par.azimuth_step = 1;
        par.outer_azimuth = 180;
        par.kev_per_channel = 2.0;
        par.save_spectrum = 1;
        par.write_parameters = 1;
        par.comment_char = '#';
        if (shipped) {
            // The shipped settings (data/examples/standard.par): a flat start, MLEM stopped by
            // the noise level (at most 2000 iterations), no fluence below 20 keV.
            par.kev_per_channel = 1.28;
            par.start_method = 2;
            par.start_constant = 1.0;
            par.force_reduced_dynamic = 0;
            par.max_iterations = 2000;
            qv::set_extension_field(par, qv::unfold_method_offset, 1);
            qv::set_extension_field(par, qv::stop_rule_offset, 1);
            qv::set_extension_real(par, 504, 20.0f);
        }
        qv::load_dose_tables(tables, ui);
    }
    ~setup() {
        qv::free_dose_tables(tables);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

setup* the_setup = nullptr;

void unfold_all(benchmark::State& state) {
    setup& s = *the_setup;
    qv::batch_environment env{s.ws, s.par, &s.tables, s.ui, s.control, unsigned(state.range(0))};
    for (auto _ : state) {
        if (!qv::unfold_all_spectra(env)) {
            state.SkipWithError("unfold_all_spectra failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * files);
}

// The peer run: `count` processes, process k unfolding files k, k + count, ... (hard links in a
// directory of its own) on one thread, all writing into the one output directory, as N
// single-thread command-line runs over parts of the files do. Seconds from the first fork to
// the last exit; 0 on failure.
double processes_seconds(setup& s, unsigned count) {
    std::vector<fs::path> in(count);
    for (unsigned k = 0; k < count; ++k) {
        in[k] = s.root / ("part" + std::to_string(k));
        fs::create_directories(in[k]);
    }
    int f = 0;
    for (const auto& e : fs::directory_iterator(s.root / "in")) {
        const fs::path target = in[unsigned(f++) % count] / e.path().filename();
        if (!fs::exists(target)) fs::create_hard_link(e.path(), target);
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (unsigned k = 0; k < count; ++k) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            qv::set_numerics_threads(1);
            qv::to_do_list par = s.par;
            set_text(par.input_path, in[k].string());
            set_text(par.output_path, (s.root / "out").string());
            qv::batch_environment env{s.ws, par, &s.tables, s.ui, s.control, 1};
            ::_exit(qv::unfold_all_spectra(env) ? 0 : 1);
        }
        if (pid < 0) return 0.0;
        children.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : children) {
        int status = 0;
        ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
             ok;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return ok ? seconds : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    // Our own flags first; the rest are Google Benchmark's.
    std::vector<char*> rest{argv[0]};
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--bins") == 0 && k + 1 < argc)
            bins = std::atoi(argv[++k]);
        else if (std::strcmp(argv[k], "--files") == 0 && k + 1 < argc)
            files = std::atoi(argv[++k]);
        else if (std::strcmp(argv[k], "--shipped") == 0)
            shipped = true;
        else
            rest.push_back(argv[k]);
    }
    if (bins <= 0 || channels % bins != 0 || files <= 0) {
        std::fprintf(stderr, "bench_batch: --bins must divide %d, --files be positive\n", channels);
        return 2;
    }
    argc = int(rest.size());
    argv = rest.data();
    qv::set_protocol_echo(false);
    setup s;
    the_setup = &s;
    const unsigned cores =
        unsigned(qv::numerics_threads()); // the usable processors, or QUORVANE_THREADS
    std::vector<unsigned> counts{1};
    for (unsigned t = 2; t < cores; t *= 2) counts.push_back(t);
    if (cores > 1) counts.push_back(cores);
    for (unsigned t : counts)
        benchmark::RegisterBenchmark("unfold_all", unfold_all)
            ->ArgName("threads")
            ->Arg(int(t))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qv::bench::keeping_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto seconds = [&](unsigned t) {
        return reporter.seconds("unfold_all/threads:" + std::to_string(t) + "/real_time");
    };
    const double one = seconds(1);
    if (one > 0) {
        std::printf("\n%d files, %d channels, %d x %d matrix, %s\n", files, channels, bins, bins,
                    shipped ? "the shipped settings (MLEM, noise-level stop)" : "SAND II");
        for (unsigned t : counts)
            if (seconds(t) > 0)
                std::printf("%3u thread%s %8.1f files/s   speed-up %5.2f\n", t,
                            t == 1 ? ": " : "s:", files / seconds(t), one / seconds(t));
        if (seconds(cores) > 0)
            std::printf("all %u cores: speed-up %.2f (goal >= %.1f)\n", cores, one / seconds(cores),
                        0.7 * cores);
        double best = 0.0;
        for (int rep = 0; rep < 3; ++rep) {
            const double t = processes_seconds(s, cores);
            if (t > 0 && (best == 0.0 || t < best)) best = t;
        }
        if (best > 0 && seconds(cores) > 0)
            std::printf("%u single-thread processes: %8.1f files/s; ours on all cores / the "
                        "processes: %.2f (time ratio, below 1: ours faster; goal <= 1: %s)\n",
                        cores, files / best, seconds(cores) / best,
                        seconds(cores) <= best ? "met" : "not met");
    }
    return 0;
}
