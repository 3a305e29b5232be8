#include "shell/commands_unfold.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include <gtest/gtest.h>

#include <cmath>
namespace qv {
namespace {

// The unfolding commands through the worker's table, on a 4 x 4 diagonal response.
// The unfolding commands' table, and a workspace whose response is the 4 x 4 diagonal 2 I.
struct UnfoldCommands : ::testing::Test {
    command_table table;
    workspace ws;
    shared_record rec;
    test::scripted_ui ui;
    run_control control;
    test::captured_protocol p;
    command_context c{ws, rec, ui, control, nullptr};

    UnfoldCommands() {
        register_unfold_commands(table);
        matrix_ptr R = new_matrix(4, 4);
        for (int i = 1; i <= 4; ++i) R->matrix[i][i] = 2;
        ws.modify([&](workspace_items& it) { it.response_matrix = std::move(R); });
    }
    // The input spectrum x = 1 ... 4, y = counts.
    void set_input(const double (&counts)[4]) {
        spectrum_ptr s = new_spectrum(4);
        for (int i = 1; i <= 4; ++i) {
            s->vect_x->vector[i] = i;
            s->vect_y->vector[i] = counts[i - 1];
        }
        ws.set_input_spectrum(std::move(s));
    }
};

TEST_F(UnfoldCommands, UnfoldOneThenDiagnostics) {
    for (int m : {4105, 4112, 4114, 4117, 4118, 4123, 4124, 4126, 4127, 4128, 4129, 4133}) {
        ASSERT_TRUE(table.has(m)) << m;
        EXPECT_EQ(table.find(m)->prio, priority::idle);
    }
    set_input({10, 20, 30, 40});
    rec.modify([](to_do_list& r) {
        r.start_method = 3;
        r.strip_percent = 100;
        r.view_residuum = 1;
        r.matrix_dimension = 4;
    });
    EXPECT_TRUE(table.find(4105)->run(c, worker_message(4105)));
    ASSERT_TRUE(ws.matrix_u() && ws.matrix_v() && ws.diagonal_w());
    EXPECT_EQ(querymax_matrix(ws.matrix_u().get()), 0.0);
    ASSERT_EQ(ui.shows.size(), 1u);
    EXPECT_EQ(ui.shows[0].title, "residuum = folded - response * unfolded");
    EXPECT_EQ(ws.output_spectrum()->vect_y->vector[2], 10.0);
    p.clear();
    EXPECT_FALSE(table.find(4127)->run(c, worker_message(4127, 64)));
    EXPECT_TRUE(table.find(4127)->run(c, worker_message(4127, 47)));
    EXPECT_FALSE(table.find(4112)->run(c, worker_message(4112)));
    rec.modify([](to_do_list& r) { r.inversion_method = 3; });
    EXPECT_TRUE(table.find(4126)->run(c, worker_message(4126)));
    EXPECT_TRUE(table.find(4112)->run(c, worker_message(4112)));
    EXPECT_TRUE(table.find(4128)->run(c, worker_message(4128, 69)));
    EXPECT_TRUE(table.find(4123)->run(c, worker_message(4123)));
    EXPECT_TRUE(table.find(4129)->run(c, worker_message(4129)));
}

// "one spectrum" stores the shifts of its smoothing operators in the parameter record, as the
// record's own smoothing records would hold them, and nothing else: the inverse operator of a
// later run takes them from there.
TEST_F(UnfoldCommands, TheSmoothingShiftsGoBackIntoTheRecord) {
    const double counts[] = {-3, 10, 20, 30};
    set_input(counts);
    rec.modify([](to_do_list& r) {
        r.start_method = 2;
        r.start_constant = 1.0;
        r.matrix_dimension = 4;
        r.presmooth_start = 1;
        r.presmooth_start_par.kind = 5;       // ln: shift_a = 1 - min = 4
        r.presmooth_start_par.shift_b = 0.25; // not the operator's: stays
        r.postsmooth_background = 1;
        r.postsmooth_background_par.kind = 6; // sqrt after the ln, whose minimum is 0: shift_b = 1
        r.postsmooth_background_par.shift_b = 9.0;
        r.presmooth_sand_par.shift_c = 2.5; // not smoothed: stays
    });
    EXPECT_TRUE(table.find(4105)->run(c, worker_message(4105)));
    const to_do_list r = rec.get();
    EXPECT_EQ(r.presmooth_start_par.shift_a, 4.0);
    EXPECT_EQ(r.presmooth_start_par.shift_b, 0.25);
    EXPECT_EQ(r.postsmooth_background_par.shift_b, 1.0);
    EXPECT_EQ(r.presmooth_sand_par.shift_c, 2.5);
    EXPECT_EQ(r.presmooth_start_par.kind, 5);

    // The inverse operator of the next run undoes the lift: exp(ln(y + 4)) - 4 = y.
    rec.modify([](to_do_list& x) {
        x.presmooth_start_par.kind = 4;
        x.postsmooth_background = 0;
        x.presmooth_start = 1;
        x.view_presmoothed = 1;
    });
    ws.set_input_spectrum([&] {
        spectrum_ptr logs = new_spectrum(4);
        for (int i = 1; i <= 4; ++i) {
            logs->vect_x->vector[i] = i;
            logs->vect_y->vector[i] = std::log(counts[i - 1] + 4.0);
        }
        return logs;
    }());
    ui.shows.clear();
    EXPECT_TRUE(table.find(4105)->run(c, worker_message(4105)));
    ASSERT_EQ(ui.shows.size(), 1u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(ui.shows[0].y[i], counts[i], 1e-12);
}

} // namespace
} // namespace qv
