// One SAND II and one MLEM iteration against their peer, two OpenBLAS dgemv calls on the same
// matrix (a SAND II iteration reads R for the weight sums of the update, a transposed product,
// and to fold the trial, a plain product; an MLEM iteration folds the iterate and sums the
// ratios back, the same two products), on one thread and on every core; OpenBLAS on the same
// number of threads, and on its best thread count. SAND II at 256, 1024 and 4096 channels,
// MLEM at 1024, 2048 and 4096; at 4096 on every core also one read of R by as many threads (the
// machine's bandwidth), against which an iteration that reads R once is measured.
//
//   bench_sand2 [--quick]
//   bench_sand2 --replicas [--quick]
//   bench_sand2 --replicas=mlem          (the MLEM replicas alone)
//
// With --replicas: the uncertainty from 100 Poisson replicas of a 1024-channel unfolding, with
// SAND II (2000 forced iterations) against the one unfolding of the measured spectrum, and with
// MLEM (500 forced iterations) against OpenBLAS dgemm MLEM on the 1024 x 100 block of the same
// spectra (what NumPy's @ calls: F = R X, then R^T (B / F), and chi^2/N of every column), on
// one thread and on every core. The replicas' cost is the time of the unfolding with replicas
// less the time without.
//
// The cost of one iteration is taken from two runs that differ only in their number of forced
// iterations, so that the preparation (one more product, the relative variances, the work
// vectors) drops out: (t(1 + K) - t(1)) / K. Each figure is the best of several runs. The goals:
// SAND II at most 1.2 x the dgemv pair on all cores at 1024 and 4096, at most 1.1 x on one
// thread, and at 256 no slower on all cores than on one; MLEM at most 1.2 x the dgemv pair at
// 1024 and 4096 on all cores, 1.3 x on one, and at 4096 on all cores within 1.5 x one read of R.
//
// The peers run in a process of their own (peer_process.h), without OPENBLAS_CORETYPE and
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
#include "unfold/mlem.h"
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

double mlem_seconds(problem& p, int iterations, int runs) {
    qv::to_do_list par;
    par.force_iterations = 1;
    par.forced_iterations = iterations;
    par.max_iterations = iterations;
    qv::set_extension_field(par, qv::unfold_method_offset, 1);
    qv::run_control control;
    no_ui ui;
    qv::vector_ptr x = qv::new_vector_inf(p.n);
    const qv::unfold_extent extent = qv::make_unfold_extent(*p.R, *x, par, 1.0);
    double t = 1e300;
    for (int r = 0; r < runs; ++r) {
        qv::copy_vector(p.start.get(), x.get());
        t = std::min(t, seconds_of([&] {
                         qv::mlem_iterate(*p.b, *p.sigma, *x, *p.R, par, extent, control, ui);
                     }));
    }
    return t;
}

double one_iteration(problem& p, bool mlem, int extra, int runs) {
    auto run = mlem ? mlem_seconds : sand2_seconds;
    const double one = run(p, 1, runs);
    const double many = run(p, 1 + extra, runs);
    return (many - one) / extra;
}

// One read of R by the numerics team of `threads` threads (the team our iterations use), each
// chunk summing a block of rows: the time an iteration that reads R once from memory cannot
// beat (best of `runs`).
double read_seconds(problem& p, int threads, int runs) {
    qv::set_numerics_threads(threads);
    const int n = p.n, blocks = 64;
    std::vector<double> sums(blocks);
    qv::numerics_steps plan;
    plan.steps = 1;
    plan.chunk_count = blocks;
    plan.serial = [&](int, int& first, int& end) {
        first = 0;
        end = blocks;
        return true;
    };
    plan.work = [&](int, int block) {
        const double* a = p.R->matrix.row(1 + block * n / blocks);
        const std::size_t count = std::size_t((block + 1) * n / blocks - block * n / blocks) * n;
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (std::size_t k = 0; k + 4 <= count; k += 4) {
            s0 += a[k];
            s1 += a[k + 1];
            s2 += a[k + 2];
            s3 += a[k + 3];
        }
        sums[block] = (s0 + s1) + (s2 + s3);
    };
    return best(runs, 1, [&] { qv::run_numerics_steps(threads, plan); });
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

// MLEM on a block of K spectra with OpenBLAS dgemm, `iterations` iterations: seconds.
double dgemm_mlem_here(problem& p, int K, int iterations, int threads) {
    openblas_set_num_threads(threads);
    const int n = p.n;
    const double* a = p.R->matrix.data();
    std::vector<double> B(std::size_t(n) * K), X(std::size_t(n) * K, 1000.0), F(B.size()),
        Q(B.size()), S(B.size()), sens(n, 0.0), chi(K);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < K; ++k)
            B[std::size_t(i) * K + k] = std::round(p.b->vector[i + 1] * (1.0 + 0.01 * k));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) sens[j] += a[std::size_t(i) * n + j];
    return seconds_of([&] {
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, K, n, 1.0, a, n, X.data(), K, 0.0,
                    F.data(), K);
        for (int it = 0; it < iterations; ++it) {
            for (std::size_t e = 0; e < B.size(); ++e) Q[e] = F[e] > 0.0 ? B[e] / F[e] : 0.0;
            cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, n, K, n, 1.0, a, n, Q.data(), K,
                        0.0, S.data(), K);
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < K; ++k) {
                    double& x = X[std::size_t(j) * K + k];
                    x = std::max(x * S[std::size_t(j) * K + k] / sens[j], 1e-270);
                }
            cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, K, n, 1.0, a, n, X.data(), K,
                        0.0, F.data(), K);
            std::fill(chi.begin(), chi.end(), 0.0);
            for (int i = 0; i < n; ++i)
                for (int k = 0; k < K; ++k) {
                    const double b = B[std::size_t(i) * K + k];
                    const double d = (b - F[std::size_t(i) * K + k]) / std::sqrt(b > 0 ? b : 1.0);
                    chi[k] += d * d;
                }
        }
    });
}

// The dgemv pair in a process of its own (this program with --peer), so that OpenBLAS's threads,
// which keep spinning after a call, never take the processors of our iteration, nor ours its.
double dgemv_pair(int n, int threads, int runs, int inner) {
    const std::string out =
        qv::bench::run_peer("--peer " + std::to_string(n) + " " + std::to_string(threads) + " " +
                            std::to_string(runs) + " " + std::to_string(inner));
    return std::atof(out.c_str());
}

// unfold_one of the problem's measured spectrum with `iterations` forced iterations of SAND II
// or MLEM from constant starting values, with `replicas` replicas (0: none); seconds.
double unfolding_seconds(problem& p, int replicas, bool mlem, int iterations) {
    qv::to_do_list par;
    par.matrix_dimension = p.n;
    par.start_method = 2;
    par.start_constant = 1000.0;
    par.use_sand = 1;
    par.force_iterations = 1;
    par.forced_iterations = iterations;
    par.max_iterations = iterations;
    qv::set_extension_field(par, qv::replicas_offset, replicas);
    qv::set_extension_field(par, qv::replica_seed_offset, 7);
    if (mlem) qv::set_extension_field(par, qv::unfold_method_offset, 1);
    qv::unfold_inputs in;
    qv::matrix_ptr R = qv::new_matrix(p.n, p.n);
    qv::copy_matrix(p.R.get(), R.get());
    in.response_matrix = std::move(R);
    qv::spectrum_ptr s = qv::new_spectrum(p.n);
    for (int i = 1; i <= p.n; ++i) {
        s->vect_x->vector[i] = i;
        s->vect_y->vector[i] = std::round(p.b->vector[i]);
    }
    in.input_spectrum = std::move(s);
    qv::run_control control;
    no_ui ui;
    qv::unfold_result r;
    const double t = seconds_of([&] { r = qv::unfold_one(1, in, par, nullptr, ui, control); });
    if (replicas > 0 && !r.band) std::printf("no band computed\n");
    return t;
}

void sand2_replicas(problem& p, int cores, const std::vector<int>& counts) {
    std::printf("100 Poisson replicas of a 1024-channel unfolding, 2000 forced SAND II "
                "iterations\n");
    std::printf("%8s %16s %22s %8s %10s %10s\n", "threads", "unfolding [s]",
                "with 100 replicas [s]", "ratio", "speed-up", "goal");
    double replicas_one_thread = 0.0;
    bool met = true;
    for (int threads : counts) {
        qv::set_numerics_threads(threads);
        const double one = unfolding_seconds(p, 0, false, 2000);
        const double with = unfolding_seconds(p, 100, false, 2000);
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
                "the one unfolding: %s\n\n",
                cores, met ? "met" : "not met");
}

void mlem_replicas(problem& p, int cores, const std::vector<int>& counts) {
    constexpr int iterations = 500;
    std::printf("100 Poisson replicas of a 1024-channel unfolding, %d forced MLEM iterations, "
                "against OpenBLAS dgemm MLEM on a 1024 x 100 block\n",
                iterations);
    std::printf("%8s %16s %22s %14s %14s %8s\n", "threads", "unfolding [s]",
                "with 100 replicas [s]", "replicas [s]", "dgemm MLEM [s]", "ratio");
    bool met = true;
    for (int threads : counts) {
        qv::set_numerics_threads(threads);
        const double one = unfolding_seconds(p, 0, true, iterations);
        const double with = unfolding_seconds(p, 100, true, iterations);
        const double peer =
            std::atof(qv::bench::run_peer("--peer-mlem 1024 100 " + std::to_string(iterations) +
                                          " " + std::to_string(threads))
                          .c_str());
        const double ratio = (with - one) / peer;
        if (threads == 1 || threads == cores) met = met && ratio <= 1.0;
        std::printf("%8d %16.2f %22.2f %14.2f %14.2f %8.2f\n", threads, one, with, with - one, peer,
                    ratio);
    }
    std::printf("ratio: the replicas (with less without) over the dgemm MLEM of the same block; "
                "goal <= 1.0 on one thread and on all %d: %s\n",
                cores, met ? "met" : "not met");
}

int replicas_bench(int cores, bool sand2) {
    problem p(1024);
    std::vector<int> counts{1};
    if (cores > 6) counts.push_back(6);
    if (cores > 1) counts.push_back(cores);
    if (sand2) sand2_replicas(p, cores, counts);
    mlem_replicas(p, cores, counts);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qv::bench::restart_for_side(argc, argv, "--peer");
    const bool peer = argc == 6 && std::strcmp(argv[1], "--peer") == 0;
    if (argc == 6 && std::strcmp(argv[1], "--peer-mlem") == 0) {
        problem p(std::atoi(argv[2]));
        std::printf("%.9f\n",
                    dgemm_mlem_here(p, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])));
        return 0;
    }
    if (peer) {
        problem p(std::atoi(argv[2]));
        std::printf("%.9f\n",
                    dgemv_pair_here(p, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])));
        return 0;
    }
    bool quick = false, replicas = false, mlem_only = false;
    for (int k = 1; k < argc; ++k) {
        quick = quick || std::strcmp(argv[k], "--quick") == 0;
        mlem_only = mlem_only || std::strcmp(argv[k], "--replicas=mlem") == 0;
        replicas = replicas || mlem_only || std::strcmp(argv[k], "--replicas") == 0;
    }
    qv::set_protocol_echo(false);             // one protocol line per iteration
    const int cores = qv::numerics_threads(); // the usable processors, or QUORVANE_THREADS
    if (replicas) return replicas_bench(cores, !mlem_only);
    const int runs = quick ? 2 : 5;

    std::FILE* load = std::fopen("/proc/loadavg", "r");
    double load1 = 0;
    if (load) {
        if (std::fscanf(load, "%lf", &load1) != 1) load1 = 0;
        std::fclose(load);
    }
    std::printf("SAND II and MLEM iterations against two OpenBLAS dgemv, %d cores, load %.2f\n",
                cores, load1);
    std::printf("%-8s %6s %8s %14s %14s %8s %20s\n", "method", "n", "threads", "ours [us]",
                "dgemv x2 [us]", "ratio", "dgemv best [us] (t)");
    struct row {
        bool mlem;
        int n;
    };
    const row rows[] = {{false, 256}, {false, 1024}, {false, 4096},
                        {true, 1024}, {true, 2048},  {true, 4096}};
    double sand2_256[2] = {0, 0}, mlem_4096_all = 0;
    for (const row& r : rows) {
        problem p(r.n);
        const int extra = r.n <= 1024 ? 20 : 4;
        const int inner = r.n <= 1024 ? 50 : 4;
        for (int threads : {1, cores}) {
            qv::set_numerics_threads(threads);
            const double ours = one_iteration(p, r.mlem, r.n <= 256 ? 100 : extra, runs);
            const double peer = dgemv_pair(r.n, threads, runs, inner);
            double best_peer = peer;
            int best_threads = threads;
            if (threads > 1) {
                for (int t : {2, 4, 8, 12}) {
                    if (t >= cores) continue;
                    const double other = dgemv_pair(r.n, t, runs, inner);
                    if (other < best_peer) {
                        best_peer = other;
                        best_threads = t;
                    }
                }
            }
            if (!r.mlem && r.n == 256) sand2_256[threads == 1 ? 0 : 1] = ours;
            if (r.mlem && r.n == 4096 && threads == cores) mlem_4096_all = ours;
            std::printf("%-8s %6d %8d %14.1f %14.1f %8.2f %14.1f (%2d)\n",
                        r.mlem ? "MLEM" : "SAND II", r.n, threads, ours * 1e6, peer * 1e6,
                        ours / peer, best_peer * 1e6, best_threads);
            if (cores == 1) break;
        }
    }
    if (cores > 1)
        std::printf("SAND II at 256: all %d cores / one thread %.2f (goal <= 1.0)\n", cores,
                    sand2_256[1] / sand2_256[0]);
    {
        problem p(4096);
        const double read = read_seconds(p, cores, runs);
        std::printf(
            "one read of R at 4096 (128 MiB) by a team of %d threads: %.1f us (%.1f GB/s); MLEM "
            "iteration / read %.2f (goal <= 1.5)\n",
            cores, read * 1e6, 4096.0 * 4096.0 * 8.0 / read / 1e9, mlem_4096_all / read);
    }
    std::printf("goals: SAND II ratio <= 1.2 on all cores at 1024 and 4096, <= 1.1 on one thread; "
                "MLEM <= 1.2 on all cores at 1024 and 4096, <= 1.3 on one; the peer runs in a "
                "process of its own\n");
    return 0;
}
