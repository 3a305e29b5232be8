#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "dose/calc_dosis.h"
#include "dose/dose_tables.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

struct dose_fixture : ::testing::Test {
    test::temp_dir dir;
    test::scripted_ui ui;
    test::captured_protocol protocol;
    dose_tables tables;
    to_do_list par;

    dose_fixture() {
        par.azimuth_step = 1;
        par.inner_azimuth = 0;
        par.outer_azimuth = 180;
    }
    void load_shipped() {
        const std::string data = std::string(std::getenv("QUORVANE_SOURCE_DIR")) + "/data/dose/";
        kerma_tab_init(tables, data + "kermaair.dat", ui);
        load_konvkoef_tables(tables, data + "convc007.dat", data + "convc10.dat", ui);
        W_tab_init(tables, data + "angular.dat", ui);
    }
    // A fluence spectrum of n channels with x = 1..n (times `step`) and one photon per cm^2
    // in channel `hot` (0: everywhere one).
    dosis_ptr fluence(int n, int hot, double step = 1.0) {
        dosis_ptr D = new_dosis_struct(n);
        for (int i = 1; i <= n; ++i) {
            D->p_fluenz_sp->vect_x->vector[i] = step * i;
            D->p_fluenz_sp->vect_y->vector[i] = (hot == 0 || hot == i) ? 1.0 : 0.0;
        }
        return D;
    }
};

TEST_F(dose_fixture, ShippedTablesLoadWithTheirShapes) {
    load_shipped();
    ASSERT_TRUE(tables.kerma && tables.depth_007 && tables.depth_10 && tables.angular);
    EXPECT_EQ(tables.depth_10->second_axis->count, 6); // 0 15 30 45 60 75 degrees
    EXPECT_EQ(tables.depth_10->second_axis->vector[6], 75.0);
    EXPECT_EQ(tables.angular->first_axis->count, 25); // the ICRP energies
    for (const auto& line : protocol.texts())
        EXPECT_EQ(line.rfind(":-(", 0), std::string::npos) << line;
    EXPECT_TRUE(ui.beeps.empty());
    // At a tabulated energy the kerma lookup is the tabulated value times 1e-12.
    EXPECT_DOUBLE_EQ(kerma_lookup(tables, 5.0), 31.49e-12);
    EXPECT_NEAR(konvkoef(10.0, 0.0, tables.depth_10.get()), 0.009, 1e-12);
}

TEST_F(dose_fixture, MalformedTablesAreRefusedAndLookupsGiveZero) {
    dir.write("three.dat", "1 2 3\n4 5 6\n");
    kerma_tab_init(tables, dir.file("three.dat"), ui);
    EXPECT_EQ(tables.kerma, nullptr);
    EXPECT_TRUE(protocol.contains("kerma_tab_init: cheese loaded"));
    EXPECT_EQ(kerma_lookup(tables, 100.0), 0.0);
    EXPECT_TRUE(protocol.contains("Kerma Tabelle nicht initialisiert!"));
    dir.write("header_only.dat", "0 0 0 15 30\n");
    EXPECT_EQ(load_ipol_tab(dir.file("header_only.dat"), ui), nullptr);
    EXPECT_TRUE(protocol.contains("load_ipol_tab: no Mem"));
    EXPECT_EQ(load_ipol_tab(dir.file("missing.dat"), ui), nullptr);
    EXPECT_TRUE(protocol.contains("load_ipol_tab: file not loaded!"));
    EXPECT_EQ(konvkoef(100.0, 0.0, nullptr), 0.0);
    EXPECT_TRUE(protocol.contains("konvkoef: this table is not initialized!"));
    EXPECT_EQ(ui.beeps.size(), 2u) << "a missing and a malformed file beep; no memory does not";
}

TEST_F(dose_fixture, RowFactorScalesItsRowAndAngularTableIsTransposed) {
    dir.write("conv.dat", "0 0 0 30 60\n10 1 1 2 3\n20 2 1 2 3\n30 1 1 2 3\n");
    auto t = load_ipol_tab(dir.file("conv.dat"), ui);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->values->matrix[2][3], 6.0);
    EXPECT_EQ(t->values->matrix[1][3], 3.0);
    // 5 rows and 8 columns: a 7 x 4 value matrix.
    std::string text = "0 1 2 3 4 5 6 7\n";
    for (int r = 1; r <= 4; ++r) text += std::to_string(10 * r) + " 1 1 1 1 1 1 1\n";
    dir.write("angular.dat", text);
    W_tab_init(tables, dir.file("angular.dat"), ui);
    ASSERT_NE(tables.angular, nullptr);
    EXPECT_EQ(tables.angular->values->zeilen, 7);
    EXPECT_EQ(tables.angular->values->spalten, 4);
    EXPECT_EQ(tables.angular->second_axis->vector[4], 40.0);
}

TEST_F(dose_fixture, ClassOneIsKermaTimesConversionAtTheChannelEnergy) {
    load_shipped();
    auto D = fluence(100, 60, 1.0);
    D->dose_class = 1;
    D->kev_per_channel = 10.0; // bin width 10 keV, channel 60 sits at 600 - 5 = 595 keV
    ASSERT_NE(calc_dosis(D.get(), par, tables), nullptr);
    const double E = 595.0;
    EXPECT_DOUBLE_EQ(D->total_dose,
                     kerma_lookup(tables, E) * konvkoef(E, 0.0, tables.depth_10.get()));
    // By hand from the tables: K = 2.839 pGy cm2 and h(E, 0) = 1.226 Sv/Gy at 600 keV, and
    // 2.376 and 1.256 at 500 keV; interpolated linearly to 595 keV: 2.8159 * 1.2275 = 3.457
    // pSv cm2 (the spline differs from the straight line by far less than 1 %).
    EXPECT_NEAR(D->total_dose, 3.457e-12, 0.02e-12);
}

TEST_F(dose_fixture, ClassThreeIgnoresConversionTables) {
    load_shipped();
    tables.depth_10.reset();
    auto D = fluence(50, 0, 4.0);
    D->dose_class = 3;
    D->kev_per_channel = 2.0;
    ASSERT_NE(calc_dosis(D.get(), par, tables), nullptr);
    double expected = 0.0;
    for (int i = 1; i <= 50; ++i) expected += 1.141 * kerma_lookup(tables, 8.0 * i - 4.0);
    EXPECT_DOUBLE_EQ(D->total_dose, expected);
    EXPECT_EQ(D->p_dosis_sp->vect_y->vector[1], 1.141 * kerma_lookup(tables, 4.0)) << "E1 = 4 keV";
}

TEST_F(dose_fixture, ClassZeroOverTheWholeSphereEqualsClassOne) {
    load_shipped();
    auto a = fluence(64, 0, 1.0), b = fluence(64, 0, 1.0);
    a->kev_per_channel = b->kev_per_channel = 20.0;
    a->dose_class = 0;
    b->dose_class = 1;
    calc_dosis(a.get(), par, tables);
    calc_dosis(b.get(), par, tables);
    EXPECT_NEAR(a->total_dose, b->total_dose, 1e-12 * b->total_dose);
    par.inner_azimuth = par.outer_azimuth = 30;
    a->dose_class = 2;
    calc_dosis(a.get(), par, tables);
    EXPECT_EQ(a->total_dose, 0.0);
}

TEST_F(dose_fixture, Refusals) {
    struct row {
        int channels, dose_class, depth, step;
        const char* message;
    } rows[] = {
        {1, 1, 1, 1, "calc_dosis: not able to calc smashed spectra"},
        {8, 4, 1, 1, "calc_dosis: thats no real dosis class!"},
        {8, 3, 2, 1, "calc_dosis: no table for that depth"},
        {8, 0, 1, 0, "calc_dosis: angle step must be at least 1 degree!"},
        {8, 2, 0, -3, "calc_dosis: angle step must be at least 1 degree!"},
    };
    for (const auto& r : rows) {
        protocol.clear();
        auto D = fluence(r.channels, 0);
        D->dose_class = std::uint8_t(r.dose_class);
        D->dose_depth = std::uint8_t(r.depth);
        D->total_dose = 42.0;
        par.azimuth_step = r.step;
        EXPECT_EQ(calc_dosis(D.get(), par, tables), nullptr) << r.message;
        EXPECT_EQ(protocol.texts(), std::vector<std::string>{r.message});
        EXPECT_EQ(D->total_dose, 42.0) << "a refusal changes nothing";
    }
    EXPECT_EQ(calc_dosis(nullptr, par, tables), nullptr);
}

TEST_F(dose_fixture, TablesAreFoundOutsideTheCurrentDirectory) {
    test::working_directory here(dir.path());
    const std::string found = find_dose_table("kermaair.dat");
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(std::filesystem::exists(found));
    dir.write("kermaair.dat", "1 1\n2 2\n");
    EXPECT_EQ(find_dose_table("kermaair.dat"), "kermaair.dat") << "the current directory first";
    load_dose_tables(tables, ui);
    EXPECT_TRUE(
        protocol.contains(":-O reading dose table kermaair.dat from the current directory"));
    EXPECT_TRUE(protocol.contains(":-O reading dose table convc10.dat from " +
                                  find_dose_table("convc10.dat")));
    EXPECT_DOUBLE_EQ(kerma_lookup(tables, 1.5), 1.5e-12);
}

} // namespace
} // namespace qv
