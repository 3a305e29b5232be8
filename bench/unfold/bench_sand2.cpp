// One SAND II iteration against its peer, two OpenBLAS dgemv calls on the same matrix (an
// iteration reads R twice: once for the weight sums of the update, a transposed product, and
// once to fold the trial, a plain product), at 1024 and 4096 channels, on one thread and on
// every core; OpenBLAS on the same number of threads, and on its best thread count.
//
//   bench_sand2 [--quick]
//   bench_sand2 --replicas [--quick]
//
// With --replicas: the uncertainty from 100 Poisson replicas of a 1024-channel unfolding with
// 2000 forced iterations, against the one unfolding of the measured spectrum, on one thread
// and on every core. The replicas' cost is the time of the unfolding with replicas less the
// time without; the goal on one thread is at most 10 times the one unfolding.
//
// The cost of one iteration is taken from two runs of sand2_iterate that differ only in their
// number of forced iterations, so that the preparation (one more product, the relative
// variances, the work vectors) drops out: (t(1 + K) - t(1)) / K. Each figure is the best of
// several runs. The goals: at most 1.2 x the dgemv pair on all cores at both sizes, at most
// 1.1 x on one thread. The dgemv pair runs in a process of its own (--peer).
//
// The peer runs in a process of its own (peer_process.h), without OPENBLAS_CORETYPE and
// OPENBLAS_L2_SIZE, as a user's NumPy would.
#include <cblas.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../peer_process.h"
#include "core/parallel.h"
#include "core/protocol.h"
#include "unfold/replicas.h"
#include "unfold/sand2.h"

namespace {

// A smooth detector-like response (a photopeak on the diagonal, a continuum below) and a
// measured spectrum folded from a known fluence.
struct problem {
    int n;
    qv::matrix_ptr R;
    qv::vector_ptr b, sigma, start;
    explicit problem(int size)
        : n(size), R(qv::new_matrix(n, n)), b(qv::new_vector_inf(n)), sigma(qv::new_vector_inf(n)),
          start(qv::new_vector_inf(n)) {
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                R->matrix[i][j] = i == j  ? 0.5
                                  : i < j ? 0.3 / j
                                          : 1e-4 * std::exp(-std::min(i - j, 700) / 3.0);
        std::vector<double> truth(n + 1);
        for (int j = 1; j <= n; ++j)
            truth[j] = 1e4 * std::exp(-j * 1024.0 / n / 300.0) + (j % 97 == 0 ? 5e4 : 0.0);
        for (int i = 1; i <= n; ++i) {
            double f = 0.0;
            for (int j = 1; j <= n; ++j) f += R->matrix[i][j] * truth[j];
            b->vector[i] = f;
            sigma->vector[i] = std::sqrt(f);
            start->vector[i] = 1000.0;
        }
    }
};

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

double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of `runs` runs of f, each of which does `inner` repetitions; seconds per repetition.
double best(int runs, int inner, const std::function<void()>& f) {
    double t = 1e300;
    for (int r = 0; r < runs; ++r)
        t = std::min(t, seconds_of([&] {
                            for (int k = 0; k < inner; ++k) f();
                        }) / inner);
    return t;
}

double sand2_seconds(problem& p, int iterations, int runs) {
    qv::to_do_list par;
    par.force_iterations = 1;
    par.forced_iterations = iterations;
    par.max_iterations = iterations;
    qv::run_control control;
    no_ui ui;
    qv::vector_ptr b = qv::new_vector_inf(p.n), x = qv::new_vector_inf(p.n);
    double t = 1e300;
    for (int r = 0; r < runs; ++r) {
        qv::copy_vector(p.b.get(), b.get());
        qv::copy_vector(p.start.get(), x.get());
        t = std::min(
            t, seconds_of([&] { qv::sand2_iterate(*b, *p.sigma, *x, *p.R, par, control, ui); }));
    }
    return t;
}

double one_iteration(problem& p, int extra, int runs) {
    const double one = sand2_seconds(p, 1, runs);
    const double many = sand2_seconds(p, 1 + extra, runs);
    return (many - one) / extra;
}

double dgemv_pair_here(problem& p, int threads, int runs, int inner) {
    openblas_set_num_threads(threads);
    const int n = p.n;
    std::vector<double> x(n, 1.0), y(n), z(n);
    const double* a = p.R->matrix.data();
    auto pair = [&] {
        cblas_dgemv(CblasRowMajor, CblasTrans, n, n, 1.0, a, n, x.data(), 1, 0.0, y.data(), 1);
        cblas_dgemv(CblasRowMajor, CblasNoTrans, n, n, 1.0, a, n, x.data(), 1, 0.0, z.data(), 1);
    };
    pair();
    return best(runs, inner, pair);
}

// The dgemv pair in a process of its own (this program with --peer), so that OpenBLAS's threads,
// which keep spinning after a call, never take the processors of our iteration, nor ours its.
double dgemv_pair(int n, int threads, int runs, int inner) {
    const std::string out =
        qv::bench::run_peer("--peer " + std::to_string(n) + " " + std::to_string(threads) + " " +
                            std::to_string(runs) + " " + std::to_string(inner));
    return std::atof(out.c_str());
}

// unfold_one of the problem's measured spectrum with 2000 forced iterations from constant
// starting values, with `replicas` replicas (0: none); seconds.
double unfolding_seconds(problem& p, int replicas) {
    qv::to_do_list par;
    par.matrix_dimension = p.n;
    par.start_method = 2;
    par.start_constant = 1000.0;
    par.use_sand = 1;
    par.force_iterations = 1;
    par.forced_iterations = 2000;
    par.max_iterations = 2000;
    qv::set_extension_field(par, qv::replicas_offset, replicas);
    qv::set_extension_field(par, qv::replica_seed_offset, 7);
    qv::unfold_inputs in;
    qv::matrix_ptr R = qv::new_matrix(p.n, p.n);
    qv::copy_matrix(p.R.get(), R.get());
    in.response_matrix = std::move(R);
    qv::spectrum_ptr s = qv::new_spectrum(p.n);
    for (int i = 1; i <= p.n; ++i) {
        s->vect_x->vector[i] = i;
        s->vect_y->vector[i] = p.b->vector[i];
    }
    in.input_spectrum = std::move(s);
    qv::run_control control;
    no_ui ui;
    qv::unfold_result r;
    const double t = seconds_of([&] { r = qv::unfold_one(1, in, par, nullptr, ui, control); });
    if (replicas > 0 && !r.band) std::printf("no band computed\n");
    return t;
}

int replicas_bench(int cores) {
    problem p(1024);
    std::printf("100 Poisson replicas of a 1024-channel unfolding, 2000 forced iterations\n");
    std::printf("%8s %16s %22s %8s %10s %10s\n", "threads", "unfolding [s]",
                "with 100 replicas [s]", "ratio", "speed-up", "goal");
    std::vector<int> counts{1};
    if (cores > 6) counts.push_back(6);
    if (cores > 1) counts.push_back(cores);
    double replicas_one_thread = 0.0;
    bool met = true;
    for (int threads : counts) {
        qv::set_numerics_threads(threads);
        const double one = unfolding_seconds(p, 0);
        const double with = unfolding_seconds(p, 100);
        const double replicas = with - one;
        if (threads == 1) replicas_one_thread = replicas;
        std::printf("%8d %16.2f %22.2f %8.2f", threads, one, with, replicas / one);
        if (threads > 1) {
            const double speedup = replicas_one_thread / replicas;
            std::printf(" %10.2f %10.2f", speedup, 0.75 * threads);
            met = met && speedup >= 0.75 * threads;
            if (threads == cores) met = met && with / one <= 15.0;
        }
        std::printf("\n");
    }
    std::printf("ratio: the replicas' time over the one unfolding's; speed-up: the replicas on one "
                "thread over N threads\n");
    std::printf("goals: speed-up >= 0.75 N; on all %d cores the unfolding with replicas <= 15 x "
                "the one unfolding: %s\n",
                cores, met ? "met" : "not met");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qv::bench::restart_for_side(argc, argv, "--peer");
    const bool peer = argc == 6 && std::strcmp(argv[1], "--peer") == 0;
    if (peer) {
        problem p(std::atoi(argv[2]));
        std::printf("%.9f\n",
                    dgemv_pair_here(p, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])));
        return 0;
    }
    bool quick = false, replicas = false;
    for (int k = 1; k < argc; ++k) {
        quick = quick || std::strcmp(argv[k], "--quick") == 0;
        replicas = replicas || std::strcmp(argv[k], "--replicas") == 0;
    }
    qv::set_protocol_echo(false);             // one protocol line per iteration
    const int cores = qv::numerics_threads(); // the usable processors, or QUORVANE_THREADS
    if (replicas) return replicas_bench(cores);
    const int runs = quick ? 2 : 5;

    std::FILE* load = std::fopen("/proc/loadavg", "r");
    double load1 = 0;
    if (load) {
        if (std::fscanf(load, "%lf", &load1) != 1) load1 = 0;
        std::fclose(load);
    }
    std::printf("SAND II iteration against two OpenBLAS dgemv, %d cores, load %.2f\n", cores,
                load1);
    std::printf("%6s %8s %14s %14s %8s %20s\n", "n", "threads", "SAND II [us]", "dgemv x2 [us]",
                "ratio", "dgemv best [us] (t)");
    for (int n : {1024, 4096}) {
        problem p(n);
        const int extra = n <= 1024 ? 20 : 4;
        const int inner = n <= 1024 ? 50 : 4;
        for (int threads : {1, cores}) {
            qv::set_numerics_threads(threads);
            const double ours = one_iteration(p, extra, runs);
            const double peer = dgemv_pair(n, threads, runs, inner);
            double best_peer = peer;
            int best_threads = threads;
            if (threads > 1) {
                for (int t : {2, 4, 8, 12}) {
                    if (t >= cores) continue;
                    const double other = dgemv_pair(n, t, runs, inner);
                    if (other < best_peer) {
                        best_peer = other;
                        best_threads = t;
                    }
                }
            }
            std::printf("%6d %8d %14.1f %14.1f %8.2f %14.1f (%2d)\n", n, threads, ours * 1e6,
                        peer * 1e6, ours / peer, best_peer * 1e6, best_threads);
        }
    }
    std::printf("goals: ratio <= 1.2 on all cores at 1024 and 4096, <= 1.1 on one thread; the peer "
                "runs in a process of its own\n");
    return 0;
}
