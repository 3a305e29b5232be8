// One energy axis, end to end: the Cs-137 example's counts in the shapes a physicist brings them
// (another calibration, another channel count, no calibration, a fresh record's angles) against
// the CdTe matrix of 256 channels with its grid. Each case gives H*(10) within 1 % of the
// 1024-channel file's dose, or is refused with exit status 1 and its message; none gives another
// dose with exit status 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files/instrument_spectrum.h"
#include "support/instrument_files.h"
#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

constexpr double width = 1310.0 / 1024.0; // the model's channels at its scale 1310

std::vector<long> example_counts() {
    const char* root = std::getenv("QUORVANE_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/data/examples/cs137.spe", std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    const reader_result r = read_instrument_spectrum(bytes, 0);
    std::vector<long> counts;
    if (r.spectrum)
        for (double c : r.spectrum->counts) counts.push_back(long(c));
    return counts;
}

// The same counts in `parts` channels each (integers, the remainder to the first ones).
std::vector<long> split(const std::vector<long>& counts, int parts) {
    std::vector<long> out;
    for (long c : counts)
        for (int q = 0; q < parts; ++q) out.push_back(c / parts + (q < c % parts ? 1 : 0));
    return out;
}

std::vector<long> merge_pairs(const std::vector<long>& counts) {
    std::vector<long> out;
    for (std::size_t i = 0; i + 1 < counts.size(); i += 2) out.push_back(counts[i] + counts[i + 1]);
    return out;
}

// An SPE file with its calibration E = offset + slope ch keV.
std::string spe(const std::vector<long>& counts, double offset, double slope) {
    std::string s = "$SPEC_ID:\nCs-137\n$MEAS_TIM:\n600 602\n$DATA:\n0 " +
                    std::to_string(counts.size() - 1) + "\n";
    for (std::size_t k = 0; k < counts.size(); ++k)
        s += std::to_string(counts[k]) + (k % 8 == 7 ? "\n" : " ");
    char cal[80];
    std::snprintf(cal, sizeof cal, "\n$ENER_FIT:\n%.17g %.17g\n", offset, slope);
    return s + cal;
}

std::optional<double> dose_of(const std::string& err) {
    const std::size_t at = err.find(":-O Dose: ");
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(err.c_str() + at + 10, nullptr);
}

class EnergyAxis : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new test::temp_dir;
        const auto made = test::run_cli(
            dir->path().string(),
            {"-c", "set matrix_dimension=256 kev_per_channel=1310 inversion_method=0; cdte; "
                   "save-matrix cdte256.rsp"});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static test::temp_dir* dir;

    // The matrix file (which restores kev_per_channel 1310 of cdte), the spectrum, the settings of
    // the README's first unfolding (a flat start, 2000 forced iterations).
    static test::cli_result unfold(const std::string& load, const std::string& extra = "",
                                   const std::string& command = "unfold-one") {
        return test::run_cli(
            dir->path().string(),
            {"-c", "load-matrix cdte256.rsp; " + load +
                       "; set start_method=2 start_constant=1 use_sand=1 force_iterations=1 "
                       "forced_iterations=2000 max_iterations=2000 step_rate=1 calc_dose=1 "
                       "dose_class=0 dose_depth=1 azimuth_step=1 outer_azimuth=180; " +
                       extra + "; " + command});
    }
};
test::temp_dir* EnergyAxis::dir = nullptr;

TEST_F(EnergyAxis, EveryCaseGivesTheDoseOrIsRefused) {
    const std::vector<long> counts = example_counts();
    ASSERT_EQ(counts.size(), 1024u);
    std::vector<long> shifted(2, 0); // two channels more below: 2.5 keV of offset
    shifted.insert(shifted.end(), counts.begin(), counts.end() - 2);
    std::vector<std::int32_t> chn_counts(counts.begin(), counts.end());
    // The spectrum from 600 keV up, on a spectrometer whose channels span 600 to 1910 keV: the
    // grid's channels below 600 keV are not measured and take no part in the fit.
    const int from = 469; // 600 keV
    std::vector<long> high(counts.begin() + from, counts.end());
    high.resize(counts.size(), 0);

    dir->write("ref.spe", spe(counts, 0.0, width));
    const auto ref = unfold("import-spectrum ref.spe");
    ASSERT_EQ(ref.status, 0) << ref.err;
    const std::optional<double> reference = dose_of(ref.err);
    ASSERT_TRUE(reference) << ref.err;
    // Against the true H*(10) of the example.
    EXPECT_NEAR(*reference, 5.375e-05, 0.01 * 5.375e-05);

    struct row {
        const char* name;
        std::string file;
        std::string extra;   // commands before the unfolding
        const char* message; // the refusal, or the line the case must show (nullptr: none)
        bool refused;
    } rows[] = {
        {"offset.spe", spe(shifted, -2.5, width), "",
         ":-O unfolding: spectrum rebinned from E = -2.5 + 1.2793 ch (1024 channels) to the "
         "matrix's 1024 channels of 1.2793 keV",
         false},
        // A calibration in MeV is not taken for another one, whatever kev_per_channel holds;
        // calibrate gives the right one.
        {"mev.spe", spe(counts, 0.0, width / 1000), "",
         ":-( unfolding: the spectrum's calibration E = 0 + 0.0012793 ch keV is not used (its "
         "channel width 0.0012793 keV lies outside 0.01 to 100 keV): not unfolded; give the "
         "spectrum a calibration in keV with calibrate A B [C]",
         true},
        {"mev-stated.spe", spe(counts, 0.0, width / 1000), "set kev_per_channel=1.279296875",
         "calibrate A B [C]", true},
        {"mev-calibrated.spe", spe(counts, 0.0, width / 1000), "calibrate 0 1.279296875", nullptr,
         false},
        {"c512.spe", spe(merge_pairs(counts), 0.0, 2 * width), "",
         "(512 channels) to the matrix's 1024 channels", false},
        {"c2048.spe", spe(split(counts, 2), 0.0, width / 2), "", nullptr, false},
        {"c16384.spe", spe(split(counts, 16), 0.0, width / 16), "", nullptr, false},
        {"plain.chn", test::chn_file(chn_counts, 0, -101, {0.0f, 1.0f, 0.0f}), "",
         ":-O the calibration E = 0 + 1 ch keV is the file's \"no calibration\"", true},
        {"zero.chn", test::chn_file(chn_counts, 0, -101, {0.0f, 0.0f, 0.0f}),
         "set kev_per_channel=1.279296875", nullptr, false},
        {"angles.spe", spe(counts, 0.0, width), "set outer_azimuth=0",
         ":-( calc_dosis: the angles 0 to 0 degrees hold no angle: no dose", true},
        {"far.spe", spe(counts, 5000.0, width), "", "less than half of the matrix's", true},
        {"high.spe", spe(high, from * width, width), "",
         "channels of the matrix's grid lie outside the spectrum's energies and take no part in "
         "the fit",
         false},
    };
    for (const row& r : rows) {
        dir->write(r.name, r.file);
        const auto run = unfold(std::string("import-spectrum ") + r.name, r.extra);
        if (r.message) {
            EXPECT_NE(run.err.find(r.message), std::string::npos) << r.name << run.err;
        }
        const std::optional<double> dose = dose_of(run.err);
        if (r.refused) {
            EXPECT_EQ(run.status, 1) << r.name;
            EXPECT_FALSE(dose) << r.name << run.err;
            continue;
        }
        ASSERT_EQ(run.status, 0) << r.name << run.err;
        ASSERT_TRUE(dose) << r.name << run.err;
        // A calibration given by hand that is the grid's gives the reference's dose.
        const double tolerance = std::string(r.name) == "mev-calibrated.spe" ? 0.001 : 0.01;
        EXPECT_NEAR(*dose, *reference, tolerance * *reference) << r.name;
    }
}

// The spectrum as the unfolding sees it: 2048 channels of half the grid's width come out as the
// grid's 1024 channels with the same counts in all.
TEST_F(EnergyAxis, ExportPreparedGivesTheSpectrumOnTheGrid) {
    const std::vector<long> counts = example_counts();
    ASSERT_EQ(counts.size(), 1024u);
    dir->write("half.spe", spe(split(counts, 2), 0.0, width / 2));
    const auto r = test::run_cli(
        dir->path().string(),
        {"-c", "load-matrix cdte256.rsp; import-spectrum half.spe; export-prepared seen.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(dir->read("seen.dat"));
    std::string line;
    std::vector<double> seen;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        double x = 0.0, y = 0.0;
        std::istringstream(line) >> x >> y;
        seen.push_back(y);
    }
    ASSERT_EQ(seen.size(), 1024u);
    for (std::size_t k = 0; k < seen.size(); ++k)
        ASSERT_NEAR(seen[k], double(counts[k]), 1e-9 * (1.0 + counts[k])) << k;
}

// calibrate sets a calibration the unfolding can use, or says why not and leaves the spectrum's
// as it was; its operands are numbers.
TEST_F(EnergyAxis, CalibrateSetsAUsableCalibrationOnly) {
    dir->write("cal.spe", spe(std::vector<long>(64, 10), 0.0, 2.0));
    const auto none = test::run_cli(dir->path().string(), {"-c", "calibrate 0 1"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find(":-( calibrate: no input spectrum"), std::string::npos) << none.err;
    const auto words = test::run_cli(dir->path().string(), {"-c", "calibrate 0 1,5"});
    EXPECT_EQ(words.status, 2) << words.err;
    const struct {
        const char* operands;
        const char* line;
        int status;
    } rows[] = {
        {"0.5 1.5",
         ":-) calibration of the input spectrum: E = 0.5 + 1.5 ch keV (64 channels, "
         "0.5 to 96.5 keV)",
         0},
        {"0 1.5 0.01", "E = 0 + 1.5 ch + 0.01 ch^2 keV", 0},
        {"0 1", "it is the vendors' \"no calibration\"", 1},
        {"0 0.0015", "its channel width 0.0015 keV lies outside 0.01 to 100 keV", 1},
        {"0 1.5 -0.1", "the energies do not increase over the channels", 1},
    };
    for (const auto& r : rows) {
        const auto run = test::run_cli(
            dir->path().string(),
            {"-c", std::string("import-spectrum cal.spe; calibrate ") + r.operands + "; info"});
        EXPECT_EQ(run.status, r.status) << r.operands << run.err;
        EXPECT_NE(run.err.find(r.line), std::string::npos) << r.operands << run.err;
    }
}

// A batch run reads each instrument file as the import does: the same dose as import-spectrum
// followed by unfold-one, also where the record's kev_per_channel is another.
TEST_F(EnergyAxis, BatchAndSingleGiveTheSameDose) {
    const std::vector<long> counts = example_counts();
    ASSERT_EQ(counts.size(), 1024u);
    for (const auto& [name, file] : {std::pair{"two.spe", spe(merge_pairs(counts), 0.0, 2 * width)},
                                     std::pair{"same.spe", spe(counts, 0.0, width)}}) {
        dir->write(name, file);
        const auto single = unfold(std::string("import-spectrum ") + name);
        const auto batch = unfold("set input_path=.", "", std::string("unfold-selected ") + name);
        ASSERT_EQ(single.status, 0) << single.err;
        ASSERT_EQ(batch.status, 0) << batch.err;
        const std::optional<double> a = dose_of(single.err), b = dose_of(batch.err);
        ASSERT_TRUE(a && b) << batch.err;
        EXPECT_EQ(*a, *b) << name;
    }
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// The grid of a matrix program: matrix_channel_kev when stated, else none (kev_per_channel at
// the time states nothing); `set` refuses a class and depth the dose page cannot make.
TEST(EnergyGrid, MatrixProgramsStateItAndSetRefusesQuantitiesThatAreNone) {
    test::temp_dir dir;
    dir.write("unit.txt", "for (i = 1; i <= DIM; i++) for (j = 1; j <= DIM; j++)\n"
                          "  if (i == j) matrix(i, j) = 1; else matrix(i, j) = 0;\n");
    const auto r =
        test::run_cli(dir.path().string(),
                      {"-c", "set matrix_dimension=8 kev_per_channel=3; generate unit.txt; info; "
                             "set matrix_channel_kev=0.5; generate unit.txt; info"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t first =
        r.out.find("matrix_grid: none (the spectra's channels are kev_per_channel wide)\n");
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("matrix_grid: 8 channels of 0.5 keV (from matrix_channel_kev)\n", first),
              std::string::npos)
        << r.out;

    const auto refused = test::run_cli(dir.path().string(),
                                       {"-c", "set dose_class=1 dose_depth=0; print dose_class"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(":-( set: dose_class 1 with dose_depth 0 is no quantity of the "
                               "dose page"),
              std::string::npos)
        << refused.err;
    const auto offered = test::run_cli(
        dir.path().string(), {"-c", "set dose_class=2 dose_depth=0; set dose_class=3; "
                                    "set dose_class=0 dose_depth=1; print dose_class dose_depth"});
    EXPECT_EQ(offered.status, 0) << offered.err;
    EXPECT_EQ(offered.out, "dose_class=0\ndose_depth=1\n");
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// Where the energies are known, the plots say so: the CSV's last column is the energy in keV,
// the SVG labels its channel ticks with energies and titles both axes; elsewhere they stay.
TEST(EnergyGrid, PlotsOfKnownEnergiesHaveAnEnergyAxis) {
    test::temp_dir dir;
    dir.write("s.spe", spe(std::vector<long>(64, 100), 0.0, 2.0));
    dir.write("unit.txt", "for (i = 1; i <= DIM; i++) for (j = 1; j <= DIM; j++)\n"
                          "  if (i == j) matrix(i, j) = 1; else matrix(i, j) = 0;\n");
    const auto r = test::run_cli(
        dir.path().string(),
        {"--plots", "p", "-c",
         "set matrix_dimension=32 kev_per_channel=4; generate unit.txt; import-spectrum s.spe; "
         "show-input; set start_method=2 start_constant=1 use_sand=1 max_iterations=3 "
         "view_result=1 calc_dose=1 view_dose=1 dose_class=3 dose_depth=1; unfold-one; "
         "show-w"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The input: the middles of 2 keV channels; the unfolded and dose spectra: 4 keV bins.
    EXPECT_EQ(dir.read("p/001.csv").substr(0, 42), "aktuelles Eingabespektrum\n1,100,1\n2,100,3\n");
    EXPECT_EQ(dir.read("p/002.csv").find("unfolded vector\n1,"), 0u);
    std::istringstream unfolded(dir.read("p/002.csv"));
    std::string line;
    std::getline(unfolded, line);
    std::getline(unfolded, line);
    EXPECT_EQ(line.substr(line.rfind(',')), ",2");
    const std::string svg = dir.read("p/003.svg");
    EXPECT_NE(svg.find(">energy [keV]</text>"), std::string::npos);
    EXPECT_NE(svg.find(">dose [Sv]</text>"), std::string::npos);
    EXPECT_NE(dir.read("p/002.svg").find(">fluence [1/cm\xC2\xB2]</text>"), std::string::npos);
    // The singular values have no energies: two columns, no titles.
    EXPECT_EQ(dir.read("p/004.svg").find("energy [keV]"), std::string::npos);
    std::istringstream w(dir.read("p/004.csv"));
    std::getline(w, line);
    std::getline(w, line);
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 1) << line;
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// An imported table has a grid only where one is stated: its header's energies (keV or MeV), or
// matrix_channel_kev; without one the unfolding reads kev_per_channel as it runs, whatever it was
// at the import.
TEST(EnergyGrid, AnImportedTableHasTheGridItStatesOrNone) {
    test::temp_dir dir;
    std::string rows;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (j) rows += ',';
            rows += i == j ? '1' : '0';
        }
        rows += "\n";
    }
    dir.write("kev.csv", "E_dep\\E_0 [keV],5,15,25,35\n" + rows);
    dir.write("mev.csv", "E [MeV];0.01;0.02;0.03;0.04\n" + rows); // upper edges
    dir.write("uneven.csv", "E [keV],5,15,30,35\n" + rows);
    dir.write("bare.csv", "incident,5,15,25,35\n" + rows);
    const struct {
        const char* file;
        const char* grid;
    } cases[] = {
        {"kev.csv", "matrix_grid: 4 channels of 10 keV (from the table's header)\n"},
        {"mev.csv", "matrix_grid: 4 channels of 10 keV (from the table's header)\n"},
        {"uneven.csv", "matrix_grid: none"},
        {"bare.csv", "matrix_grid: none"},
    };
    for (const auto& c : cases) {
        const auto r = test::run_cli(
            dir.path().string(),
            {"-c", std::string("set kev_per_channel=3; import-matrix ") + c.file + "; info"});
        ASSERT_EQ(r.status, 0) << c.file << r.err;
        EXPECT_NE(r.out.find(c.grid), std::string::npos) << c.file << r.out;
    }
    const auto stated = test::run_cli(
        dir.path().string(), {"-c", "set matrix_channel_kev=2; import-matrix kev.csv; info"});
    EXPECT_NE(stated.out.find("matrix_grid: 4 channels of 2 keV (from matrix_channel_kev)"),
              std::string::npos)
        << stated.out;

    // A 10 keV matrix imported while kev_per_channel was 1.28: the spectra of 10 keV channels
    // are unfolded at 10 keV, the dose the same as with 10 set before the import.
    dir.write("R.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
    dir.write("S.asc", "100,200,300,400\r\n");
    auto dose = [&](const std::string& before) {
        const auto r = test::run_cli(
            dir.path().string(),
            {"-c", "set kev_per_channel=" + before +
                       "; import-matrix R.txt; set kev_per_channel=10; import-target S.asc; "
                       "set start_method=3 strip_percent=100 use_sand=0 calc_dose=1 "
                       "dose_class=0 dose_depth=1 azimuth_step=1 outer_azimuth=180; unfold-one"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("rebinned"), std::string::npos) << r.err;
        return dose_of(r.err);
    };
    const std::optional<double> late = dose("1.28"), early = dose("10");
    ASSERT_TRUE(late && early);
    EXPECT_EQ(*late, *early);
}

} // namespace
} // namespace qv
