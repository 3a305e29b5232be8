// MLEM and the stop by the noise level: the update, empty channels, the stop rules, the lower
// energy limit, and block runs and thread counts against the single run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "core/parallel.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/vectors.h"
#include "unfold/mlem.h"
#include "unfold/replicas.h"
#include "unfold/unfold.h"

namespace qv {
namespace {

using test::same_bits;
using test::vec;

matrix_ptr matrix(const std::vector<std::vector<double>>& rows) {
    matrix_ptr m = new_matrix(int(rows.size()), int(rows.front().size()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < rows[i].size(); ++j)
            m->matrix[int(i) + 1][int(j) + 1] = rows[i][j];
    return m;
}

// A detector of n channels: a photopeak, a Compton-like continuum below it, nothing in the
// lowest channels from the highest bins; the mean counts of a line and a continuum, drawn.
struct detector_problem {
    int n;
    matrix_ptr R;
    std::vector<double> mu;
    explicit detector_problem(int channels) : n(channels), R(new_matrix(n, n)), mu(n, 0.0) {
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i)
                R->matrix[i][j] = i == j ? 0.5 : (i < j && i > j / 4) ? 0.4 / j : 0.0;
        std::vector<double> phi(n);
        for (int j = 0; j < n; ++j) phi[j] = 40.0 * std::exp(-j / 10.0) + (j == n / 2 ? 300 : 0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) mu[i] += R->matrix[i + 1][j + 1] * phi[j];
    }
    // Spectrum k: the means drawn with seed k (a count of 0 where the mean is small).
    std::vector<double> drawn(int k) const {
        vector_ptr means = vec(mu), out = new_vector_inf(n);
        draw_replica(*means, 4242, k, *out);
        return std::vector<double>(out->vector.data(), out->vector.data() + n);
    }
    static std::vector<double> sigma_of(const std::vector<double>& b) {
        std::vector<double> s(b.size());
        for (std::size_t i = 0; i < b.size(); ++i) s[i] = b[i] == 0.0 ? 1.0 : std::sqrt(b[i]);
        return s;
    }
};

struct mlem_fixture : ::testing::Test {
    to_do_list par;
    run_control control;
    test::scripted_ui ui;
    test::captured_protocol protocol;
    mlem_fixture() {
        par.max_iterations = 1000;
        par.step_rate = 1;
        set_extension_field(par, unfold_method_offset, 1); // MLEM
    }
    ~mlem_fixture() {
        set_numerics_threads(0);
        set_mlem_lanes(0);
    }
    std::vector<std::string> lines_with(const std::string& part) const {
        std::vector<std::string> out;
        for (const auto& t : protocol.texts())
            if (t.find(part) != std::string::npos) out.push_back(t);
        return out;
    }
    unfold_extent extent_of(const matrix_inf& R, double count_scale = 1.0) const {
        vector_ptr x = new_vector_inf(R.spalten);
        for (int j = 1; j <= R.spalten; ++j) x->vector[j] = j;
        return make_unfold_extent(R, *x, par, count_scale);
    }
};

TEST(expected_deviance, ValuesOfThePoissonExpectation) {
    // The expectation summed over the counts, by an independent computation (lgamma).
    for (double mu : {1e-7, 3e-4, 0.1, 0.5, 1.0, 2.0, 7.3, 30.0, 99.9, 100.0, 1e4}) {
        double sum = 0.0;
        for (int k = 0; k < int(mu + 40 * std::sqrt(mu) + 60); ++k) {
            const double p = std::exp(-mu + k * std::log(mu) - std::lgamma(k + 1.0));
            sum += p * 2.0 * ((k > 0 ? k * std::log(k / mu) : 0.0) - (k - mu));
        }
        EXPECT_NEAR(expected_deviance(mu), sum, 2e-5 * sum) << "mu " << mu;
    }
    EXPECT_EQ(expected_deviance(0.0), 0.0);
    EXPECT_EQ(expected_deviance(-1.0), 0.0);
    EXPECT_NEAR(expected_deviance(1.0), 1.1468, 1e-4) << "above 1 near a mean of one count";
    EXPECT_NEAR(expected_deviance(0.1), 0.4741, 1e-4) << "below 1 for sparse channels";
}

// The stop's level: no mean gives an expectation above the bound, and the level for the stop
// decides as the whole level does, from folds far above the noise level to folds below it,
// with the whole expectation wherever the deviance is within the bound or the step is the last.
TEST_F(mlem_fixture, TheStopsLevelDecidesAsTheWholeLevel) {
    const double bound = expected_deviance_bound();
    EXPECT_GT(bound, 1.1);
    EXPECT_LT(bound, 1.2);
    for (double e = -8.0; e <= 6.0; e += 0.001)
        ASSERT_LE(expected_deviance(std::pow(10.0, e)), bound) << "mu 1e" << e;
    const detector_problem p(48);
    const std::vector<double> b = p.drawn(2);
    const unfold_extent e = extent_of(*p.R);
    int reached = 0, within = 0, beyond = 0;
    // From the counts themselves (deviance 0) through the means to folds far from both.
    for (double t = -1.0; t <= 3.0; t += 0.01) {
        std::vector<double> F(p.n);
        for (int i = 0; i < p.n; ++i) {
            const double near = std::max(b[i], 0.01);
            F[i] = t < 0.0 ? near * -t + p.mu[i] * (1.0 + t)
                           : p.mu[i] * (1.0 + t * std::sin(i + 1.0) * std::sin(i + 1.0));
        }
        const deviance_level whole = noise_level_of(b.data(), F.data(), e, p.n);
        for (bool last : {false, true}) {
            const deviance_level stop = noise_level_for_stop(b.data(), F.data(), e, p.n, last);
            EXPECT_EQ(stop.reached(), whole.reached()) << t;
            EXPECT_EQ(stop.deviance, whole.deviance) << t;
            if (last || whole.deviance <= bound) {
                EXPECT_EQ(stop.expected, whole.expected) << t;
            }
        }
        reached += whole.reached();
        within += whole.deviance <= bound && !whole.reached();
        beyond += whole.deviance > bound;
    }
    EXPECT_GT(reached, 0);
    EXPECT_GT(within, 0);
    EXPECT_GT(beyond, 0);
}

TEST_F(mlem_fixture, IdentityGivesTheMeasuredSpectrumInOneStep) {
    auto R = matrix({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    auto b = vec({100, 400, 0}), s = vec({10, 20, 1}), x = vec({7, 7, 7});
    const unfold_extent e = extent_of(*R);
    mlem_iterate(*b, *s, *x, *R, par, e, control, ui);
    EXPECT_EQ(x->vector[1], 100.0);
    EXPECT_EQ(x->vector[2], 400.0);
    EXPECT_EQ(x->vector[3], 1e-270) << "an empty channel drives its bin to the floor";
    EXPECT_EQ(b->vector[3], 0.0) << "b is not changed";
    // chi^2/N is 0 after the first step: the described rule a ends the iteration.
    EXPECT_EQ(lines_with("Iteration"),
              std::vector<std::string>{":-) MLEM Iteration: (    1,    1) chi^2/N: "
                                       "0.0000000e+00"});
}

// Channel 2 sees only bin 2 and counted nothing: MLEM takes that as evidence against bin 2
// (SAND II gives such a channel no weight); the counts of channel 1 go to bin 1.
TEST_F(mlem_fixture, EmptyChannelsCountAgainstTheBinsThatWouldFillThem) {
    auto R = matrix({{1, 1}, {0, 1}});
    auto b = vec({100, 0}), s = vec({10, 1}), x = vec({1, 1});
    par.force_iterations = 1;
    par.forced_iterations = 200;
    mlem_iterate(*b, *s, *x, *R, par, extent_of(*R), control, ui);
    EXPECT_LT(x->vector[2], 1e-3);
    EXPECT_NEAR(x->vector[1], 100.0, 1e-3);
    EXPECT_EQ(lines_with("Iteration").size(), 200u);
}

// A known background beta in the model: with R = 1 the fixed point of x <- x g / (x + beta) is
// x = g - beta where the gross count exceeds the background, and 0 where it does not (there a
// subtraction would leave a negative net, or a positive one taken as counts).
TEST_F(mlem_fixture, AKnownBackgroundIsPartOfTheMeanNotOfTheFluence) {
    auto R = matrix({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    auto g = vec({100, 400, 30, 0}), s = vec({10, 20, 5.5, 1}), beta = vec({40, 100, 50, 20});
    par.force_iterations = 1;
    par.forced_iterations = 3000;
    for (int block : {0, 1}) {
        auto x = vec({7, 7, 7, 7});
        if (block) {
            sand2_spectrum one{g.get(), s.get(), x.get()};
            one.background = beta.get();
            ASSERT_TRUE(mlem_iterate_block({&one, 1}, *R, par, extent_of(*R), control));
        } else {
            mlem_iterate(*g, *s, *x, *R, par, extent_of(*R), control, ui, nullptr, beta.get());
        }
        EXPECT_NEAR(x->vector[1], 60.0, 1e-6) << block;
        EXPECT_NEAR(x->vector[2], 300.0, 1e-6) << block;
        EXPECT_LT(x->vector[3], 0.05) << block;
        EXPECT_LT(x->vector[4], 1e-200) << block;
        EXPECT_EQ(g->vector[1], 100.0) << "the gross counts are not changed";
    }
}

TEST_F(mlem_fixture, TheLikelihoodRisesInEveryStep) {
    const detector_problem p(40);
    const std::vector<double> b0 = p.drawn(0);
    par.max_iterations = 1; // one step per call
    double last = -HUGE_VAL;
    auto x = vec(std::vector<double>(p.n, 1.0));
    auto b = vec(b0), s = vec(detector_problem::sigma_of(b0));
    for (int step = 0; step < 30; ++step) {
        mlem_iterate(*b, *s, *x, *p.R, par, extent_of(*p.R), control, ui);
        double loglik = 0.0;
        for (int i = 1; i <= p.n; ++i) {
            double F = 0.0;
            for (int j = 1; j <= p.n; ++j) F += p.R->matrix[i][j] * x->vector[j];
            loglik += b0[i - 1] * std::log(F) - F;
        }
        EXPECT_GT(loglik, last) << "step " << step;
        last = loglik;
    }
}

// The noise-level stop ends at the first step whose deviance reaches its expectation: one
// step fewer does not reach it.
TEST_F(mlem_fixture, NoiseLevelStopsAtTheFirstStepThatReachesIt) {
    const detector_problem p(48);
    set_extension_field(par, stop_rule_offset, 1);
    for (int method : {1, 0}) {
        set_extension_field(par, unfold_method_offset, method);
        const char* name = method ? "MLEM" : "SAND II";
        const std::vector<double> b0 = p.drawn(1);
        auto run = [&](int cap) {
            par.max_iterations = cap;
            protocol.clear();
            auto b = vec(b0), s = vec(detector_problem::sigma_of(b0));
            auto x = vec(std::vector<double>(p.n, 1.0));
            const unfold_extent e = extent_of(*p.R);
            if (method)
                mlem_iterate(*b, *s, *x, *p.R, par, e, control, ui);
            else
                sand2_iterate(*b, *s, *x, *p.R, par, control, ui, nullptr, &e);
            return lines_with("noise level");
        };
        const auto stopped = run(5000);
        ASSERT_EQ(stopped.size(), 1u) << name;
        int k = 0;
        double deviance = 0.0;
        ASSERT_EQ(std::sscanf(stopped[0].c_str() + std::strlen(":-O ") + std::strlen(name),
                              " stopped by the noise level after %d iterations (deviance/N %lf)",
                              &k, &deviance),
                  2)
            << stopped[0];
        EXPECT_GT(k, 1) << name;
        EXPECT_LT(k, 5000) << name;
        EXPECT_EQ(lines_with("Iteration").size(), std::size_t(k)) << name;
        const auto short_run = run(k - 1);
        ASSERT_EQ(short_run.size(), 1u);
        EXPECT_EQ(short_run[0].rfind(std::string(":-O ") + name +
                                         " did not reach the noise level in " +
                                         std::to_string(k - 1) + " iterations",
                                     0),
                  0u)
            << short_run[0];
    }
}

TEST_F(mlem_fixture, AStartThatMeetsTheNoiseLevelIsTheResult) {
    auto R = matrix({{1, 0.5}, {0, 0.5}});
    set_extension_field(par, stop_rule_offset, 1);
    // The fold of the start is the measured spectrum: deviance 0.
    auto b = vec({150, 50}), s = vec({12, 7}), x = vec({100, 100});
    mlem_iterate(*b, *s, *x, *R, par, extent_of(*R), control, ui);
    EXPECT_EQ(x->vector[1], 100.0);
    EXPECT_EQ(x->vector[2], 100.0);
    EXPECT_TRUE(lines_with("Iteration").empty());
    EXPECT_TRUE(protocol.contains(
        ":-O MLEM: the start meets the noise level (deviance/N 0.000): the start is the result"));
}

TEST_F(mlem_fixture, AStopRequestEndsTheRunWithItsLine) {
    const detector_problem p(16);
    par.force_iterations = 1;
    par.forced_iterations = 1000;
    control.stop_sand = 1; // taken after the first iteration
    auto b = vec(p.mu), s = vec(detector_problem::sigma_of(p.mu));
    auto x = vec(std::vector<double>(p.n, 1.0));
    mlem_iterate(*b, *s, *x, *p.R, par, extent_of(*p.R), control, ui);
    EXPECT_EQ(lines_with("Iteration").size(), 1u);
    EXPECT_TRUE(protocol.contains(":-( MLEM stopped on request after 1 iterations"));
    EXPECT_EQ(control.stop_sand.load(), 0);
}

// Held bins: the upper edge x_j * kev_per_channel at or below the limit; the channels that
// only they explain are not counted; a limit above the highest bin holds nothing.
TEST_F(mlem_fixture, TheLowerEnergyLimitHoldsBinsAndLeavesOutTheChannelsOnlyTheyExplain) {
    auto R = matrix({{1, 0.2, 0.1}, {0, 1, 0.1}, {0, 0, 1}});
    vector_ptr x = vec({1, 2, 3});
    par.kev_per_channel = 10.0;
    struct row {
        float limit;
        std::vector<unsigned char> held, counted;
        bool said;
    } rows[] = {
        {0.0f, {}, {1, 1, 1}, false},         // off
        {9.5f, {}, {1, 1, 1}, false},         // below the first edge (10 keV)
        {10.0f, {1, 0, 0}, {1, 1, 1}, false}, // channel 1 is explained by bins 2 and 3 too
        {25.0f, {1, 1, 0}, {1, 1, 1}, false},
        {30.0f, {}, {1, 1, 1}, true}, // every bin: off, said once
    };
    for (const row& r : rows) {
        set_extension_real(par, unfold_min_kev_offset, r.limit);
        protocol.clear();
        const unfold_extent e = make_unfold_extent(*R, *x, par, 1.0, true);
        EXPECT_EQ(e.held, r.held) << r.limit;
        EXPECT_EQ(e.counted, r.counted) << r.limit;
        EXPECT_EQ(protocol.texts().size(), r.said ? 1u : 0u) << r.limit;
    }
    EXPECT_EQ(protocol.texts().front(), ":-( unfold_min_kev = 30 keV is not below the highest bin "
                                        "(upper edge 30 keV): no lower energy limit (0 = off)");
    // A channel that only a held bin explains is left out.
    auto diagonal = matrix({{1, 0, 0}, {0, 1, 0.3}, {0, 0, 1}});
    set_extension_real(par, unfold_min_kev_offset, 10.0f);
    const unfold_extent e = make_unfold_extent(*diagonal, *x, par, 1.0);
    EXPECT_EQ(e.counted, (std::vector<unsigned char>{0, 1, 1}));
    EXPECT_EQ(e.counted_channels, 2);
}

// Through unfold_one: the held bins are 0 after the starting values (here the SVD fit, which
// gives them values) and after the iteration; a limit above the highest bin is said once.
TEST_F(mlem_fixture, UnfoldOneHoldsTheBinsBelowTheLimitFromTheStartOn) {
    const detector_problem p(24);
    par.kev_per_channel = 10.0;
    par.start_method = 0;
    par.calc_dose = 0;
    unfold_inputs in;
    in.response_matrix = matrix_handle(duplicate_matrix(*p.R));
    spectrum_ptr s = new_spectrum(p.n);
    const std::vector<double> b0 = p.drawn(3);
    for (int i = 1; i <= p.n; ++i) {
        s->vect_x->vector[i] = i;
        s->vect_y->vector[i] = b0[i - 1];
    }
    in.input_spectrum = std::move(s);
    for (int use : {0, 1}) {
        par.use_sand = use;
        set_extension_real(par, unfold_min_kev_offset, 30.0f); // bins 1 to 3
        protocol.clear();
        unfold_result r = unfold_one(1, in, par, nullptr, ui, control);
        ASSERT_TRUE(r.output_spectrum);
        for (int j = 1; j <= 3; ++j) EXPECT_EQ(r.output_spectrum->vect_y->vector[j], 0.0) << j;
        EXPECT_GT(r.output_spectrum->vect_y->vector[p.n / 2 + 1], 0.0);
        EXPECT_EQ(protocol.contains(":-O MLEM started") && protocol.contains(":-O MLEM ended"),
                  use == 1);
        EXPECT_FALSE(protocol.contains(":-O SANDS-II started"));
        set_extension_real(par, unfold_min_kev_offset, 240.0f); // the upper edge of bin 24
        protocol.clear();
        r = unfold_one(1, in, par, nullptr, ui, control);
        EXPECT_EQ(lines_with("is not below the highest bin").size(), 1u);
        EXPECT_NE(r.output_spectrum->vect_y->vector[1], 0.0) << "nothing held";
    }
}

// MLEM by its formulas, in plain loops: F = R x, x_j <- x_j / s_j sum_i R[i][j] b_i / F_i over
// the channels with F_i > 0 and b_i > 0, bins with s_j = 0 kept, the floor of 1e-270.
std::vector<double> plain_mlem(const matrix_inf& R, const std::vector<double>& b,
                               std::vector<double> x, int iterations) {
    const int n = R.spalten;
    std::vector<double> s(n, 0.0), F(n), sums(n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) s[j - 1] += R.matrix[i][j];
    for (double& v : x) v = std::max(v, 1e-270);
    for (int k = 0; k < iterations; ++k) {
        for (int i = 1; i <= n; ++i) {
            F[i - 1] = 0.0;
            for (int j = 1; j <= n; ++j) F[i - 1] += R.matrix[i][j] * x[j - 1];
        }
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int i = 1; i <= n; ++i)
            if (F[i - 1] > 0.0 && b[i - 1] > 0.0)
                for (int j = 1; j <= n; ++j) sums[j - 1] += R.matrix[i][j] * (b[i - 1] / F[i - 1]);
        for (int j = 0; j < n; ++j)
            if (s[j] > 0.0) x[j] = std::max(x[j] * sums[j] / s[j], 1e-270);
    }
    return x;
}

// A pass large enough for a team (1030 channels: row blocks of 20, rows that a group of four
// and columns that a group of eight leave over), with a bin that no channel sees and channels
// that counted nothing: on 1, 3, 4 and all threads and with every width of the loops the same
// bits, alone and in a block, and the numbers of the plain formulas.
TEST_F(mlem_fixture, TheTeamGivesTheBitsOfOneThreadAndThePlainFormulas) {
    const detector_problem p(1030);
    for (int i = 1; i <= p.n; ++i) p.R->matrix[i][7] = 0.0; // bin 7: no channel sees it
    par.force_iterations = 1;
    par.forced_iterations = 30;
    par.max_iterations = 30;
    const unfold_extent e = extent_of(*p.R);
    std::vector<std::vector<double>> counts, starts;
    for (int k = 0; k < 3; ++k) {
        counts.push_back(p.drawn(20 + k));
        starts.emplace_back(p.n, 2.0 + k);
    }
    ASSERT_GT(std::count(counts[0].begin(), counts[0].end(), 0.0), 0) << "empty channels";
    std::vector<vector_ptr> alone;
    // The widest loops of this processor, then the four- and two-lane ones (the same bits on a
    // processor without the wider instructions).
    const std::pair<int, int> runs[] = {{1, 0}, {3, 0}, {4, 0}, {0, 0}, {1, 4}, {4, 2}};
    for (auto [threads, lanes] : runs) {
        set_numerics_threads(threads);
        set_mlem_lanes(lanes);
        for (int k = 0; k < 3; ++k) {
            auto b = vec(counts[k]), s = vec(detector_problem::sigma_of(counts[k]));
            auto x = vec(starts[k]);
            mlem_iterate(*b, *s, *x, *p.R, par, e, control, ui);
            if (alone.size() < 3)
                alone.push_back(std::move(x));
            else
                EXPECT_TRUE(same_bits(*x, *alone[k]))
                    << threads << " threads, " << lanes << " lanes, spectrum " << k;
        }
        std::vector<vector_ptr> bs, ss, xs;
        std::vector<sand2_spectrum> block;
        for (int k = 0; k < 3; ++k) {
            bs.push_back(vec(counts[k]));
            ss.push_back(vec(detector_problem::sigma_of(counts[k])));
            xs.push_back(vec(starts[k]));
            block.push_back({bs[k].get(), ss[k].get(), xs[k].get()});
        }
        EXPECT_TRUE(mlem_iterate_block(block, *p.R, par, e, control));
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(same_bits(*xs[k], *alone[k]))
                << threads << " threads, " << lanes << " lanes, block " << k;
    }
    EXPECT_EQ(alone[0]->vector[7], 2.0) << "a bin that no channel sees keeps its value";
    for (int k = 0; k < 3; ++k) {
        const std::vector<double> want = plain_mlem(*p.R, counts[k], starts[k], 30);
        double worst = 0.0;
        for (int j = 0; j < p.n; ++j)
            worst = std::max(worst, std::fabs(alone[k]->vector[j + 1] - want[j]) /
                                        std::max(std::fabs(want[j]), 1e-300));
        EXPECT_LE(worst, 1e-12) << "spectrum " << k;
    }
}

// The block runs and the thread counts: every spectrum's numbers are those of its run alone,
// with both stop rules and a held bin.
TEST_F(mlem_fixture, BlockRunsAndThreadCountsGiveTheNumbersOfTheSingleRun) {
    const detector_problem p(72);
    par.kev_per_channel = 1.0;
    for (int rule : {0, 1}) {
        set_extension_field(par, stop_rule_offset, rule);
        set_extension_real(par, unfold_min_kev_offset, rule ? 2.0f : 0.0f);
        par.force_iterations = rule == 0;
        par.forced_iterations = 150;
        const unfold_extent e = extent_of(*p.R, 4.0);
        const matrix_ptr held = held_response(*p.R, e);
        const matrix_inf& R = held ? *held : *p.R;
        std::vector<vector_ptr> alone;
        std::vector<std::size_t> lines;
        for (int threads : {1, 3, 4, 0}) {
            set_numerics_threads(threads);
            for (int k = 0; k < 5; ++k) {
                protocol.clear();
                const std::vector<double> b0 = p.drawn(10 + k);
                auto b = vec(b0), s = vec(detector_problem::sigma_of(b0));
                auto x = vec(std::vector<double>(p.n, 1.0 + k));
                mlem_iterate(*b, *s, *x, R, par, e, control, ui);
                if (threads == 1) {
                    alone.push_back(std::move(x));
                    lines.push_back(lines_with("Iteration").size());
                } else {
                    EXPECT_TRUE(same_bits(*x, *alone[k])) << "spectrum " << k;
                }
            }
        }
        if (rule == 1) {
            EXPECT_EQ(alone[0]->vector[1], 0.0) << "the held bin ends at 0";
        }
        for (int threads : {1, 3, 4, 0}) {
            set_numerics_threads(threads);
            std::vector<vector_ptr> bs, ss, xs;
            std::vector<sand2_spectrum> block;
            for (int k = 0; k < 5; ++k) {
                const std::vector<double> b0 = p.drawn(10 + k);
                bs.push_back(vec(b0));
                ss.push_back(vec(detector_problem::sigma_of(b0)));
                xs.push_back(vec(std::vector<double>(p.n, 1.0 + k)));
                block.push_back({bs[k].get(), ss[k].get(), xs[k].get()});
            }
            protocol.clear();
            EXPECT_TRUE(mlem_iterate_block(block, R, par, e, control));
            EXPECT_TRUE(lines_with("Iteration").empty());
            for (int k = 0; k < 5; ++k) {
                EXPECT_TRUE(same_bits(*xs[k], *alone[k])) << "rule " << rule << " spectrum " << k;
                EXPECT_EQ(std::size_t(block[k].iterations), lines[k]) << k;
            }
        }
    }
}

} // namespace
} // namespace qv
