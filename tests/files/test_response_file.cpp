// The response-matrix file: exact round trips with and without a decomposition, loading all or
// nothing, saving without destroying the old file, and the dialogs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "files/binary_records.h"
#include "files/response_file.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

matrix_handle filled_matrix(int n, double seed) {
    matrix_ptr m = new_matrix(n, n);
    for (int k = 0; k < n * n; ++k) m->matrix.data()[k] = seed / (k + 3.0) - k * 1e-300;
    return matrix_handle(std::move(m));
}

spectrum_handle filled_spectrum(int n, double seed) {
    spectrum_ptr s = new_spectrum(n);
    for (int i = 1; i <= n; ++i) {
        s->vect_x->vector[i] = i;
        s->vect_y->vector[i] = seed * i / 7.0;
    }
    return spectrum_handle(std::move(s));
}

bool same_matrix(const matrix_inf& a, const matrix_inf& b) {
    return a.zeilen == b.zeilen && a.spalten == b.spalten &&
           std::memcmp(a.matrix.data(), b.matrix.data(), a.matrix.element_count() * 8) == 0;
}

bool same_spectrum(const SPECTRUM& a, const SPECTRUM& b) {
    const auto n = std::size_t(a.channels) * 8;
    return a.channels == b.channels &&
           std::memcmp(a.vect_x->vector.data(), b.vect_x->vector.data(), n) == 0 &&
           std::memcmp(a.vect_y->vector.data(), b.vect_y->vector.data(), n) == 0;
}

struct response_file_test : ::testing::Test {
    test::temp_dir dir;
    workspace ws;
    shared_record record;
    test::scripted_ui ui;

    // A workspace with a 4 × 4 matrix and its decomposition, and a record that says so.
    void set_up_source(std::uint8_t method) {
        ws.modify([](workspace_items& it) {
            it.response_matrix = filled_matrix(4, 1.0);
            it.matrix_u = filled_matrix(4, 2.0);
            it.matrix_v = filled_matrix(4, 3.0);
            it.diagonal_w = filled_spectrum(4, 4.0);
            it.inverse_valid = true;
        });
        record.modify([method](to_do_list& r) {
            r.matrix_dimension = 4;
            r.inversion_method = method;
            r.pad_5 = {7, 8, 9};
            r.kev_per_channel = 1.2345678901234567;
        });
    }
    // A different workspace and record to load into.
    void set_up_target(workspace& target, shared_record& target_record) {
        target.modify([](workspace_items& it) {
            it.response_matrix = filled_matrix(2, 9.0);
            it.matrix_u = filled_matrix(2, 8.0);
            it.matrix_v = filled_matrix(2, 7.0);
            it.diagonal_w = filled_spectrum(2, 6.0);
            it.inverse_valid = true;
        });
        target_record.modify([](to_do_list& r) {
            r.matrix_dimension = 2;
            r.inversion_method = 3;
            r.kev_per_channel = 5.0;
            r.comment_char = '#';
        });
    }
};

TEST_F(response_file_test, RoundTripWithDecompositionIsExact) {
    set_up_source(1);
    test::captured_protocol log;
    ASSERT_TRUE(save_response_file(dir.file("a.rsp"), record.get(), ws.items()));
    EXPECT_EQ(std::filesystem::file_size(dir.file("a.rsp")), 16u + 3 * (12 + 8 * 16) + 12 + 16 * 4);

    workspace target;
    shared_record target_record;
    set_up_target(target, target_record);
    ASSERT_TRUE(load_response_file(dir.file("a.rsp"), target_record, target));
    const workspace_items a = ws.items(), b = target.items();
    EXPECT_TRUE(same_matrix(*a.response_matrix, *b.response_matrix));
    EXPECT_TRUE(same_matrix(*a.matrix_u, *b.matrix_u));
    EXPECT_TRUE(same_matrix(*a.matrix_v, *b.matrix_v));
    EXPECT_TRUE(same_spectrum(*a.diagonal_w, *b.diagonal_w));
    EXPECT_TRUE(b.inverse_valid);
    // The first 16 bytes of the record come from the file, pad bytes included; the rest stays.
    const to_do_list r = target_record.get();
    EXPECT_EQ(r.matrix_dimension, 4);
    EXPECT_EQ(r.inversion_method, 1);
    EXPECT_EQ(r.pad_5, (std::array<std::uint8_t, 3>{7, 8, 9}));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.kev_per_channel),
              std::bit_cast<std::uint64_t>(1.2345678901234567));
    EXPECT_EQ(r.comment_char, '#');
    // The one option a user sets for the spectra that the file changes is said.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               ":-O kev_per_channel = 1.23457 from the matrix file (was 5)"}));
}

TEST_F(response_file_test, WithoutInversionMethodOnlyTheMatrixTravels) {
    set_up_source(0);
    test::captured_protocol log;
    ASSERT_TRUE(save_response_file(dir.file("a.rsp"), record.get(), ws.items()));
    EXPECT_EQ(std::filesystem::file_size(dir.file("a.rsp")), 16u + 12 + 8 * 16);

    workspace target;
    shared_record target_record;
    set_up_target(target, target_record);
    const workspace_items before = target.items();
    ASSERT_TRUE(load_response_file(dir.file("a.rsp"), target_record, target));
    const workspace_items after = target.items();
    EXPECT_TRUE(same_matrix(*ws.items().response_matrix, *after.response_matrix));
    // U, V and W stay as they were, but no longer belong to the matrix.
    EXPECT_EQ(after.matrix_u, before.matrix_u);
    EXPECT_EQ(after.matrix_v, before.matrix_v);
    EXPECT_EQ(after.diagonal_w, before.diagonal_w);
    EXPECT_FALSE(after.inverse_valid);
    EXPECT_EQ(target_record.get().inversion_method, 0);
}

// The energy grid travels in a trailer after the last record: a reader of the described layout
// reads the same header and records from such a file and stops before the trailer; a file
// without it loads with no grid, in place of the grid the workspace had.
TEST_F(response_file_test, TheGridTravelsInATrailerThatTheDescribedLayoutNeverReaches) {
    for (std::uint8_t method : {std::uint8_t(0), std::uint8_t(1)}) {
        set_up_source(method);
        ws.modify([](workspace_items& it) { it.matrix_grid = energy_grid{1024, 1.279296875}; });
        ASSERT_TRUE(save_response_file(dir.file("g.rsp"), record.get(), ws.items()));
        const std::uintmax_t described =
            method ? 16u + 3 * (12 + 8 * 16) + 12 + 16 * 4 : 16u + 12 + 8 * 16;
        EXPECT_EQ(std::filesystem::file_size(dir.file("g.rsp")), described + grid_trailer_size);

        workspace target;
        shared_record target_record;
        set_up_target(target, target_record);
        ASSERT_TRUE(load_response_file(dir.file("g.rsp"), target_record, target));
        ASSERT_TRUE(target.matrix_grid());
        EXPECT_EQ(target.matrix_grid()->channels, 1024);
        EXPECT_EQ(target.matrix_grid()->kev_per_channel, 1.279296875);
        EXPECT_EQ(target_record.get().matrix_dimension, 4);

        // The described reader: header, the matrix, and with a method U, V and W; then it stops.
        std::FILE* f = std::fopen(dir.file("g.rsp").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        byte_source in(f);
        std::uint8_t header[16];
        ASSERT_TRUE(in.read(header, 16));
        EXPECT_EQ(header[4], method);
        matrix_ptr r = read_matrix_record(&in);
        ASSERT_TRUE(r);
        EXPECT_TRUE(same_matrix(*r, *ws.items().response_matrix));
        if (method) {
            EXPECT_TRUE(read_matrix_record(&in));
            EXPECT_TRUE(read_matrix_record(&in));
            spectrum_ptr w = read_spectrum_record(&in);
            ASSERT_TRUE(w);
            EXPECT_TRUE(same_spectrum(*w, *ws.items().diagonal_w));
        }
        EXPECT_EQ(std::uintmax_t(std::ftell(f)), described);
        std::fclose(f);

        // Saved without a grid: the described bytes alone, and loading drops a grid.
        ws.modify([](workspace_items& it) { it.matrix_grid.reset(); });
        ASSERT_TRUE(save_response_file(dir.file("old.rsp"), record.get(), ws.items()));
        EXPECT_EQ(std::filesystem::file_size(dir.file("old.rsp")), described);
        ASSERT_TRUE(load_response_file(dir.file("old.rsp"), target_record, target));
        EXPECT_FALSE(target.matrix_grid());
    }
}

// A file that ends anywhere before its last item changes neither the record nor the workspace.
TEST_F(response_file_test, AFileThatFailsHalfWayChangesNothing) {
    set_up_source(1);
    test::captured_protocol log;
    ASSERT_TRUE(save_response_file(dir.file("a.rsp"), record.get(), ws.items()));
    const std::string whole = dir.read("a.rsp");
    const std::size_t matrix_bytes = 12 + 8 * 16;
    const std::size_t u_at = 16 + matrix_bytes, w_at = 16 + 3 * matrix_bytes;
    struct cut {
        const char* name;
        std::size_t length;
        std::string message;
    };
    const cut cuts[] = {
        {"in the header", 10, ":-( Strukturfehler in zu ladender Matrix!\n"},
        {"in the response matrix", 16 + 40, ":-(( Srukturfehler in Matrixdaten!\n"},
        {"before U", u_at, ":-( Strukturfehler in zu ladender Matrix!\n"},
        {"in V", u_at + matrix_bytes + 20, ":-(( Srukturfehler in Matrixdaten!\n"},
        {"in the header of W", w_at + 6, ":-( structure error in SPECTRUM!"},
        {"in the y values of W", whole.size() - 1, ":-( error structure in data!"},
    };
    for (const auto& c : cuts) {
        dir.write("cut.rsp", whole.substr(0, c.length));
        workspace target;
        shared_record target_record;
        set_up_target(target, target_record);
        const workspace_items before = target.items();
        const parameter_image record_before = encode_to_do_list(target_record.get());
        log.clear();
        EXPECT_FALSE(load_response_file(dir.file("cut.rsp"), target_record, target)) << c.name;
        EXPECT_EQ(log.texts(), std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(encode_to_do_list(target_record.get()), record_before) << c.name;
        const workspace_items after = target.items();
        EXPECT_EQ(after.response_matrix, before.response_matrix) << c.name;
        EXPECT_EQ(after.matrix_u, before.matrix_u) << c.name;
        EXPECT_EQ(after.matrix_v, before.matrix_v) << c.name;
        EXPECT_EQ(after.diagonal_w, before.diagonal_w) << c.name;
        EXPECT_TRUE(after.inverse_valid) << c.name;
    }
}

// A save that fails half-way leaves the user's previous file as it was.
TEST_F(response_file_test, AFailedSaveKeepsThePreviousFile) {
    set_up_source(1);
    test::captured_protocol log;
    ASSERT_TRUE(save_response_file(dir.file("a.rsp"), record.get(), ws.items()));
    const std::string previous = dir.read("a.rsp");

    // An inversion method but no decomposition: header and matrix are written, then U fails.
    ws.modify([](workspace_items& it) { release_decomposition(it); });
    log.clear();
    EXPECT_FALSE(save_response_file(dir.file("a.rsp"), record.get(), ws.items()));
    EXPECT_EQ(log.texts(), std::vector<std::string>{":-(( no *pmatrix"});
    EXPECT_EQ(dir.read("a.rsp"), previous);
    // No temporary file is left behind.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(response_file_test, FileNameErrors) {
    set_up_source(0);
    test::captured_protocol log;
    EXPECT_FALSE(load_response_file(dir.file("missing.rsp"), record, ws));
    EXPECT_FALSE(save_response_file(dir.file("no/such/dir/a.rsp"), record.get(), ws.items()));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{
                  ":-( error in Filename",
                  ":-O " + dir.file("missing.rsp") + ": No such file or directory",
                  ":-( error in Filename",
                  ":-O " + dir.file("no/such/dir/a.rsp") + ": No such file or directory"}));
}

TEST_F(response_file_test, DialogsAndCancelling) {
    set_up_source(1);
    record.modify([](to_do_list& r) { std::strcpy(r.matrix_path.data(), "/data/matrices"); });
    test::captured_protocol log;
    ui.answer({dir.file("b.rsp")});
    EXPECT_EQ(save_response_file(ui, record, ws), file_outcome::done);
    ui.answer({dir.file("b.rsp")});
    EXPECT_EQ(load_response_file(ui, record, ws), file_outcome::done);
    ASSERT_EQ(ui.dialogs.size(), 2u);
    EXPECT_EQ(ui.dialogs[0].title, "Responsematrix speichern");
    EXPECT_EQ(ui.dialogs[0].ok_text, "speichern");
    EXPECT_EQ(ui.dialogs[0].initial_name, "/data/matrices/*.rsp");
    EXPECT_EQ(ui.dialogs[1].title, "Responsematrix laden");
    EXPECT_EQ(ui.dialogs[1].ok_text, "laden");

    // Cancelled: nothing read, nothing written, no message.
    record.modify([](to_do_list& r) { r.matrix_path.fill(0); });
    const workspace_items before = ws.items();
    EXPECT_EQ(load_response_file(ui, record, ws), file_outcome::cancelled);
    EXPECT_EQ(save_response_file(ui, record, ws), file_outcome::cancelled);
    EXPECT_EQ(ui.dialogs.back().initial_name, "*.rsp");
    EXPECT_EQ(ws.items().response_matrix, before.response_matrix);
    EXPECT_TRUE(log.texts().empty());
}

// A NaN or an infinity in any of the four records refuses the whole file: nothing of it is
// taken over.
TEST_F(response_file_test, RecordsWithValuesThatAreNotFiniteRefuseTheFile) {
    struct row {
        const char* name;
        int record;   // 0 R, 1 U, 2 V, 3 W
        double value; // put into element 3 of the record
    } rows[] = {
        {"response matrix", 0, NAN}, {"U", 1, NAN}, {"V", 2, INFINITY}, {"W", 3, -INFINITY}};
    for (const auto& r : rows) {
        set_up_source(1);
        matrix_ptr m[3] = {new_matrix(4, 4), new_matrix(4, 4), new_matrix(4, 4)};
        for (int k = 0; k < 3; ++k)
            for (int e = 0; e < 16; ++e) m[k]->matrix.data()[e] = k + 1.0 / (e + 1);
        spectrum_ptr w = new_spectrum(4);
        for (int i = 1; i <= 4; ++i) w->vect_x->vector[i] = w->vect_y->vector[i] = i;
        if (r.record < 3)
            m[r.record]->matrix.data()[2] = r.value;
        else
            w->vect_y->vector[3] = r.value;
        ws.modify([&](workspace_items& it) {
            it.response_matrix = matrix_handle(std::move(m[0]));
            it.matrix_u = matrix_handle(std::move(m[1]));
            it.matrix_v = matrix_handle(std::move(m[2]));
            it.diagonal_w = spectrum_handle(std::move(w));
        });
        ASSERT_TRUE(save_response_file(dir.file("a.rsp"), record.get(), ws.items()));
        workspace target;
        shared_record target_record;
        set_up_target(target, target_record);
        const workspace_items before = target.items();
        test::captured_protocol log;
        EXPECT_FALSE(load_response_file(dir.file("a.rsp"), target_record, target)) << r.name;
        EXPECT_EQ(log.texts(),
                  std::vector<std::string>{std::string(":-( matrix file: 1 elements of ") + r.name +
                                           " are not finite numbers"});
        const workspace_items after = target.items();
        EXPECT_EQ(after.response_matrix, before.response_matrix) << r.name;
        EXPECT_EQ(after.matrix_u, before.matrix_u) << r.name;
        EXPECT_EQ(target_record.get().matrix_dimension, 2) << r.name;
    }
}

} // namespace
} // namespace qv
