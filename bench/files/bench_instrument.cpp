// Reading instrument files: import_spectrum of a 16 384-channel N42 file and a 16 384-channel
// SPE file (one count per line), against Python in the same run: ElementTree's parse with
// numpy.fromstring of the channel text (N42), numpy.loadtxt of the $DATA: section (SPE). Both
// sides read the file from disk; each time is the best of its repeats. The ratios are printed
// (above 1: ours faster).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/protocol.h"
#include "files/instrument_spectrum.h"

namespace {

constexpr int channels = 16384;
constexpr int repeats = 50;

std::vector<int> make_counts() {
    std::mt19937 rng(11);
    std::vector<int> counts(channels);
    for (int k = 0; k < channels; ++k)
        counts[std::size_t(k)] =
            std::poisson_distribution<int>(20000.0 * std::exp(-k / 3000.0))(rng);
    return counts;
}

void write_files(const std::filesystem::path& dir, const std::vector<int>& counts) {
    std::ofstream n42(dir / "big.n42");
    n42 << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<RadInstrumentData xmlns=\"http://physics.nist.gov/N42/2011/N42\">\n"
           "  <EnergyCalibration id=\"ec\"><CoefficientValues>0 0.2 0</CoefficientValues>"
           "</EnergyCalibration>\n"
           "  <RadMeasurement id=\"m\"><MeasurementClassCode>Foreground</MeasurementClassCode>\n"
           "    <RealTimeDuration>PT310S</RealTimeDuration>\n"
           "    <Spectrum id=\"s\" energyCalibrationReference=\"ec\">\n"
           "      <LiveTimeDuration>PT300S</LiveTimeDuration>\n"
           "      <ChannelData>";
    for (int k = 0; k < channels; ++k) n42 << (k % 16 ? " " : "\n") << counts[std::size_t(k)];
    n42 << "</ChannelData>\n    </Spectrum>\n  </RadMeasurement>\n</RadInstrumentData>\n";

    std::ofstream spe(dir / "big.spe");
    spe << "$SPEC_ID:\nbenchmark\n$MEAS_TIM:\n300 310\n$DATA:\n0 " << channels - 1 << "\n";
    char line[32];
    for (int c : counts) {
        std::snprintf(line, sizeof line, "%8d\n", c);
        spe << line;
    }
    spe << "$ENER_FIT:\n0 0.2\n";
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
    write_files(dir, make_counts());
    const std::string n42 = (dir / "big.n42").string(), spe = (dir / "big.spe").string();

    const double ours_n42 = ours_seconds(n42), ours_spe = ours_seconds(spe);
    const std::string command = std::string(QUORVANE_PANDAS_PYTHON) + " " +
                                QUORVANE_INSTRUMENT_PEERS + " '" + n42 + "' '" + spe + "' " +
                                std::to_string(repeats);
    double peer_n42 = -1, peer_spe = -1;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[128];
        int got = 0;
        while (std::fgets(buffer, sizeof buffer, p)) {
            double s;
            int n;
            if (std::sscanf(buffer, "n42 %lf %d", &s, &n) == 2 && n == channels)
                peer_n42 = s, ++got;
            if (std::sscanf(buffer, "spe %lf %d", &s, &n) == 2 && n == channels)
                peer_spe = s, ++got;
        }
        ::pclose(p);
    }
    std::printf("instrument files of %d channels: N42 %.0f kB, SPE %.0f kB; best of %d reads\n",
                channels, std::filesystem::file_size(n42) / 1e3,
                std::filesystem::file_size(spe) / 1e3, repeats);
    auto report = [](const char* what, const char* peer, double ours, double theirs) {
        if (theirs <= 0) {
            std::printf("%s: ours %.3f ms, peer did not run\n", what, ours * 1e3);
            return;
        }
        std::printf("%s: import_spectrum %.3f ms, %s %.3f ms, ratio peer / ours %.1f\n", what,
                    ours * 1e3, peer, theirs * 1e3, theirs / ours);
    };
    report("N42", "ElementTree + numpy.fromstring", ours_n42, peer_n42);
    report("SPE", "numpy.loadtxt of $DATA:", ours_spe, peer_spe);
    std::filesystem::remove_all(dir);
    return 0;
}
