#include "files/matrix_ascii.h"

#include <cstdio>

#include "core/atomic_file.h"
#include "core/force_condition.h"
#include "core/protocol.h"
#include "files/ascii_table.h"
#include "files/byte_io.h"
#include "files/c_locale.h"
#include "files/response_file.h"
#include "files/sha256.h"

namespace qv {

bool write_matrix_ascii(const matrix_inf* matrix, const char* path) {
    if (!matrix || !matrix->matrix) {
        write_protocol(":-( pmatrix not existing!");
        return false;
    }
    // The table replaces the old file only when it was written completely.
    if (!path || !may_replace(path)) {
        write_protocol(":-( problems with the filename");
        return false;
    }
    atomic_file f(path);
    if (!f.stream()) {
        write_protocol(":-( problems with the filename");
        return false;
    }
    c_numeric_scope c_numbers;
    const long rows = matrix->zeilen, columns = matrix->spalten;
    bool ok = f.print(";Zeilen: %li\n", rows) && f.print(";Spalten: %li\n", columns) &&
              f.print(";Zeilen * Spalten: %li\n", rows * columns);
    for (int i = 1; ok && i <= matrix->zeilen; ++i) {
        const double* row = matrix->matrix.row(i);
        for (int j = 0; ok && j < matrix->spalten; ++j) ok = f.print("%le ", row[j]);
        ok = ok && f.write("\n", 1);
    }
    // A full disk may show only when the buffered rest is written at the commit.
    ok = f.commit() && ok;
    if (!ok) write_protocol(":-(( problems during writing");
    return ok;
}

file_outcome export_response_matrix(ui_services& ui, const to_do_list& record,
                                    const matrix_inf* matrix) {
    const auto path =
        ui.choose_file(make_file_dialog(file_dialog_kind::export_response_matrix, record));
    if (!path) return file_outcome::cancelled;
    if (!matrix) write_protocol(":-( no matrix to save");
    const bool saved = write_matrix_ascii(matrix, path->c_str());
    write_protocol(saved ? ":-) matrix saved!" : ":-( no matrix saved");
    return saved ? file_outcome::done : file_outcome::failed;
}

bool import_ascii_matrix(int which, const std::string& path, shared_record& record, workspace& ws) {
    if (which != import_as_response_matrix && which != import_as_inverse_matrix) return false;
    const to_do_list r = record.get();
    matrix_ptr m = read_ascii_matrix(path.c_str(), r.comment_char);
    if (!m) {
        write_protocol(":-( file not loaded");
        return false;
    }
    if (m->zeilen != m->spalten) {
        write_protocol(":-( matrix not square rows != columns");
        return false;
    }
    const std::int32_t n = m->zeilen;
    if (which == import_as_response_matrix) {
        if (r.force_condition_on) force_condition(m.get(), r.condition_exponent);
        const matrix_handle matrix = std::move(m);
        origin_handle origin = file_origin("ascii", path, matrix);
        const bool kept = ws.modify([&](workspace_items& items) {
            const bool fits = items.matrix_u && items.matrix_v && items.diagonal_w &&
                              items.matrix_u->zeilen == n && items.matrix_v->zeilen == n &&
                              items.diagonal_w->channels == n;
            if (!fits) release_all_matrices(items);
            // A decomposition that stays was made for the matrix this one replaces.
            items.response_matrix = matrix;
            items.matrix_origin = std::move(origin);
            items.inverse_valid = false;
            return fits;
        });
        record.modify([&](to_do_list& rec) {
            if (!kept) rec.inversion_method = 0;
            rec.matrix_dimension = n;
        });
    } else {
        const bool with_response = ws.modify([&](workspace_items& items) {
            release_decomposition(items);
            if (items.response_matrix && items.response_matrix->zeilen != n)
                release_response_matrix(items);
            items.matrix_u = std::move(m);
            items.inverse_valid = true;
            return items.response_matrix != nullptr;
        });
        record.modify([&](to_do_list& rec) {
            rec.matrix_dimension = n;
            rec.inversion_method = with_response ? 3 : 5;
        });
    }
    write_protocol(":-) file loaded");
    return true;
}

file_outcome import_ascii_matrix(int which, ui_services& ui, shared_record& record, workspace& ws) {
    if (which != import_as_response_matrix && which != import_as_inverse_matrix)
        return file_outcome::failed;
    const auto path =
        ui.choose_file(make_file_dialog(file_dialog_kind::import_response_matrix, record.get()));
    if (!path) return file_outcome::cancelled;
    return import_ascii_matrix(which, *path, record, ws) ? file_outcome::done
                                                         : file_outcome::failed;
}

} // namespace qv
