#include "shell/commands_unfold.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include <gtest/gtest.h>
namespace qv {
namespace {

// The unfolding commands through the worker's table, on a 4 x 4 diagonal response.
TEST(UnfoldCommands, UnfoldOneThenDiagnostics) {
    command_table table;
    register_unfold_commands(table);
    for (int m : {4105, 4112, 4114, 4117, 4118, 4123, 4124, 4126, 4127, 4128, 4129, 4133}) {
        ASSERT_TRUE(table.has(m)) << m;
        EXPECT_EQ(table.find(m)->prio, priority::idle);
    }
    workspace ws;
    shared_record rec;
    test::scripted_ui ui;
    run_control control;
    test::captured_protocol p;
    command_context c{ws, rec, ui, control, nullptr};
    matrix_ptr R = new_matrix(4, 4);
    for (int i = 1; i <= 4; ++i) R->matrix[i][i] = 2;
    ws.modify([&](workspace_items& it) { it.response_matrix = std::move(R); });
    spectrum_ptr s = new_spectrum(4);
    for (int i = 1; i <= 4; ++i) {
        s->vect_x->vector[i] = i;
        s->vect_y->vector[i] = 10 * i;
    }
    ws.set_input_spectrum(std::move(s));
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

} // namespace
} // namespace qv
