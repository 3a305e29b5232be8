// One SAND II iteration on a 1024 x 1024 response matrix against its peer, two OpenBLAS dgemv
// calls on the same matrix (an iteration reads R twice: once for the weights of the update, a
// transposed product, and once to fold the trial, a plain product). OpenBLAS runs on one
// thread, as SAND II does.
//
//   bench_sand2 [Google Benchmark flags]
//
// The cost of one iteration is taken from two runs of sand2_iterate that differ only in their
// number of forced iterations, so that the preparation (one more product, the relative
// variances, the work vectors) drops out: (t(1 + K) - t(1)) / K. The ratio to the dgemv pair is
// printed at the end; the goal is at most 2.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_report.h"
#include "core/protocol.h"
#include "unfold/sand2.h"

namespace {

constexpr int n = 1024;
constexpr int extra_iterations = 20;

// A smooth detector-like response (a photopeak on the diagonal, a continuum below) and a
// measured spectrum folded from a known fluence.
struct problem {
    qv::matrix_ptr R = qv::new_matrix(n, n);
    qv::vector_ptr b = qv::new_vector_inf(n), sigma = qv::new_vector_inf(n),
                   start = qv::new_vector_inf(n);
    problem() {
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i)
                R->matrix[i][j] = i == j ? 0.5 : i < j ? 0.3 / j : 1e-4 * std::exp(-(i - j) / 3.0);
        std::vector<double> truth(n + 1);
        for (int j = 1; j <= n; ++j)
            truth[j] = 1e4 * std::exp(-j / 300.0) + (j % 97 == 0 ? 5e4 : 0.0);
        for (int i = 1; i <= n; ++i) {
            double f = 0.0;
            for (int j = 1; j <= n; ++j) f += R->matrix[i][j] * truth[j];
            b->vector[i] = f;
            sigma->vector[i] = std::sqrt(f);
            start->vector[i] = 1000.0;
        }
    }
};

problem& shared_problem() {
    static problem p;
    return p;
}

class no_ui final : public qv::ui_services {
public:
    qv::window_handle show_vector(const qv::vector_inf&, std::string_view, int) override {
        return 0;
    }
    void update_graphic(qv::window_handle, const qv::vector_inf&) override {}
    std::optional<std::string> choose_file(const qv::file_dialog&) override { return {}; }
    std::vector<std::string> choose_files(const qv::file_dialog&) override { return {}; }
    bool run_integrate_dialog(qv::integration_parameters&) override { return false; }
    void message_box(std::string_view, std::string_view) override {}
    void beep(int, int) override {}
    void pause(int) override {}
    void set_editor_status(qv::editor_handle, std::string_view) override {}
    void translation_ended(qv::editor_handle) override {}
};

void sand2_runs(benchmark::State& state) {
    problem& p = shared_problem();
    qv::to_do_list par;
    par.force_iterations = 1;
    par.forced_iterations = int(state.range(0));
    par.max_iterations = int(state.range(0));
    qv::run_control control;
    no_ui ui;
    qv::vector_ptr b = qv::new_vector_inf(n), x = qv::new_vector_inf(n);
    for (auto _ : state) {
        state.PauseTiming();
        qv::copy_vector(p.b.get(), b.get());
        qv::copy_vector(p.start.get(), x.get());
        state.ResumeTiming();
        qv::sand2_iterate(*b, *p.sigma, *x, *p.R, par, control, ui);
        benchmark::DoNotOptimize(x->vector.data());
    }
}

void dgemv_pair(benchmark::State& state) {
    problem& p = shared_problem();
    std::vector<double> x(n, 1.0), y(n), z(n);
    const double* a = p.R->matrix.data();
    for (auto _ : state) {
        cblas_dgemv(CblasRowMajor, CblasTrans, n, n, 1.0, a, n, x.data(), 1, 0.0, y.data(), 1);
        cblas_dgemv(CblasRowMajor, CblasNoTrans, n, n, 1.0, a, n, x.data(), 1, 0.0, z.data(), 1);
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(z.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv) {
    qv::set_protocol_echo(false); // one protocol line per iteration
    openblas_set_num_threads(1);
    shared_problem();

    benchmark::RegisterBenchmark("sand2_1024", sand2_runs)
        ->ArgName("iterations")
        ->Arg(1)
        ->Arg(1 + extra_iterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("dgemv_pair_1024", dgemv_pair)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qv::bench::keeping_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double one = reporter.seconds("sand2_1024/iterations:1/real_time");
    const double many = reporter.seconds(
        "sand2_1024/iterations:" + std::to_string(1 + extra_iterations) + "/real_time");
    const double peer = reporter.seconds("dgemv_pair_1024/real_time");
    if (one > 0 && many > 0 && peer > 0) {
        const double iteration = (many - one) / extra_iterations;
        std::printf("\none SAND II iteration, 1024 x 1024: %.1f us\n", iteration * 1e6);
        std::printf("two OpenBLAS dgemv (one thread):    %.1f us\n", peer * 1e6);
        std::printf("ratio SAND II / dgemv pair:         %.2f (goal <= 2)\n", iteration / peer);
    }
    return 0;
}
