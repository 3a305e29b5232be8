// The uncertainty from Poisson replicas: the sampler, the replicas against unfolding each of
// them alone, thread counts, progress and stop, bad input, and whether the band is honest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/small_detector.h"
#include "support/source_tree.h"
#include "unfold/replicas.h"

namespace qv {
namespace {

TEST(poisson, DrawsAreReproducibleAndHaveTheMomentsOfTheDistribution) {
    for (double mean : {0.3, 4.5, 9.99, 10.0, 37.5, 2.5e4}) {
        poisson_sampler a(replica_stream_seed(7, 3)), b(replica_stream_seed(7, 3));
        const int draws = 40000;
        double sum = 0.0, squares = 0.0;
        for (int k = 0; k < draws; ++k) {
            const double x = a.draw(mean);
            ASSERT_EQ(x, b.draw(mean)) << "the same seed, the same counts";
            ASSERT_EQ(x, std::floor(x));
            ASSERT_GE(x, 0.0);
            sum += x;
            squares += x * x;
        }
        const double m = sum / draws, var = squares / draws - m * m;
        // Five standard errors of the mean; the variance within 5 %.
        EXPECT_NEAR(m, mean, 5.0 * std::sqrt(mean / draws)) << "mean " << mean;
        EXPECT_NEAR(var / mean, 1.0, 0.05) << "mean " << mean;
    }
    // Streams of other replicas and other seeds differ.
    poisson_sampler r0(replica_stream_seed(7, 0)), r1(replica_stream_seed(7, 1)),
        s8(replica_stream_seed(8, 0));
    int same01 = 0, same08 = 0;
    for (int k = 0; k < 100; ++k) {
        const double a = r0.draw(1000.0);
        same01 += a == r1.draw(1000.0);
        same08 += a == s8.draw(1000.0);
    }
    EXPECT_LT(same01, 10);
    EXPECT_LT(same08, 10);
}

TEST(poisson, KnownFirstDrawsOfSeedSeven) {
    // The generator is specified by the standard and the sampler is this program's own: the
    // counts of a seed are the same with every standard library and on every machine.
    poisson_sampler s(replica_stream_seed(7, 0));
    std::vector<double> got;
    for (double mean : {3.0, 3.0, 100.0, 100.0}) got.push_back(s.draw(mean));
    // The first draws of seed 7, stream 0: a change of the generator, the seeding or the sampler
    // changes every band users have made, and shows here.
    EXPECT_EQ(got, (std::vector<double>{1, 1, 109, 116}));
    EXPECT_EQ(replica_stream_seed(7, 0), replica_stream_seed(7, 0));
    EXPECT_NE(replica_stream_seed(7, 0), replica_stream_seed(7, 1));
    EXPECT_NE(replica_stream_seed(-1, 0), replica_stream_seed(0, 0));
}

TEST(poisson, EmptyNegativeAndUndefinedCountsGiveZero) {
    vector_ptr counts = new_vector_inf(5), out = new_vector_inf(5);
    const double values[] = {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(), 2.5, 1e6};
    for (int i = 1; i <= 5; ++i) counts->vector[i] = values[i - 1];
    draw_replica(*counts, 1, 0, *out);
    EXPECT_EQ(out->vector[1], 0.0);
    EXPECT_EQ(out->vector[2], 0.0);
    EXPECT_EQ(out->vector[3], 0.0);
    EXPECT_GE(out->vector[4], 0.0);
    EXPECT_NEAR(out->vector[5], 1e6, 6e3);
}

// The small detector of 48 bins, of 20 keV for the dose.
constexpr int n = 48;
constexpr double kev = 20.0;

// The truth: a line in bins 30 and 31 on a falling continuum, folded: the mean counts.
std::vector<double> expected_counts(const matrix_inf& R, double scale) {
    std::vector<double> phi(n + 1), mu(n + 1, 0.0);
    for (int j = 1; j <= n; ++j)
        phi[j] = scale * (200.0 * std::exp(-j / 15.0) + (j == 30 || j == 31 ? 800.0 : 0.0));
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) mu[i] += R.matrix[i][j] * phi[j];
    return mu;
}

// The values of v at indices 1..n of a vector whose index 0 is unused.
std::vector<double> one_based_values(const vector_inf& v) {
    std::vector<double> out(n + 1, 0.0);
    for (int i = 1; i <= n; ++i) out[i] = v.vector[i];
    return out;
}

struct replicas_fixture : ::testing::Test {
    test::scripted_ui ui;
    test::captured_protocol protocol;
    dose_tables tables;
    to_do_list par;
    run_control control;
    matrix_handle R = test::small_detector(n);

    replicas_fixture() {
        kerma_tab_init(tables, test::dose_table_dir() + "kermaair.dat", ui);
        par = test::small_detector_options(n, kev);
        par.azimuth_step = 1;
        par.outer_azimuth = 180;
    }
    ~replicas_fixture() {
        free_dose_tables(tables);
        set_numerics_threads(0);
    }
    unfold_result run(const std::vector<double>& counts, int replicas, int seed) {
        to_do_list p = par;
        set_extension_field(p, replicas_offset, replicas);
        set_extension_field(p, replica_seed_offset, seed);
        unfold_inputs in;
        in.response_matrix = R;
        in.input_spectrum = test::spectrum_of(counts);
        return unfold_one(1, in, p, &tables, ui, control);
    }
    std::vector<double> measured(double scale, int realisation) {
        const std::vector<double> mu = expected_counts(*R, scale);
        vector_ptr means = new_vector_inf(n), drawn = new_vector_inf(n);
        for (int i = 1; i <= n; ++i) means->vector[i] = mu[i];
        draw_replica(*means, 12345, realisation, *drawn);
        return one_based_values(*drawn);
    }
};

std::vector<double> sample_sigma(const std::vector<std::vector<double>>& runs) {
    // Welford in the order of the runs, n - 1 in the denominator.
    const std::size_t m = runs.front().size();
    std::vector<double> mean(m, 0.0), m2(m, 0.0), s(m);
    for (std::size_t k = 0; k < runs.size(); ++k)
        for (std::size_t i = 0; i < m; ++i) {
            const double d = runs[k][i] - mean[i];
            mean[i] += d * (1.0 / double(k + 1));
            m2[i] += d * (runs[k][i] - mean[i]);
        }
    for (std::size_t i = 0; i < m; ++i) s[i] = std::sqrt(m2[i] / double(runs.size() - 1));
    return s;
}

// The band from 320 replicas equals the one from unfolding the 320 replica spectra one by one
// (the same numbers bit for bit), on 1, 3, 4 and all threads (blocks of replicas run
// concurrently, one per thread, and are added in replica order): with SAND II, and with MLEM
// stopped by the noise level and a lower limit (each replica stops at its own noise level).
TEST_F(replicas_fixture, ReplicasUnfoldedTogetherGiveTheNumbersOfEachAlone) {
    for (int method : {0, 1}) {
        SCOPED_TRACE(method ? "MLEM" : "SAND II");
        set_extension_field(par, unfold_method_offset, method);
        set_extension_field(par, stop_rule_offset, method);
        set_extension_real(par, unfold_min_kev_offset, method ? 45.0f : 0.0f); // bins 1 and 2 held
        const std::vector<double> counts = measured(1.0, 0);
        std::vector<std::vector<double>> fluences, doses;
        std::vector<std::vector<double>> totals;
        const int replicas = 320;
        for (int r = 0; r < replicas; ++r) {
            vector_ptr c = new_vector_inf(n), d = new_vector_inf(n);
            for (int i = 1; i <= n; ++i) c->vector[i] = counts[i];
            draw_replica(*c, 99, r, *d);
            const unfold_result alone = run(one_based_values(*d), 0, 0);
            ASSERT_TRUE(alone.output_spectrum && alone.dose);
            EXPECT_EQ(alone.band, nullptr) << "replicas = 0 is off";
            const auto& y = alone.output_spectrum->vect_y->vector;
            fluences.emplace_back(y.data(), y.data() + n);
            const auto& dy = alone.dose->p_dosis_sp->vect_y->vector;
            doses.emplace_back(dy.data(), dy.data() + n);
            totals.push_back({alone.dose->total_dose});
        }
        const std::vector<double> sf = sample_sigma(fluences), sd = sample_sigma(doses),
                                  st = sample_sigma(totals);
        for (int threads : {1, 3, 4, 0}) {
            set_numerics_threads(threads);
            const unfold_result r = run(counts, replicas, 99);
            ASSERT_NE(r.band, nullptr);
            EXPECT_EQ(r.band->replicas, replicas);
            EXPECT_EQ(r.band->seed, 99);
            EXPECT_EQ(r.band->sigma_fluence, sf) << threads << " threads";
            EXPECT_EQ(r.band->sigma_dose, sd);
            EXPECT_EQ(r.band->sigma_total_dose, st[0]);
            EXPECT_EQ(r.band->total_dose, r.dose->total_dose);
            if (method) {
                EXPECT_EQ(r.output_spectrum->vect_y->vector[2], 0.0);
                EXPECT_EQ(r.band->no_spread[0], 1) << "a held bin is marked";
                EXPECT_EQ(r.band->no_spread[2], 0);
            }
        }
    }
}

// Fewer replicas than tenths: one progress line per replica (10 % used to come three times);
// the dose calculation's notes come once, from the unfolding, not once more per replica.
TEST_F(replicas_fixture, FewReplicasGiveOneLinePerReplicaAndTheDoseNotesOnce) {
    par.kev_per_channel = 2.0; // the lowest channels lie below the dose tables
    const unfold_result r = run(measured(1.0, 1), 3, 5);
    ASSERT_NE(r.band, nullptr);
    std::vector<std::string> progress;
    int notes = 0;
    for (const auto& t : protocol.texts()) {
        if (t.starts_with(":-O uncertainty replicas:")) progress.push_back(t);
        if (t.starts_with(":-O calc_dosis: ")) ++notes;
    }
    EXPECT_EQ(progress, (std::vector<std::string>{":-O uncertainty replicas: 33 % (1 of 3)",
                                                  ":-O uncertainty replicas: 66 % (2 of 3)",
                                                  ":-O uncertainty replicas: 100 % (3 of 3)"}));
    EXPECT_EQ(notes, 1);
}

TEST_F(replicas_fixture, ProtocolHasTenProgressLinesThenTheUncertaintyAfterTheDose) {
    const unfold_result r = run(measured(1.0, 1), 20, 5);
    ASSERT_NE(r.band, nullptr);
    const auto texts = protocol.texts();
    std::vector<std::string> progress;
    std::size_t dose_at = texts.size(), uncertainty_at = texts.size();
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (dose_at < texts.size()) {
            EXPECT_EQ(texts[k].find("Iteration"), std::string::npos)
                << "replicas write no iteration lines";
        }
        if (texts[k].rfind(":-O uncertainty replicas:", 0) == 0) progress.push_back(texts[k]);
        if (texts[k].rfind(":-O Dose: ", 0) == 0) dose_at = k;
        if (texts[k].rfind(":-O Dose uncertainty: ", 0) == 0) uncertainty_at = k;
    }
    ASSERT_EQ(progress.size(), 10u);
    EXPECT_EQ(progress[0], ":-O uncertainty replicas: 10 % (2 of 20)");
    EXPECT_EQ(progress[9], ":-O uncertainty replicas: 100 % (20 of 20)");
    ASSERT_LT(dose_at, uncertainty_at);
    ASSERT_LT(uncertainty_at, texts.size());
    EXPECT_EQ(texts[uncertainty_at], uncertainty_line(*r.band));
    const std::string expected = format_text(
        ":-O Dose uncertainty: %7.3e [Sv] (1 sigma, 20 replicas, %.1f %%)",
        r.band->sigma_total_dose, 100.0 * r.band->sigma_total_dose / r.band->total_dose);
    EXPECT_EQ(texts[uncertainty_at], expected);
}

TEST_F(replicas_fixture, AStopRequestEndsTheReplicasWithoutABand) {
    // The unfolding runs on a thread of its own, whose lines reach the window sink; the sink
    // makes the stop request once the first tenth of the replicas is done.
    const std::vector<double> counts = measured(1.0, 2);
    std::vector<std::string> lines;
    set_protocol_echo(false);
    set_protocol_window_sink([&](std::string_view line) {
        lines.emplace_back(line.substr(0, line.size() - 1));
        if (line.rfind(":-O uncertainty replicas: 10 %", 0) == 0) control.request_stop();
    });
    unfold_result r;
    std::thread unfolding([&] { r = run(counts, 100, 1); });
    unfolding.join();
    set_protocol_window_sink({});
    set_protocol_echo(true);
    EXPECT_EQ(r.band, nullptr);
    EXPECT_NE(r.output_spectrum, nullptr) << "the measured spectrum's result stands";
    std::vector<std::string> tail;
    for (const auto& t : lines)
        if (t.find("uncertainty") != std::string::npos) tail.push_back(t);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[1], ":-( uncertainty replicas stopped on request after 10 of 100: no "
                       "uncertainty computed");
}

TEST_F(replicas_fixture, ClosingEndsTheReplicasSilently) {
    const std::vector<double> counts = measured(1.0, 4);
    std::vector<std::string> lines;
    set_protocol_echo(false);
    set_protocol_window_sink([&](std::string_view line) {
        lines.emplace_back(line.substr(0, line.size() - 1));
        if (line.rfind(":-O uncertainty replicas: 10 %", 0) == 0) control.cancel = true;
    });
    unfold_result r;
    std::thread unfolding([&] { r = run(counts, 100, 1); });
    unfolding.join();
    set_protocol_window_sink({});
    set_protocol_echo(true);
    EXPECT_EQ(r.band, nullptr);
    EXPECT_EQ(lines.back(), ":-O uncertainty replicas: 10 % (10 of 100)") << "nothing after";
}

// An empty spectrum used to give its start as the fluence and a band of 0 %: it has nothing to
// unfold, so neither the unfolding nor its replicas run.
TEST_F(replicas_fixture, AnEmptySpectrumIsRefusedWithoutABand) {
    const unfold_result r = run(std::vector<double>(n + 1, 0.0), 4, 3);
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.output_spectrum, nullptr);
    EXPECT_EQ(r.band, nullptr);
    EXPECT_EQ(r.dose, nullptr);
    EXPECT_TRUE(protocol.contains(":-( unfold_one: the spectrum holds no counts"));
}

TEST_F(replicas_fixture, NegativeCountsAreReportedOnce) {
    std::vector<double> counts = measured(1.0, 3);
    // (A NaN count is refused by the unfolding itself, so the replicas never see one.)
    counts[5] = -4.0;
    counts[9] = -0.5;
    const unfold_result r = run(counts, 3, 3);
    EXPECT_NE(r.band, nullptr);
    int lines = 0;
    for (const auto& t : protocol.texts())
        if (t == ":-( uncertainty: 2 channels with a negative or undefined count: their replicas "
                 "are 0")
            ++lines;
    EXPECT_EQ(lines, 1);
}

// Is the band honest? 200 independent measurements of the same truth unfolded one by one
// scatter in their dose and in the line's bins as much as the replicas of one measurement say.
TEST_F(replicas_fixture, ReplicaSigmaAgreesWithTheScatterOfIndependentMeasurements) {
    const int realisations = 200;
    const double scale = 50.0; // enough counts that SAND II's bias is small
    par.force_iterations = 1;  // and iterated well past its chi^2 rule
    par.forced_iterations = 60;
    std::vector<std::vector<double>> lines, totals;
    for (int k = 0; k < realisations; ++k) {
        const unfold_result r = run(measured(scale, 1000 + k), 0, 0);
        ASSERT_TRUE(r.output_spectrum && r.dose);
        const auto& y = r.output_spectrum->vect_y->vector;
        lines.push_back({y[30], y[31], y[30] + y[31]});
        totals.push_back({r.dose->total_dose});
    }
    const std::vector<double> spread = sample_sigma(lines), dose_spread = sample_sigma(totals);
    const unfold_result one = run(measured(scale, 0), 200, 21);
    ASSERT_NE(one.band, nullptr);
    EXPECT_NEAR(one.band->sigma_total_dose / dose_spread[0], 1.0, 0.2);
    EXPECT_NEAR(one.band->sigma_fluence[29] / spread[0], 1.0, 0.2);
    EXPECT_NEAR(one.band->sigma_fluence[30] / spread[1], 1.0, 0.2);
}

} // namespace
} // namespace qv
