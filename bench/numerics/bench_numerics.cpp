// Dense solvers and SVD against LAPACK (OpenBLAS) in the same run, on the same random
// well-conditioned matrices (uniform elements in [-1, 1] plus 2·√n on the diagonal). The peer
// runs in a process of its own (peer_process.h), called from C as named below; ours with
// OpenBLAS's threads not started.
//
//   gauss_jordan (inverse)                        vs dgetrf + dgetri
//   gauss_jordan_ld (inverse)                     vs dgetrf + dgetri
//   ludcmp + lu_inverse (the inversion command)   vs dgetrf + dgetri
//   svdcmp (U, w, V)                              vs dgesdd with U and Vᵀ (numpy.linalg.svd)
//
// Ours run on one thread and on all cores; the peer on one thread, on all cores, and on the
// thread counts between (1, 2, 4, 8, all), of which the best is reported, since OpenBLAS can
// collapse on a loaded machine. Every time is the minimum and the median of R runs (default 3).
// The machine load (/proc/loadavg) is printed before and after. The peer runs without
// OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE, which slow it down. "All cores" is the count of
// usable processors, or QUORVANE_THREADS.
//
//   bench_numerics [--reps R] [--only NAME] [--quick]   (--quick: n = 256 and 512 only)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../peer_process.h"
#include "core/gauss_jordan.h"
#include "core/lu.h"
#include "core/parallel.h"
#include "core/svd.h"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
             const int* lwork, int* info);
void dgesdd_(const char* jobz, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork,
             int* iwork, int* info);
void openblas_set_num_threads(int);
}

namespace {

using qv::dmatrix;
using clock_type = std::chrono::steady_clock;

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

struct timing {
    double min_ms = 0.0, median_ms = 0.0;
};

// Runs prepare (untimed) and body (timed) reps times.
timing measure(int reps, const std::function<void()>& prepare, const std::function<void()>& body) {
    std::vector<double> ms;
    for (int r = 0; r < reps; ++r) {
        prepare();
        const auto t0 = clock_type::now();
        body();
        ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

std::string loadavg() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// One routine of ours at size n: a function that prepares and one that runs.
struct ours_case {
    std::function<void()> prepare, run;
};

ours_case ours_for(const std::string& name, int n) {
    auto a = std::make_shared<dmatrix>(1, n, 1, n);
    auto load = [a, n] {
        const auto& m = test_matrix(n);
        std::copy(m.begin(), m.end(), a->data());
    };
    if (name == "gauss_jordan") {
        return {load, [a, n] { qv::gauss_jordan(*a, n, nullptr, 0); }};
    }
    if (name == "gauss_jordan_ld") {
        auto l = std::make_shared<qv::ldmatrix>(1, n, 1, n);
        return {[l, n] {
                    const auto& m = test_matrix(n);
                    for (std::size_t k = 0; k < m.size(); ++k) l->data()[k] = m[k];
                },
                [l, n] { qv::gauss_jordan_ld(*l, n, nullptr, 0); }};
    }
    if (name == "lu_inverse") {
        auto inverse = std::make_shared<dmatrix>(1, n, 1, n);
        auto indx = std::make_shared<qv::ivector>(1, n);
        return {load, [a, inverse, indx, n] {
                    double d;
                    qv::ludcmp(*a, n, *indx, d);
                    qv::lu_inverse(*a, n, *indx, *inverse);
                }};
    }
    auto v = std::make_shared<dmatrix>(1, n, 1, n);
    auto w = std::make_shared<qv::dvector>(1, n);
    return {load, [a, v, w, n] { qv::svdcmp(*a, n, n, *w, *v); }};
}

ours_case peer_for(const std::string& name, int n) {
    auto a = std::make_shared<std::vector<double>>(std::size_t(n) * n);
    auto load = [a, n] { *a = test_matrix(n); };
    if (name == "svdcmp") {
        auto u = std::make_shared<std::vector<double>>(a->size());
        auto vt = std::make_shared<std::vector<double>>(a->size());
        auto s = std::make_shared<std::vector<double>>(n);
        auto iwork = std::make_shared<std::vector<int>>(8 * std::size_t(n));
        int lwork = -1, info = 0;
        double query = 0.0;
        dgesdd_("A", &n, &n, a->data(), &n, s->data(), u->data(), &n, vt->data(), &n, &query,
                &lwork, iwork->data(), &info);
        auto work = std::make_shared<std::vector<double>>(std::size_t(query));
        return {load, [=] {
                    int lw = int(work->size()), inf = 0, nn = n;
                    dgesdd_("A", &nn, &nn, a->data(), &nn, s->data(), u->data(), &nn, vt->data(),
                            &nn, work->data(), &lw, iwork->data(), &inf);
                }};
    }
    auto ipiv = std::make_shared<std::vector<int>>(n);
    int lwork = -1, info = 0;
    double query = 0.0;
    dgetri_(&n, a->data(), &n, ipiv->data(), &query, &lwork, &info);
    auto work = std::make_shared<std::vector<double>>(std::size_t(query));
    return {load, [=] {
                int lw = int(work->size()), inf = 0, nn = n;
                dgetrf_(&nn, &nn, a->data(), &nn, ipiv->data(), &inf);
                dgetri_(&nn, a->data(), &nn, ipiv->data(), work->data(), &lw, &inf);
            }};
}

} // namespace

// The peer at one size and thread count, in this process: prints "min median" (ms).
int peer_main(char** argv) {
    const std::string name = argv[2];
    const int n = std::atoi(argv[3]), threads = std::atoi(argv[4]), reps = std::atoi(argv[5]);
    openblas_set_num_threads(threads);
    ours_case peer = peer_for(name, n);
    const timing t = measure(reps, peer.prepare, peer.run);
    std::printf("%.6f %.6f\n", t.min_ms, t.median_ms);
    return 0;
}

// The peer in a process of its own (peer_process.h).
timing peer_timing(const std::string& name, int n, int threads, int reps) {
    const std::string out =
        qv::bench::run_peer("--peer " + name + " " + std::to_string(n) + " " +
                            std::to_string(threads) + " " + std::to_string(reps));
    timing t;
    if (std::sscanf(out.c_str(), "%lf %lf", &t.min_ms, &t.median_ms) != 2) t = {};
    return t;
}

int main(int argc, char** argv) {
    qv::bench::restart_for_side(argc, argv, "--peer");
    if (argc == 6 && std::strcmp(argv[1], "--peer") == 0) return peer_main(argv);
    int reps = 3;
    std::string only;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--reps") && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (!std::strcmp(argv[i], "--quick"))
            quick = true;
    }
    const int cores = qv::numerics_threads(); // the usable processors, or QUORVANE_THREADS
    std::vector<int> peer_threads{1};
    for (int t : {2, 4, 8})
        if (t < cores) peer_threads.push_back(t);
    if (cores > 1) peer_threads.push_back(cores);

    struct row {
        std::string name, peer;
        std::vector<int> sizes;
    };
    std::vector<row> rows{{"lu_inverse", "dgetrf+dgetri", {1024, 4096}},
                          {"gauss_jordan", "dgetrf+dgetri", {1024, 4096}},
                          {"gauss_jordan_ld", "dgetrf+dgetri", {1024}},
                          {"svdcmp", "dgesdd", {1024, 2048}}};
    if (quick)
        for (auto& r : rows) r.sizes = {256, 512};
    std::vector<double> svd_ratios;

    std::printf("cores: %d; load average before: %s; min / median of %d runs (ms)\n", cores,
                loadavg().c_str(), reps);
    std::printf("%-16s %5s %18s %18s %18s %18s %18s %7s %8s %8s\n", "routine", "n", "ours_1t",
                "ours_all", "peer_1t", "peer_all", "peer_best", "best_t", "ratio_1t", "ratio_all");
    for (const row& r : rows) {
        if (!only.empty() && only != r.name) continue;
        for (int n : r.sizes) {
            ours_case ours = ours_for(r.name, n);
            qv::set_numerics_threads(1);
            const timing o1 = measure(reps, ours.prepare, ours.run);
            qv::set_numerics_threads(0);
            const timing oa = measure(reps, ours.prepare, ours.run);
            std::map<int, timing> p;
            for (int t : peer_threads) p[t] = peer_timing(r.name, n, t, reps);
            int best = 1;
            for (const auto& [t, tm] : p)
                if (tm.min_ms < p[best].min_ms) best = t;
            auto cell = [](const timing& t) {
                char b[64];
                std::snprintf(b, sizeof b, "%.1f / %.1f", t.min_ms, t.median_ms);
                return std::string(b);
            };
            std::printf("%-16s %5d %18s %18s %18s %18s %18s %7d %8.2f %8.2f   %s\n", r.name.c_str(),
                        n, cell(o1).c_str(), cell(oa).c_str(), cell(p[1]).c_str(),
                        cell(p[peer_threads.back()]).c_str(), cell(p[best]).c_str(), best,
                        o1.min_ms / p[1].min_ms, oa.min_ms / p[best].min_ms, r.peer.c_str());
            if (r.name == "svdcmp") svd_ratios.push_back(o1.min_ms / p[1].min_ms);
            std::fflush(stdout);
        }
    }
    std::printf("load average after: %s\n", loadavg().c_str());
    std::printf("ratio_1t: ours on one thread / the peer on one thread; ratio_all: ours on all "
                "cores / the peer at its best thread count (best_t); minimum times\n");
    if (!svd_ratios.empty()) {
        const double worst = *std::max_element(svd_ratios.begin(), svd_ratios.end());
        std::printf("goal: svdcmp ratio_1t <= 3 at every size: %s (worst %.2f)\n",
                    worst <= 3.0 ? "met" : "not met", worst);
    }
    return 0;
}
