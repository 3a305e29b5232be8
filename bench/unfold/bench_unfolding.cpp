// One whole unfolding as the command "unfold one spectrum" does it (starting values, SAND II
// with forced iterations, the output spectrum and the missing U, V and W into the workspace),
// and the response-matrix file saved and loaded, each in a process of its own so that its peak
// resident memory is its own. bench/unfold/numpy_peers.py runs it beside NumPy.
//
//   bench_unfolding unfold N ITERATIONS THREADS [mlem]   prints "ms peak_MB" (SAND II, or
//                                                 MLEM with "mlem")
//   bench_unfolding rsp N DIRECTORY               prints "save_ms load_ms" (best of 5)
//   bench_unfolding rsp-saves N DIRECTORY K       prints the ms of K saves over an old file
//                                                 (bench/files/save_peers.py)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/parallel.h"
#include "core/protocol.h"
#include "files/response_file.h"
#include "no_ui.h"
#include "unfold/batch.h"
#include "unfold/unfold.h"

namespace {

using clock_type = std::chrono::steady_clock;

using qv::bench::no_ui;

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

double peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// The response of numpy_peers.py: a photopeak on the diagonal, a continuum below it; the
// spectrum folded from a known fluence.
int unfold(int n, int iterations, int threads, bool mlem) {
    qv::set_numerics_threads(threads);
    qv::set_protocol_echo(false);
    qv::matrix_ptr R = qv::new_matrix(n, n);
    for (int i = 1; i <= n; ++i) {
        double* r = R->matrix.row(i);
        for (int j = 1; j <= n; ++j)
            r[j - 1] = i == j ? 0.5 : i < j ? 0.3 / j : 1e-4 * std::exp(-(i - j) / 3.0);
    }
    qv::spectrum_ptr input = qv::new_spectrum(n);
    for (int i = 1; i <= n; ++i) {
        const double* r = R->matrix.row(i);
        double f = 0.0;
        for (int j = 1; j <= n; ++j)
            f += r[j - 1] * (1e4 * std::exp(-j / (0.3 * n)) + (j % 97 == 0 ? 5e4 : 0.0));
        input->vect_x->vector[i] = i;
        input->vect_y->vector[i] = f;
    }
    qv::workspace ws;
    ws.modify([&](qv::workspace_items& items) {
        items.response_matrix = std::move(R);
        items.input_spectrum = std::move(input);
    });
    qv::to_do_list par;
    par.start_method = 2;
    par.start_constant = 1000.0;
    par.use_sand = 1;
    par.force_iterations = 1;
    par.forced_iterations = iterations;
    par.max_iterations = iterations;
    par.step_rate = 1;
    if (mlem) qv::set_extension_field(par, qv::unfold_method_offset, 1);
    no_ui ui;
    qv::run_control control;
    const auto t0 = clock_type::now();
    qv::unfold_result r =
        qv::unfold_one(1, qv::unfold_inputs_from(ws.items()), par, nullptr, ui, control);
    if (!r.output_spectrum || !qv::store_unfolding(ws, std::move(r.output_spectrum))) return 1;
    const double ms = ms_since(t0);
    std::printf("%.1f %.1f\n", ms, peak_mb());
    return 0;
}

// A workspace with a random n x n response matrix and the record that saves it alone.
void random_matrix(int n, qv::workspace& ws, qv::to_do_list& par) {
    qv::matrix_ptr R = qv::new_matrix(n, n);
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (std::size_t k = 0; k < R->matrix.element_count(); ++k) R->matrix.data()[k] = uniform(gen);
    ws.modify([&](qv::workspace_items& items) { items.response_matrix = std::move(R); });
    par.matrix_dimension = n;
    par.inversion_method = 0;
}

int rsp_saves(int n, const std::string& directory, int count) {
    qv::set_protocol_echo(false);
    qv::workspace ws;
    qv::to_do_list par;
    random_matrix(n, ws, par);
    const std::string path = directory + "/matrix.rsp";
    if (!qv::save_response_file(path, par, ws.items())) return 1; // the old file
    for (int rep = 0; rep < count; ++rep) {
        const auto t0 = clock_type::now();
        if (!qv::save_response_file(path, par, ws.items())) return 1;
        std::printf("%.1f ", ms_since(t0));
    }
    std::printf("\n");
    return 0;
}

int rsp(int n, const std::string& directory) {
    qv::set_protocol_echo(false);
    qv::workspace ws;
    qv::to_do_list par;
    random_matrix(n, ws, par);
    qv::shared_record record;
    record.set(par);
    const std::string path = directory + "/matrix.rsp";
    double save = 1e300, load = 1e300;
    for (int rep = 0; rep < 5; ++rep) {
        auto t0 = clock_type::now();
        if (!qv::save_response_file(path, par, ws.items())) return 1;
        save = std::min(save, ms_since(t0));
        qv::workspace loaded;
        t0 = clock_type::now();
        if (!qv::load_response_file(path, record, loaded)) return 1;
        load = std::min(load, ms_since(t0));
    }
    std::printf("%.1f %.1f\n", save, load);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "unfold" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "mlem")))
        return unfold(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argc == 6);
    if (mode == "rsp" && argc == 4) return rsp(std::atoi(argv[2]), argv[3]);
    if (mode == "rsp-saves" && argc == 5)
        return rsp_saves(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
    std::fprintf(stderr,
                 "usage: bench_unfolding unfold N ITERATIONS THREADS [mlem] | rsp N DIRECTORY | "
                 "rsp-saves N DIRECTORY K\n");
    return 2;
}
