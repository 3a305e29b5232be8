// Matrix export and the ASCII import as response matrix or inverse; force_condition.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/force_condition.h"
#include "files/matrix_ascii.h"
#include "files/response_file.h"
#include "support/file_size_limit.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

matrix_handle square(int n, double value) {
    matrix_ptr m = new_matrix(n, n);
    for (int k = 0; k < n * n; ++k) m->matrix.data()[k] = value;
    return matrix_handle(std::move(m));
}

std::string table_text(int rows, int columns) {
    std::string t;
    for (int i = 1; i <= rows; ++i) {
        for (int j = 1; j <= columns; ++j) t += std::to_string(10 * i + j) + " ";
        t += "\n";
    }
    return t;
}

TEST(write_matrix_ascii, ExportOfATwoByTwoMatrix) {
    test::temp_dir dir;
    matrix_ptr m = new_matrix(2, 2);
    m->matrix[1][1] = 1.0;
    m->matrix[1][2] = -0.25;
    m->matrix[2][1] = 3000.0;
    m->matrix[2][2] = 1.0 / 3.0;
    test::scripted_ui ui;
    ui.answer({dir.file("m.asc")});
    test::captured_protocol log;
    EXPECT_EQ(export_response_matrix(ui, to_do_list{}, m.get()), file_outcome::done);
    EXPECT_EQ(dir.read("m.asc"), ";Zeilen: 2\n;Spalten: 2\n;Zeilen * Spalten: 4\n"
                                 "1.000000e+00 -2.500000e-01 \n3.000000e+03 3.333333e-01 \n");
    EXPECT_EQ(log.texts(), std::vector<std::string>{":-) matrix saved!"});
    EXPECT_EQ(ui.dialogs.at(0).title, "Export Matrix for Origin");
    EXPECT_EQ(ui.dialogs.at(0).ok_text, "export");
    EXPECT_EQ(ui.dialogs.at(0).initial_name, "*.asc");
}

// The text writers replace their file atomically: whatever happens to the writer, the file holds
// the old table or the new one, never a mix or a part.
TEST(write_matrix_ascii, OldOrNewTableWhateverHappensToTheWriter) {
    test::temp_dir dir;
    const std::string path = dir.file("m.asc");
    const matrix_handle ones = square(300, 1.0), twos = square(300, 2.0);
    ASSERT_TRUE(write_matrix_ascii(ones.get(), path.c_str()));
    const std::string old_table = dir.read("m.asc");
    ASSERT_TRUE(write_matrix_ascii(twos.get(), path.c_str()));
    const std::string new_table = dir.read("m.asc");
    test::captured_protocol log;
    {
        test::file_size_limit full(4096); // a full disk
        EXPECT_FALSE(write_matrix_ascii(ones.get(), path.c_str()));
    }
    EXPECT_EQ(log.texts(), (std::vector<std::string>{":-(( problems during writing",
                                                     ":-O " + path + ": " + std::strerror(EFBIG)}));
    EXPECT_EQ(dir.read("m.asc"), new_table);

    // Killed at random moments.
    std::mt19937 random(5);
    for (int round = 0; round < 10; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int k = 0;; ++k) write_matrix_ascii(k % 2 ? ones.get() : twos.get(), path.c_str());
        }
        ::usleep(useconds_t(std::uniform_int_distribution<int>(500, 30000)(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string now = dir.read("m.asc");
        EXPECT_TRUE(now == old_table || now == new_table) << "round " << round;
    }

    // Twelve exports at once to one name: one of them wins whole.
    std::vector<std::thread> writers;
    for (int k = 0; k < 12; ++k)
        writers.emplace_back(
            [&, k] { write_matrix_ascii(k % 2 ? ones.get() : twos.get(), path.c_str()); });
    for (auto& t : writers) t.join();
    const std::string now = dir.read("m.asc");
    EXPECT_TRUE(now == old_table || now == new_table);
}

TEST(write_matrix_ascii, ExportFailures) {
    test::temp_dir dir;
    test::scripted_ui ui;
    test::captured_protocol log;
    ui.answer({dir.file("none.asc")});
    EXPECT_EQ(export_response_matrix(ui, to_do_list{}, nullptr), file_outcome::failed);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{":-( no matrix to save", ":-( pmatrix not existing!",
                                        ":-( no matrix saved"}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.asc")));
    log.clear();
    matrix_handle m = square(2, 1.0);
    EXPECT_FALSE(write_matrix_ascii(m.get(), dir.file("no/dir/m.asc").c_str()));
    // The described line, then the path and the system's reason.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{":-( problems with the filename",
                                                     ":-O " + dir.file("no/dir/m.asc") + ": " +
                                                         std::strerror(ENOENT)}));
    // A cancelled dialog writes nothing.
    log.clear();
    EXPECT_EQ(export_response_matrix(ui, to_do_list{}, m.get()), file_outcome::cancelled);
    EXPECT_TRUE(log.texts().empty());
}

TEST(force_condition, RaisesEverythingBelowTheFloor) {
    matrix_ptr m = new_matrix(2, 3);
    const double values[] = {2.0, 0.0, -5.0, 0.001999, 0.002, 0.5};
    std::memcpy(m->matrix.data(), values, sizeof values);
    ASSERT_EQ(force_condition(m.get(), 3), m.get());
    const double expected[] = {2.0, 0.002, 0.002, 0.002, 0.002, 0.5};
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(m->matrix.data()[k], expected[k]) << k;
    EXPECT_LE(querymax_matrix(m.get()) / querymin_matrix(m.get()), 1e3 * (1 + 1e-15));
}

struct import_test : ::testing::Test {
    test::temp_dir dir;
    workspace ws;
    shared_record record;
    test::captured_protocol log;

    std::string table(int rows, int columns) {
        dir.write("t.asc", table_text(rows, columns));
        return dir.file("t.asc");
    }
    void decomposition(int n) {
        ws.modify([n](workspace_items& it) {
            it.matrix_u = square(n, 2.0);
            it.matrix_v = square(n, 3.0);
            it.diagonal_w = spectrum_handle(new_spectrum(n));
            it.inverse_valid = true;
        });
    }
};

TEST_F(import_test, ResponseMatrixKeepsAFittingDecomposition) {
    decomposition(3);
    record.modify([](to_do_list& r) { r.inversion_method = 1; });
    const workspace_items before = ws.items();
    ASSERT_TRUE(import_ascii_matrix(import_as_response_matrix, table(3, 3), record, ws));
    const workspace_items after = ws.items();
    ASSERT_TRUE(after.response_matrix);
    EXPECT_EQ(after.response_matrix->matrix[3][2], 32.0);
    EXPECT_EQ(after.matrix_u, before.matrix_u);
    EXPECT_EQ(record.get().inversion_method, 1);
    EXPECT_EQ(record.get().matrix_dimension, 3);
    // The decomposition was made for the matrix this one replaced.
    EXPECT_FALSE(after.inverse_valid);
    EXPECT_EQ(log.texts().back(), ":-) file loaded");
}

TEST_F(import_test, ResponseMatrixDropsADecompositionOfAnotherSize) {
    decomposition(4);
    record.modify([](to_do_list& r) { r.inversion_method = 1; });
    ASSERT_TRUE(import_ascii_matrix(import_as_response_matrix, table(3, 3), record, ws));
    const workspace_items after = ws.items();
    EXPECT_FALSE(after.matrix_u || after.matrix_v || after.diagonal_w);
    EXPECT_EQ(record.get().inversion_method, 0);
}

TEST_F(import_test, ResponseMatrixIsConditionedWhenAsked) {
    dir.write("t.asc", "2 0\n-1 1\n");
    record.modify([](to_do_list& r) {
        r.force_condition_on = 1;
        r.condition_exponent = 3;
    });
    ASSERT_TRUE(import_ascii_matrix(import_as_response_matrix, dir.file("t.asc"), record, ws));
    const matrix_handle m = ws.response_matrix();
    EXPECT_DOUBLE_EQ(m->matrix[1][2], 0.002);
    EXPECT_DOUBLE_EQ(m->matrix[2][1], 0.002);
    EXPECT_EQ(m->matrix[2][2], 1.0);
}

TEST_F(import_test, InverseSetsTheInversionMethodByTheResponseMatrix) {
    struct inverse_case {
        int response_size; // 0: none
        std::uint8_t method;
        bool response_kept;
    };
    for (const inverse_case c : {inverse_case{3, 3, true}, {4, 5, false}, {0, 5, false}}) {
        ws.clear();
        decomposition(3);
        if (c.response_size)
            ws.modify(
                [&](workspace_items& it) { it.response_matrix = square(c.response_size, 1.0); });
        const matrix_handle old_response = ws.response_matrix();
        ASSERT_TRUE(import_ascii_matrix(import_as_inverse_matrix, table(3, 3), record, ws));
        const workspace_items after = ws.items();
        EXPECT_EQ(record.get().inversion_method, c.method) << c.response_size;
        EXPECT_EQ(record.get().matrix_dimension, 3);
        EXPECT_EQ(after.response_matrix != nullptr, c.response_kept) << c.response_size;
        if (c.response_kept) {
            EXPECT_EQ(after.response_matrix, old_response);
        }
        ASSERT_TRUE(after.matrix_u);
        EXPECT_EQ(after.matrix_u->matrix[1][1], 11.0);
        EXPECT_FALSE(after.matrix_v || after.diagonal_w);
        EXPECT_TRUE(after.inverse_valid);
    }
}

TEST_F(import_test, TablesThatAreNotSquareChangeNothing) {
    decomposition(3);
    ws.modify([](workspace_items& it) { it.response_matrix = square(3, 1.0); });
    const workspace_items before = ws.items();
    const parameter_image record_before = encode_to_do_list(record.get());
    // 3 × 2; and a tab-separated 2 × 3 table with a header line.
    dir.write("tabs.asc", "E1\tE2\tE3\n1\t2\t5\n3\t4\t6\n");
    for (const auto& [path, shape] : {std::pair{table(3, 2), "3 rows and 2 columns"},
                                      std::pair{dir.file("tabs.asc"), "2 rows and 3 columns"}}) {
        for (int which : {import_as_response_matrix, import_as_inverse_matrix}) {
            log.clear();
            EXPECT_FALSE(import_ascii_matrix(which, path, record, ws));
            ASSERT_GE(log.texts().size(), 2u);
            EXPECT_EQ(log.texts()[log.texts().size() - 2], ":-( matrix not square rows != columns");
            EXPECT_EQ(log.texts().back(), ":-O " + path + " has " + shape);
            EXPECT_EQ(ws.items().response_matrix, before.response_matrix);
            EXPECT_EQ(ws.items().matrix_u, before.matrix_u);
            EXPECT_EQ(encode_to_do_list(record.get()), record_before);
        }
    }
    log.clear();
    EXPECT_FALSE(
        import_ascii_matrix(import_as_response_matrix, dir.file("missing.asc"), record, ws));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{":-( Where is my file?",
                                                     ":-O " + dir.file("missing.asc") +
                                                         ": No such file or directory",
                                                     ":-( file not loaded"}));
}

TEST_F(import_test, DialogAndCancel) {
    test::scripted_ui ui;
    record.modify([](to_do_list& r) { std::strcpy(r.matrix_path.data(), "mats"); });
    ui.answer({table(2, 2)});
    EXPECT_EQ(import_ascii_matrix(import_as_response_matrix, ui, record, ws), file_outcome::done);
    EXPECT_EQ(ui.dialogs.at(0).title, "import response matrix");
    EXPECT_EQ(ui.dialogs.at(0).ok_text, "import");
    EXPECT_EQ(ui.dialogs.at(0).initial_name, "mats/*.asc");
    EXPECT_EQ(import_ascii_matrix(import_as_inverse_matrix, ui, record, ws),
              file_outcome::cancelled);
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// Tables of Monte Carlo programs and spreadsheets: commas, semicolons or tabs, header lines.
TEST_F(import_test, SeparatedTablesWithHeaderLinesImport) {
    struct row {
        const char* name;
        const char* text;
    } rows[] = {
        {"mc.csv", "# response of the detector, 2 x 2\nE_dep,E_0=100,E_0=200\n0.5,0.25\n1e-3,2\n"},
        {"mc.tsv", "rows\tcolumns\n0.5\t0.25\r\n0.001\t2\r\n"},
        {"mc.txt", "0.5; 0.25\n0.001; 2\n"},
    };
    for (const row& r : rows) {
        dir.write(r.name, r.text);
        log.clear();
        ASSERT_TRUE(import_ascii_matrix(import_as_response_matrix, dir.file(r.name), record, ws))
            << r.name;
        const matrix_handle m = ws.response_matrix();
        ASSERT_EQ(m->zeilen, 2);
        EXPECT_EQ(m->matrix[1][2], 0.25) << r.name;
        EXPECT_EQ(m->matrix[2][1], 0.001) << r.name;
        EXPECT_EQ(record.get().matrix_dimension, 2);
    }
    dir.write("ragged.csv", "a,b\n1,2\n3\n");
    log.clear();
    EXPECT_FALSE(
        import_ascii_matrix(import_as_response_matrix, dir.file("ragged.csv"), record, ws));
    EXPECT_TRUE(log.contains(":-( import matrix: " + dir.file("ragged.csv") +
                             ": row 2 has 1 numbers, row 1 has 2"));
}

// A NaN or an infinity, in any of the forms programs write it, is refused where it stands, in
// every layout: not loaded as a value, and not taken for a header line (which would make the
// table one row short and "not square").
TEST_F(import_test, ValuesThatAreNotNumbersAreNamedByTheirPlace) {
    struct row {
        const char* name;
        const char* text;
        const char* message;
    } rows[] = {
        {"blank.asc", "1 0 0\n0 nan 0\n0 0 1\n", ": not a number at row 2, column 2"},
        {"inf.asc", "1 0 0\n0 1 0\n0 0 -inf\n", ": not a number at row 3, column 3"},
        {"export.asc", ";Zeilen: 2\n;Spalten: 2\n;Zeilen * Spalten: 4\n1 NAN \n0 1 \n",
         ": not a number at row 1, column 2"},
        {"first.asc", "nan 0 0\n0 1 0\n0 0 1\n", ": not a number at row 1, column 1"},
        {"comma.csv", "1,0,0\n0,NaN,0\n0,0,1\n", ": not a number at row 2, column 2"},
        {"first.csv", "E,a,b\n-nan,0,0\n0,1,0\n0,0,1\n", ": not a number at row 1, column 1"},
        {"msvc.csv", "1;0\n0;1.#QNAN\n", ": not a number at row 2, column 2"},
        {"word.csv", "1,0\n0,zero\n", ": not a number at row 2, column 2"},
    };
    for (const row& r : rows) {
        dir.write(r.name, r.text);
        log.clear();
        EXPECT_FALSE(import_ascii_matrix(import_as_response_matrix, dir.file(r.name), record, ws))
            << r.name;
        EXPECT_EQ(ws.response_matrix(), nullptr) << r.name;
        const auto lines = log.texts();
        EXPECT_TRUE(std::any_of(
            lines.begin(), lines.end(),
            [&](const std::string& l) { return l.find(r.message) != std::string::npos; }))
            << r.name << ": " << ::testing::PrintToString(lines);
        for (const auto& l : lines) EXPECT_EQ(l.find("not square"), std::string::npos) << r.name;
    }
}

} // namespace
} // namespace qv
