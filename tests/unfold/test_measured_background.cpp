// A measured background subtracted before the unfolding (subtract_measured_background): the net
// spectrum, the refusals that leave no result, and, on a Cs-137-like measurement of 10^6 counts
// with a continuum background of 30 % of them (live times 600 s and 3600 s), the dose against
// the background-free truth and the band against the scatter of independent measurements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/small_detector.h"
#include "support/source_tree.h"
#include "unfold/measured_background.h"
#include "unfold/replicas.h"

namespace qv {
namespace {

// The small detector of 48 bins, of 20 keV for the dose.
constexpr int n = 48;
constexpr double kev = 20.0;
constexpr double t_gross = 600.0, t_background = 3600.0;

// The mean counts of the source alone in t_gross: a line at 660 keV (bin 33) on a little
// scattered continuum, folded; `total` counts in all.
std::vector<double> source_counts(const matrix_inf& R, double total) {
    std::vector<double> phi(n + 1), mu(n + 1, 0.0);
    for (int j = 1; j <= n; ++j) phi[j] = 30.0 * std::exp(-j / 12.0) + (j == 33 ? 1000.0 : 0.0);
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) mu[i] += R.matrix[i][j] * phi[j];
        sum += mu[i];
    }
    for (double& m : mu) m *= total / sum;
    return mu;
}

// The mean counts of the room background in `seconds`, a falling continuum, scaled so that in
// t_gross it makes `share` of the gross counts of a source of `source_total` counts.
std::vector<double> background_counts(double source_total, double share, double seconds) {
    std::vector<double> b(n + 1, 0.0);
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) sum += b[i] = std::exp(-i / 20.0) + 0.2;
    const double in_gross = source_total * share / (1.0 - share);
    for (double& v : b) v *= in_gross / sum * seconds / t_gross;
    return b;
}

// One measurement: Poisson counts of the given means (realisation k of the seed).
std::vector<double> drawn(const std::vector<double>& mu, int seed, int k) {
    vector_ptr means = new_vector_inf(n), out = new_vector_inf(n);
    for (int i = 1; i <= n; ++i) means->vector[i] = mu[i];
    draw_replica(*means, seed, k, *out);
    std::vector<double> y(n + 1, 0.0);
    for (int i = 1; i <= n; ++i) y[i] = out->vector[i];
    return y;
}

metadata_handle live(std::optional<double> seconds, std::vector<double> calibration = {}) {
    auto m = std::make_shared<spectrum_metadata>();
    m->format = "SPE";
    m->live_time = seconds;
    m->calibration = std::move(calibration);
    return m;
}

std::vector<double> sum(std::vector<double> a, const std::vector<double>& b, double f = 1.0) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] += f * b[i];
    return a;
}

struct measured_background : ::testing::Test {
    test::scripted_ui ui;
    test::captured_protocol protocol;
    dose_tables tables;
    to_do_list par;
    run_control control;
    matrix_handle R = test::small_detector(n);

    measured_background() {
        kerma_tab_init(tables, test::dose_table_dir() + "kermaair.dat", ui);
        par = test::small_detector_options(n, kev);
        par.force_iterations = 1;
        par.forced_iterations = 60;
        set_extension_flag(par, extension_bit::subtract_measured_background, true);
    }
    ~measured_background() { free_dose_tables(tables); }

    unfold_inputs inputs(const std::vector<double>& gross, const std::vector<double>& background,
                         double background_time = t_background) const {
        unfold_inputs in;
        in.response_matrix = R;
        in.input_spectrum = test::spectrum_of(gross);
        in.input_metadata = live(t_gross);
        in.background_spectrum = test::spectrum_of(background);
        in.background_metadata = live(background_time);
        return in;
    }
    unfold_result run(const unfold_inputs& in, int replicas = 0, int seed = 0) {
        to_do_list p = par;
        set_extension_field(p, replicas_offset, replicas);
        set_extension_field(p, replica_seed_offset, seed);
        return unfold_one(1, in, p, &tables, ui, control);
    }
};

TEST_F(measured_background, TheNetSpectrumIsGrossLessTheBackgroundScaledByTheLiveTimes) {
    std::vector<double> gross(n + 1, 100.0), background(n + 1, 120.0);
    background[7] = 1200.0; // 200 counts in 600 s: the net channel is negative
    unfold_stage stage;
    bool refused = false;
    to_do_list p = par;
    ASSERT_TRUE(prepare_unfolding(1, inputs(gross, background), p, ui, stage, refused));
    EXPECT_EQ(stage.P->vect_y->vector[1], 100.0 - 20.0);
    // A negative net channel stays as it is, with the uncertainty of its magnitude.
    EXPECT_EQ(stage.P->vect_y->vector[7], -100.0);
    EXPECT_EQ(stage.sigma->vector[7], 10.0);
    // Off, the background is not looked at (and need not exist).
    set_extension_flag(p, extension_bit::subtract_measured_background, false);
    unfold_inputs none = inputs(gross, background);
    none.background_spectrum = nullptr;
    ASSERT_TRUE(prepare_unfolding(1, none, p, ui, stage, refused));
    EXPECT_EQ(stage.P->vect_y->vector[7], 100.0);
}

// Where only one of the two files gives a calibration there is nothing to compare it with: the
// background is subtracted channel by channel, and one line says that a calibration was not used.
TEST_F(measured_background, ACalibrationThatIsNotUsedIsSaidOnce) {
    std::vector<double> gross(n + 1, 100.0), background(n + 1, 120.0);
    struct row {
        std::vector<double> gross_cal, background_cal;
        const char* line; // empty: no line
    } rows[] = {
        {{},
         {0.0, 20.0},
         ":-O measured background: its calibration E = 0 + 20 ch keV is not used (the spectrum has "
         "none): subtracted channel by channel"},
        {{0.0, 20.0},
         {},
         ":-O measured background: it has no usable calibration, the spectrum's E = 0 + 20 ch keV "
         "is not compared: subtracted channel by channel"},
        {{}, {}, ""},
        {{0.0, 20.0}, {0.0, 20.0}, ""},
    };
    for (const auto& r : rows) {
        protocol.clear();
        unfold_inputs in = inputs(gross, background);
        in.input_metadata = live(t_gross, r.gross_cal);
        in.background_metadata = live(t_background, r.background_cal);
        unfold_stage stage;
        bool refused = false;
        to_do_list p = par;
        ASSERT_TRUE(prepare_unfolding(1, in, p, ui, stage, refused)) << r.line;
        EXPECT_EQ(stage.P->vect_y->vector[1], 100.0 - 20.0) << r.line;
        int said = 0;
        for (const auto& l : protocol.texts())
            said += l.starts_with(":-O measured background:") && l.find("not") != std::string::npos;
        EXPECT_EQ(said, *r.line ? 1 : 0) << r.line;
        if (*r.line) {
            EXPECT_TRUE(protocol.contains(r.line)) << ::testing::PrintToString(protocol.texts());
        }
    }
}

TEST_F(measured_background, RefusalsLeaveNoResult) {
    const std::vector<double> gross(n + 1, 100.0), background(n + 1, 60.0);
    const std::vector<double> calibrated = {0.0, 2.0};
    struct row {
        const char* name;
        unfold_inputs in;
        std::string message;
    };
    std::vector<row> rows;
    unfold_inputs in = inputs(gross, background);
    in.background_spectrum = nullptr;
    rows.push_back({"no background", in, ":-( sorry, no measured background"});
    in = inputs(gross, background);
    in.input_metadata = nullptr; // a Target file: no live time
    rows.push_back({"no live time of the spectrum", in,
                    ":-( measured background: the live time of the spectrum is not known"});
    for (double t : {0.0, -5.0, std::nan("")}) {
        in = inputs(gross, background);
        in.background_metadata = live(t);
        rows.push_back({"a background live time of 0, negative or NaN", in,
                        ":-( measured background: the live time of the background is not known"});
    }
    in = inputs(gross, background);
    spectrum_ptr longer = new_spectrum(2 * n);
    in.background_spectrum = std::move(longer);
    rows.push_back({"another channel count", in,
                    ":-( measured background: 96 channels, the spectrum 48: not subtracted"});
    in = inputs(gross, background);
    in.input_metadata = live(t_gross, calibrated);
    in.background_metadata = live(t_background, {200.0, 2.0});
    rows.push_back({"a background that does not cover the spectrum's energies", in,
                    ":-( measured background: it covers 200 to 296 keV, the spectrum 0 to 96 "
                    "keV: not subtracted"});
    in = inputs(gross, std::vector<double>(n + 1, 600.0)); // 100 counts in 600 s everywhere
    rows.push_back({"a background as large as the spectrum everywhere", in,
                    ":-( measured background: no counts left, the background exceeds the "
                    "spectrum in every channel"});
    for (const row& r : rows) {
        protocol.clear();
        const unfold_result result = run(r.in);
        EXPECT_FALSE(result.output_spectrum) << r.name;
        EXPECT_TRUE(result.refused) << r.name;
        EXPECT_TRUE(protocol.contains(r.message)) << r.name;
    }
    // The same calibration written with a difference far below a channel is the same.
    in = inputs(gross, background);
    in.input_metadata = live(t_gross, calibrated);
    in.background_metadata = live(t_background, {1e-4, 2.0 + 1e-8});
    EXPECT_TRUE(run(in).output_spectrum);
}

// A background on another calibration (twice the channels, half as wide, offset by half a
// channel of its own) is shared onto the spectrum's channels by their overlap: the net is that of
// the same background measured on the spectrum's own channels.
TEST_F(measured_background, ABackgroundOnAnotherCalibrationIsRebinned) {
    const std::vector<double> calibrated = {0.0, 2.0};
    std::vector<double> gross(n + 1, 0.0), background(n + 1, 0.0), fine(2 * n + 1, 0.0);
    for (int i = 1; i <= n; ++i) gross[i] = 200.0 + 10.0 * i;
    for (int i = 1; i <= 2 * n; ++i) fine[i] = 3.0 * i;
    // The fine background's channel k covers [k - 1.5, k - 0.5] keV: spectrum channel i
    // ([2i - 2, 2i] keV) holds half of fine channel 2i - 1, all of 2i and half of 2i + 1.
    for (int i = 1; i <= n; ++i)
        background[i] = 0.5 * fine[2 * i - 1] + fine[2 * i] + (i < n ? 0.5 * fine[2 * i + 1] : 0.0);
    // (The lower half of fine channel 1 lies below 0 keV and is left out; the top half channel of
    // the spectrum has no background above 95.5 keV.)
    unfold_inputs same = inputs(gross, background);
    same.input_metadata = live(t_gross, calibrated);
    same.background_metadata = live(t_background, calibrated);
    unfold_inputs other = inputs(gross, background);
    other.input_metadata = live(t_gross, calibrated);
    other.background_spectrum = test::spectrum_of(fine);
    other.background_metadata = live(t_background, {-0.5, 1.0});
    const unfold_result a = run(same);
    protocol.clear();
    const unfold_result b = run(other);
    ASSERT_TRUE(a.output_spectrum && b.output_spectrum);
    EXPECT_TRUE(protocol.contains(":-O measured background: rebinned from E = -0.5 + 1 ch keV (96 "
                                  "channels) to the spectrum's E = 0 + 2 ch keV (48 channels)"));
    const vector_inf& x = *a.output_spectrum->vect_y;
    const vector_inf& y = *b.output_spectrum->vect_y;
    for (int j = 1; j <= x.count; ++j)
        EXPECT_NEAR(y.vector[j], x.vector[j], 1e-9 * x.vector[j]) << j;
}

// 10^6 gross counts, 30 % of them background: the net unfolds to the dose of the
// background-free spectrum within 1 %.
TEST_F(measured_background, TheNetDoseIsTheBackgroundFreeDose) {
    const double source_total = 0.7e6;
    const std::vector<double> source = source_counts(*R, source_total);
    const std::vector<double> rate_600 = background_counts(source_total, 0.3, t_gross);
    const std::vector<double> rate_3600 = background_counts(source_total, 0.3, t_background);
    unfold_inputs truth_in;
    truth_in.response_matrix = R;
    truth_in.input_spectrum = test::spectrum_of(source);
    to_do_list off = par;
    set_extension_flag(off, extension_bit::subtract_measured_background, false);
    const unfold_result truth = unfold_one(1, truth_in, off, &tables, ui, control);
    ASSERT_TRUE(truth.dose);

    const std::vector<double> gross = drawn(sum(source, rate_600), 5, 0);
    double gross_total = 0.0;
    for (int i = 1; i <= n; ++i) gross_total += gross[i];
    EXPECT_NEAR(gross_total, 1e6, 5e3);
    const unfold_result net = run(inputs(gross, drawn(rate_3600, 6, 0)));
    ASSERT_TRUE(net.dose);
    EXPECT_NEAR(net.dose->total_dose / truth.dose->total_dose, 1.0, 0.01);
    // Without the background taken off, the dose is far off: the test can tell.
    to_do_list p = off;
    const unfold_result raw =
        unfold_one(1, inputs(gross, drawn(rate_3600, 6, 0)), p, &tables, ui, control);
    ASSERT_TRUE(raw.dose);
    EXPECT_GT(raw.dose->total_dose / truth.dose->total_dose, 1.05);
}

// With MLEM the background is a known term of the mean of the gross counts: nothing is
// subtracted before the iteration, so its result differs from MLEM on the net counts, and over
// 20 measurements the mean net dose is the mean dose of the source alone within 1 %.
TEST_F(measured_background, WithMlemTheBackgroundIsInTheModel) {
    // A line low in the range (bin 12), so that most channels above it hold background only.
    const double source_total = 0.7e6, t_short = 3600.0;
    std::vector<double> source(n + 1, 0.0);
    double total = 0.0;
    for (int i = 1; i <= n; ++i) total += source[i] = R->matrix[i][12];
    for (double& m : source) m *= source_total / total;
    const std::vector<double> rate_600 = background_counts(source_total, 0.3, t_gross);
    const std::vector<double> rate_short = background_counts(source_total, 0.3, t_short);
    par.force_iterations = 0;
    par.max_iterations = 2000;
    set_extension_field(par, unfold_method_offset, 1);
    set_extension_field(par, stop_rule_offset, 1);
    to_do_list alone_par = par;
    set_extension_flag(alone_par, extension_bit::subtract_measured_background, false);
    double in_model = 0.0, subtracted = 0.0, alone = 0.0;
    for (int k = 0; k < 20; ++k) {
        const std::vector<double> s = drawn(source, 31, k);
        const std::vector<double> gross = sum(s, drawn(rate_600, 32, k));
        const unfold_inputs in = inputs(gross, drawn(rate_short, 33, k), t_short);
        const unfold_result model = unfold_one(1, in, par, &tables, ui, control);
        ASSERT_TRUE(model.dose);
        in_model += model.dose->total_dose;
        unfold_inputs alone_in;
        alone_in.response_matrix = R;
        alone_in.input_spectrum = test::spectrum_of(s);
        const unfold_result a = unfold_one(1, alone_in, alone_par, &tables, ui, control);
        ASSERT_TRUE(a.dose);
        alone += a.dose->total_dose;
        // The subtraction before the same iteration, as it was.
        unfold_inputs net_in = alone_in;
        net_in.input_spectrum = test::spectrum_of(gross);
        net_in.input_metadata = live(t_gross);
        ASSERT_TRUE(subtract_measured_background(in, *net_in.input_spectrum->vect_y));
        const unfold_result net = unfold_one(1, net_in, alone_par, &tables, ui, control);
        ASSERT_TRUE(net.dose);
        subtracted += net.dose->total_dose;
    }
    EXPECT_NEAR(in_model / alone, 1.0, 0.01);
    EXPECT_GT(std::fabs(in_model - subtracted), 1e-4 * alone) << "the model is not the subtraction";
}

// Each replica draws the gross and the background: the band grows as the background's live
// time shrinks (its scaled noise grows), and it matches the scatter of 100 independent
// measurements of gross and background within 20 %.
TEST_F(measured_background, TheBandHoldsTheBackgroundsNoise) {
    const double source_total = 0.7e6;
    const std::vector<double> source = source_counts(*R, source_total);
    const std::vector<double> rate_600 = background_counts(source_total, 0.3, t_gross);
    const std::vector<double> gross = drawn(sum(source, rate_600), 5, 0);
    std::vector<double> sigma;
    for (double t : {3600.0, 600.0, 150.0}) {
        const unfold_inputs in =
            inputs(gross, drawn(background_counts(source_total, 0.3, t), 6, 0), t);
        const unfold_result r = run(in, 100, 3);
        ASSERT_TRUE(r.band) << t;
        sigma.push_back(r.band->sigma_total_dose);
    }
    EXPECT_LT(sigma[0] * 1.05, sigma[1]);
    EXPECT_LT(sigma[1] * 1.2, sigma[2]);

    const int realisations = 100;
    const std::vector<double> rate_3600 = background_counts(source_total, 0.3, t_background);
    std::vector<double> doses;
    double mean = 0.0;
    for (int k = 0; k < realisations; ++k) {
        const unfold_result r =
            run(inputs(drawn(sum(source, rate_600), 11, k), drawn(rate_3600, 12, k), t_background));
        ASSERT_TRUE(r.dose);
        doses.push_back(r.dose->total_dose);
        mean += r.dose->total_dose / realisations;
    }
    double m2 = 0.0;
    for (double d : doses) m2 += (d - mean) * (d - mean);
    const double scatter = std::sqrt(m2 / (realisations - 1));
    const unfold_result one = run(inputs(gross, drawn(rate_3600, 6, 0)), 100, 21);
    ASSERT_TRUE(one.band);
    EXPECT_NEAR(one.band->sigma_total_dose / scatter, 1.0, 0.2);
}

} // namespace
} // namespace qv
