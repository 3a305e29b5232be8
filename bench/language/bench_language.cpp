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
#include <ctime>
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

// The processor time of this process, as Lua's os.clock() measures the script: on a machine
// shared with other work, both sides count only their own computing.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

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
        const double start = cpu_seconds();
        // As the worker runs a command: repeated math errors are counted, not written.
        qv::math_error_tally tally(qv::math_error_tally::scope::command);
        definition.generate_matrix(ws, record, ui, 1, control);
        tally.close();
        language[which].best = std::min(language[which].best, cpu_seconds() - start);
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

// Parsing texts whose cost would grow with the square of their size if the scanner or the
// symbol table were not linear: each against a text of the same size that is cheap either way.
//   0: 50 000 different variables        1: the same text with one variable
//   2: one name of 5 MB                   3: one short name and 5 MB of line ends
std::string parse_text(int which) {
    std::string text;
    if (which <= 1) {
        for (int k = 0; k < 50000; ++k) {
            text += 'v';
            text += std::to_string(which == 0 ? 100000 + k : 100000);
            text += " = 1;\n";
        }
    } else {
        text += 'v';
        if (which == 2) text.append(5000000, 'a');
        text += " = 1;";
        if (which == 3) text.append(5000000, '\n');
    }
    return text;
}
double parse_best[4] = {
    std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};

void BM_language_parse(benchmark::State& state) {
    const int which = int(state.range(0));
    const std::string text = parse_text(which);
    qv::test::scripted_ui ui;
    qv::to_do_list record;
    qv::set_protocol_echo(false);
    for (auto _ : state) {
        qv::matrix_definition definition;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(definition.parse_matrix_text(text.c_str(), record, ui, 1));
        const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
        parse_best[which] = std::min(parse_best[which], t.count());
        definition.release_program();
    }
    qv::set_protocol_echo(true);
}
BENCHMARK(BM_language_parse)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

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
    if (std::isfinite(parse_best[0]) && std::isfinite(parse_best[1]))
        std::printf("parse, 50 000 variables %.1f ms, one variable %.1f ms: ratio %.2f\n",
                    parse_best[0] * 1e3, parse_best[1] * 1e3, parse_best[0] / parse_best[1]);
    if (std::isfinite(parse_best[2]) && std::isfinite(parse_best[3]))
        std::printf("parse, one name of 5 MB %.1f ms, 5 MB of line ends %.1f ms: ratio %.2f\n",
                    parse_best[2] * 1e3, parse_best[3] * 1e3, parse_best[2] / parse_best[3]);
    std::printf("(parse ratios near 1: the cost grows with the size of the text only)\n");
    return 0;
}
