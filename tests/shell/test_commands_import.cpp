// The import of an instrument file: the input spectrum and its metadata replace the old ones
// together, the calibration is offered, and every other way to a new input spectrum drops the
// metadata, so that no dose rate is computed with the live time of another measurement.
#include <gtest/gtest.h>

#include <fstream>

#include "files/n42_file.h"
#include "shell/commands_files.h"
#include "shell/commands_import.h"
#include "support/instrument_files.h"
#include "support/instrument_formats.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

struct answering_ui : test::scripted_ui {
    bool yes = true;
    std::vector<std::string> questions;
    bool ask_yes_no(std::string_view question, std::string_view) override {
        questions.emplace_back(question);
        return yes;
    }
};

struct import_command : ::testing::Test {
    workspace ws;
    shared_record record;
    answering_ui ui;
    run_control control;
    command_context context{ws, record, ui, control, nullptr};
    command_table table;
    test::temp_dir dir;
    test::captured_protocol log;

    import_command() {
        register_file_commands(table);
        register_import_commands(table);
    }
    bool run(int id, std::intptr_t mp1 = 0) {
        worker_message m(id, mp1);
        const command_entry* e = table.find(id);
        EXPECT_TRUE(e) << id;
        return e && e->run(context, m);
    }
};

TEST_F(import_command, TheSpectrumAndItsMetadataReplaceTheInput) {
    dir.write("a.spe", test::spe_file({3, 4, 5}));
    dir.write("b.asc", "1,2\n");
    dir.write("two.n42", test::n42_two_spectra());
    ui.answer({dir.file("b.asc"), dir.file("a.spe"), dir.file("two.n42"), dir.file("b.asc")});
    ASSERT_TRUE(run(4102));
    log.clear();
    ASSERT_TRUE(run(4150));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               ":-) SPE spectrum of 3 channels, live time 120.5 s, calibration "
                               "E = 0.25 + 1.5 ch keV",
                               ":-) old spectrum thrown away!",
                               ":-) kev_per_channel = 1.5 from the file's calibration"}));
    ASSERT_EQ(ui.dialogs.back().title, "Import (SPE, CHN, N42, CSV)");
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(ui.questions[0],
              "The file's calibration is E = 0.25 + 1.5 ch keV.\nSet kev_per_channel to 1.5?");
    EXPECT_EQ(record.get().kev_per_channel, 1.5);
    ASSERT_TRUE(ws.input_metadata());
    EXPECT_EQ(ws.input_metadata()->live_time, 120.5);
    EXPECT_EQ(ws.input_spectrum()->channels, 3);

    // Declined: the record stays. Spectrum 1 of the N42 file is the background.
    ui.yes = false;
    log.clear();
    ASSERT_TRUE(run(4150, 1));
    EXPECT_EQ(record.get().kev_per_channel, 1.5);
    EXPECT_EQ(ws.input_spectrum()->channels, 4);
    EXPECT_EQ(ws.input_metadata()->live_time, 599.5);
    EXPECT_EQ(log.texts().back(), ":-) old spectrum thrown away!");

    // A Target file brings no metadata: the old one goes.
    ASSERT_TRUE(run(4102));
    EXPECT_FALSE(ws.input_metadata());
    EXPECT_EQ(ws.input_spectrum()->channels, 2);
}

TEST_F(import_command, AFailedImportChangesNothing) {
    dir.write("a.spe", test::spe_file({3, 4, 5}));
    dir.write("bad.chn", test::chn_file({1, -1}));
    ui.answer({dir.file("a.spe"), dir.file("bad.chn")});
    ASSERT_TRUE(run(4150));
    const spectrum_handle before = ws.input_spectrum();
    const metadata_handle meta = ws.input_metadata();
    const double kev = record.get().kev_per_channel;
    log.clear();
    EXPECT_FALSE(run(4150));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{":-( import_spectrum: " + dir.file("bad.chn") +
                                                         ": negative count in CHN channel 2",
                                                     ":-( input spectrum not loaded!"}));
    EXPECT_EQ(ws.input_spectrum(), before);
    EXPECT_EQ(ws.input_metadata(), meta);
    EXPECT_EQ(record.get().kev_per_channel, kev);
    // Cancelled dialog: nothing at all.
    log.clear();
    EXPECT_TRUE(run(4150));
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(import_command, ExportN42WritesTheInputAndTheMeasuredBackground) {
    // Without an input spectrum nothing is written.
    ui.answer({dir.file("none.n42")});
    log.clear();
    EXPECT_FALSE(run(4210));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{":-( export_n42: no input spectrum"}));
    EXPECT_FALSE(std::ifstream(dir.file("none.n42")).good());

    dir.write("a.cnf", test::cnf_file());
    dir.write("bg.xml", test::radiacode_file());
    ui.yes = false;
    ui.answer({dir.file("a.cnf"), dir.file("bg.xml"), dir.file("out.n42")});
    ASSERT_TRUE(run(4150));
    ASSERT_TRUE(run(4151));
    log.clear();
    ASSERT_TRUE(run(4210));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{":-) N42 file saved: spectrum of 8 channels, "
                                                     "background of 8 channels"}));
    EXPECT_EQ(ui.dialogs.back().title, "Export N42");
    const std::string text = dir.read("out.n42");
    const reader_result fg = read_n42_spectrum(text, 0), bg = read_n42_spectrum(text, -1);
    ASSERT_TRUE(fg.spectrum && bg.spectrum) << fg.fault << bg.fault;
    EXPECT_EQ(fg.spectrum->counts, test::measurement{}.counts);
    EXPECT_EQ(fg.spectrum->metadata.live_time, 120.5);
    EXPECT_EQ(fg.spectrum->metadata.calibration, (std::vector<double>{0.25, 1.5}));
    EXPECT_EQ(bg.spectrum->metadata.live_time, 600.0);
    EXPECT_EQ(bg.spectrum->counts[2], 34.0);
}

} // namespace
} // namespace qv
