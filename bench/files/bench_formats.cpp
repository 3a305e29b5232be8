// Reading the instrument formats beyond SPE, CHN, N42 and CSV: import_spectrum of a
// 16 384-channel file of each (Canberra CNF, ORTEC SPC, GADRAS PCF, IEC 1455, Amptek MCA, TKA,
// RadiaCode XML) against a plain Python reader of the same format (struct for the binary files,
// the lines split and converted by NumPy for the text files, ElementTree for the XML), run in a
// process of its own; for the binary files also against numpy.frombuffer, which only copies the
// bytes. Both sides read the file from disk; each time is the best of its repeats. The ratio
// printed is ours / peer (the goal: at most 0.5 against the plain reader).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "core/protocol.h"
#include "files/instrument_spectrum.h"
#include "support/instrument_formats.h"

namespace {

constexpr int channels = 16384;
constexpr int repeats = 50;

struct format_file {
    const char* name;
    const char* file;
};
const format_file formats[] = {
    {"cnf", "big.cnf"}, {"spc", "big.spc"}, {"pcf", "big.pcf"},       {"iec", "big.iec"},
    {"mca", "big.mca"}, {"tka", "big.tka"}, {"radiacode", "big.xml"},
};

qv::test::measurement make_measurement() {
    std::mt19937 rng(11);
    qv::test::measurement m;
    m.counts.resize(channels);
    for (int k = 0; k < channels; ++k)
        m.counts[std::size_t(k)] =
            std::poisson_distribution<int>(20000.0 * std::exp(-k / 3000.0))(rng);
    m.calibration = {0.0, 0.2};
    return m;
}

void write_files(const std::filesystem::path& dir) {
    const qv::test::measurement m = make_measurement();
    auto put = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    qv::test::cnf_options cnf;
    cnf.m = m;
    put("big.cnf", qv::test::cnf_file(cnf));
    qv::test::spc_options spc;
    spc.m = m;
    put("big.spc", qv::test::ortec_spc_file(spc));
    qv::test::pcf_spectrum_options pcf;
    pcf.m = m;
    put("big.pcf", qv::test::pcf_file({pcf}));
    put("big.iec", qv::test::iec1455_file(m));
    put("big.mca", qv::test::amptek_mca_file(m));
    put("big.tka", qv::test::tka_file(m));
    put("big.xml", qv::test::radiacode_file(m, false));
}

double ours_seconds(const std::string& path) {
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        qv::protocol_capture quiet;
        const auto t0 = std::chrono::steady_clock::now();
        auto s = qv::import_spectrum(path, 0);
        const auto t1 = std::chrono::steady_clock::now();
        quiet.discard();
        if (!s || s->spectrum->channels != channels) {
            std::fprintf(stderr, "%s not read\n", path.c_str());
            std::exit(1);
        }
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

} // namespace

int main() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(pattern.data());
    write_files(dir);

    std::map<std::string, double> ours;
    for (const format_file& f : formats) ours[f.name] = ours_seconds((dir / f.file).string());
    const std::string command = std::string(QUORVANE_PANDAS_PYTHON) + " " + QUORVANE_FORMAT_PEERS +
                                " '" + dir.string() + "' " + std::to_string(repeats);
    std::map<std::string, double> peer;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[160], name[32];
        while (std::fgets(buffer, sizeof buffer, p)) {
            double s;
            int n;
            if (std::sscanf(buffer, "%31s %lf %d", name, &s, &n) == 3 && n == channels)
                peer[name] = s;
        }
        ::pclose(p);
    }
    std::printf("instrument formats of %d channels, best of %d reads; ratio ours / peer (goal "
                "at most 0.5)\n",
                channels, repeats);
    for (const format_file& f : formats)
        for (const std::string& name : {std::string(f.name), std::string(f.name) + "-numpy"}) {
            const double o = ours[f.name];
            const auto it = peer.find(name);
            if (it == peer.end() && name != f.name) continue;
            const double size_kb = double(std::filesystem::file_size(dir / f.file)) / 1e3;
            if (it == peer.end())
                std::printf("%-10s %7.0f kB: import_spectrum %.3f ms, peer did not run\n",
                            name.c_str(), size_kb, o * 1e3);
            else
                std::printf("%-10s %7.0f kB: import_spectrum %.3f ms, Python %.3f ms, ratio "
                            "%.2f\n",
                            name.c_str(), size_kb, o * 1e3, it->second * 1e3, o / it->second);
        }
    std::filesystem::remove_all(dir);
    return 0;
}
