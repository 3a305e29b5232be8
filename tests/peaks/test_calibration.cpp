// The line library, the calibration from lines and the check of a stated calibration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "core/data_files.h"
#include "core/input_file.h"
#include "peaks/calibration.h"
#include "peaks/line_library.h"
#include "peaks/peak_table.h"
#include "peaks/synthetic.h"

namespace qv {
namespace {

line_library shipped() {
    const std::string path =
        std::string(std::getenv("QUORVANE_SOURCE_DIR")) + "/data/lines/lines.txt";
    std::string text, fault;
    EXPECT_TRUE(read_whole_file(path.c_str(), text));
    auto lib = read_line_library(text, fault);
    EXPECT_TRUE(lib) << fault;
    return lib ? *lib : line_library{};
}

TEST(LineLibrary, ShippedLibraryHoldsTheSourcesAndTheBackground) {
    const line_library lib = shipped();
    for (const char* source : {"Am-241", "Ba-133", "Cs-137", "Co-57", "Co-60", "Eu-152", "Na-22",
                               "K-40", "U-238", "Th-232", "annihilation"})
        EXPECT_TRUE(std::any_of(lib.lines.begin(), lib.lines.end(), [&](const gamma_line& l) {
            return l.source == source;
        })) << source;
    EXPECT_TRUE(std::is_sorted(
        lib.lines.begin(), lib.lines.end(),
        [](const gamma_line& a, const gamma_line& b) { return a.energy < b.energy; }));
}

TEST(LineLibrary, MalformedRowsAreRefusedWithTheirLine) {
    struct {
        const char* text;
        const char* fault;
    } cases[] = {
        {"K-40 K-40 1460.822 0.006 10.55\n", "line 1"},
        {"# c\nK-40 K-40 1460,8 0.006 10.55 0.11\n", "line 2"},
        {"K-40 K-40 -1 0.006 10.55 0.11\n", "line 1"},
        {"K-40 K-40 nan 0.006 10.55 0.11\n", "line 1"},
        {"# only a comment\n", "no lines"},
    };
    for (const auto& c : cases) {
        std::string fault;
        EXPECT_FALSE(read_line_library(c.text, fault)) << c.text;
        EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
}

TEST(LineLibrary, SelectsNamedLines) {
    const line_library lib = shipped();
    std::string fault;
    auto chosen = select_lines(lib, {"K-40", "Bi-214:1764", "661.7", "th-232"}, fault);
    ASSERT_TRUE(chosen) << fault;
    EXPECT_DOUBLE_EQ((*chosen)[0].energy, 1460.822);
    EXPECT_DOUBLE_EQ((*chosen)[1].energy, 1764.494);
    EXPECT_DOUBLE_EQ((*chosen)[2].energy, 661.657);
    EXPECT_DOUBLE_EQ((*chosen)[3].energy, 238.632); // the series' strongest line
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"Xx-999"}, {"K-40:1000"}, {"K-40:abc"}, {"K-40", "1460.8"}}) {
        EXPECT_FALSE(select_lines(lib, bad, fault)) << bad.back();
        EXPECT_FALSE(fault.empty());
    }
}

// Peaks at known energies through a known calibration, with centroid uncertainties.
std::vector<calibration_peak> peaks_at(const std::vector<double>& energies, double offset,
                                       double gain, double quad = 0.0, double sx = 0.02) {
    std::vector<calibration_peak> out;
    for (double e : energies) {
        // Solve offset + gain x + quad x^2 = e.
        double x = (e - offset) / gain;
        for (int k = 0; k < 20; ++k)
            x -= (offset + gain * x + quad * x * x - e) / (gain + 2 * quad * x);
        out.push_back({x, sx, 25.0 / gain, 50.0});
    }
    return out;
}

TEST(LineCalibration, FindsTheLinesOfABackgroundWithoutACalibration) {
    const line_library lib = shipped();
    // A background's lines, a peak that is no line (a sum peak) among them.
    const auto peaks = peaks_at({238.632, 351.932, 583.187, 609.312, 911.204, 1120.287, 1460.822,
                                 1764.494, 2614.511, 1800.0},
                                -3.2, 1.4635);
    const line_calibration c = calibrate_from_lines(peaks, lib, {}, 2, 2048);
    ASSERT_TRUE(c.ok) << c.fault;
    EXPECT_NEAR(c.coefficients[0], -3.2, 0.05);
    EXPECT_NEAR(c.coefficients[1], 1.4635, 1e-4);
    EXPECT_EQ(c.matches.size(), 9u);
    for (const line_match& m : c.matches) EXPECT_LT(std::fabs(m.residual), 0.2) << m.line.name();
}

TEST(LineCalibration, QuadraticFromCheckSources) {
    const line_library lib = shipped();
    const auto peaks = peaks_at(
        {121.7817, 344.2785, 778.9045, 964.072, 1112.076, 1408.013, 661.657}, 1.5, 0.72, 2e-6);
    const line_calibration c = calibrate_from_lines(peaks, lib, {}, 3, 4096);
    ASSERT_TRUE(c.ok) << c.fault;
    EXPECT_NEAR(c.coefficients[2], 2e-6, 2e-8);
    EXPECT_EQ(c.matches.size(), 7u);
}

TEST(LineCalibration, NamedLinesAndWhatIsRefused) {
    const line_library lib = shipped();
    const auto peaks = peaks_at({661.657, 1173.228, 1332.492}, 0.5, 2.0);
    std::string fault;
    const auto co = *select_lines(lib, {"Co-60:1173", "Co-60:1332"}, fault);
    const line_calibration named = calibrate_from_lines(peaks, lib, co, 2, 1024);
    ASSERT_TRUE(named.ok) << named.fault;
    EXPECT_NEAR(named.coefficients[1], 2.0, 1e-4);
    EXPECT_EQ(named.matches.size(), 2u);

    // Three named lines determine a quadratic calibration exactly.
    const auto three = *select_lines(lib, {"Cs-137", "Co-60:1173", "Co-60:1332"}, fault);
    const line_calibration quad = calibrate_from_lines(
        peaks_at({661.657, 1173.228, 1332.492}, 0.5, 2.0, 1e-5), lib, three, 3, 1024);
    ASSERT_TRUE(quad.ok) << quad.fault;
    EXPECT_NEAR(quad.coefficients[2], 1e-5, 1e-9);
    for (const line_match& m : quad.matches) EXPECT_NEAR(m.residual, 0.0, 1e-6);

    // One line for a linear calibration.
    EXPECT_FALSE(calibrate_from_lines(peaks, lib, {co[0]}, 2, 1024).ok);
    // Lines whose peaks are not where the others put them: residuals above 3 FWHM.
    const auto wrong = *select_lines(lib, {"Am-241", "Co-60:1173", "Co-60:1332"}, fault);
    const line_calibration refused =
        calibrate_from_lines(peaks_at({400.0, 1173.228, 1332.492}, 0.5, 2.0), lib, wrong, 2, 1024);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.fault.find("do not match"), std::string::npos) << refused.fault;
    // Named lines far from any peak under every guess.
    const auto far = *select_lines(lib, {"Am-241", "Co-57", "Cs-137"}, fault);
    const line_calibration none =
        calibrate_from_lines(peaks_at({100.0, 110.0, 1400.0}, 0.5, 2.0), lib, far, 2, 1024);
    EXPECT_FALSE(none.ok);
    EXPECT_NE(none.fault.find("match"), std::string::npos) << none.fault;
    // Automatic with two peaks only.
    EXPECT_FALSE(
        calibrate_from_lines(peaks_at({1173.228, 1332.492}, 0.5, 2.0), lib, {}, 2, 1024).ok);
}

TEST(LineCalibration, CheckOfAStatedCalibrationNamesTheDrift) {
    const line_library lib = shipped();
    const auto peaks = peaks_at({609.312, 1120.287, 1460.822, 1764.494, 2614.511}, 0.0, 1.5);
    const line_calibration c = calibrate_from_lines(peaks, lib, {}, 2, 2048);
    ASSERT_TRUE(c.ok) << c.fault;
    // The stated calibration 5 keV low.
    const calibration_drift drift = check_stated_calibration({-5.0, 1.5}, peaks, c.matches);
    EXPECT_TRUE(drift.drifted);
    EXPECT_NEAR(drift.shift, -5.0, 0.01);
    const auto lines = drift_lines(drift);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        ":-O K-40 1460.8 keV at 1455.8 keV by the stated calibration, 5.0 keV "
                        "below its energy"),
              lines.end());
    EXPECT_NE(lines.back().find("the calibration has drifted"), std::string::npos);
    const calibration_drift fine = check_stated_calibration({0.0, 1.5}, peaks, c.matches);
    EXPECT_FALSE(fine.drifted);
    EXPECT_NE(drift_lines(fine).back().find("agrees"), std::string::npos);
}

} // namespace
} // namespace qv
