#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/parallel.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/vectors.h"
#include "unfold/sand2.h"

namespace qv {
namespace {

using test::same_bits;
using test::values;
using test::vec;

matrix_ptr identity(int n) {
    matrix_ptr m = new_matrix(n, n);
    for (int i = 1; i <= n; ++i) m->matrix[i][i] = 1.0;
    return m;
}

// A smooth, well-behaved response: a photopeak on the diagonal and a continuum below it.
matrix_ptr detector_like(int n) {
    matrix_ptr m = new_matrix(n, n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
            double r = 0.0;
            if (i == j) r = 0.6;
            if (i < j) r = 0.3 / j;
            m->matrix[i][j] = r;
        }
    return m;
}

struct sand_fixture : ::testing::Test {
    to_do_list par;
    run_control control;
    test::scripted_ui ui;
    test::captured_protocol protocol;
    sand_fixture() {
        par.max_iterations = 1000;
        par.step_rate = 1;
    }
    std::vector<std::string> iteration_lines() const {
        std::vector<std::string> out;
        for (const auto& t : protocol.texts())
            if (t.find("Iteration:") != std::string::npos) out.push_back(t);
        return out;
    }
};

TEST_F(sand_fixture, IdentityConvergesInOneIteration) {
    auto R = identity(4);
    auto b = vec({100, 400, 25, 9}), s = vec({10, 20, 5, 3}), x = vec({100, 400, 25, 9});
    sand2_iterate(*b, *s, *x, *R, par, control, ui);
    EXPECT_EQ(values(*x), (std::vector<double>{100, 400, 25, 9}));
    // chi^2/N is 0 from the start, so the trial does not improve it: a no-convergence line.
    EXPECT_EQ(iteration_lines(),
              std::vector<std::string>{
                  ":-( Iteration: (    1,    0) chi^2/N: 0.0000000e+00 : no convergence"});
}

TEST_F(sand_fixture, StartPhaseEndsAfterTenImprovements) {
    // A spectrum far from its starting values keeps chi^2/N above 10 while it improves.
    const int n = 16;
    auto R = detector_like(n);
    std::vector<double> truth(n), measured(n, 0.0), sig(n);
    for (int j = 0; j < n; ++j) truth[j] = 1e6 * (1.0 + j);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) measured[i] += R->matrix[i + 1][j + 1] * truth[j];
        sig[i] = std::sqrt(measured[i]);
    }
    auto b = vec(measured), s = vec(sig), x = vec(std::vector<double>(n, 1.0));
    sand2_iterate(*b, *s, *x, *R, par, control, ui);
    const auto lines = iteration_lines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.back().substr(0, 28), ":-) Iteration: (   10,   10)");
}

TEST_F(sand_fixture, ForcedIterationsAreAMinimum) {
    const int n = 8;
    auto R = detector_like(n);
    std::vector<double> measured(n, 0.0), sig(n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) measured[i] += R->matrix[i + 1][j + 1] * 1000.0;
        sig[i] = std::sqrt(measured[i]);
    }
    par.force_iterations = 1;
    par.forced_iterations = 100;
    par.max_iterations = 20;
    auto b = vec(measured), s = vec(sig), x = vec(std::vector<double>(n, 1.0));
    sand2_iterate(*b, *s, *x, *R, par, control, ui);
    EXPECT_GE(iteration_lines().size(), 100u);
    for (int j = 1; j <= n; ++j) EXPECT_NEAR(x->vector[j], 1000.0, 1.0) << "bin " << j;
}

TEST_F(sand_fixture, PreparationFloorsAbsolutesAndReducedDynamic) {
    auto R = identity(3);
    // With reduced dynamic k = 3 and a maximum of 5000, everything below 5 starts at 5; the
    // first trial of an identity response is b itself whatever the start, so look at the start
    // through a channel the update cannot move: none here, so use the first show request.
    par.force_reduced_dynamic = 1;
    par.dynamic_exponent = 3;
    par.progress_view = 1;
    auto b = vec({5000, 1, 0}), s = vec({70, 1, 1}), x = vec({5000, -2, 0});
    sand2_iterate(*b, *s, *x, *R, par, control, ui);
    ASSERT_FALSE(ui.shows.empty());
    EXPECT_EQ(ui.shows[0].title, "dynamic output window of sand II");
    EXPECT_EQ(ui.shows[0].y, (std::vector<double>{5000, 5, 5}));
    EXPECT_EQ(b->vector[3], 1e-270) << "b is floored in place";
    EXPECT_FALSE(ui.updates.empty()) << "the dynamic window is updated every iteration";
}

TEST_F(sand_fixture, ExtraWindowsFollowTheStepRate) {
    const int n = 8;
    auto R = detector_like(n);
    std::vector<double> measured(n, 0.0), sig(n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) measured[i] += R->matrix[i + 1][j + 1] * 1e5;
        sig[i] = std::sqrt(measured[i]);
    }
    par.progress_view = 2;
    par.force_iterations = 1;
    par.forced_iterations = 13;
    par.max_iterations = 13;
    for (int rate : {4, 0}) {
        par.step_rate = rate;
        ui.shows.clear();
        protocol.clear();
        auto b = vec(measured), s = vec(sig), x = vec(std::vector<double>(n, 1.0));
        sand2_iterate(*b, *s, *x, *R, par, control, ui);
        const auto lines = iteration_lines();
        if (rate == 4) {
            ASSERT_EQ(ui.shows.size(), 3u) << "after iterations 4, 8 and 12";
            EXPECT_EQ(ui.shows[0].title, lines[3]);
            EXPECT_EQ(ui.shows[2].title, lines[11]);
        } else {
            EXPECT_EQ(ui.shows.size(), lines.size()) << "a step rate of 0 counts as 1";
        }
    }
}

TEST_F(sand_fixture, StopRequestEndsTheRunningIterationAndSaysSo) {
    const int n = 8;
    auto R = detector_like(n);
    auto b = vec(std::vector<double>(n, 1e6)), s = vec(std::vector<double>(n, 1e3));
    par.force_iterations = 1;
    par.forced_iterations = 300;
    par.max_iterations = 300;
    par.progress_view = 1;
    test::update_hook_ui stopper;
    stopper.at = 5;
    stopper.hook = [&] { EXPECT_TRUE(control.request_stop()); };
    for (const char* file : {"", "/data/run7.asc"}) {
        protocol.clear();
        control.file = file;
        auto x = vec(std::vector<double>(n, 1.0));
        stopper.updates.clear();
        sand2_iterate(*b, *s, *x, *R, par, control, stopper);
        EXPECT_EQ(iteration_lines().size(), 5u);
        EXPECT_EQ(protocol.texts().back(),
                  std::string(":-( SAND II stopped on request after 5 iterations") +
                      (*file ? std::string(": ") + file : std::string()));
        EXPECT_EQ(control.stop_sand.load(), 0);
    }
    // A request made while no SAND II runs is dropped: the next run does all its iterations.
    protocol.clear();
    EXPECT_FALSE(control.request_stop());
    EXPECT_EQ(protocol.texts(),
              std::vector<std::string>{":-O no iteration running: stop request dropped"});
    auto x = vec(std::vector<double>(n, 1.0));
    sand2_iterate(*b, *s, *x, *R, par, control, ui);
    EXPECT_EQ(iteration_lines().size(), 300u);
    // A request left when the loop ends anyway (here in the last iteration) is cleared quietly.
    protocol.clear();
    stopper.updates.clear();
    stopper.at = 300;
    sand2_iterate(*b, *s, *x, *R, par, control, stopper);
    EXPECT_EQ(iteration_lines().size(), 300u);
    EXPECT_EQ(iteration_lines().back(), protocol.texts().back());
    EXPECT_EQ(control.stop_sand.load(), 0);
}

TEST_F(sand_fixture, ZeroColumnsAndZeroRowsGiveNoNaN) {
    // Bin 2 has no response at all, channel 3 sees nothing: a 0/0 in the plain formulas.
    auto R = new_matrix(3, 3);
    R->matrix[1][1] = 1.0;
    R->matrix[3][3] = 0.0;
    R->matrix[1][3] = 0.5;
    R->matrix[2][1] = 0.2;
    auto b = vec({100, 20, 0}), s = vec({10, 4, 1}), x = vec({0, 7, 3});
    par.force_iterations = 1;
    par.forced_iterations = 30;
    sand2_iterate(*b, *s, *x, *R, par, control, ui);
    for (int j = 1; j <= 3; ++j) EXPECT_TRUE(std::isfinite(x->vector[j])) << "bin " << j;
    EXPECT_EQ(x->vector[2], 7.0) << "a bin without response keeps its value";
    for (const auto& line : iteration_lines())
        EXPECT_EQ(line.find("nan"), std::string::npos) << line;
}

// The update written as the formulas read, element by element, as the reference for the
// row-wise loops.
std::vector<double> reference_first_trial(const std::vector<double>& b,
                                          const std::vector<double>& sig, std::vector<double> x,
                                          const matrix_inf& R) {
    const int n = R.spalten;
    std::vector<double> F(n, 0.0), trial(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) F[i] += R.matrix[i + 1][j + 1] * x[j];
    for (int j = 0; j < n; ++j) {
        double num = 0.0, den = 0.0;
        for (int i = 0; i < n; ++i) {
            const double G = (sig[i] / b[i]) * (sig[i] / b[i]);
            const double w = R.matrix[i + 1][j + 1] / (F[i] * G);
            num += w * std::log(b[i] / F[i]);
            den += w;
        }
        trial[j] = x[j] * std::exp(num / den);
    }
    return trial;
}

struct threads_guard {
    ~threads_guard() { set_numerics_threads(0); }
};

// Three iterations of the start phase (every trial accepted) against the plain formulas, at a
// size that one thread does in a few row blocks and at one spread over the threads.
TEST_F(sand_fixture, RowWiseUpdateMatchesTheFormulas) {
    threads_guard guard;
    for (int n : {40, 520}) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(0.1, 1.0);
        auto R = new_matrix(n, n);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) R->matrix[i][j] = u(rng) * (i <= j ? 1.0 : 0.05);
        std::vector<double> b(n), sig(n), x0(n);
        for (int i = 0; i < n; ++i) {
            b[i] = 1000.0 * u(rng);
            sig[i] = std::sqrt(b[i]);
            x0[i] = 100.0 * u(rng);
        }
        std::vector<double> expected = x0;
        for (int k = 0; k < 3; ++k) expected = reference_first_trial(b, sig, expected, *R);
        par.force_iterations = 1;
        par.forced_iterations = 3;
        par.max_iterations = 3;
        for (int threads : {1, 3, 4, 0}) {
            set_numerics_threads(threads);
            auto bv = vec(b), sv = vec(sig), xv = vec(x0);
            sand2_iterate(*bv, *sv, *xv, *R, par, control, ui);
            for (int j = 0; j < n; ++j)
                ASSERT_NEAR(xv->vector[j + 1], expected[j], 1e-12 * expected[j])
                    << "n " << n << " bin " << j << " threads " << threads;
        }
    }
}

// A detector-like problem of n channels with a seeded measured spectrum, some channels empty.
struct block_problem {
    matrix_ptr R;
    std::vector<std::vector<double>> b, sig;
    std::vector<double> start;
    block_problem(int n, int spectra) : R(detector_like(n)), start(n) {
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> u(0.5, 1.5);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j < i; ++j) R->matrix[i][j] = 1e-3 * u(rng); // below the diagonal
        for (int k = 0; k < spectra; ++k) {
            std::vector<double> bk(n), sk(n);
            for (int i = 0; i < n; ++i) {
                // Spectrum k leaves every (k + 3)-th channel empty and scales the counts, so
                // the spectra differ in their weights and in how long they iterate.
                bk[i] = (i % (k + 3) == 0) ? 0.0 : std::pow(10.0, 2 + k % 4) * u(rng);
                sk[i] = bk[i] == 0.0 ? 1.0 : std::sqrt(bk[i]);
            }
            b.push_back(bk);
            sig.push_back(sk);
        }
        for (int j = 0; j < n; ++j) start[j] = 50.0 * u(rng);
        // Spectrum 0 is the fold of the starting values: chi^2/N is small at once and it stops
        // long before the others.
        for (int i = 0; i < n; ++i) {
            double f = 0.0;
            for (int j = 0; j < n; ++j) f += R->matrix[i + 1][j + 1] * start[j];
            b[0][i] = f;
            sig[0][i] = std::sqrt(f);
        }
    }
};

// The vectors of a block run over the spectra of p.
struct block_inputs {
    std::vector<vector_ptr> bs, ss, xs;
    std::vector<sand2_spectrum> block;
    explicit block_inputs(const block_problem& p) {
        for (std::size_t k = 0; k < p.b.size(); ++k) {
            bs.push_back(vec(p.b[k]));
            ss.push_back(vec(p.sig[k]));
            xs.push_back(vec(p.start));
            block.push_back({bs[k].get(), ss[k].get(), xs[k].get()});
        }
    }
};

// The single run on 1, 3, 4 and all threads, and every spectrum of a block run against its run
// alone, on the same counts: the same numbers bit for bit, the same number of iterations.
TEST_F(sand_fixture, BlockRunsAndThreadCountsGiveTheNumbersOfTheSingleRun) {
    threads_guard guard;
    for (int n : {37, 520}) { // 520 channels spread the work over the threads
        for (int predictor : {0, 1}) {
            block_problem p(n, 5);
            par.use_predictor = predictor;
            par.max_iterations = 40;
            par.force_iterations = 0;
            std::vector<vector_ptr> alone;
            std::vector<std::vector<std::string>> lines;
            for (int threads : {1, 3, 4, 0}) {
                set_numerics_threads(threads);
                for (int k = 0; k < 5; ++k) {
                    protocol.clear();
                    auto b = vec(p.b[k]), s = vec(p.sig[k]), x = vec(p.start);
                    sand2_iterate(*b, *s, *x, *p.R, par, control, ui);
                    if (threads == 1) {
                        alone.push_back(std::move(x));
                        lines.push_back(iteration_lines());
                    } else {
                        EXPECT_TRUE(same_bits(*x, *alone[k])) << "n " << n << " spectrum " << k;
                        EXPECT_EQ(iteration_lines(), lines[k]);
                    }
                }
            }
            for (int threads : {1, 3, 4, 0}) {
                set_numerics_threads(threads);
                block_inputs in(p);
                auto& block = in.block;
                auto& xs = in.xs;
                protocol.clear();
                EXPECT_TRUE(sand2_iterate_block(block, *p.R, par, control));
                EXPECT_TRUE(iteration_lines().empty()) << "a block run writes no iteration lines";
                std::vector<int> counts;
                for (int k = 0; k < 5; ++k) {
                    EXPECT_TRUE(same_bits(*xs[k], *alone[k]))
                        << "n " << n << " spectrum " << k << " threads " << threads;
                    EXPECT_EQ(block[k].iterations, int(lines[k].size()));
                    EXPECT_EQ(block[k].no_convergence,
                              lines[k].back().find("no convergence") != std::string::npos);
                    counts.push_back(block[k].iterations);
                }
                EXPECT_NE(*std::min_element(counts.begin(), counts.end()),
                          *std::max_element(counts.begin(), counts.end()))
                    << "the spectra leave the block at different iterations";
            }
        }
    }
}

TEST_F(sand_fixture, BlockRunEndsOnAStopRequestAndLeavesItForTheCaller) {
    block_problem p(16, 2);
    par.force_iterations = 1;
    par.forced_iterations = 1000;
    block_inputs in(p);
    control.stop_sand = 1;
    EXPECT_FALSE(sand2_iterate_block(in.block, *p.R, par, control));
    EXPECT_EQ(in.block[0].iterations, 1);
    EXPECT_EQ(control.stop_sand.load(), 1);
}

// An exponential that underflows: the iteration is computed again through the checked
// function, which reports it and gives 0; the other bin keeps its unchecked value.
TEST_F(sand_fixture, AnUnderflowingFactorIsReportedAndBecomesZero) {
    auto R = identity(2);
    // Bin 1: b / F = 1e-310, so the factor is exp(ln 1e-310), below the normal range.
    auto b = vec({1e-110, 100}), s = vec({1e-110, 10}), x = vec({1e200, 50});
    par.max_iterations = 1;
    sand2_iterate(*b, *s, *x, *R, par, control, ui);
    EXPECT_EQ(x->vector[1], 0.0);
    EXPECT_EQ(x->vector[2], 100.0);
    int reports = 0;
    for (const auto& t : protocol.texts())
        if (t == "!!!matherr: underflow in function exp") ++reports;
    EXPECT_EQ(reports, 1);
}

} // namespace
} // namespace qv
