#include "files/spectrum_ascii.h"

#include <algorithm>
#include <cstdio>

#include "core/protocol.h"
#include "files/ascii_table.h"
#include "files/byte_io.h"
#include "files/c_locale.h"

namespace qv {

atomic_file::mode atomic_mode(open_mode mode) {
    return mode == open_mode::append ? atomic_file::mode::append : atomic_file::mode::replace;
}

bool spectrum_lines_fit(const SPECTRUM* spectrum) {
    if (!spectrum) {
        write_protocol(":-( no pvect_x or pvect_y");
        return false;
    }
    const auto fits = [&](const vector_ptr& v) { return v && v->count == spectrum->channels; };
    if (!fits(spectrum->vect_x) || !fits(spectrum->vect_y)) {
        write_protocol(":-(( dimension or data error!");
        return false;
    }
    return true;
}

bool put_spectrum_lines(atomic_file& f, const SPECTRUM& spectrum) {
    c_numeric_scope c_numbers;
    const double* x = spectrum.vect_x->vector.data();
    const double* y = spectrum.vect_y->vector.data();
    bool ok = true;
    for (std::int32_t i = 0; ok && i < spectrum.channels; ++i)
        ok = f.print("%.1lf %le\n", x[i], y[i]);
    return ok;
}

bool open_text_file(atomic_file& f) {
    return f.stream() && may_replace(f.path());
}

bool write_spectrum_ascii(const SPECTRUM* spectrum, const char* path, open_mode mode,
                          std::string_view leading) {
    if (!spectrum_lines_fit(spectrum)) return false;
    if (!path) {
        write_protocol(":-( Filename not useable!");
        return false;
    }
    atomic_file f(path, atomic_mode(mode));
    if (!open_text_file(f)) {
        write_protocol(":-( Filename not useable!");
        return false;
    }
    // A full disk may show only when the buffered rest is written at the commit.
    const bool ok = (leading.empty() || f.write(leading.data(), leading.size())) &&
                    put_spectrum_lines(f, *spectrum) && f.commit();
    if (!ok) report_path_error(":-(( error structure!", path, f.error());
    return ok;
}

spectrum_ptr read_spectrum_ascii(const char* path, char comment_char) {
    matrix_ptr table = read_ascii_matrix(path, comment_char);
    if (!table) {
        write_protocol(":-( error loading");
        return nullptr;
    }
    if (table->spalten != 2) {
        write_protocol(":-( not adequate formatted");
        return nullptr;
    }
    spectrum_ptr s = new_spectrum(table->zeilen);
    if (!s) return nullptr;
    for (int i = 1; i <= table->zeilen; ++i) {
        s->vect_x->vector[i] = table->matrix[i][1];
        s->vect_y->vector[i] = table->matrix[i][2];
    }
    return s;
}

file_outcome export_spectrum_ascii(ui_services& ui, const to_do_list& record,
                                   const SPECTRUM* spectrum, std::string_view leading) {
    const auto path =
        ui.choose_file(make_file_dialog(file_dialog_kind::export_spectrum_ascii, record));
    if (!path) return file_outcome::cancelled;
    if (!spectrum) write_protocol(":-( no vect to save");
    const bool saved =
        write_spectrum_ascii(spectrum, path->c_str(), open_mode::create_or_truncate, leading);
    write_protocol(saved ? ":-) vector saved!" : ":-( no vector saved");
    return saved ? file_outcome::done : file_outcome::failed;
}

loaded_spectrum import_spectrum_ascii(ui_services& ui, const to_do_list& record) {
    return load_through_dialog(
        ui, make_file_dialog(file_dialog_kind::import_spectrum_ascii, record),
        [&](const std::string& path) {
            return read_spectrum_ascii(path.c_str(), record.comment_char);
        },
        true);
}

} // namespace qv
