// The fit-quality gate end to end, with the shipped settings (standard.par: MLEM from a flat
// start, stopped by the noise level): a NaI spectrum through the CdTe model is refused (exit 1, a
// failed summary row with the reason, no output file) or, with accept_poor_fit=1, written and
// marked; the shipped examples pass, every summary row says how MLEM ended, and -q shows the dose
// lines and the warnings only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

std::string source_dir() {
    const char* root = std::getenv("QUORVANE_SOURCE_DIR");
    return root ? root : ".";
}

// The rows of a summary.csv without quoted fields, each as column name -> field.
std::vector<std::map<std::string, std::string>> csv_rows(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    auto split = [](const std::string& l) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream s(l);
        while (std::getline(s, field, ',')) fields.push_back(field);
        if (!l.empty() && l.back() == ',') fields.emplace_back();
        return fields;
    };
    std::getline(in, line);
    const std::vector<std::string> names = split(line);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = split(line);
        std::map<std::string, std::string> row;
        for (std::size_t k = 0; k < names.size() && k < fields.size(); ++k)
            row[names[k]] = fields[k];
        rows.push_back(row);
    }
    return rows;
}

class FitGate : public ::testing::Test {
protected:
    test::temp_dir dir;
    // The CdTe model as the demo computes it, then the spectrometer's 1.28 keV per channel.
    test::cli_result batch(const std::string& files, const std::string& extra = "",
                           std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--par", source_dir() + "/data/examples/standard.par"});
        options.push_back("-c");
        options.push_back("set kev_per_channel=1310; cdte; set kev_per_channel=1.28\n"
                          "set output_path=. summary=1 " +
                          extra + "\nunfold-selected " + files);
        return test::run_cli(dir.path().string(), options);
    }
};

TEST_F(FitGate, ANaISpectrumThroughTheCdTeModelIsRefusedOrKeptMarked) {
    const std::string nai = source_dir() + "/tests/cli/data/nai-cs137.asc";
    const auto refused = batch(nai);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find(":-( fit: the fold is not this spectrum's"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find(":-O Dose:"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nai-cs137.DAT"));
    auto rows = csv_rows(dir.read("summary.csv"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "failed");
    EXPECT_EQ(rows[0]["fit"], "refused");
    EXPECT_EQ(rows[0]["method"], "MLEM");
    EXPECT_NE(rows[0]["message"].find("misplaced beyond the noise"), std::string::npos);
    EXPECT_FALSE(rows[0]["stop"].empty());
    EXPECT_GT(std::atoi(rows[0]["iterations"].c_str()), 0);
    EXPECT_GT(std::strtod(rows[0]["deviance_per_n"].c_str(), nullptr),
              2 * std::strtod(rows[0]["expected_deviance_per_n"].c_str(), nullptr));

    const auto kept = batch(nai, "accept_poor_fit=1");
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(kept.err.find(":-O Dose:"), std::string::npos) << kept.err;
    const std::string written = dir.read("nai-cs137.DAT");
    EXPECT_NE(written.find("; fit: refused by the fit-quality gate ("), std::string::npos)
        << written;
    rows = csv_rows(dir.read("summary.csv"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "ok");
    EXPECT_EQ(rows[0]["fit"], "accepted");

    // One spectrum: the same refusal fails the command.
    const auto one =
        test::run_cli(dir.path().string(),
                      {"--par", source_dir() + "/data/examples/standard.par", "-c",
                       "set kev_per_channel=1310; cdte; set kev_per_channel=1.28; import-target " +
                           nai + "; unfold-one"});
    EXPECT_EQ(one.status, 1) << one.err;
    EXPECT_EQ(one.err.find(":-O Dose:"), std::string::npos) << one.err;
}

TEST_F(FitGate, TheShippedExamplesPassAndEveryRowSaysHowMlemEnded) {
    const std::string examples = source_dir() + "/data/examples/";
    const auto r = batch(examples + "cs137.asc " + examples + "am241.asc " + examples + "mixed.asc",
                         "", {"-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = csv_rows(dir.read("summary.csv"));
    ASSERT_EQ(rows.size(), 3u);
    for (auto row : rows) {
        EXPECT_EQ(row["status"], "ok") << row["file"];
        EXPECT_EQ(row["method"], "MLEM");
        EXPECT_GT(std::atoi(row["iterations"].c_str()), 0) << row["file"];
        EXPECT_TRUE(row["stop"] == "noise level" || row["stop"] == "maximum iterations")
            << row["stop"];
        EXPECT_FALSE(row["deviance_per_n"].empty());
        EXPECT_FALSE(row["chi2_per_n"].empty());
        EXPECT_TRUE(row["fit"] == "good" || row["fit"] == "poor") << row["fit"];
    }
    // -q: the three dose lines, the warnings (a noise level not reached, a poor fit), the file
    // names; no iteration, progress or success lines.
    std::istringstream lines(r.err);
    std::string line;
    int doses = 0;
    while (std::getline(lines, line)) {
        doses += line.starts_with(":-O Dose: ");
        const bool kept = line.starts_with(":-O Dose: ") || line.starts_with(":-( fit: ") ||
                          line.find("did not reach the noise level") != std::string::npos ||
                          line.starts_with("/") || line.starts_with("unfold_many");
        EXPECT_TRUE(kept) << line;
    }
    EXPECT_EQ(doses, 3);
}

} // namespace
} // namespace qv
