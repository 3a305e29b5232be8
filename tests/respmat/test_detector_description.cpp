// The detector description and the command that makes its response: the shipped presets, every
// key's refusal with the line and the key named, the workspace untouched by a refusal, and the
// Monte Carlo errors in the .rsp file after the grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/byte_io.h"
#include "files/response_file.h"
#include "respmat/detector_description.h"
#include "respmat/detector_response.h"
#include "support/protocol_lines.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

std::string detectors_dir() {
    return std::string(std::getenv("QUORVANE_SOURCE_DIR")) + "/data/detectors/";
}

const std::vector<material>& materials() {
    static const std::vector<material> table = [] {
        auto t = shipped_materials();
        return t ? *t : std::vector<material>{};
    }();
    return table;
}

// A small NaI: one inch, 256 channels of 12 keV.
const std::string small_nai = "name = small NaI\n"
                              "crystal_material = NaI(Tl)\n"
                              "crystal_diameter_mm = 25.4\n"
                              "crystal_length_mm = 25.4\n"
                              "housing_material = Al\n"
                              "housing_thickness_mm = 0.5\n"
                              "window_material = Al\n"
                              "window_thickness_mm = 0.5\n"
                              "fwhm_kev_at = 662:46, 1332:70\n"
                              "channels = 256\n"
                              "kev_per_channel = 12\n"
                              "histories = 300\n";

TEST(DetectorDescription, ShippedPresetsReadAndHaveAUsableResolution) {
    int presets = 0;
    for (const auto& entry : std::filesystem::directory_iterator(detectors_dir())) {
        if (entry.path().extension() != ".det") continue;
        ++presets;
        test::captured_protocol protocol;
        const auto d = read_detector_description(entry.path().string());
        ASSERT_TRUE(d) << entry.path() << ": "
                       << (protocol.texts().empty() ? "" : protocol.texts().back());
        ASSERT_GT(d->channels, 0) << entry.path();
        EXPECT_FALSE(resolution_problem(*d, d->channels * d->kev_per_channel, d->kev_per_channel))
            << entry.path();
        EXPECT_LE(d->channels * d->kev_per_channel, photon::highest_kev);
        EXPECT_GT(d->cuboid ? d->width_mm * d->height_mm : d->diameter_mm, 0.0);
    }
    EXPECT_EQ(presets, 9);
}

TEST(DetectorDescription, ResolutionFromTwoWidthsAndActivatorsOptional) {
    auto d = parse_detector_description(small_nai, "t.det", materials());
    ASSERT_TRUE(d);
    EXPECT_NEAR(d->fwhm_kev(662.0), 46.0, 1e-9);
    EXPECT_NEAR(d->fwhm_kev(1332.0), 70.0, 1e-9);
    EXPECT_EQ(d->crystal.name, "NaI(Tl)");
    ASSERT_EQ(d->layers.size(), 2u);
    EXPECT_EQ(d->layers[0].what, "housing");
    EXPECT_EQ(d->layers[0].front_mm, 0.0);
    EXPECT_EQ(d->layers[1].what, "window");
    EXPECT_EQ(d->layers[1].side_mm, 0.0);
    EXPECT_TRUE(find_material(materials(), "nai"));
    EXPECT_TRUE(find_material(materials(), "LABR3(Ce)"));
    EXPECT_FALSE(find_material(materials(), "NaCl"));
    const auto f = parse_formula("Cd0.9Zn0.1Te");
    ASSERT_TRUE(f);
    double sum = 0.0;
    for (const auto& e : *f) sum += e.mass_fraction;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_FALSE(parse_formula("Xx2"));
    EXPECT_FALSE(parse_formula("nai"));
}

TEST(DetectorDescription, EveryBadValueIsRefusedNamingLineAndKey) {
    const struct {
        const char* change; // appended: a later key of the same name is "given twice"
        const char* replace_key;
        const char* words; // in the message
    } cases[] = {
        {"crystal_diameter_mm = -3", "crystal_diameter_mm", "line 3: crystal_diameter_mm"},
        {"crystal_length_mm = 0", "crystal_length_mm", "line 4: crystal_length_mm"},
        {"crystal_material = Unobtainium", "crystal_material", "line 2: crystal_material: unknown"},
        {"housing_material = Lead", "housing_material", "housing_material: unknown material"},
        {"window_thickness_mm = thin", "window_thickness_mm", "window_thickness_mm"},
        {"fwhm_kev_at = 662:46", "fwhm_kev_at", "fwhm_kev_at: expected two"},
        {"fwhm_kev_at = 100:50, 1000:60", "fwhm_kev_at", "fwhm_kev_at: these widths"},
        {"channels = 0", "channels", "channels"},
        {"kev_per_channel = -1", "kev_per_channel", "kev_per_channel"},
        {"histories = 0", "histories", "histories: '0'"},
        {"irradiation = sideways", "irradiation", "irradiation"},
    };
    for (const auto& c : cases) {
        std::string text;
        int n = 0;
        std::string line;
        for (std::size_t p = 0; p < small_nai.size();) {
            const std::size_t e = small_nai.find('\n', p);
            line = small_nai.substr(p, e - p);
            p = e + 1;
            ++n;
            if (line.rfind(std::string(c.replace_key) + " =", 0) == 0) line = c.change;
            text += line + "\n";
        }
        if (text.find(c.change) == std::string::npos) text += std::string(c.change) + "\n";
        test::captured_protocol protocol;
        EXPECT_FALSE(parse_detector_description(text, "bad.det", materials())) << c.change;
        ASSERT_FALSE(protocol.texts().empty()) << c.change;
        EXPECT_NE(protocol.texts().back().find(c.words), std::string::npos)
            << c.change << ": " << protocol.texts().back();
        EXPECT_EQ(protocol.texts().back().rfind(":-( bad.det", 0), 0u) << protocol.texts().back();
    }
    // Keys: unknown, twice, missing, out of place.
    const struct {
        std::string text;
        const char* words;
    } structure[] = {
        {small_nai + "colour = blue\n", "line 13: colour: unknown key"},
        {small_nai + "channels = 512\n", "line 13: channels: given twice (first on line 10)"},
        {"crystal_material = CdTe\ncrystal_length_mm = 2\n", "crystal_diameter_mm missing"},
        {small_nai + "beam_angle_deg = 30\n", "beam_angle_deg: needs irradiation = angle"},
        {small_nai + "irradiation = point\n", "source_distance_mm missing"},
        {small_nai + "resolution_c = 0.02\n", "give either fwhm_kev_at or"},
        {small_nai + "reflector_material = MgO\n",
         "reflector_material: needs reflector_thickness_mm"},
        {small_nai + "no equals sign\n", "line 13: expected KEY = VALUE"},
        {small_nai + "crystal_shape = sphere\n", "line 13: crystal_shape: 'sphere' is neither"},
        {small_nai + "crystal_shape = cuboid\n",
         "line 3: crystal_diameter_mm: a cuboid has crystal_width_mm and crystal_height_mm"},
        {small_nai + "crystal_width_mm = 10\n",
         "line 13: crystal_width_mm: only a cuboid (crystal_shape = cuboid) has it"},
        {"crystal_material = CdTe\ncrystal_shape = cuboid\ncrystal_width_mm = 10\n"
         "crystal_length_mm = 2\n",
         "crystal_height_mm missing"},
        {"crystal_material = CdTe\ncrystal_shape = cuboid\ncrystal_width_mm = 10\n"
         "crystal_height_mm = -1\ncrystal_length_mm = 2\n",
         "line 4: crystal_height_mm: '-1' is not a positive length"},
    };
    for (const auto& c : structure) {
        test::captured_protocol protocol;
        EXPECT_FALSE(parse_detector_description(c.text, "bad.det", materials())) << c.words;
        ASSERT_FALSE(protocol.texts().empty());
        EXPECT_NE(protocol.texts().back().find(c.words), std::string::npos)
            << protocol.texts().back();
    }
}

// A workspace holding a sentinel response matrix, to see that a refusal leaves it.
struct sentinel_workspace {
    workspace ws;
    matrix_handle sentinel;
    sentinel_workspace() {
        matrix_ptr m = new_matrix(4, 4);
        sentinel = std::move(m);
        ws.modify([&](workspace_items& i) {
            i.response_matrix = sentinel;
            i.matrix_grid = energy_grid{4, 1.0};
        });
    }
    bool untouched() const {
        const auto items = ws.items();
        return items.response_matrix == sentinel && items.matrix_grid &&
               items.matrix_grid->channels == 4 && !items.matrix_statistics;
    }
};

TEST(DetectorResponseCommand, RefusalsLeaveTheWorkspaceAsItWas) {
    test::temp_dir dir;
    to_do_list record;
    record.matrix_dimension = 64;
    record.kev_per_channel = 12.0;
    const struct {
        std::string text;
        int dimension;
        const char* words;
    } cases[] = {
        {"crystal_material = NaI\ncrystal_diameter_mm = -25\ncrystal_length_mm = 25\n", 64,
         "crystal_diameter_mm"},
        {"crystal_material = Kryptonite\ncrystal_diameter_mm = 25\ncrystal_length_mm = 25\n", 64,
         "crystal_material"},
        {"crystal_material = NaI\ncrystal_diameter_mm = 25\ncrystal_length_mm = 25\n", 64,
         "resolution_a_kev, resolution_b_sqrtkev, resolution_c"},
        {"crystal_material = NaI\ncrystal_diameter_mm = 25\ncrystal_length_mm = 25\n"
         "resolution_a_kev = 0\nresolution_b_sqrtkev = 0\nresolution_c = 0\n",
         64, "must be positive at every energy"},
        {small_nai + "", 48, "matrix_dimension 48 does not divide"},
    };
    for (const auto& c : cases) {
        dir.write("d.det", c.text);
        sentinel_workspace s;
        run_control control;
        record.matrix_dimension = c.dimension;
        test::captured_protocol protocol;
        EXPECT_FALSE(detector_response_command(s.ws, record, dir.file("d.det"), 0, control, 1))
            << c.words;
        EXPECT_TRUE(s.untouched()) << c.words;
        ASSERT_FALSE(protocol.texts().empty());
        EXPECT_NE(protocol.texts().back().find(c.words), std::string::npos)
            << protocol.texts().back();
    }
    // A grid beyond the cross sections' top (4096 x 3 keV).
    std::string high = small_nai;
    high.replace(high.find("channels = 256"), 14, "channels = 4096");
    high.replace(high.find("kev_per_channel = 12"), 20, "kev_per_channel = 3");
    dir.write("high.det", high);
    sentinel_workspace s;
    run_control control;
    record.matrix_dimension = 64;
    test::captured_protocol protocol;
    EXPECT_FALSE(detector_response_command(s.ws, record, dir.file("high.det"), 0, control, 1));
    EXPECT_TRUE(s.untouched());
    EXPECT_NE(protocol.texts().back().find("(channels, kev_per_channel)"), std::string::npos)
        << protocol.texts().back();
    // A file that is not there.
    EXPECT_FALSE(detector_response_command(s.ws, record, dir.file("none.det"), 0, control, 1));
    EXPECT_TRUE(s.untouched());
}

TEST(DetectorResponseCommand, MatrixGridErrorsAndInverseEnterTheWorkspace) {
    test::temp_dir dir;
    dir.write("d.det", small_nai);
    to_do_list record;
    record.matrix_dimension = 64;
    record.inversion_method = 1;
    sentinel_workspace s;
    run_control control;
    test::captured_protocol protocol;
    ASSERT_TRUE(detector_response_command(s.ws, record, dir.file("d.det"), 0, control, 2));
    const auto items = s.ws.items();
    ASSERT_TRUE(items.response_matrix);
    EXPECT_EQ(items.response_matrix->zeilen, 64);
    EXPECT_EQ(items.response_matrix->spalten, 64);
    ASSERT_TRUE(items.matrix_grid);
    EXPECT_EQ(items.matrix_grid->channels, 256);
    EXPECT_EQ(items.matrix_grid->kev_per_channel, 12.0);
    const auto stats = statistics_of(items.matrix_statistics, items.response_matrix);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->detector, "small NaI");
    EXPECT_EQ(stats->histories, 300);
    EXPECT_TRUE(items.inverse_valid);
    ASSERT_TRUE(items.matrix_origin);
    EXPECT_EQ(items.matrix_origin->kind, "detector");
    // The operand's histories win over the description's, and change the matrix.
    workspace other;
    ASSERT_TRUE(detector_response_command(other, record, dir.file("d.det"), 200, control, 1));
    EXPECT_EQ(other.items().matrix_statistics->histories, 200);

    // Another resolution alone: the same deposition broadened again, no new transport.
    std::string sharper = small_nai;
    sharper.replace(sharper.find("fwhm_kev_at = 662:46, 1332:70"), 29,
                    "fwhm_kev_at = 662:20, 1332:30");
    dir.write("sharper.det", sharper);
    protocol.clear();
    workspace again;
    ASSERT_TRUE(detector_response_command(again, record, dir.file("sharper.det"), 200, control, 1));
    EXPECT_TRUE(protocol.contains(":-O detector response: small NaI, the deposition of the last "
                                  "run (only the resolution changed) broadened again"));
    const matrix_handle wide = other.items().response_matrix, sharp = again.items().response_matrix;
    // The peak row of the column of 660 .. 672 keV (row 56) is higher with the sharper peak,
    // and both columns hold the same counts.
    EXPECT_GT(sharp->matrix[56][56], wide->matrix[56][56]);
    double sum_wide = 0.0, sum_sharp = 0.0;
    for (int i = 1; i <= 64; ++i) {
        sum_wide += wide->matrix[i][20];
        sum_sharp += sharp->matrix[i][20];
    }
    EXPECT_NEAR(sum_sharp, sum_wide, 1e-12 * sum_wide);
    // Another seed is another transport.
    dir.write("seeded.det", sharper + "seed = 9\n");
    protocol.clear();
    ASSERT_TRUE(detector_response_command(again, record, dir.file("seeded.det"), 200, control, 1));
    EXPECT_FALSE(protocol.contains(":-O detector response: small NaI, the deposition of the last "
                                   "run (only the resolution changed) broadened again"));

    // Saved, the errors follow the grid; read again, they come back; the file without them is
    // the same bytes up to the grid (what an older reader reads).
    const std::string with = dir.file("with.rsp"), without = dir.file("without.rsp");
    ASSERT_TRUE(save_response_file(with, record, items));
    workspace_items bare = items;
    bare.matrix_statistics.reset();
    ASSERT_TRUE(save_response_file(without, record, bare));
    const auto size_with = std::filesystem::file_size(with);
    const auto size_without = std::filesystem::file_size(without);
    EXPECT_EQ(size_with, size_without + 16 + 64 * 64 * 8);
    std::string a, b;
    {
        std::ifstream fa(with, std::ios::binary), fb(without, std::ios::binary);
        a.assign(std::istreambuf_iterator<char>(fa), {});
        b.assign(std::istreambuf_iterator<char>(fb), {});
    }
    EXPECT_EQ(a.substr(0, b.size()), b);
    EXPECT_EQ(a.substr(b.size(), 8), "QVMCERR1");
    shared_record loaded;
    workspace back;
    ASSERT_TRUE(load_response_file(with, loaded, back));
    const auto got = statistics_of(back.items().matrix_statistics, back.items().response_matrix);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::memcmp(got->errors->matrix.data(), stats->errors->matrix.data(),
                          64 * 64 * sizeof(double)),
              0);
    workspace old;
    ASSERT_TRUE(load_response_file(without, loaded, old));
    EXPECT_FALSE(old.items().matrix_statistics);
    EXPECT_TRUE(old.items().matrix_grid);
    // A block cut short or of another size is no block: the file loads without errors.
    for (std::size_t cut : {std::size_t(10), std::size_t(100)}) {
        dir.write("cut.rsp", a.substr(0, a.size() - cut));
        workspace w;
        ASSERT_TRUE(load_response_file(dir.file("cut.rsp"), loaded, w));
        EXPECT_FALSE(w.items().matrix_statistics);
    }
}

} // namespace
} // namespace qv
