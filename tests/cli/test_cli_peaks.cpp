// The peak commands end to end: an uncalibrated CHN calibrated from its lines, the table and its
// CSV, the SPE written with the calibration, the check of a drifted calibration, the resolution
// written into a detector description, and what is refused (the calibration unchanged).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/instrument_files.h"
#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

constexpr double offset = 1.5, gain = 1.6; // keV, keV per channel: the truth of the fixture

// Expected counts (rounded) of Gaussian lines on a falling continuum in 2048 channels: Cs-137,
// Co-60, K-40 and Tl-208, with a FWHM of 2 % at 662 keV growing as the square root of E.
std::vector<std::int32_t> line_counts() {
    const double lines[][2] = {
        {661.657, 8e4}, {1173.228, 3e4}, {1332.492, 2.7e4}, {1460.822, 1.5e4}, {2614.511, 6e3}};
    std::vector<std::int32_t> y(2048);
    for (int i = 0; i < 2048; ++i) {
        double m = 2000.0 * std::exp(-i / 500.0) + 20.0;
        for (const auto& l : lines) {
            const double c = (l[0] - offset) / gain;
            const double s = 0.02 * 662.0 * std::sqrt(l[0] / 662.0) / 2.3548 / gain;
            const double r = 1.0 / (s * std::sqrt(2.0));
            m += l[1] * 0.5 * (std::erf((i + 1 - c) * r) - std::erf((i - c) * r));
        }
        y[std::size_t(i)] = std::int32_t(std::lround(m));
    }
    return y;
}

double coefficient(const std::string& text, const char* pattern) {
    std::smatch m;
    const std::regex re(pattern);
    return std::regex_search(text, m, re) ? std::stod(m[1]) : NAN;
}

TEST(CliPeaks, UncalibratedChnIsCalibratedFromItsLines) {
    test::temp_dir dir;
    dir.write("lines.chn", test::chn_file(line_counts(), 0, 0));
    const test::cli_result r = test::run_cli(
        dir.path(), {"-c", "import-spectrum lines.chn; find-peaks; calibrate-from-lines; info; "
                           "export-peaks peaks.csv; export-spe lines.spe"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("no calibration"), std::string::npos);
    EXPECT_NE(r.err.find(":-) K-40 1460.8 keV: channel"), std::string::npos) << r.err;
    const double c0 = coefficient(r.out, "calibration E = ([-0-9.e]+) \\+");
    const double c1 = coefficient(r.out, "calibration E = [-0-9.e]+ \\+ ([0-9.e]+) ch");
    EXPECT_NEAR(c1, gain, 1e-3 * gain) << r.out;
    EXPECT_NEAR(c0, offset, 0.5 * gain) << r.out;
    // The CSV: a header and the five peaks, with energies.
    std::ifstream csv(dir.file("peaks.csv"));
    std::string header, row;
    std::getline(csv, header);
    EXPECT_EQ(header.rfind("channel,channel_sigma,energy_kev,", 0), 0u);
    int rows = 0, at_k40 = 0;
    while (std::getline(csv, row)) {
        ++rows;
        std::stringstream cells(row);
        std::string channel, sigma, energy;
        std::getline(cells, channel, ',');
        std::getline(cells, sigma, ',');
        std::getline(cells, energy, ',');
        if (std::fabs(std::stod(energy) - 1460.8) < 1.0) ++at_k40;
    }
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(at_k40, 1);
    // The SPE written reads back with the calibration.
    const test::cli_result back =
        test::run_cli(dir.path(), {"-c", "import-spectrum lines.spe; info"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_NEAR(coefficient(back.out, "calibration E = [-0-9.e]+ \\+ ([0-9.e]+) ch"), c1, 1e-8);
    EXPECT_NE(back.out.find("live time 100 s"), std::string::npos) << back.out;
}

TEST(CliPeaks, RefusalsKeepTheCalibration) {
    test::temp_dir dir;
    dir.write("lines.chn", test::chn_file(line_counts(), 0, -101, {0.25f, 1.6f}));
    struct {
        const char* command;
        const char* message;
    } cases[] = {
        {"fit-region 2000 2100", "not a region of the spectrum"},
        {"calibrate-from-lines Cs-137", "a linear calibration needs 2 lines at least"},
        {"calibrate-from-lines Am-241 Co-57 Eu-152:344", "match"},
        {"calibrate-from-lines Xx-99", "is no line of the library"},
    };
    for (const auto& c : cases) {
        const test::cli_result r = test::run_cli(
            dir.path(), {"-c", std::string("import-spectrum lines.chn; find-peaks; ") + c.command});
        EXPECT_EQ(r.status, 1) << c.command << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command << "\n" << r.err;
        // --keep-going: the spectrum still has the file's calibration after the refusal.
        const test::cli_result kept = test::run_cli(
            dir.path(), {"--keep-going", "-c",
                         std::string("import-spectrum lines.chn; ") + c.command + "; info"});
        EXPECT_NE(kept.out.find("calibration E = 0.25 + 1.6 ch keV"), std::string::npos)
            << c.command << "\n"
            << kept.out;
    }
    const test::cli_result usage = test::run_cli(dir.path(), {"-c", "fit-region 0 10"});
    EXPECT_EQ(usage.status, 2);
}

TEST(CliPeaks, CheckNamesADriftedCalibration) {
    test::temp_dir dir;
    // The stated calibration is the truth 5 keV low.
    std::vector<long> counts;
    for (std::int32_t c : line_counts()) counts.push_back(c);
    std::string spe = test::spe_file(counts, 0, false);
    spe.replace(spe.find("0.25 1.5"), 8, "-3.5 1.6");
    dir.write("drifted.spe", spe);
    const test::cli_result r =
        test::run_cli(dir.path(), {"-c", "import-spectrum drifted.spe; check-calibration; info"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("K-40 1460.8 keV at 1455.8 keV by the stated calibration, 5.0 keV below"),
              std::string::npos)
        << r.err;
    const double shift = coefficient(r.err, "puts the lines ([0-9.]+) \\+- [0-9.]+ keV below");
    EXPECT_NEAR(shift, 5.0, 0.5) << r.err;
    EXPECT_NE(r.err.find("the calibration has drifted"), std::string::npos);
    // Only a check: the stated calibration stays.
    EXPECT_NE(r.out.find("calibration E = -3.5 + 1.6 ch keV"), std::string::npos) << r.out;
}

TEST(CliPeaks, ResolutionIsWrittenIntoTheDetectorDescription) {
    test::temp_dir dir;
    dir.write("lines.chn", test::chn_file(line_counts(), 0, 0));
    const std::string before = "# NaI 3x3\ncrystal_radius_cm = 3.81\nresolution_b_sqrtkev = 9\n"
                               "resolution_b_sqrtkev = 8\n# end\n";
    dir.write("det.txt", before);
    const test::cli_result r = test::run_cli(
        dir.path(),
        {"-c",
         "import-spectrum lines.chn; find-peaks; calibrate-from-lines; fit-resolution det.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(dir.file("det.txt"));
    const std::string after(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(after.rfind("# NaI 3x3\ncrystal_radius_cm = 3.81\nresolution_b_sqrtkev = ", 0), 0u)
        << after;
    EXPECT_EQ(after.find("= 8\n"), std::string::npos) << after;
    EXPECT_NE(after.find("# end\nresolution_a_kev = "), std::string::npos) << after;
    EXPECT_NE(after.find("\nresolution_c = "), std::string::npos) << after;
    // FWHM = 2 % at 662 keV growing as sqrt(E): b = 0.02 * sqrt(662).
    EXPECT_NEAR(coefficient(after, "resolution_b_sqrtkev = ([0-9.e-]+)"), 0.02 * std::sqrt(662.0),
                0.03);
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// calibrate_from_lines in a batch: an uncalibrated file is calibrated from its lines before it
// is unfolded, and the summary and the provenance say so; off, the batch is as it was (such a
// file is refused when kev_per_channel is no channel width).
TEST(CliPeaks, BatchCalibratesUncalibratedFilesFromTheirLines) {
    test::temp_dir dir;
    std::filesystem::create_directory(dir.file("in"));
    dir.write("in/lines.chn", test::chn_file(line_counts(), 0, 0));
    const std::string setup =
        "set matrix_dimension=256 kev_per_channel=1310 inversion_method=0; cdte\n"
        "set start_method=2 start_constant=1 use_sand=1 force_iterations=1 forced_iterations=50\n"
        "set max_iterations=50 calc_dose=1 dose_class=0 dose_depth=1 azimuth_step=1 "
        "outer_azimuth=180\n"
        "set input_path=in output_path=. save_spectrum=1 write_parameters=1 summary=1 "
        "provenance=1\n"
        // The lines are no fold of the CdTe model: the results are kept, marked.
        "set accept_poor_fit=1\n";
    const test::cli_result off = test::run_cli(dir.path(), {"-c", setup + "unfold-all \"*.chn\""});
    // Off: the file has no calibration and kev_per_channel is the model's scale, as before.
    EXPECT_EQ(off.status, 1);
    EXPECT_NE(off.err.find("the spectrum's file has no usable calibration"), std::string::npos)
        << off.err;
    EXPECT_EQ(off.err.find("calibrate_from_lines"), std::string::npos);
    EXPECT_EQ(dir.read("summary.csv").find("calibrated from"), std::string::npos);

    const test::cli_result on = test::run_cli(
        dir.path(), {"-c", setup + "set calibrate_from_lines=1\nunfold-all \"*.chn\""});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_NE(on.err.find(":-) calibrate_from_lines: E = "), std::string::npos) << on.err;
    EXPECT_NE(dir.read("summary.csv").find(",:-) calibrated from 5 lines (largest residual "),
              std::string::npos)
        << dir.read("summary.csv");
    EXPECT_NE(dir.read("summary.json").find("\"line\": \"K-40 1460.8 keV\""), std::string::npos);
    const std::string dat = dir.read("lines.DAT");
    EXPECT_NE(dat.find(" calibration lines: Cs-137 661.7 keV "), std::string::npos) << dat;
    const double c1 = coefficient(dat, " calibration: [-0-9.e]+ ([0-9.e]+) keV");
    EXPECT_NEAR(c1, gain, 1e-3 * gain) << dat;

    // The result re-runs from its provenance: the file is calibrated from its lines again.
    const test::cli_result again = test::run_cli(dir.path(), {"rerun", "lines.DAT"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "lines.DAT: identical\n");

    // A file whose lines cannot calibrate it is not unfolded, and the summary says why.
    std::vector<std::int32_t> flat(2048, 100);
    dir.write("in/flat.chn", test::chn_file(flat, 0, 0));
    const test::cli_result bad = test::run_cli(
        dir.path(), {"-c", setup + "set calibrate_from_lines=1\nunfold-all \"*.chn\""});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(dir.read("summary.csv").find("in/flat.chn,failed,,,,,0,:-( calibrate_from_lines: "),
              std::string::npos)
        << dir.read("summary.csv");
}

} // namespace
} // namespace qv
