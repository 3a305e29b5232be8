#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "dose/calc_dosis.h"
#include "dose/dose_tables.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/source_tree.h"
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
        const std::string data = test::dose_table_dir();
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
    ASSERT_NE(calc_dosis(a.get(), par, tables), nullptr);
    ASSERT_NE(calc_dosis(b.get(), par, tables), nullptr);
    ASSERT_GT(b->total_dose, 0.0);
    EXPECT_NEAR(a->total_dose, b->total_dose, 1e-12 * b->total_dose);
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
        {8, 0, 1, 1, ":-( calc_dosis: inner angle 90 degrees lies above outer angle 60 degrees"},
        {8, 2, 1, 1, ":-( calc_dosis: inner angle 90 degrees lies above outer angle 60 degrees"},
    };
    for (const auto& r : rows) {
        protocol.clear();
        auto D = fluence(r.channels, 0);
        D->dose_class = std::uint8_t(r.dose_class);
        D->dose_depth = std::uint8_t(r.depth);
        D->total_dose = 42.0;
        par.azimuth_step = r.step;
        const bool crossed = std::string(r.message).find("inner angle") != std::string::npos;
        par.inner_azimuth = crossed ? 90 : 0;
        par.outer_azimuth = crossed ? 60 : 180;
        EXPECT_EQ(calc_dosis(D.get(), par, tables), nullptr) << r.message;
        EXPECT_EQ(protocol.texts(), std::vector<std::string>{r.message});
        EXPECT_EQ(D->total_dose, 42.0) << "a refusal changes nothing";
    }
    EXPECT_EQ(calc_dosis(nullptr, par, tables), nullptr);
}

// The lookups never extrapolate: from 0.1 keV to 20 MeV and at every angle of the tables,
// kerma and both conversion coefficients are finite and at least 0; outside a table's energy
// range they are the end values.
TEST_F(dose_fixture, LookupsAreFiniteAndNotNegativeEverywhere) {
    load_shipped();
    for (double E = 0.1; E <= 20000.0; E *= 1.02) { // 616 energies, 2 % apart
        const double K = kerma_lookup(tables, E);
        ASSERT_TRUE(std::isfinite(K) && K >= 0.0) << E;
        for (const ipol_tab* t : {tables.depth_007.get(), tables.depth_10.get()})
            for (double theta = 0.0; theta <= 75.0; theta += 2.5) {
                const double h = konvkoef(E, theta, t);
                ASSERT_TRUE(std::isfinite(h) && h >= 0.0) << E << " keV " << theta << " deg";
            }
    }
    EXPECT_EQ(kerma_lookup(tables, 0.1), kerma_lookup(tables, 5.0));
    EXPECT_EQ(kerma_lookup(tables, 1e5), kerma_lookup(tables, 20000.0));
    const ipol_tab* h10 = tables.depth_10.get();
    EXPECT_EQ(konvkoef(5.0, 0.0, h10), konvkoef(10.0, 0.0, h10));
    EXPECT_EQ(konvkoef(15000.0, 0.0, h10), konvkoef(10000.0, 0.0, h10));
    EXPECT_EQ(konvkoef(662.0, 179.0, h10), konvkoef(662.0, 75.0, h10)) << "the last angle";
}

// One photon per cm^2 in a bin below the tables' first energy gives a dose of at least 0 and
// below that of the same fluence at 20 keV (extrapolated, it was negative and 2.4 times the
// dose of a 662 keV photon); the channels outside the tables are reported in one line.
TEST_F(dose_fixture, LowEnergyBinsGiveSmallPositiveDosesAndOneLine) {
    load_shipped();
    par.outer_azimuth = 75; // inside the angles of the tables, for class 2
    for (int dose_class : {0, 1, 2}) {
        auto low = fluence(200, 1, 1.0), at20 = fluence(200, 1, 1.0);
        for (int i = 1; i <= 200; ++i) at20->p_fluenz_sp->vect_x->vector[i] = i + 1.5;
        for (auto* D : {low.get(), at20.get()}) {
            D->dose_class = std::uint8_t(dose_class);
            D->kev_per_channel = 10.0; // bins of 10 keV: channel 1 at 5 keV (low), 20 keV (at20)
        }
        protocol.clear();
        ASSERT_NE(calc_dosis(low.get(), par, tables), nullptr);
        ASSERT_NE(calc_dosis(at20.get(), par, tables), nullptr);
        EXPECT_GE(low->total_dose, 0.0) << dose_class;
        EXPECT_LT(low->total_dose, at20->total_dose) << dose_class;
        // 5 keV lies below convc10.dat (from 10 keV); the highest channels, 1995 and 2015 keV,
        // lie inside every table.
        EXPECT_EQ(protocol.texts(),
                  std::vector<std::string>{":-O calc_dosis: 1 channels below 10 keV and 0 above "
                                           "10000 keV: end values of the table used"})
            << dose_class;
    }
}

// H_p(10) over angles past the table's last angle is refused; inside, it is computed. A user
// table with angles to 180 degrees is used in full.
TEST_F(dose_fixture, ClassTwoRefusesAnglesOutsideTheTable) {
    load_shipped();
    auto D = fluence(100, 66, 1.0);
    D->dose_class = 2;
    D->dose_depth = 1;
    D->kev_per_channel = 10.0;
    par.outer_azimuth = 180;
    D->total_dose = 42.0;
    protocol.clear();
    EXPECT_EQ(calc_dosis(D.get(), par, tables), nullptr);
    EXPECT_EQ(protocol.texts(),
              std::vector<std::string>{":-( calc_dosis: angles 0 to 180 degrees "
                                       "lie outside the table (0 to 75 degrees)"});
    EXPECT_EQ(D->total_dose, 42.0);
    par.outer_azimuth = 75;
    ASSERT_NE(calc_dosis(D.get(), par, tables), nullptr);
    EXPECT_GT(D->total_dose, 0.0);

    dir.write("wide.dat", "0 0 0 90 180\n10 1 1 1 1\n100 1 1 1 1\n1000 1 1 1 1\n");
    tables.depth_10 = load_ipol_tab(dir.file("wide.dat"), ui);
    ASSERT_NE(tables.depth_10, nullptr);
    par.outer_azimuth = 180;
    ASSERT_NE(calc_dosis(D.get(), par, tables), nullptr);
    // h = 1 everywhere: the angle sum over the whole sphere is the normaliser, the dose K(E).
    EXPECT_NEAR(D->total_dose, kerma_lookup(tables, 655.0), 1e-9 * D->total_dose);
}

// A table that cannot be interpolated is refused at load time with its reason; a dose that
// needs it is then refused once, with the lookup's message once, not once per channel.
TEST_F(dose_fixture, UnusableTablesAreRefusedAtLoadAndTheDoseOnce) {
    struct row {
        const char* kerma;
        const char* conversion;
        const char* message;
    } rows[] = {
        {"10 1\n", nullptr, ":-( kerma_tab_init: %s has only one energy row: no table"},
        {"10 1\n30 2\n20 3\n", nullptr,
         ":-( kerma_tab_init: %s has energies that are not in ascending order: no table"},
        {"10 1\n20 nan\n", nullptr,
         ":-( kerma_tab_init: %s holds numbers that are not finite: no table"},
        {nullptr, "0 0 0 30\n10 1 1 2\n",
         ":-( load_ipol_tab: %s has only one energy row: no table"},
        {nullptr, "0 0 0 30\n20 1 1 2\n10 1 1 2\n",
         ":-( load_ipol_tab: %s has energies that are not in ascending order: no table"},
        {nullptr, "0 0 30 0\n10 1 1 2\n20 1 1 2\n",
         ":-( load_ipol_tab: %s has angles that are not in ascending order: no table"},
        {nullptr, "0 0 0 30\n10 1 1 2\n20 nan 1 2\n",
         ":-( load_ipol_tab: %s holds numbers that are not finite: no table"},
        {nullptr, "0 0 0\n10 1 1\n20 1 1\n",
         ":-( load_ipol_tab: %s has only one angle column: no table"},
    };
    for (const auto& r : rows) {
        load_shipped();
        protocol.clear();
        ui.beeps.clear();
        const std::string path = dir.file("table.dat");
        dir.write("table.dat", r.kerma ? r.kerma : r.conversion);
        if (r.kerma) {
            kerma_tab_init(tables, path, ui);
            EXPECT_EQ(tables.kerma, nullptr) << r.message;
        } else {
            load_konvkoef_tables(tables, path, path, ui);
            EXPECT_EQ(tables.depth_10, nullptr) << r.message;
        }
        const char* loader = r.kerma ? "kerma_tab_init" : "load_ipol_tab";
        char expected[200];
        std::snprintf(expected, sizeof expected, r.message, path.c_str());
        EXPECT_TRUE(protocol.contains(std::string(loader) + ": cheese loaded")) << r.message;
        EXPECT_TRUE(protocol.contains(expected)) << expected;
        EXPECT_FALSE(ui.beeps.empty());

        protocol.clear();
        auto D = fluence(300, 0, 1.0);
        D->dose_class = 0;
        D->kev_per_channel = 5.0;
        EXPECT_EQ(calc_dosis(D.get(), par, tables), nullptr);
        const std::vector<std::string> refusal =
            r.kerma ? std::vector<std::string>{"Kerma Tabelle nicht initialisiert!",
                                               ":-( calc_dosis: no table for kermaair.dat loaded"}
                    : std::vector<std::string>{"konvkoef: this table is not initialized!",
                                               ":-( calc_dosis: no table for convc10.dat loaded"};
        EXPECT_EQ(protocol.texts(), refusal) << r.message;
    }
    // Class 3 needs no conversion table.
    auto D = fluence(300, 0, 1.0);
    D->dose_class = 3;
    D->kev_per_channel = 5.0;
    EXPECT_NE(calc_dosis(D.get(), par, tables), nullptr);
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

namespace qv {
namespace {

// The two readings beside the sphere shares: one direction (dose_direction) and H*(10) of the
// ICRU sphere (hstar_table), each against the tables' own numbers; and the doses of nothing.
struct dose_options : dose_fixture {
    void SetUp() override {
        load_shipped();
        const std::string data = test::dose_table_dir();
        hstar_tab_init(tables, data + hstar_table_name, ui);
        ASSERT_TRUE(tables.hstar);
    }
    // One photon per cm^2 at energy E: the first of two channels, x = 1, 2, k = 2 E.
    dosis_ptr monoenergetic(double E, int dose_class, int depth) {
        dosis_ptr D = fluence(2, 1);
        D->kev_per_channel = 2.0 * E;
        D->dose_class = std::uint8_t(dose_class);
        D->dose_depth = std::uint8_t(depth);
        return D;
    }
};

TEST_F(dose_options, OneDirectionIsKTimesTheCoefficientAtItsAngle) {
    set_extension_field(par, dose_direction_offset, 45);
    set_extension_flag(par, extension_bit::dose_direction_on, true);
    for (int depth : {0, 1}) {
        dosis_ptr D = monoenergetic(662.0, 2, depth);
        ASSERT_TRUE(calc_dosis(D.get(), par, tables));
        const ipol_tab* t = depth == 0 ? tables.depth_007.get() : tables.depth_10.get();
        const double expected = kerma_lookup(tables, 662.0) * konvkoef(662.0, 45.0, t);
        EXPECT_NEAR(D->total_dose, expected, 1e-6 * expected) << depth;
    }
    EXPECT_EQ(dose_quantity_name(2, 1, par), " H_p(10mm, 45\xC2\xB0)");
    // The sphere share of 45 to 46 degrees, which users took for it, is 100 times smaller.
    to_do_list shares = par;
    set_extension_flag(shares, extension_bit::dose_direction_on, false);
    shares.inner_azimuth = 45;
    shares.outer_azimuth = 46;
    dosis_ptr S = monoenergetic(662.0, 2, 1);
    ASSERT_TRUE(calc_dosis(S.get(), shares, tables));
    dosis_ptr D = monoenergetic(662.0, 2, 1);
    ASSERT_TRUE(calc_dosis(D.get(), par, tables));
    EXPECT_LT(S->total_dose, D->total_dose / 100.0);
    // A direction past the table's angles is refused.
    set_extension_field(par, dose_direction_offset, 80);
    EXPECT_FALSE(calc_dosis(D.get(), par, tables));
    EXPECT_TRUE(protocol.contains(
        ":-( calc_dosis: direction 80 degrees lies outside the table (0 to 75 degrees)"));
}

TEST_F(dose_options, HstarTableGivesIcrp74AtItsEnergies) {
    set_extension_flag(par, extension_bit::hstar_table, true);
    const kerma_tab& h = *tables.hstar;
    ASSERT_EQ(h.energies->count, 25);
    for (int k = 1; k <= h.energies->count; ++k) {
        const double E = h.energies->vector[k], ratio = h.values->vector[k];
        for (int cls : {0, 1}) {
            dosis_ptr D = monoenergetic(E, cls, 1);
            ASSERT_TRUE(calc_dosis(D.get(), par, tables));
            const double expected = kerma_lookup(tables, E) * ratio;
            EXPECT_NEAR(D->total_dose, expected, 1e-6 * expected) << E << " class " << cls;
        }
    }
    EXPECT_EQ(h.values->vector[7], 1.74); // 60 keV, Sv/Gy
    EXPECT_TRUE(protocol.contains(
        ":-O calc_dosis: H*(10)/K_a of ICRP 74 (hstar10.dat) used in place of h(E, 0)"));
    // Without the table the dose is refused, not 0.
    tables.hstar.reset();
    dosis_ptr D = monoenergetic(662.0, 0, 1);
    EXPECT_FALSE(calc_dosis(D.get(), par, tables));
    EXPECT_TRUE(protocol.contains(":-( calc_dosis: no table for hstar10.dat loaded"));
}

TEST_F(dose_options, ADoseOfNothingIsRefused) {
    struct row {
        int inner, outer, dose_class;
        double energy;
        const char* message;
    } rows[] = {
        {0, 0, 0, 662.0, ":-( calc_dosis: the angles 0 to 0 degrees hold no angle: no dose"},
        {30, 30, 2, 662.0, ":-( calc_dosis: the angles 30 to 30 degrees hold no angle: no dose"},
        {0, 75, 1, 30000.0,
         ":-( calc_dosis: all 2 channels (30000 to 90000 keV) lie outside the energies of the "
         "tables (10 to 10000 keV): no dose"},
    };
    for (const row& r : rows) {
        par.inner_azimuth = r.inner;
        par.outer_azimuth = r.outer;
        dosis_ptr D = monoenergetic(r.energy, r.dose_class, 1);
        EXPECT_FALSE(calc_dosis(D.get(), par, tables)) << r.message;
        EXPECT_TRUE(protocol.contains(r.message)) << r.message;
    }
    // Class 1 reads no angles: 0 to 0 is no refusal there.
    par.inner_azimuth = par.outer_azimuth = 0;
    dosis_ptr D = monoenergetic(662.0, 1, 1);
    EXPECT_TRUE(calc_dosis(D.get(), par, tables));
}

} // namespace
} // namespace qv
