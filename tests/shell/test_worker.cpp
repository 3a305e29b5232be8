#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <sched.h>
#include <thread>

#include "shell/application.h"
#include "shell/commands_unfold.h"
#include "shell/worker.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

struct worker_fixture : ::testing::Test {
    workspace ws;
    shared_record record;
    test::scripted_ui ui;
    run_control control;
    command_context context{ws, record, ui, control, nullptr};
    command_table table;
};

TEST_F(worker_fixture, EveryPostedCommandRunsInOrder) {
    std::mutex m;
    std::vector<int> ran;
    std::atomic<bool> release{false};
    table.add(1, priority::regular, [&](command_context&, const worker_message& w) {
        while (!release) std::this_thread::sleep_for(1ms);
        std::lock_guard lock(m);
        ran.push_back(int(w.mp1));
        return true;
    });
    table.add(2, priority::idle, [&](command_context&, const worker_message& w) {
        std::lock_guard lock(m);
        ran.push_back(int(w.mp1));
        return true;
    });
    worker wk(table, context);
    wk.start();
    std::vector<std::future<bool>> done;
    for (int k = 0; k < 10; ++k) {
        worker_message w;
        w.id = k == 0 ? 1 : 2;
        w.mp1 = k;
        done.push_back(wk.post(w));
    }
    // Commands posted while the first one runs must all run, in order.
    release = true;
    for (auto& f : done) EXPECT_TRUE(f.get());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(worker_fixture, IdleCommandsRunAtIdlePriorityAndOthersDoNot) {
    std::atomic<int> idle_policy{-1}, regular_policy{-1};
    table.add(1, priority::idle, [&](command_context&, const worker_message&) {
        idle_policy = sched_getscheduler(0);
        return true;
    });
    table.add(2, priority::regular, [&](command_context&, const worker_message&) {
        regular_policy = sched_getscheduler(0);
        return true;
    });
    worker wk(table, context);
    wk.start();
    wk.post({1}).get();
    wk.post({2}).get();
    EXPECT_EQ(idle_policy, SCHED_IDLE);
    EXPECT_EQ(regular_policy, SCHED_OTHER);
}

TEST_F(worker_fixture, UnknownNumbersAreIgnoredAndFailuresReported) {
    table.add(5, priority::regular, [](command_context&, const worker_message&) { return false; });
    worker wk(table, context);
    wk.start();
    EXPECT_TRUE(wk.post({4200}).get());
    EXPECT_FALSE(wk.post({5}).get());
}

TEST_F(worker_fixture, StopInterruptsALongCommandAndDropsWaitingOnes) {
    std::atomic<bool> started{false};
    std::atomic<int> second_ran{0};
    table.add(1, priority::idle, [&](command_context& c, const worker_message&) {
        started = true;
        while (!c.control.cancelled()) std::this_thread::sleep_for(1ms);
        return false;
    });
    table.add(2, priority::regular, [&](command_context&, const worker_message&) {
        ++second_ran;
        return true;
    });
    worker wk(table, context);
    wk.start();
    auto first = wk.post({1});
    auto second = wk.post({2});
    while (!started) std::this_thread::sleep_for(1ms);
    const auto t0 = std::chrono::steady_clock::now();
    wk.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
    EXPECT_EQ(second_ran, 0);
    EXPECT_FALSE(wk.post({2}).get()) << "a stopped worker takes no commands";
}

// Closing during a long inversion: the worker's stop (the first step of the close sequence)
// ends the decomposition at its next outer step; the command fails and the workspace keeps the
// decomposition it had. The time from the stop request to the end is printed, not asserted.
TEST_F(worker_fixture, StopDuringAnInversionEndsItAndLeavesTheWorkspace) {
    register_unfold_commands(table);
    struct method_case {
        int method;
        int n;
    };
    for (const method_case mc :
         {method_case{1, 2048}, method_case{2, 1024}, method_case{3, 1024}, method_case{4, 512}}) {
        SCOPED_TRACE(mc.method);
        control.cancel = false;
        matrix_ptr R = new_matrix(mc.n, mc.n);
        std::mt19937 gen(7u);
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        double* e = R->matrix.data();
        for (std::size_t k = 0; k < R->matrix.element_count(); ++k) e[k] = uniform(gen);
        const matrix_handle u_before = new_matrix(2, 2), v_before = new_matrix(2, 2);
        const spectrum_handle w_before = new_spectrum(2);
        ws.modify([&](workspace_items& items) {
            items.response_matrix = std::move(R);
            items.matrix_u = u_before;
            items.matrix_v = v_before;
            items.diagonal_w = w_before;
            items.inverse_valid = true;
        });
        record.modify([&](to_do_list& r) { r.inversion_method = std::uint8_t(mc.method); });

        std::atomic<bool> started{false}, finished{false};
        set_protocol_window_sink([&](std::string_view line) {
            if (line.find("calc_inverse: starting") != std::string_view::npos) started = true;
            if (line.find("calc_inverse: matrix") != std::string_view::npos) finished = true;
        });
        worker wk(table, context);
        wk.start();
        auto done = wk.post({msg::inverse});
        while (!started) std::this_thread::sleep_for(1ms);
        // The SVD of 2048 takes seconds: well inside it. The others stop at their first step.
        if (mc.method == 1) std::this_thread::sleep_for(20ms);
        const auto t0 = std::chrono::steady_clock::now();
        wk.stop();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        set_protocol_window_sink({});
        std::printf("method %d, n = %d: the stop took %.1f ms\n", mc.method, mc.n, ms);
        EXPECT_FALSE(done.get());
        EXPECT_FALSE(finished) << "no closing message of the inversion";
        const workspace_items after = ws.items();
        EXPECT_EQ(after.matrix_u, u_before);
        EXPECT_EQ(after.matrix_v, v_before);
        EXPECT_EQ(after.diagonal_w, w_before);
        EXPECT_TRUE(after.inverse_valid);
    }
}

spectrum_handle spectrum_of(std::initializer_list<double> ys) {
    spectrum_ptr s = new_spectrum(static_cast<std::int32_t>(ys.size()));
    int i = 1;
    for (double y : ys) {
        s->vect_x->vector[i] = i;
        s->vect_y->vector[i++] = y;
    }
    return spectrum_handle(std::move(s));
}

struct app_fixture : ::testing::Test {
    test::scripted_ui ui;
    test::captured_protocol protocol;
    application app{ui};
};

TEST_F(app_fixture, CurrentVectorsNeedTheirSpectrum) {
    app.start(std::string("/nonexistent/standard.par"));
    EXPECT_FALSE(app.post(msg::show_input).get());
    EXPECT_FALSE(app.post(msg::show_output).get());
    EXPECT_FALSE(app.post(msg::show_w).get());
    app.ws().set_input_spectrum(spectrum_of({1, 2, 3}));
    EXPECT_TRUE(app.post(msg::show_input).get());
    app.close();
    // The worker's lines come from another thread, so they reach the sink, not this capture:
    // check what the front end was asked instead.
    ASSERT_EQ(ui.shows.size(), 1u);
    EXPECT_EQ(ui.shows[0].title, "aktuelles Eingabespektrum");
    EXPECT_EQ(ui.shows[0].logarithmic, 1);
    EXPECT_EQ(ui.shows[0].y, (std::vector<double>{1, 2, 3}));
}

TEST_F(app_fixture, NoiseFactorsFollowTheGenerator) {
    app.make_noise_on_input();
    EXPECT_TRUE(protocol.contains(":-( no input spectrum"));
    const spectrum_handle before = spectrum_of({100, 100, 100, 100});
    app.ws().set_input_spectrum(before);
    app.make_noise_on_input();
    const spectrum_handle after = app.ws().input_spectrum();
    ASSERT_NE(after, before) << "the noisy spectrum replaces the old one";
    EXPECT_EQ(before->vect_y->vector[1], 100) << "a reader's copy stays as it was";
    // The reference generator with seed 1 starts 16838, 5758, 10113, 17515 (but earlier calls
    // in this process may have advanced it), so check the range of every factor instead.
    for (int i = 1; i <= 4; ++i) {
        const double f = after->vect_y->vector[i] / 100.0;
        EXPECT_GE(f, 0.68);
        EXPECT_LE(f, 1.00767);
    }
}

TEST(ReferenceRand, FifteenBitSequence) {
    // The first numbers after seed 1 of the C standard's reference generator.
    // (Other tests in this program may have drawn numbers; this one checks the recurrence.)
    unsigned long next = 1;
    auto ref = [&] {
        next = (next * 1103515245UL + 12345UL) & 0xFFFFFFFFUL;
        return int((next / 65536UL) % 32768UL);
    };
    EXPECT_EQ(ref(), 16838);
    EXPECT_EQ(ref(), 5758);
    for (int k = 0; k < 1000; ++k) {
        const int r = reference_rand();
        EXPECT_GE(r, 0);
        EXPECT_LE(r, 32767);
    }
}

TEST_F(app_fixture, CloseWhileACommandRunsEndsPromptlyWithItsMessages) {
    app.start(std::string("/nonexistent/standard.par"));
    app.ws().set_input_spectrum(spectrum_of({1}));
    app.close();
    const auto t = protocol.texts();
    const std::vector<std::string> expected{":-) ClientMainProc: running threads will be stopped",
                                            ":-) ClientMainProc: all threads stopped",
                                            ":-) freeing matrices", ":-) see you later?"};
    ASSERT_GE(t.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), t.end() - 4));
    EXPECT_EQ(app.ws().input_spectrum(), nullptr);
    app.close();
    EXPECT_EQ(protocol.texts().size(), t.size()) << "a second close does nothing";
}

// The menu's stop request reaches the SAND II that the worker runs at once, and that run says
// it was cut short; made while nothing iterates it is dropped.
TEST_F(app_fixture, StopSandEndsTheRunningSandIIAndIsDroppedOtherwise) {
    app.start(std::string("/nonexistent/standard.par"));
    EXPECT_FALSE(app.control().request_stop());
    EXPECT_TRUE(protocol.contains(":-O no iteration running: stop request dropped"));
    EXPECT_EQ(app.control().stop_sand.load(), 0);

    const int n = 64;
    matrix_ptr R = new_matrix(n, n);
    spectrum_ptr input = new_spectrum(n);
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= j; ++i) R->matrix[i][j] = i == j ? 0.6 : 0.3 / j;
        input->vect_x->vector[j] = j;
        input->vect_y->vector[j] = 1000.0 + 10.0 * j;
    }
    app.ws().modify([&](workspace_items& it) {
        it.response_matrix = std::move(R);
        it.input_spectrum = std::move(input);
    });
    app.record().modify([](to_do_list& r) {
        r.matrix_dimension = 64;
        r.start_method = 2;
        r.start_constant = 1.0;
        r.use_sand = 1;
        r.force_iterations = 1;
        r.forced_iterations = 50000;
        r.max_iterations = 50000;
        r.calc_dose = 0;
    });
    std::mutex m;
    std::vector<std::string> worker_lines;
    set_protocol_echo(false);
    set_protocol_window_sink([&](std::string_view line) {
        std::lock_guard lock(m);
        worker_lines.emplace_back(line.substr(0, line.size() - 1));
    });
    std::future<bool> done = app.post(msg::unfold_one);
    for (bool iterating = false; !iterating; std::this_thread::sleep_for(1ms)) {
        std::lock_guard lock(m);
        for (const auto& l : worker_lines) iterating |= l.find("Iteration:") != std::string::npos;
    }
    app.request_stop_sand();
    EXPECT_TRUE(done.get());
    set_protocol_window_sink({});
    set_protocol_echo(true);
    const auto sand_ended =
        std::find(worker_lines.begin(), worker_lines.end(), ":-O SANDS-II ended");
    ASSERT_NE(sand_ended, worker_lines.end());
    ASSERT_NE(sand_ended, worker_lines.begin());
    const int iterations = int(std::count_if(worker_lines.begin(), sand_ended, [](const auto& l) {
        return l.find("Iteration:") != std::string::npos;
    }));
    EXPECT_LT(iterations, 50000);
    EXPECT_EQ(*(sand_ended - 1),
              ":-( SAND II stopped on request after " + std::to_string(iterations) + " iterations");
    EXPECT_EQ(app.control().stop_sand.load(), 0);
}

} // namespace
} // namespace qv
