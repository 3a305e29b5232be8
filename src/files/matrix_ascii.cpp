#include "files/matrix_ascii.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "core/atomic_file.h"
#include "core/force_condition.h"
#include "core/input_file.h"
#include "core/protocol.h"
#include "files/ascii_table.h"
#include "files/byte_io.h"
#include "files/c_locale.h"
#include "files/response_file.h"
#include "files/sha256.h"
#include "files/text_words.h"

namespace qv {

bool write_matrix_ascii(const matrix_inf* matrix, const char* path) {
    if (!matrix || !matrix->matrix) {
        write_protocol(":-( pmatrix not existing!");
        return false;
    }
    // The table replaces the old file only when it was written completely.
    if (!path) {
        write_protocol(":-( problems with the filename");
        return false;
    }
    if (!may_replace(path)) {
        report_path_error(":-( problems with the filename", path, EACCES);
        return false;
    }
    atomic_file f(path);
    if (!f.stream()) {
        report_path_error(":-( problems with the filename", path, f.error());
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
    if (!ok) report_path_error(":-(( problems during writing", path, f.error());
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

namespace {

// A table of a Monte Carlo program or a spreadsheet: numbers separated by commas, semicolons,
// tabs or blanks, after any header lines (lines that are not all numbers). Whether a file is one:
// it holds a comma, a semicolon or a tab, or its first line that is not blank is not numbers.
struct separated_table {
    std::vector<std::vector<double>> rows;
    std::string fault;
    std::string header; // the last header line before the numbers, if any
};

bool separator(char ch) {
    return ch == ',' || ch == ';' || ch == '\t' || ch == ' ' || ch == '\r';
}

// The numbers of a line; none when a field is not a number, *bad_column then its place (from 1)
// and *not_finite whether it is a NaN or an infinity as programs write them.
std::optional<std::vector<double>>
numbers_of(std::string_view line, std::size_t* bad_column = nullptr, bool* not_finite = nullptr) {
    std::vector<double> out;
    bool all = true;
    for_each_field(line, separator, [&](std::string_view field) {
        double v = 0.0;
        all = parse_number(field, v);
        if (all) {
            out.push_back(v);
        } else {
            if (bad_column) *bad_column = out.size() + 1;
            if (not_finite) *not_finite = not_finite_word(field);
        }
        return all;
    });
    if (!all) return std::nullopt;
    return out;
}

std::optional<separated_table> read_separated_table(const std::string& path, char comment) {
    file_ptr f = open_regular_file(path.c_str());
    if (!f) return std::nullopt;
    std::string text;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f.get())) > 0;)
        text.append(buffer, got);
    std::vector<std::string_view> lines;
    for (std::size_t p = 0; p < text.size();) {
        std::size_t e = text.find('\n', p);
        if (e == std::string::npos) e = text.size();
        lines.push_back(std::string_view(text).substr(p, e - p));
        p = e + 1;
    }
    auto blank_line = [comment](std::string_view l) {
        l = trim(l);
        return l.empty() || (comment != 0 && l.front() == comment);
    };
    const bool separated = text.find_first_of(",;\t") != std::string::npos;
    const auto first = std::find_if_not(lines.begin(), lines.end(), blank_line);
    if (!separated && (first == lines.end() || numbers_of(*first))) return std::nullopt;
    separated_table t;
    bool in_data = false;
    for (std::string_view line : lines) {
        if (blank_line(line)) continue;
        std::size_t column = 0;
        bool not_finite = false;
        std::optional<std::vector<double>> numbers = numbers_of(line, &column, &not_finite);
        // A NaN or an infinity is a value of the table even in its first row, where a word
        // would make the line a header (and the table one row short: "not square").
        if (!numbers && (in_data || not_finite)) {
            t.fault = format_text("not a number at row %zu, column %zu", t.rows.size() + 1, column);
            return t;
        }
        if (!numbers || numbers->empty()) {
            if (!in_data) {
                t.header = std::string(line); // a header line
                continue;
            }
            t.fault = format_text("row %zu holds a word that is not a number", t.rows.size() + 1);
            return t;
        }
        in_data = true;
        if (!t.rows.empty() && numbers->size() != t.rows.front().size()) {
            t.fault = format_text("row %zu has %zu numbers, row 1 has %zu", t.rows.size() + 1,
                                  numbers->size(), t.rows.front().size());
            return t;
        }
        t.rows.push_back(std::move(*numbers));
    }
    if (t.rows.empty()) t.fault = "it holds no row of numbers";
    return t;
}

// The grid a table's header states: its last fields are the energies of the columns, one per
// column, in keV or MeV as the line says ("E_dep\E_0 [keV],10.2,30.7,..."), evenly spaced by w
// (to 1 % of w, as rounded numbers are) and at the centres, the low or the high edges of the
// channels [(j - 1) w, j w]. None, with a line that says why, for a header that names energies
// but does not state such a grid; none, silently, for a header without them.
std::optional<energy_grid> header_grid(const std::string& header, int columns) {
    std::vector<double> numbers;
    for_each_field(header, separator, [&](std::string_view field) {
        double v = 0.0;
        if (parse_number(field, v))
            numbers.push_back(v);
        else
            numbers.clear(); // only the numbers at the end of the line
        return true;
    });
    if (columns < 2 || int(numbers.size()) != columns) return std::nullopt;
    const bool mev = header.find("MeV") != std::string::npos;
    if (!mev && header.find("keV") == std::string::npos) {
        write_protocol(":-O import matrix: the header's numbers name no unit (keV or MeV): no "
                       "energy grid from them");
        return std::nullopt;
    }
    for (double& e : numbers) e *= mev ? 1000.0 : 1.0;
    const double w = (numbers.back() - numbers.front()) / (columns - 1);
    bool even = w > 0.0 && std::isfinite(w);
    for (int j = 0; even && j < columns; ++j)
        even = std::fabs(numbers[std::size_t(j)] - (numbers.front() + j * w)) <= 0.01 * w;
    const double first = even ? numbers.front() / w : -1.0;
    const bool on_channels = std::fabs(first) <= 0.05 || std::fabs(first - 0.5) <= 0.05 ||
                             std::fabs(first - 1.0) <= 0.05;
    if (!even || !on_channels) {
        write_protocol(":-O import matrix: the header's energies are not evenly spaced channels "
                       "from 0 keV: no energy grid from them");
        return std::nullopt;
    }
    return energy_grid{columns, w, "the table's header"};
}

// The table at path as a matrix: a separated table, or the described ASCII table. Null after the
// message. `grid` receives the grid the table's header states, if any.
matrix_ptr read_matrix_table(const std::string& path, char comment,
                             std::optional<energy_grid>& grid) {
    std::optional<separated_table> t = read_separated_table(path, comment);
    if (!t) {
        matrix_ptr m = read_ascii_matrix(path.c_str(), comment);
        // The described table reader takes "nan" and "inf" as the library's values (the dose
        // tables keep them); a response matrix or an inverse with one would enter every result.
        const std::size_t count = m ? m->matrix.element_count() : 0;
        for (std::size_t k = 0; k < count; ++k)
            if (!std::isfinite(m->matrix.data()[k])) {
                write_protocolf(":-( import matrix: %s: not a number at row %zu, column %zu",
                                shown_path(path).c_str(), k / std::size_t(m->spalten) + 1,
                                k % std::size_t(m->spalten) + 1);
                return nullptr;
            }
        return m;
    }
    if (!t->fault.empty()) {
        write_protocolf(":-( import matrix: %s: %s", shown_path(path).c_str(), t->fault.c_str());
        return nullptr;
    }
    const int rows = int(t->rows.size()), columns = int(t->rows.front().size());
    matrix_ptr m = new_matrix(rows, columns);
    if (!m) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= columns; ++j) m->matrix[i][j] = t->rows[i - 1][j - 1];
    write_protocolf(":-) recognized format %d * %d", rows, columns);
    if (!t->header.empty()) grid = header_grid(t->header, columns);
    return m;
}

} // namespace

bool import_ascii_matrix(int which, const std::string& path, shared_record& record, workspace& ws) {
    if (which != import_as_response_matrix && which != import_as_inverse_matrix) return false;
    const to_do_list r = record.get();
    std::optional<energy_grid> header;
    matrix_ptr m = read_matrix_table(path, r.comment_char, header);
    if (!m) {
        write_protocol(":-( file not loaded");
        return false;
    }
    if (m->zeilen != m->spalten) {
        write_protocol(":-( matrix not square rows != columns");
        write_protocolf(":-O %s has %d rows and %d columns", shown_path(path).c_str(),
                        int(m->zeilen), int(m->spalten));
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
            // Only a stated grid: matrix_channel_kev, else the table's header, else none.
            items.matrix_grid = stated_grid(r, n, items.input_spectrum.get());
            if (!items.matrix_grid) items.matrix_grid = header;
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
