// Dense solvers and SVD against LAPACK in the same run, on the same random well-conditioned
// matrices (uniform elements in [-1, 1] plus 2·√n on the diagonal).
//
//   gauss_jordan (inverse)                  vs dgetrf + dgetri
//   gauss_jordan_ld (inverse)               vs dgetrf + dgetri
//   ludcmp + lu_backsubst per unit column   vs dgetrf + dgetri
//   svdcmp                                  vs dgesvd with U and V
//
// LAPACK (OpenBLAS) runs on one thread. Ours run with the default thread limit (one thread per
// core) and again on one thread. Unless told otherwise, every benchmark is repeated three times
// in random interleaving, and the table that follows the Google Benchmark output,
// "routine n ours_ms peer_ms ratio" with the single-thread figures beside it, takes the best
// time of each (on a shared machine the best run is the one least disturbed by other work).
//
//   bench_numerics                                        all of it (n = 256 and 1024)
//   bench_numerics --benchmark_filter='gauss_jordan/256|dgetrf\+dgetri/256'   a part of it
//   bench_numerics --benchmark_repetitions=1              quicker, noisier
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/gauss_jordan.h"
#include "core/lu.h"
#include "core/parallel.h"
#include "core/svd.h"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
             const int* lwork, int* info);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info);
void openblas_set_num_threads(int);
}

namespace {

using qv::dmatrix;

const std::vector<double>& test_matrix(int n) {
    static std::map<int, std::vector<double>> cache;
    auto& m = cache[n];
    if (m.empty()) {
        std::mt19937 gen(20240501u + unsigned(n));
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        m.resize(std::size_t(n) * n);
        for (auto& x : m) x = uniform(gen);
        for (int i = 0; i < n; ++i) m[std::size_t(i) * n + i] += 2.0 * std::sqrt(double(n));
    }
    return m;
}

void load(dmatrix& a, int n) {
    const auto& m = test_matrix(n);
    std::copy(m.begin(), m.end(), a.data());
}

void load(qv::ldmatrix& a, int n) {
    const auto& m = test_matrix(n);
    for (std::size_t k = 0; k < m.size(); ++k) a.data()[k] = m[k];
}

// Runs the body with the given thread limit (0: default), restoring the default afterwards.
struct thread_limit {
    explicit thread_limit(int t) { qv::set_numerics_threads(t); }
    ~thread_limit() { qv::set_numerics_threads(0); }
};

void bm_gauss_jordan(benchmark::State& state, int threads) {
    const int n = int(state.range(0));
    thread_limit limit(threads);
    dmatrix a(1, n, 1, n);
    for (auto _ : state) {
        state.PauseTiming();
        load(a, n);
        state.ResumeTiming();
        if (!qv::gauss_jordan(a, n, nullptr, 0)) state.SkipWithError("singular");
        benchmark::DoNotOptimize(a.data());
    }
}

void bm_gauss_jordan_ld(benchmark::State& state, int threads) {
    const int n = int(state.range(0));
    thread_limit limit(threads);
    qv::ldmatrix a(1, n, 1, n);
    for (auto _ : state) {
        state.PauseTiming();
        load(a, n);
        state.ResumeTiming();
        if (!qv::gauss_jordan_ld(a, n, nullptr, 0)) state.SkipWithError("singular");
        benchmark::DoNotOptimize(a.data());
    }
}

// The inverse from one decomposition and one substitution per unit column. Column j of the
// inverse is kept as row j of `inverse` (the inverse transposed), so that the copy is a
// contiguous one and the timing is that of the two routines.
void bm_lu_inverse(benchmark::State& state, int threads) {
    const int n = int(state.range(0));
    thread_limit limit(threads);
    dmatrix a(1, n, 1, n), inverse(1, n, 1, n);
    qv::ivector indx(1, n);
    qv::dvector col(1, n);
    for (auto _ : state) {
        state.PauseTiming();
        load(a, n);
        state.ResumeTiming();
        double d;
        if (!qv::ludcmp(a, n, indx, d)) state.SkipWithError("singular");
        for (int j = 1; j <= n; ++j) {
            for (int i = 1; i <= n; ++i) col[i] = 0.0;
            col[j] = 1.0;
            qv::lu_backsubst(a, n, indx, col);
            std::copy(col.data(), col.data() + n, inverse.row(j));
        }
        benchmark::DoNotOptimize(inverse.data());
    }
}

void bm_svdcmp(benchmark::State& state, int threads) {
    const int n = int(state.range(0));
    thread_limit limit(threads);
    dmatrix a(1, n, 1, n), v(1, n, 1, n);
    qv::dvector w(1, n);
    for (auto _ : state) {
        state.PauseTiming();
        load(a, n);
        state.ResumeTiming();
        qv::svdcmp(a, n, n, w, v);
        benchmark::DoNotOptimize(w.data());
    }
}

void bm_getrf_getri(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<double> a(std::size_t(n) * n);
    std::vector<int> ipiv(n);
    int lwork = -1, info = 0;
    double query = 0.0;
    dgetri_(&n, a.data(), &n, ipiv.data(), &query, &lwork, &info);
    lwork = int(query);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    for (auto _ : state) {
        state.PauseTiming();
        a = test_matrix(n);
        state.ResumeTiming();
        dgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
        dgetri_(&n, a.data(), &n, ipiv.data(), work.data(), &lwork, &info);
        if (info != 0) state.SkipWithError("dgetri failed");
        benchmark::DoNotOptimize(a.data());
    }
}

void bm_gesvd(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<double> a(std::size_t(n) * n), u(a.size()), vt(a.size()), s(n);
    int lwork = -1, info = 0;
    double query = 0.0;
    dgesvd_("A", "A", &n, &n, a.data(), &n, s.data(), u.data(), &n, vt.data(), &n, &query, &lwork,
            &info);
    lwork = int(query);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    for (auto _ : state) {
        state.PauseTiming();
        a = test_matrix(n);
        state.ResumeTiming();
        dgesvd_("A", "A", &n, &n, a.data(), &n, s.data(), u.data(), &n, vt.data(), &n, work.data(),
                &lwork, &info);
        if (info != 0) state.SkipWithError("dgesvd failed");
        benchmark::DoNotOptimize(s.data());
    }
}

// Keeps the best real time (ms) of the repetitions of every benchmark, by "name/n".
class table_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string key = run.run_name.function_name + "/" + run.run_name.args;
            const double t = run.GetAdjustedRealTime();
            auto it = times_.find(key);
            if (it == times_.end() || t < it->second) times_[key] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& times() const { return times_; }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    openblas_set_num_threads(1);

    const int sizes[] = {256, 1024};
    struct row {
        const char* routine;
        const char* ours;
        const char* peer;
        void (*fn)(benchmark::State&, int);
    } rows[] = {
        {"gauss_jordan", "gauss_jordan", "dgetrf+dgetri", bm_gauss_jordan},
        {"gauss_jordan_ld", "gauss_jordan_ld", "dgetrf+dgetri", bm_gauss_jordan_ld},
        {"ludcmp+lu_backsubst", "lu_inverse", "dgetrf+dgetri", bm_lu_inverse},
        {"svdcmp", "svdcmp", "dgesvd", bm_svdcmp},
    };
    for (const auto& r : rows) {
        for (int threads : {0, 1}) {
            const std::string name = std::string(r.ours) + (threads == 1 ? "_1thread" : "");
            auto* b = benchmark::RegisterBenchmark(name.c_str(), r.fn, threads);
            for (int n : sizes) b->Arg(n);
            b->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
    for (const char* peer : {"dgetrf+dgetri", "dgesvd"}) {
        auto* b = benchmark::RegisterBenchmark(
            peer, std::string(peer) == "dgesvd" ? bm_gesvd : bm_getrf_getri);
        for (int n : sizes) b->Arg(n);
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    }

    // Three interleaved repetitions unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    bool repetitions_given = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) repetitions_given = true;
    }
    static char repetitions[] = "--benchmark_repetitions=3";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!repetitions_given) {
        args.push_back(repetitions);
        args.push_back(interleave);
    }
    args.push_back(nullptr);
    argc = int(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.times();
    std::printf("\ncores: %u, threads of ours: %d, LAPACK peer: OpenBLAS on 1 thread; "
                "best of the repetitions\n",
                std::thread::hardware_concurrency(), qv::numerics_threads());
    std::printf("%-20s %5s %10s %10s %7s %12s %9s  %s\n", "routine", "n", "ours_ms", "peer_ms",
                "ratio", "ours_1t_ms", "ratio_1t", "peer");
    for (const auto& r : rows) {
        for (int n : sizes) {
            std::string arg = "/";
            arg += std::to_string(n);
            auto ours = t.find(r.ours + arg);
            auto ours1 = t.find(std::string(r.ours) + "_1thread" + arg);
            auto peer = t.find(r.peer + arg);
            if (ours == t.end() || peer == t.end()) continue;
            std::printf("%-20s %5d %10.2f %10.2f %7.2f", r.routine, n, ours->second, peer->second,
                        ours->second / peer->second);
            if (ours1 != t.end()) {
                std::printf(" %12.2f %9.2f", ours1->second, ours1->second / peer->second);
            } else {
                std::printf(" %12s %9s", "-", "-");
            }
            std::printf("  %s\n", r.peer);
        }
    }
    return 0;
}
