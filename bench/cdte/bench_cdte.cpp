// Speed of the CdTe model on the native 1024 x 1024 matrix, on one thread and on several.
//
//   bench_cdte [Google Benchmark flags]   times cdte_model for each thread count
//   bench_cdte --write-matrix=FILE        writes the model matrix (kev_per_channel 1310) as
//                                         1024 * 1024 little-endian doubles, row after row
//
// cdte_numpy.py runs both and sets the figures against the same formulas in NumPy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "core/protocol.h"
#include "respmat/cdte_model.h"

namespace {

qv::to_do_list native_record() {
    qv::to_do_list r;
    r.kev_per_channel = qv::cdte_kev_per_unit; // 1 keV per row and column
    return r;
}

void cdte_model_native(benchmark::State& state) {
    const unsigned threads = unsigned(state.range(0));
    const qv::to_do_list record = native_record();
    qv::matrix_ptr m = qv::new_matrix(qv::cdte_native_dimension, qv::cdte_native_dimension);
    for (auto _ : state) {
        if (!qv::cdte_model(m.get(), record, {threads, nullptr})) {
            state.SkipWithError("cdte_model failed");
            break;
        }
        benchmark::DoNotOptimize(m->matrix.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(m->matrix.element_count()));
}

int write_matrix(const char* path) {
    qv::matrix_ptr m = qv::new_matrix(qv::cdte_native_dimension, qv::cdte_native_dimension);
    if (!qv::cdte_model(m.get(), native_record(), {1, nullptr})) return 1;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::perror(path);
        return 1;
    }
    const std::size_t n = m->matrix.element_count();
    const bool ok = std::fwrite(m->matrix.data(), sizeof(double), n, f) == n;
    return (std::fclose(f) == 0 && ok) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    qv::set_protocol_echo(false); // the model's start message on every iteration
    const char* option = "--write-matrix=";
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], option, std::strlen(option)) == 0) {
            return write_matrix(argv[k] + std::strlen(option));
        }
    }

    const unsigned cores =
        unsigned(qv::numerics_threads()); // the usable processors, or QUORVANE_THREADS
    std::vector<unsigned> counts{1};
    for (unsigned t = 2; t < cores; t *= 2) counts.push_back(t);
    if (cores > 1) counts.push_back(cores);
    for (unsigned t : counts) {
        benchmark::RegisterBenchmark("cdte_model_1024", cdte_model_native)
            ->ArgName("threads")
            ->Arg(t)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
