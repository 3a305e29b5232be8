// The data-file commands of the worker: what each reports and what it puts into
// the workspace.
#include <gtest/gtest.h>

#include "shell/commands_files.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

struct file_commands : ::testing::Test {
    workspace ws;
    shared_record record;
    test::scripted_ui ui;
    run_control control;
    command_context context{ws, record, ui, control, nullptr};
    command_table table;
    test::temp_dir dir;
    test::captured_protocol log;

    file_commands() { register_file_commands(table); }
    bool run(int id, std::intptr_t mp1 = 0) {
        worker_message m;
        m.id = id;
        m.mp1 = mp1;
        const command_entry* e = table.find(id);
        EXPECT_TRUE(e) << id;
        return e && e->run(context, m);
    }
};

TEST_F(file_commands, RegistersTheFileCommandsWithTheirPriorities) {
    for (int id : {4099, 4100, 4101, 4102, 4103, 4104, 4109, 4110, 4111, 4125}) {
        ASSERT_TRUE(table.has(id)) << id;
        EXPECT_EQ(table.find(id)->prio, priority::regular) << id;
    }
    ASSERT_TRUE(table.has(4106));
    EXPECT_EQ(table.find(4106)->prio, priority::idle);
    EXPECT_FALSE(table.has(4105));
}

TEST_F(file_commands, ReplacingTheInputSpectrum) {
    dir.write("a.asc", "1,2,3\n");
    dir.write("b.asc", "4,5\n");
    ui.answer({dir.file("a.asc"), dir.file("b.asc"), dir.file("missing.asc")});
    EXPECT_TRUE(run(4102));
    EXPECT_EQ(log.texts(), std::vector<std::string>{":-) input spectrum loaded!"});
    log.clear();
    EXPECT_TRUE(run(4102));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{":-) input spectrum loaded!",
                                                     ":-) old spectrum thrown away!"}));
    const spectrum_handle second = ws.input_spectrum();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->channels, 2);
    log.clear();
    EXPECT_FALSE(run(4102));
    EXPECT_EQ(ws.input_spectrum(), second);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{":-(( error opening",
                                                     ":-O " + dir.file("missing.asc") +
                                                         ": No such file or directory",
                                                     ":-( input spectrum not loaded!"}));
    log.clear();
    EXPECT_TRUE(run(4101)); // cancelled: nothing happens
    EXPECT_EQ(ws.input_spectrum(), second);
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(file_commands, SavingAndLoadingSpectraAndMatrices) {
    dir.write("s.asc", "7,8\n");
    ui.answer({dir.file("s.asc"), dir.file("s.spc"), dir.file("s.dat"), dir.file("s.spc")});
    ASSERT_TRUE(run(4102));
    EXPECT_TRUE(run(4103));
    EXPECT_TRUE(run(4104));
    EXPECT_EQ(dir.read("s.dat"), "1.0 7.000000e+00\n2.0 8.000000e+00\n");
    EXPECT_TRUE(run(4101));
    EXPECT_EQ(ws.input_spectrum()->vect_y->vector[2], 8.0);
    log.clear();
    ui.answer({dir.file("o.spc"), dir.file("o.dat")});
    EXPECT_FALSE(run(4110)); // no output spectrum
    EXPECT_FALSE(run(4111));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{":-( no vector to save", ":-( no vect to save",
                                        ":-( no pvect_x or pvect_y", ":-( no vector saved"}));

    dir.write("m.asc", "1 2\n3 4\n");
    ui.answer({dir.file("m.asc"), dir.file("m.rsp"), dir.file("m.rsp"), dir.file("e.asc")});
    EXPECT_TRUE(run(4125, 54));
    EXPECT_TRUE(run(4100));
    ws.clear();
    log.clear();
    EXPECT_TRUE(run(4099));
    EXPECT_EQ(log.texts(), std::vector<std::string>{":-) response matrix loaded"});
    ASSERT_TRUE(ws.response_matrix());
    EXPECT_EQ(ws.response_matrix()->matrix[2][1], 3.0);
    EXPECT_TRUE(run(4106));
    EXPECT_EQ(dir.read("e.asc").substr(0, 10), ";Zeilen: 2");

    log.clear();
    ui.answer({dir.file("missing.rsp")});
    EXPECT_FALSE(run(4099));
    EXPECT_TRUE(run(4099)); // cancelled
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               ":-( error in Filename",
                               ":-O " + dir.file("missing.rsp") + ": No such file or directory",
                               ":-( problems during load!", ":-) response matrix loaded"}));
    log.clear();
    record.modify([](to_do_list& r) { r.inversion_method = 1; });
    ui.answer({dir.file("m.rsp")});
    EXPECT_FALSE(run(4100));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{":-(( no *pmatrix", ":-( problems during save!"}));
}

} // namespace
} // namespace qv
