// The evaluation of the example matrix program at DIM = 1024 (a million matrix statements)
// against the same loops in Lua 5.4, run as a real interpreter in the same run. Prints the
// ratios of the best times at the end; above 1 means the matrix language is faster.
//
// Two widths of the Gaussian: w = 2, the example itself, where most of the exponentials
// underflow (the first underflow is written to the protocol, the others are counted, as in a
// command of the worker), and w = 400, where no call fails, which shows the evaluator itself
// against Lua.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/math_error.h"
#include "core/protocol.h"
#include "model/run_control.h"
#include "respmat/matrix_definition.h"
#include "support/scripted_ui.h"

namespace {

constexpr int dimension = 1024;

std::string program(int w) {
    return "w = " + std::to_string(w) +
           ";\n"
           "for (i = 1; i <= DIM; i++)\n"
           "  for (j = 1; j <= DIM; j++)\n"
           "    if (j <= i) matrix(i, j) = exp(-sqr(i - j) / (2 * w * w));\n"
           "    else matrix(i, j) = 0;\n";
}

struct result {
    double best = std::numeric_limits<double>::infinity();
    double check = 0.0; // element (3, 1)
};
result language[2], lua[2];
const int widths[2] = {2, 400};

void BM_language_generate(benchmark::State& state) {
    const int which = int(state.range(0));
    qv::test::scripted_ui ui;
    qv::to_do_list record;
    record.matrix_dimension = dimension;
    qv::workspace ws;
    qv::run_control control;
    qv::matrix_definition definition;
    // The protocol lines of the underflows are formatted and then dropped here.
    qv::set_protocol_echo(false);
    if (definition.parse_matrix_text(program(widths[which]).c_str(), record, ui, 1) != 0) {
        state.SkipWithError("the example does not parse");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // As the worker runs a command: repeated math errors are counted, not written.
        qv::math_error_tally tally(qv::math_error_tally::scope::command);
        definition.generate_matrix(ws, record, ui, 1, control);
        tally.close();
        const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
        language[which].best = std::min(language[which].best, t.count());
    }
    language[which].check = ws.response_matrix()->matrix[3][1];
    definition.release_program();
    qv::set_protocol_echo(true);
    state.counters["w"] = widths[which];
}
BENCHMARK(BM_language_generate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_lua_same_loops(benchmark::State& state) {
    const int which = int(state.range(0));
    const std::string command = std::string("'") + QUORVANE_LUA54 + "' '" + QUORVANE_LUA_SCRIPT +
                                "' " + std::to_string(dimension) + " " +
                                std::to_string(widths[which]) + " 1";
    for (auto _ : state) {
        std::FILE* out = ::popen(command.c_str(), "r");
        double seconds = 0.0;
        if (out == nullptr || std::fscanf(out, "%lf %lf", &seconds, &lua[which].check) != 2) {
            if (out) ::pclose(out);
            state.SkipWithError("lua5.4 did not run");
            return;
        }
        ::pclose(out);
        state.SetIterationTime(seconds);
        lua[which].best = std::min(lua[which].best, seconds);
    }
    state.counters["w"] = widths[which];
}
BENCHMARK(BM_lua_same_loops)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n");
    for (int k = 0; k < 2; ++k) {
        if (!std::isfinite(language[k].best) || !std::isfinite(lua[k].best)) continue;
        std::printf("DIM = %d, w = %d%s: matrix language %.1f ms, Lua 5.4 %.1f ms, "
                    "ratio Lua / matrix language %.2f\n",
                    dimension, widths[k], k == 0 ? " (the example)" : "", language[k].best * 1e3,
                    lua[k].best * 1e3, lua[k].best / language[k].best);
        std::printf("  check: element (3, 1) %.17g here, %.17g in Lua\n", language[k].check,
                    lua[k].check);
    }
    std::printf("(a ratio above 1: the matrix language is faster)\n");
    return 0;
}
