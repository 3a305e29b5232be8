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
