#include <cstring>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "files/target_spectrum.h"
#include "support/file_size_limit.h"
#include "support/instrument_files.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/source_tree.h"
#include "support/temp_dir.h"
#include "unfold/batch.h"
#include "unfold/integrate.h"
#include "unfold/unfold.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A detector-like response of n bins: a photopeak on the diagonal and a falling continuum
// below it.
matrix_ptr detector_like(int n) {
    matrix_ptr m = new_matrix(n, n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= j; ++i) m->matrix[i][j] = i == j ? 0.6 : 0.3 / j;
    return m;
}

// A Target-format spectrum of 4 n channels whose channel means are R * fluence, with a
// deterministic wobble; `scale` changes the counts (and so the iterations) from file to file.
std::string target_text(const matrix_inf& R, double scale) {
    const int n = R.zeilen;
    std::string text;
    for (int i = 1; i <= n; ++i) {
        double folded = 0.0;
        for (int j = 1; j <= n; ++j)
            folded += R.matrix[i][j] * scale * (50.0 + 20.0 * j + (j % 5 == 0 ? 900.0 : 0.0));
        for (int k = 0; k < 4; ++k) {
            const long count = std::lround(folded * (1.0 + 0.03 * ((i * 7 + k * 3) % 5 - 2)));
            text += std::to_string(count);
            text += (i == n && k == 3) ? "\n" : ",";
        }
    }
    return text;
}

void set_text(std::array<char, 51>& field, const std::string& value) {
    field.fill(0);
    value.copy(field.data(), std::min(value.size(), field.size() - 1));
}

// The files of one file's share of the protocol: the lines up to and including its path line.
std::vector<std::vector<std::string>> lines_per_file(const std::vector<std::string>& texts,
                                                     const std::vector<std::string>& paths) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> current;
    std::size_t k = 0;
    for (const auto& t : texts) {
        current.push_back(t);
        if (k < paths.size() && t == paths[k]) {
            out.push_back(std::move(current));
            current.clear();
            ++k;
        }
    }
    return out;
}

int iteration_lines(const std::vector<std::string>& lines) {
    int n = 0;
    for (const auto& l : lines)
        if (l.find("Iteration:") != std::string::npos) ++n;
    return n;
}

struct batch : ::testing::Test {
    test::temp_dir dir;
    std::string in_dir, out_dir;
    workspace ws;
    to_do_list par;
    dose_tables tables;
    test::scripted_ui ui;
    run_control control;
    test::captured_protocol protocol;
    matrix_ptr R_copy;

    batch() {
        in_dir = dir.file("in");
        out_dir = dir.file("out");
        fs::create_directory(in_dir);
        fs::create_directory(out_dir);
        const std::string data = test::dose_table_dir();
        kerma_tab_init(tables, data + "kermaair.dat", ui);
        load_konvkoef_tables(tables, data + "convc007.dat", data + "convc10.dat", ui);
        const int n = 16;
        matrix_ptr R = detector_like(n);
        R_copy = duplicate_matrix(*R);
        ws.modify([&](workspace_items& it) { it.response_matrix = std::move(R); });
        set_text(par.input_path, in_dir);
        set_text(par.output_path, out_dir);
        par.matrix_dimension = n;
        par.start_method = 2;
        par.start_constant = 100.0;
        par.use_sand = 1;
        par.max_iterations = 200;
        par.step_rate = 1;
        par.calc_dose = 1;
        par.dose_class = 1;
        par.dose_depth = 1;
        par.kev_per_channel = 20.0;
        par.save_spectrum = 1;
        par.comment_char = '#';
        protocol.clear();
    }
    ~batch() { free_dose_tables(tables); }

    std::string add_file(const std::string& name, double scale) {
        const std::string path = in_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << target_text(*R_copy, scale);
        return path;
    }
    std::string read(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Files whose SAND II runs 20000 (or the given number of) forced iterations on a 64 x 64
    // matrix (20000: well over a tenth of a second each), for the stop and cancel tests.
    std::vector<std::string> use_long_runs(int files, int iterations = 20000) {
        const matrix_ptr big = detector_like(64);
        std::vector<std::string> paths;
        for (int k = 0; k < files; ++k) {
            paths.push_back(in_dir + "/s" + std::to_string(k) + ".asc");
            std::ofstream(paths.back(), std::ios::binary) << target_text(*big, 1.0 + k);
        }
        ws.modify([&](workspace_items& it) { it.response_matrix = detector_like(64); });
        par.matrix_dimension = 64;
        par.save_spectrum = 0;
        par.calc_dose = 0;
        par.force_iterations = 1;
        par.forced_iterations = iterations;
        par.max_iterations = iterations;
        return paths;
    }
    batch_environment env(unsigned threads = 0) {
        return batch_environment{ws, par, &tables, ui, control, threads};
    }
};

// ---- names and the directory search -------------------------------------------------------

TEST(batch_names, OutputFileNames) {
    struct row {
        const char* input;
        const char* dir;
        const char* output;
    } cases[] = {
        {"/mess/PROBE12.ASC", "/out", "/out/PROBE12.DAT"},
        {"/in/RUN7", "/out", "/out/RUN7.DAT"},
        // Regression: the name was cut at the last dot of the whole path.
        {"/in.d/run7", "/out", "/out/run7.DAT"},
        {"/in/a.b.asc", "/out/", "/out/a.b.DAT"},
        {"probe.asc", "", "probe.DAT"},
        {"rel/dir.x/probe", "out", "out/probe.DAT"},
    };
    for (const auto& c : cases) EXPECT_EQ(output_file_name(c.input, c.dir), c.output) << c.input;
}

TEST(batch_names, FindFilesMatchesNamesCaseFoldedInNameOrder) {
    test::temp_dir dir;
    for (const char* name : {"b.asc", "A.ASC", "c.Asc", "notes.txt", "d.asc.bak"})
        dir.write(name, "1\n");
    fs::create_directory(dir.path() / "sub.asc");
    const std::string d = dir.path().string();
    EXPECT_EQ(find_files(d, "*.asc"),
              (std::vector<std::string>{d + "/A.ASC", d + "/b.asc", d + "/c.Asc"}));
    EXPECT_TRUE(find_files(d + "/missing", "*.asc").empty());
    test::working_directory here(dir.path());
    EXPECT_EQ(find_files("", "*.txt"), std::vector<std::string>{"notes.txt"});
}

// ---- unfolding many files -----------------------------------------------------------------

TEST_F(batch, AllSpectraAreUnfoldedWrittenAndTheirDosesShownInOrder) {
    const std::vector<std::string> paths = {add_file("s1.asc", 1.0), add_file("s2.asc", 2.0),
                                            add_file("s3.asc", 4.0)};
    par.view_dose_time = 1;
    auto e = env(2);
    EXPECT_TRUE(unfold_all_spectra(e));
    const auto texts = protocol.texts();
    EXPECT_EQ(texts.back(), ":-) unfold all spectra finished");
    const auto per_file = lines_per_file(texts, paths);
    ASSERT_EQ(per_file.size(), 3u);

    // One dose line per file; the window gets 1, 2, 3 values, in the order of the files.
    std::vector<double> doses;
    for (const auto& lines : per_file)
        for (const auto& l : lines)
            if (l.rfind(":-O Dose: ", 0) == 0) doses.push_back(std::atof(l.c_str() + 10));
    ASSERT_EQ(doses.size(), 3u);
    EXPECT_LT(doses[0], doses[1]);
    EXPECT_LT(doses[1], doses[2]);
    ASSERT_EQ(ui.shows.size(), 1u);
    EXPECT_EQ(ui.shows[0].title, "dose dependence in time domain");
    EXPECT_EQ(ui.shows[0].logarithmic, 0);
    ASSERT_EQ(ui.shows[0].y.size(), 1u);
    EXPECT_NEAR(ui.shows[0].y[0], doses[0], 1e-3 * doses[0]);
    // Updated at most every 200 ms, and at the end with every dose.
    ASSERT_FALSE(ui.updates.empty());
    EXPECT_LE(ui.updates.size(), 2u);
    for (const auto& u : ui.updates) EXPECT_EQ(u.first, 1u);
    ASSERT_EQ(ui.updates.back().second.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ui.updates.back().second[k], doses[k], 1e-3 * doses[k]);

    // Output files of three columns, 16 lines; the workspace holds the last file.
    for (const char* name : {"s1.DAT", "s2.DAT", "s3.DAT"}) {
        const std::string text = read(out_dir + "/" + name);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16) << name;
        double x, y, d;
        EXPECT_EQ(std::sscanf(text.c_str(), "%lf %lf %lf", &x, &y, &d), 3);
        EXPECT_EQ(x, 4.0); // the reduced spectrum's channel positions
    }
    ASSERT_TRUE(ws.input_spectrum() && ws.output_spectrum());
    EXPECT_EQ(ws.input_spectrum()->channels, 64);
    EXPECT_EQ(ws.input_spectrum()->vect_y->vector[1],
              read_target_spectrum(paths[2].c_str())->vect_y->vector[1]);
    EXPECT_EQ(ws.output_spectrum()->channels, 16);
    // The unfolding's matrices exist afterwards, zero-filled, and hold no inverse.
    ASSERT_TRUE(ws.matrix_u() && ws.matrix_v() && ws.diagonal_w());
    EXPECT_EQ(ws.matrix_u()->zeilen, 16);
    EXPECT_EQ(querymax_matrix(ws.matrix_u().get()), 0.0);
    EXPECT_FALSE(ws.items().inverse_valid);
}

TEST_F(batch, EachFilesWindowsAreForgottenAfterItsTurnButNotTheDoseWindow) {
    add_file("s1.asc", 1.0);
    add_file("s2.asc", 2.0);
    add_file("s3.asc", 4.0);
    par.view_dose_time = 1;
    par.view_result = 1;
    auto e = env(2);
    ASSERT_TRUE(unfold_all_spectra(e));
    std::vector<window_handle> results, doses;
    for (std::size_t k = 0; k < ui.shows.size(); ++k)
        (ui.shows[k].title == "unfolded vector" ? results : doses).push_back(k + 1);
    ASSERT_EQ(results.size(), 3u);
    ASSERT_EQ(doses.size(), 1u);
    EXPECT_EQ(ui.forgotten, results);
}

TEST_F(batch, AnEmptyDirectoryFinishesAtOnce) {
    auto e = env();
    EXPECT_TRUE(unfold_all_spectra(e));
    EXPECT_EQ(protocol.texts(), std::vector<std::string>{":-) unfold all spectra finished"});
}

// The shifts that the smoothing operators store reach the parameter record as one file after the
// other leaves them: the last file's, however the files ran in parallel. Nothing else of the
// record is written.
TEST_F(batch, TheLastFilesSmoothingShiftsGoIntoTheRecord) {
    // File k has the smallest count -k, so the ln operator lifts it by 1 + k.
    for (int k = 1; k <= 3; ++k) {
        const std::string text = target_text(*R_copy, 1.0);
        std::ofstream(in_dir + "/s" + std::to_string(k) + ".asc", std::ios::binary)
            << "-" << k << text.substr(text.find(','));
    }
    par.save_spectrum = 0;
    par.presmooth_start = 1;
    par.presmooth_start_par.kind = 5; // ln: shift_a
    shared_record record;
    to_do_list elsewhere = par;
    elsewhere.max_iterations = 77; // changed by a dialog while the batch runs
    elsewhere.presmooth_start_par.shift_b = 0.5;
    record.set(elsewhere);
    auto e = env(3);
    e.record = &record;
    ASSERT_TRUE(unfold_all_spectra(e));
    const to_do_list after = record.get();
    EXPECT_EQ(after.presmooth_start_par.shift_a, 4.0);
    EXPECT_EQ(after.presmooth_start_par.shift_b, 0.5);
    EXPECT_EQ(after.max_iterations, 77);
    EXPECT_EQ(after.postsmooth_background_par.shift_a, 0.0);
}

// Regression: without the parameter header the data were appended to a file of the same name,
// so a second run doubled them.
TEST_F(batch, ASecondRunRewritesTheOutputFiles) {
    add_file("s1.asc", 1.0);
    for (int header : {0, 1}) {
        par.write_parameters = header;
        auto e = env(1);
        ASSERT_TRUE(unfold_all_spectra(e));
        const std::string first = read(out_dir + "/s1.DAT");
        ASSERT_FALSE(first.empty());
        ASSERT_TRUE(unfold_all_spectra(e));
        EXPECT_EQ(read(out_dir + "/s1.DAT"), first) << "header " << header;
        EXPECT_EQ(first.rfind("# spectrum unfolded by", 0) == 0, header == 1);
    }
}

TEST_F(batch, AFileThatWouldOverwriteAnEarlierResultIsNotUnfolded) {
    // cs137.asc and cs137.spe both give cs137.DAT: the later one is not unfolded, the rest is,
    // and the command fails at its end.
    const std::string asc = add_file("cs137.asc", 1.0);
    const std::string spe = in_dir + "/cs137.spe";
    std::ofstream(spe, std::ios::binary) << target_text(*R_copy, 3.0);
    const std::string other = add_file("co60.asc", 2.0);
    par.fluence_only = 1;
    for (unsigned threads : {1u, 3u}) {
        fs::remove(out_dir + "/cs137.DAT");
        ui.answer({asc, spe, other});
        auto e = env(threads);
        protocol.clear();
        EXPECT_FALSE(unfold_many(e)) << threads;
        const auto texts = protocol.texts();
        const std::string refusal = ":-( process_file: " + spe + " would overwrite the result of " +
                                    asc + " - not unfolded";
        const auto at = std::find(texts.begin(), texts.end(), refusal);
        ASSERT_NE(at, texts.end()) << threads;
        EXPECT_EQ(*(at - 1), asc) << threads; // in file order, after the first file's lines
        EXPECT_EQ(texts.back(),
                  ":-( unfold_many: 1 of 3 files not read, not unfolded or not written");
        EXPECT_EQ(std::count(texts.begin(), texts.end(), other), 1);
        const std::string result = read(out_dir + "/cs137.DAT");
        EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 16) << threads;
        EXPECT_TRUE(fs::exists(out_dir + "/co60.DAT"));
    }
    // The first file's result is the one unfolded alone.
    const std::string together = read(out_dir + "/cs137.DAT");
    ui.answer({asc});
    auto e = env(1);
    ASSERT_TRUE(unfold_many(e));
    EXPECT_EQ(read(out_dir + "/cs137.DAT"), together);
}

TEST_F(batch, SelectedFilesGoOnPastAnUnreadableOne) {
    const std::string a = add_file("a.asc", 1.0), b = add_file("b.asc", 2.0);
    const std::string missing = in_dir + "/missing.asc";
    ui.answer({a, missing, b});
    par.view_dose_time = 1;
    auto e = env(3);
    // The run goes on past the unreadable file, and the command fails at its end.
    EXPECT_FALSE(unfold_many(e));
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].title, "choose all files to process");
    EXPECT_EQ(ui.dialogs[0].ok_text, "process");
    EXPECT_EQ(ui.dialogs[0].initial_name, in_dir + "/*.asc");
    EXPECT_TRUE(ui.dialogs[0].multiple);

    const auto texts = protocol.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "unfold_many: process ended");
    EXPECT_EQ(texts.back(), ":-( unfold_many: 1 of 3 files not read, not unfolded or not written");
    // The unreadable file says so, without its path line, and the next file follows.
    const auto per_file = lines_per_file(texts, {a, b});
    ASSERT_EQ(per_file.size(), 2u);
    ASSERT_GE(per_file[1].size(), 3u);
    EXPECT_EQ(per_file[1][0], ":-(( error opening");
    EXPECT_EQ(per_file[1][1].rfind(":-O ", 0), 0u); // its path and the reason
    EXPECT_EQ(per_file[1][2], ":-( unfold_many: file not found");
    ASSERT_FALSE(ui.updates.empty());
    ASSERT_EQ(ui.updates.back().second.size(), 3u);
    EXPECT_EQ(ui.updates.back().second[1], 0.0); // the unreadable file's dose counts as 0
    EXPECT_GT(ui.updates.back().second[2], 0.0);
    EXPECT_TRUE(fs::exists(out_dir + "/a.DAT"));
    EXPECT_TRUE(fs::exists(out_dir + "/b.DAT"));
    EXPECT_FALSE(fs::exists(out_dir + "/missing.DAT"));
}

TEST_F(batch, ResultsThatCannotBeWrittenFailTheRunAndKeepTheOldFiles) {
    add_file("a.asc", 1.0);
    add_file("b.asc", 2.0);
    std::ofstream(out_dir + "/b.DAT") << "old\n";
    par.write_parameters = 1;
    auto e = env(2);
    {
        test::file_size_limit full(64); // the disk is full after 64 bytes of any file
        EXPECT_FALSE(unfold_all_spectra(e));
    }
    const auto texts = protocol.texts();
    for (const char* name : {"/a.DAT", "/b.DAT"}) {
        const std::string said =
            format_text(":-( process_file: %s not written", (out_dir + name).c_str());
        EXPECT_NE(std::find(texts.begin(), texts.end(), said), texts.end()) << said;
    }
    EXPECT_EQ(std::count(texts.begin(), texts.end(), ":-(( error structure!"), 2);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], ":-) unfold all spectra finished");
    EXPECT_EQ(texts.back(),
              ":-( unfold all spectra: 2 of 2 files not read, not unfolded or not written");
    EXPECT_FALSE(fs::exists(out_dir + "/a.DAT"));
    EXPECT_EQ(read(out_dir + "/b.DAT"), "old\n"); // no part of the new file, no lost old one
}

TEST_F(batch, CancelledSelectionProcessesNothing) {
    auto e = env();
    EXPECT_TRUE(unfold_many(e));
    EXPECT_EQ(protocol.texts(), std::vector<std::string>{"unfold_many: process ended"});
}

TEST_F(batch, WithoutADoseOnlyTheFluenceIsSaved) {
    const std::string a = add_file("a.asc", 1.0);
    par.calc_dose = 0;
    auto e = env();
    ASSERT_TRUE(unfold_all_spectra(e));
    const auto texts = protocol.texts();
    const auto at = std::find(texts.begin(), texts.end(), a);
    ASSERT_NE(at, texts.end());
    EXPECT_EQ(*(at + 1),
              "process_file: if you want to write a dose spectrum, so you must calc it too!");
    EXPECT_EQ(*(at + 2), "process_file: only deconvoluted spectrum saved!");
    const std::string text = read(out_dir + "/a.DAT");
    double x, y, extra;
    EXPECT_EQ(std::sscanf(text.c_str(), "%lf %lf\n%lf", &x, &y, &extra), 3);
    EXPECT_EQ(x, 4.0);
    EXPECT_EQ(extra, 8.0); // the next line's x: two columns only
}

// A file whose unfolding stops early has no result of its own: nothing is written under its
// name (the output spectrum in the workspace belongs to the file before it).
// A file that gives no unfolding of its own gets no output file and is a failed file of the
// run, counted once: it used to count as written, and the run as a success.
// A FIFO that matches the mask used to be passed over without a word: it is refused by the
// reader, said and counted, and the run goes on without waiting for a writer.
TEST_F(batch, AFifoThatMatchesTheMaskIsSaidAndCounted) {
    add_file("a.asc", 1.0);
    ASSERT_EQ(::mkfifo((in_dir + "/f.asc").c_str(), 0600), 0);
    auto e = env(2);
    EXPECT_FALSE(unfold_all_spectra(e));
    EXPECT_TRUE(protocol.contains(":-( unfold_many: file not found"));
    EXPECT_EQ(protocol.texts().back(),
              ":-( unfold all spectra: 1 of 2 files not read, not unfolded or not written");
    EXPECT_TRUE(fs::exists(out_dir + "/a.DAT"));
}

TEST_F(batch, AFileThatCannotBeUnfoldedGetsNoOutputFileAndFailsTheRun) {
    add_file("a.asc", 1.0);
    std::ofstream(in_dir + "/b.asc") << "1,2,3,4,5,6,7,8,9,10\n"; // 10 channels against 16
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += std::to_string(i) + (i < 20 ? "," : "\n");
    std::ofstream(in_dir + "/c.asc") << twenty; // not a multiple of 16
    std::string zeros;
    for (int i = 1; i <= 64; ++i) zeros += i < 64 ? "0," : "0\n";
    std::ofstream(in_dir + "/d.asc") << zeros; // no counts
    std::string noise;
    std::mt19937 random(3);
    for (int i = 0; i < 300; ++i) noise += char(random() % 256);
    std::ofstream(in_dir + "/e.asc", std::ios::binary) << noise;
    par.write_parameters = 1;
    for (unsigned threads : {1u, 3u}) {
        protocol.clear();
        auto e = env(threads);
        EXPECT_FALSE(unfold_all_spectra(e)) << threads;
        for (const char* message :
             {":-( unfolding not possible dim( input vector ) < dim( response matrix )",
              ":-( dim( input vector ) must be multiple of dim( response matrix )!",
              ":-( unfold_one: the spectrum holds no counts"})
            EXPECT_TRUE(protocol.contains(message)) << message;
        const auto texts = protocol.texts();
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[texts.size() - 2], ":-) unfold all spectra finished");
        EXPECT_EQ(texts.back(),
                  ":-( unfold all spectra: 4 of 5 files not read, not unfolded or not written");
        EXPECT_TRUE(fs::exists(out_dir + "/a.DAT"));
        for (const char* name : {"/b.DAT", "/c.DAT", "/d.DAT", "/e.DAT"})
            EXPECT_FALSE(fs::exists(out_dir + name)) << name;
    }
}

TEST_F(batch, ProcessFilePutsTheFileIntoTheWorkspace) {
    const std::string a = add_file("a.asc", 1.0);
    auto e = env();
    const double dose = process_file(a, e);
    EXPECT_GT(dose, 0.0);
    EXPECT_EQ(ws.input_spectrum()->channels, 64);
    EXPECT_TRUE(fs::exists(out_dir + "/a.DAT"));
    EXPECT_EQ(process_file(in_dir + "/none.asc", e), 0.0);
    EXPECT_FALSE(ws.input_spectrum());
    EXPECT_TRUE(ws.output_spectrum());
}

TEST_F(batch, StoreUnfoldingMakesZeroFilledMatricesOnlyWhereMissing) {
    matrix_ptr v = new_matrix(16, 16);
    v->matrix[1][1] = 7.0;
    ws.modify([&](workspace_items& it) { it.matrix_v = std::move(v); });
    const matrix_handle kept = ws.matrix_v();
    ASSERT_TRUE(store_unfolding(ws, new_spectrum(16)));
    const workspace_items it = ws.items();
    ASSERT_TRUE(it.matrix_u && it.diagonal_w && it.output_spectrum);
    EXPECT_EQ(it.matrix_u->zeilen, 16);
    EXPECT_EQ(it.matrix_u->spalten, 16);
    EXPECT_EQ(querymax_matrix(it.matrix_u.get()), 0.0);
    EXPECT_EQ(querymin_matrix(it.matrix_u.get()), 0.0);
    EXPECT_EQ(it.diagonal_w->channels, 16);
    EXPECT_EQ(it.matrix_v, kept);
    EXPECT_FALSE(it.inverse_valid);
}

// ---- parallel runs ----------------------------------------------------------------------------

// Many threads give what one gives: the same output files byte for byte, the same protocol
// lines in the same order, the same show and update requests.
TEST_F(batch, ManyThreadsGiveExactlyWhatOneThreadGives) {
    std::vector<std::string> names;
    for (int k = 0; k < 12; ++k) {
        names.push_back(std::string("f") + std::to_string(10 + k));
        add_file(names.back() + ".asc", 0.5 + 0.37 * k);
    }
    par.write_parameters = 1;
    par.view_dose_time = 1;
    par.view_result = 1;
    par.view_residuum = 1;
    par.progress_view = 1;
    par.force_iterations = 1;
    par.forced_iterations = 15; // into the predictor phase
    par.start_method = 0;       // the SVD fit, whose numerics may form thread teams of their own

    struct run {
        std::vector<std::string> lines;
        std::vector<test::scripted_ui::shown> shows;
        std::vector<std::pair<window_handle, std::vector<double>>> updates;
        std::vector<std::string> files;
        std::vector<double> output;
    };
    auto once = [&](unsigned threads) {
        test::scripted_ui fresh;
        batch_environment e{ws, par, &tables, fresh, control, threads};
        protocol.clear();
        EXPECT_TRUE(unfold_all_spectra(e));
        run r{protocol.texts(), fresh.shows, fresh.updates, {}, {}};
        for (const auto& n : names) r.files.push_back(read(out_dir + "/" + n + ".DAT"));
        const spectrum_handle out = ws.output_spectrum();
        r.output.assign(out->vect_y->vector.data(), out->vect_y->vector.data() + out->channels);
        return r;
    };
    // SAND II, then MLEM stopped by the noise level.
    for (int method : {0, 1}) {
        SCOPED_TRACE(method ? "MLEM" : "SAND II");
        set_extension_field(par, unfold_method_offset, method);
        set_extension_field(par, stop_rule_offset, method);
        const run one = once(1);
        const run many = once(6);
        EXPECT_EQ(std::find(one.lines.begin(), one.lines.end(), ":-O MLEM started") !=
                      one.lines.end(),
                  method == 1);
        EXPECT_EQ(many.lines, one.lines);
        EXPECT_EQ(many.files, one.files);
        ASSERT_EQ(many.shows.size(), one.shows.size());
        for (std::size_t k = 0; k < one.shows.size(); ++k) {
            EXPECT_EQ(many.shows[k].title, one.shows[k].title);
            EXPECT_EQ(many.shows[k].y, one.shows[k].y);
        }
        // The dose-dependence window (the fourth window) is updated as time passes; its last
        // update, with every dose, is the same. Every other update is the same, in order.
        auto split = [](const run& r) {
            std::pair<decltype(r.updates), std::vector<double>> out;
            for (const auto& u : r.updates)
                if (u.first == 4)
                    out.second = u.second;
                else
                    out.first.push_back(u);
            return out;
        };
        EXPECT_EQ(split(many).first, split(one).first);
        EXPECT_EQ(split(many).second, split(one).second);
        EXPECT_EQ(split(one).second.size(), 12u);
        EXPECT_EQ(many.output, one.output);
        // Per file: the dynamic window, the result, the residuum; then the dose-dependence window.
        EXPECT_EQ(one.shows.size(), 12u * 3 + 1);
        EXPECT_EQ(one.shows[3].title, "dose dependence in time domain");
        for (const auto& f : one.files) EXPECT_FALSE(f.empty());
        EXPECT_EQ(lines_per_file(one.lines, find_files(in_dir, "*.asc")).size(), 12u);
    }
}

// A dose that cannot be computed (here: no kerma table) fails the run: every file is unfolded,
// none gets a dose line or an output file whose header would show a dose of 0.
TEST_F(batch, RefusedDosesFailTheRunAndWriteNoFiles) {
    const std::vector<std::string> paths = {add_file("r1.asc", 1.0), add_file("r2.asc", 2.0)};
    tables.kerma.reset();
    par.write_parameters = 1;
    auto e = env(2);
    EXPECT_FALSE(unfold_all_spectra(e));
    const auto per_file = lines_per_file(protocol.texts(), paths);
    ASSERT_EQ(per_file.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& lines = per_file[k];
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            ":-( calc_dosis: no table for kermaair.dat loaded"),
                  lines.end());
        for (const auto& l : lines) EXPECT_EQ(l.find("Dose:"), std::string::npos) << l;
        EXPECT_FALSE(fs::exists(output_file_name(paths[k], out_dir)));
    }
    EXPECT_TRUE(protocol.contains(":-( process_file: " + output_file_name(paths[1], out_dir) +
                                  " not written"));
    EXPECT_TRUE(ws.output_spectrum()) << "the unfolding itself is kept";
}

// The dose-dependence window grows by one dose per file; it is redrawn at most every 200 ms
// (a front end without a display rewrites its files each time) and at the end.
TEST_F(batch, DoseDependenceIsRedrawnAtMostEveryFifthOfASecondAndAtTheEnd) {
    const int files = 40;
    for (int k = 0; k < files; ++k)
        add_file(std::string("d") + std::to_string(100 + k) + ".asc", 1.0 + k);
    par.view_dose_time = 1;
    par.save_spectrum = 0;
    auto e = env(2);
    const auto t0 = std::chrono::steady_clock::now();
    const batch_outcome outcome = unfold_files(find_files(in_dir, "*.asc"), e);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(outcome.completed);
    ASSERT_EQ(ui.shows.size(), 1u);
    ASSERT_FALSE(ui.updates.empty());
    const auto intervals = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed) / 200;
    EXPECT_LE(ui.updates.size(), std::size_t(intervals.count()) + 1);
    EXPECT_EQ(ui.updates.back().second, outcome.doses);
}

// An output file that is also an input of the same run is read as the run before it left it,
// as when the files are processed one after the other.
TEST_F(batch, AnInputThatIsAnEarlierFilesOutputIsNotUnfolded) {
    // a.DAT, given after a.asc, would be read from a.asc's result and written over it.
    set_text(par.output_path, in_dir);
    const std::string a = add_file("a.asc", 1.0), b = add_file("b.asc", 2.0);
    const std::string a_out = in_dir + "/a.DAT";
    par.fluence_only = 1;
    auto run = [&](unsigned threads) {
        std::ofstream(a_out) << "1,2,3\n"; // an old file of that name
        ui.answer({a, a_out, b});
        auto e = env(threads);
        protocol.clear();
        EXPECT_FALSE(unfold_many(e));
        return protocol.texts();
    };
    const auto one = run(1);
    const auto many = run(3);
    EXPECT_EQ(many, one);
    EXPECT_NE(std::find(one.begin(), one.end(),
                        ":-( process_file: " + a_out + " would overwrite the result of " + a +
                            " - not unfolded"),
              one.end());
    const std::string result = read(a_out);
    EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 16); // a.asc's result
}

// A stop request goes to the running file that comes first in file order, as when the files
// are processed one after the other: that file's SAND II stops (its stopped line names it) and
// every later file runs in full, with the protocol lines and the output files of the run of
// one file at a time, byte for byte. (Where the first file is stopped depends on when the
// request comes, so its own iterations are counted, not compared.)
TEST_F(batch, StopGoesToTheFirstRunningFileOnlyWhateverTheThreadCount) {
    // Enough iterations that the first file is still iterating when the request comes.
    const int iterations = 20000;
    const std::vector<std::string> paths = use_long_runs(3, iterations);
    par.save_spectrum = 1;
    const std::string stopped = ":-( SAND II stopped on request after ";
    struct run {
        std::vector<std::vector<std::string>> per_file;
        std::vector<std::string> files;
    };
    auto once = [&](unsigned threads) {
        // A request that comes before the first file's SAND II has begun is dropped, by the
        // batch (not running yet) or by the file (still preparing); then the run is repeated
        // with a later request.
        for (int delay_ms = 2;; delay_ms *= 2) {
            protocol.clear();
            bool taken = false;
            std::thread stopper([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                taken = control.request_stop();
            });
            auto e = env(threads);
            EXPECT_TRUE(unfold_all_spectra(e));
            stopper.join();
            const bool dropped =
                !taken || protocol.contains(":-O no iteration running: stop request dropped");
            if (dropped && delay_ms < 1000) continue;
            EXPECT_FALSE(dropped);
            run r{lines_per_file(protocol.texts(), paths), {}};
            for (const auto& p : paths) r.files.push_back(read(output_file_name(p, out_dir)));
            return r;
        }
    };
    const run one = once(1), many = once(3);
    for (const run* r : {&one, &many}) {
        ASSERT_EQ(r->per_file.size(), 3u);
        const auto& first = r->per_file[0];
        EXPECT_LT(iteration_lines(first), iterations);
        const auto line = std::find_if(first.begin(), first.end(), [&](const std::string& t) {
            return t.rfind(stopped, 0) == 0;
        });
        ASSERT_NE(line, first.end());
        EXPECT_EQ(*line,
                  stopped + std::to_string(iteration_lines(first)) + " iterations: " + paths[0]);
        EXPECT_EQ(*(line + 1), ":-O SANDS-II ended");
        for (int k = 1; k < 3; ++k) {
            EXPECT_EQ(iteration_lines(r->per_file[k]), iterations) << "file " << k;
            for (const auto& t : r->per_file[k]) EXPECT_NE(t.rfind(stopped, 0), 0u) << t;
        }
    }
    for (int k = 1; k < 3; ++k) {
        EXPECT_EQ(many.per_file[k], one.per_file[k]) << "file " << k;
        EXPECT_EQ(many.files[k], one.files[k]) << "file " << k;
    }
    EXPECT_EQ(control.stop_sand.load(), 0);
}

TEST_F(batch, CancelEndsTheRun) {
    const std::vector<std::string> paths = use_long_runs(6);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        control.cancel.store(true);
    });
    auto e = env(3);
    EXPECT_FALSE(unfold_all_spectra(e));
    closer.join();
    EXPECT_FALSE(protocol.contains(":-) unfold all spectra finished"));
    const auto per_file = lines_per_file(protocol.texts(), paths);
    EXPECT_LE(per_file.size(), 3u);
    for (const auto& lines : per_file) EXPECT_LT(iteration_lines(lines), 20000);
}

// ---- integration ----------------------------------------------------------------------------

struct integration : ::testing::Test {
    test::temp_dir dir;
    to_do_list par;
    test::scripted_ui ui;
    test::captured_protocol protocol;
    std::string in_dir, out_dir;
    const std::string header = "************ Integral \x81"
                               "ber alle Kan\x84"
                               "le ************\n";

    integration() {
        in_dir = dir.file("in");
        out_dir = dir.file("out");
        fs::create_directory(in_dir);
        fs::create_directory(out_dir);
        set_text(par.input_path, in_dir);
        set_text(par.output_path, out_dir);
    }
    // A spectrum of n channels holding 10 + i in channel i.
    void add(const std::string& name, int n) {
        std::string text;
        for (int i = 1; i <= n; ++i) text += std::to_string(10 + i) + (i < n ? "," : "\n");
        std::ofstream(in_dir + "/" + name) << text;
    }
    std::string read(const std::string& name) {
        std::ifstream in(out_dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(integration, ChannelRangesAndBackgroundWindows) {
    add("a.asc", 1024);
    struct row {
        int first, last, centre, width, background;
        double integral;
    } cases[] = {
        // Channels are limited to 1..1024: the whole spectrum, sum of 10 + i.
        {0, 5000, 512, 20, 0, 1024 * 10 + 1024 * 1025 / 2},
        {3, 2, 512, 20, 0, 0}, // first above last: nothing
        {5, 5, 512, 20, 0, 15},
        // Background centre 5, width 20: the window 1..15 (-5 raised to 1), mean 18; channel
        // 100 keeps 110 - 18 = 92, channels below 8 become 0.
        {100, 100, 5, 20, 1, 92},
        {1, 10, 5, 20, 1, 0 + 0 + 0 + 0 + 0 + 0 + 0 + 0 + 1 + 2},
    };
    for (const auto& c : cases) {
        integration_parameters ip;
        ip.first_channel = c.first;
        ip.last_channel = c.last;
        ip.background_centre = c.centre;
        ip.background_width = c.width;
        ip.subtract_background = c.background;
        ui.integrate_answer = ip;
        fs::remove(out_dir + "/data.dat");
        protocol.clear();
        EXPECT_TRUE(integrate_spectra(par, ui));
        EXPECT_EQ(read("data.dat"), format_text("%8.0f\n", c.integral)) << c.first << " " << c.last;
        EXPECT_EQ(protocol.texts(),
                  (std::vector<std::string>{
                      format_text("%s  int=%8.0f", (in_dir + "/a.asc").c_str(), c.integral),
                      ":-) integration ended"}));
    }
}

TEST_F(integration, FilesAreAppendedWithTheHeaderInCodePage850) {
    add("b.asc", 4);
    add("a.ASC", 2);
    add("skip.txt", 3);
    integration_parameters ip;
    ip.subtract_background = 0;
    ui.integrate_answer = ip;
    ASSERT_TRUE(integrate_spectra(par, ui));
    ASSERT_TRUE(integrate_spectra(par, ui));
    const std::string a = in_dir + "/a.ASC", b = in_dir + "/b.asc";
    const std::string lines = a + "  int=      23\n" + b + "  int=      50\n";
    EXPECT_EQ(read("comment.txt"), header + lines + header + lines);
    EXPECT_EQ(read("data.dat"), "      23\n      50\n      23\n      50\n");
}

TEST_F(integration, InstrumentFilesAreReadByTheirContent) {
    std::ofstream(in_dir + "/cs.spe", std::ios::binary) << test::spe_file({100, 200, 300, 7});
    std::ofstream(in_dir + "/bg.csv", std::ios::binary) << "Counts,Energy\n5,1\n6,2\n";
    integration_parameters ip;
    ip.file_mask = "*.[sc][ps][ev]";
    ip.subtract_background = 0;
    ui.integrate_answer = ip;
    ASSERT_TRUE(integrate_spectra(par, ui));
    EXPECT_EQ(read("data.dat"), "      11\n     607\n");
}

TEST_F(integration, EmptyDirectoryStillWritesTheHeader) {
    ui.integrate_answer = integration_parameters{};
    EXPECT_TRUE(integrate_spectra(par, ui));
    EXPECT_EQ(read("comment.txt"), header);
    EXPECT_EQ(read("data.dat"), "");
    EXPECT_EQ(protocol.texts(), std::vector<std::string>{":-) integration ended"});
}

TEST_F(integration, AFullDiskFailsTheRunAndKeepsTheOldFiles) {
    add("a.asc", 4);
    std::ofstream(out_dir + "/comment.txt") << "old comments\n";
    std::ofstream(out_dir + "/data.dat") << "      10\n";
    ui.integrate_answer = integration_parameters{};
    {
        test::file_size_limit full(16);
        EXPECT_FALSE(integrate_spectra(par, ui));
    }
    EXPECT_TRUE(protocol.contains(":-(( integration files not written"));
    EXPECT_FALSE(protocol.contains(":-) integration ended"));
    EXPECT_EQ(read("comment.txt"), "old comments\n");
    EXPECT_EQ(read("data.dat"), "      10\n");
}

TEST_F(integration, FailuresAndCancel) {
    EXPECT_TRUE(integrate_spectra(par, ui)); // cancelled: nothing at all
    EXPECT_FALSE(fs::exists(out_dir + "/comment.txt"));
    EXPECT_TRUE(protocol.lines().empty());

    integration_parameters ip;
    ip.comment_file = "no/such/dir.txt";
    ui.integrate_answer = ip;
    EXPECT_FALSE(integrate_spectra(par, ui));
    EXPECT_EQ(protocol.texts(), (std::vector<std::string>{":-( problems with the filename",
                                                          ":-O " + out_dir + "/no/such/dir.txt: " +
                                                              std::strerror(ENOENT)}));

    std::ofstream(in_dir + "/bad.asc") << "no numbers here\n";
    add("c.asc", 3);
    ui.integrate_answer = integration_parameters{};
    protocol.clear();
    EXPECT_FALSE(integrate_spectra(par, ui));
    EXPECT_EQ(protocol.texts(), std::vector<std::string>{":-( intergal error"});
    EXPECT_EQ(read("data.dat"), ""); // bad.asc comes first and ends the run
}

} // namespace
} // namespace qv
