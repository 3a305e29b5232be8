// detector-response on the command line: the NaI background of the examples unfolded with the
// preset's response gives the field's dose rate; histories of 0 are refused before anything
// runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

std::string source(const std::string& relative) {
    return std::string(std::getenv("QUORVANE_SOURCE_DIR")) + "/" + relative;
}

TEST(CliDetector, NaiBackgroundGivesTheDoseRateOfItsField) {
    test::temp_dir dir;
    const auto r =
        test::run_cli(dir.path().string(),
                      {"-c", "load-par " + source("data/examples/standard.par") +
                                 "; detector-response " + source("data/detectors/nai-3x3.det") +
                                 " 5000; info; print kev_per_channel; import-spectrum " +
                                 source("data/examples/nai-3x3-background.spe") + "; unfold-one"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("matrix_detector: NaI(Tl) 3x3, isotropic field, 5000 histories per "
                         "column, Monte Carlo errors 256 x 256"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("matrix_grid: 1024 channels of 3 keV"), std::string::npos);
    // The record takes the grid's width (standard.par has 1.28).
    EXPECT_NE(r.out.find("kev_per_channel=3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(":-) kev_per_channel = 3 from the detector's grid"), std::string::npos);
    const std::size_t at = r.err.find(":-O Dose rate: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const double rate = std::strtod(r.err.c_str() + at + 15, nullptr);
    // The field's H*(10) rate is 80 nSv/h; 5000 photons per bin leave a few per cent of noise.
    EXPECT_NEAR(rate, 8.0e-08, 0.05 * 8.0e-08) << r.err.substr(at, 60);
}

// A Target file of 32 channels: a falling continuum with a bump.
std::string target_file() {
    std::string text;
    for (int k = 1; k <= 32; ++k) {
        text += std::to_string(4000 / k + (k == 17 ? 900 : 0) + 20);
        text += k % 16 == 0 ? "\r\n" : ",";
    }
    return text;
}

TEST(CliDetector, RerunMakesTheDetectorMatrixAgainFromItsDescription) {
    test::temp_dir dir;
    // A path with a blank: the origin line ends with it.
    dir.write("my det.det", "crystal_material = CsI\ncrystal_diameter_mm = 25.4\n"
                            "crystal_length_mm = 25.4\nfwhm_kev_at = 662:43, 1332:70\n"
                            "channels = 32\nkev_per_channel = 40\nhistories = 50000\nseed = 5\n");
    dir.write("s.asc", target_file());
    // The histories of the command line, not the description's, made it.
    const std::string script =
        "set matrix_dimension=32 inversion_method=0\ndetector-response \"my det.det\" 3000\n"
        "set kev_per_channel=40 start_method=2 start_constant=1 use_sand=1 max_iterations=20\n"
        "set accept_poor_fit=1 calc_dose=1 dose_class=0 dose_depth=1 azimuth_step=1 "
        "outer_azimuth=180\nset provenance=1\nimport-target s.asc\nunfold-one\n"
        "export-output out.dat";
    const auto made = test::run_cli(dir.path().string(), {"-c", script});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string text = dir.read("out.dat");
    EXPECT_NE(text.find(" matrix origin: detector histories=3000 seed=5 my det.det\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" matrix source sha256: "), std::string::npos) << text;

    auto again = test::run_cli(dir.path().string(), {"rerun", "out.dat"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "out.dat: identical\n");
    EXPECT_NE(again.err.find(":-O rerun: the response matrix is made again by the photon "
                             "transport of my det.det, 3000 histories per bin, seed 5"),
              std::string::npos)
        << again.err;

    // Another seed in the description: named as a changed file, nothing run.
    std::string described = dir.read("my det.det");
    described.replace(described.find("seed = 5"), 8, "seed = 6");
    dir.write("my det.det", described);
    again = test::run_cli(dir.path().string(), {"rerun", "out.dat"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find(":-( rerun: the detector description file my det.det changed: it "
                             "does not have its stored sha256"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(again.err.find("made again"), std::string::npos) << again.err;
}

TEST(CliDetector, RefusedBeforeAnythingRuns) {
    test::temp_dir dir;
    dir.write("bad.det",
              "crystal_material = NaI\ncrystal_diameter_mm = 0\ncrystal_length_mm = 5\n");
    const struct {
        std::string script;
        const char* words;
    } cases[] = {
        {"detector-response " + source("data/detectors/nai-3x3.det") + " 0",
         "detector-response: histories must be a count of at least 1, not '0'"},
        {"detector-response", "detector-response: missing operand"},
        {"detector-response bad.det; info", "line 2: crystal_diameter_mm"},
    };
    for (const auto& c : cases) {
        const auto r = test::run_cli(dir.path().string(), {"-c", c.script});
        EXPECT_EQ(r.status, c.script.find("info") == std::string::npos ? 2 : 1) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.script; // info never ran
    }
}

} // namespace
} // namespace qv
