// Reading the ASCII formats.
//
//  - read_ascii_matrix of a 1024 × 1024 table as the matrix export writes it (about 14 MB),
//    against pandas.read_csv(sep=' ', header=None, comment=';') with the C engine on the same
//    file, in the same run; the ratio is printed (below 1: faster than pandas).
//  - read_target_spectrum of 2000 Target files of 1024 channels, against the line-by-line
//    reader they replace (fgets in pieces of 254 characters, strtok, sscanf "%li", two passes).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "files/ascii_table.h"
#include "files/matrix_ascii.h"
#include "files/target_spectrum.h"

namespace {

std::filesystem::path work_dir;
std::string table_path;
std::vector<std::string> target_paths;
constexpr int table_size = 1024;
constexpr int target_files = 2000;
constexpr int target_channels = 1024;

void make_inputs() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
    work_dir = ::mkdtemp(pattern.data());
    // A response-like matrix: a band of large elements and a tail over many decades.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    qv::matrix_ptr m = qv::new_matrix(table_size, table_size);
    for (int i = 1; i <= table_size; ++i)
        for (int j = 1; j <= table_size; ++j)
            m->matrix[i][j] = (i <= j ? 1.0 : 1e-6) * unit(rng) * std::pow(10.0, -8.0 * unit(rng));
    table_path = (work_dir / "matrix.asc").string();
    qv::write_matrix_ascii(m.get(), table_path.c_str());

    for (int f = 0; f < target_files; ++f) {
        std::string text;
        for (int c = 1; c <= target_channels; ++c) {
            text += std::to_string(std::uniform_int_distribution<int>(0, 250000)(rng));
            text += c % 16 == 0 ? "\r\n" : ",";
        }
        std::string name = std::to_string(f);
        name += ".asc";
        target_paths.push_back((work_dir / name).string());
        std::FILE* out = std::fopen(target_paths.back().c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
}

void BM_read_ascii_matrix(benchmark::State& state) {
    qv::protocol_capture quiet;
    for (auto _ : state) {
        qv::matrix_ptr m = qv::read_ascii_matrix(table_path.c_str(), 0);
        if (!m || m->zeilen != table_size || m->spalten != table_size)
            state.SkipWithError("table not read");
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(std::filesystem::file_size(table_path)));
    quiet.discard();
}
BENCHMARK(BM_read_ascii_matrix)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_read_target_files(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& p : target_paths) {
            qv::spectrum_ptr s = qv::read_target_spectrum(p.c_str());
            if (!s || s->channels != target_channels) state.SkipWithError("spectrum not read");
            benchmark::DoNotOptimize(s);
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * target_files);
}
BENCHMARK(BM_read_target_files)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The reader the Target import replaces: two passes of fgets, strtok and sscanf.
std::vector<double> line_by_line_target(const char* path) {
    std::vector<double> y;
    std::FILE* f = std::fopen(path, "r");
    if (!f) return y;
    char line[255];
    long n = 0, v = 0;
    while (std::fgets(line, sizeof line, f))
        for (char* t = std::strtok(line, ","); t; t = std::strtok(nullptr, ","))
            if (std::sscanf(t, "%li", &v) == 1) ++n;
    y.resize(std::size_t(n));
    std::rewind(f);
    std::size_t i = 0;
    while (std::fgets(line, sizeof line, f))
        for (char* t = std::strtok(line, ","); t; t = std::strtok(nullptr, ","))
            if (std::sscanf(t, "%li", &v) == 1 && i < y.size()) y[i++] = double(v);
    std::fclose(f);
    return y;
}

void BM_read_target_files_line_by_line(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& p : target_paths) {
            std::vector<double> y = line_by_line_target(p.c_str());
            if (y.size() != std::size_t(target_channels)) state.SkipWithError("spectrum not read");
            benchmark::DoNotOptimize(y);
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * target_files);
}
BENCHMARK(BM_read_target_files_line_by_line)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the time per iteration of every run beside the console output.
class recording_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            seconds[r.run_name.function_name] =
                r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

// pandas' best time for the same file, or a negative value when it could not run.
double pandas_seconds(std::string& shape) {
    const std::string command = std::string(QUORVANE_PANDAS_PYTHON) + " " + QUORVANE_PANDAS_SCRIPT +
                                " '" + table_path + "' 5";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1.0;
    char buffer[256] = {};
    const bool got = std::fgets(buffer, sizeof buffer, p) != nullptr;
    const int status = ::pclose(p);
    double seconds = -1.0;
    long rows = 0, columns = 0;
    if (!got || status != 0 || std::sscanf(buffer, "%lf %ld %ld", &seconds, &rows, &columns) != 3)
        return -1.0;
    shape = std::to_string(rows) + " x " + std::to_string(columns);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    make_inputs();
    benchmark::Initialize(&argc, argv);
    recording_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\ntable: %s, %.1f MB\n", table_path.c_str(),
                std::filesystem::file_size(table_path) / 1e6);
    std::string shape;
    const double pandas = pandas_seconds(shape);
    const auto ours = reporter.seconds.find("BM_read_ascii_matrix");
    if (ours == reporter.seconds.end()) {
        std::printf("read_ascii_matrix did not run\n");
    } else if (pandas > 0) {
        std::printf(
            "read_ascii_matrix %.1f ms, pandas.read_csv (C engine, best of 5, frame %s) %.1f ms\n",
            ours->second * 1e3, shape.c_str(), pandas * 1e3);
        std::printf("ratio read_ascii_matrix / pandas: %.3f (below 1: faster)\n",
                    ours->second / pandas);
    } else {
        std::printf("pandas peer did not run (%s with pandas needed)\n", QUORVANE_PANDAS_PYTHON);
    }
    const auto batch = reporter.seconds.find("BM_read_target_files");
    const auto old = reporter.seconds.find("BM_read_target_files_line_by_line");
    if (batch != reporter.seconds.end() && old != reporter.seconds.end()) {
        std::printf("Target files: %.1f us per file, line-by-line sscanf reader %.1f us per file\n",
                    batch->second / target_files * 1e6, old->second / target_files * 1e6);
        std::printf("ratio read_target_spectrum / line-by-line reader: %.3f (below 1: faster)\n",
                    batch->second / old->second);
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(work_dir);
    return 0;
}
