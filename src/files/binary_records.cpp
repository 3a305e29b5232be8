#include "files/binary_records.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "core/protocol.h"

namespace qv {

matrix_ptr read_matrix_record(byte_source* in) {
    if (!in) {
        write_protocol(":-( matrix not openable");
        return nullptr;
    }
    matrix_ptr m;
    try {
        m = std::make_unique<matrix_inf>();
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no MEM\n");
        return nullptr;
    }
    std::uint8_t header[matrix_record_header_size];
    if (!in->read(header, sizeof header)) {
        write_protocol(":-( Strukturfehler in zu ladender Matrix!\n");
        return nullptr;
    }
    const std::int32_t rows = get_i32(header + 0);
    const std::int32_t columns = get_i32(header + 4);
    // header + 8: the place of the row table, without meaning in the file.
    if (rows < 1 || columns < 1) {
        write_protocol(":-( Strukturfehler in zu ladender Matrix!\n");
        return nullptr;
    }
    const auto count = std::size_t(rows) * std::size_t(columns);
    if (!may_hold(*in, count, 8)) {
        write_protocol(":-(( Srukturfehler in Matrixdaten!\n");
        return nullptr;
    }
    // A source of unknown size (a pipe) shows its data before anything is allocated for them.
    std::vector<double> staged;
    const bool sized = in->remaining().has_value();
    if (!sized && !read_doubles_staged(*in, count, staged)) {
        write_protocol(":-(( Srukturfehler in Matrixdaten!\n");
        return nullptr;
    }
    m->matrix = make_dmatrix(1, rows, 1, columns, unfilled); // every element is read next
    if (!m->matrix) {
        write_protocol(":-(( no Mem\n");
        return nullptr;
    }
    if (!sized) {
        std::copy(staged.begin(), staged.end(), m->matrix.data());
    } else if (!read_doubles(*in, m->matrix.data(), count)) {
        write_protocol(":-(( Srukturfehler in Matrixdaten!\n");
        return nullptr;
    }
    m->zeilen = rows;
    m->spalten = columns;
    return m;
}

bool write_matrix_record(const matrix_inf* matrix, byte_sink* out) {
    if (!matrix || !matrix->matrix || matrix->zeilen < 1 || matrix->spalten < 1 ||
        matrix->matrix.element_count() !=
            std::size_t(matrix->zeilen) * std::size_t(matrix->spalten)) {
        write_protocol(":-(( no *pmatrix");
        return false;
    }
    if (!out) {
        write_protocol(":-(( no FILE *");
        return false;
    }
    std::uint8_t header[matrix_record_header_size];
    put_i32(header + 0, matrix->zeilen);
    put_i32(header + 4, matrix->spalten);
    put_i32(header + 8, 0); // the place of the row table
    if (!out->write(header, sizeof header)) {
        write_protocol(":-(( Konnte Matrix-Inf nicht beschreiben!\n");
        return false;
    }
    if (!write_doubles(*out, matrix->matrix.data(), matrix->matrix.element_count())) {
        write_protocol(":-(( Konnte Matrix nicht schreiben!\n");
        return false;
    }
    return true;
}

spectrum_ptr read_spectrum_record(byte_source* in) {
    spectrum_ptr s;
    try {
        s = new_spectrum_record();
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no Mem\n");
        return nullptr;
    }
    if (!in) {
        write_protocol(":-( Filename nicht zulässig!");
        return nullptr;
    }
    std::uint8_t header[spectrum_record_header_size];
    if (!in->read(header, sizeof header)) {
        write_protocol(":-( structure error in SPECTRUM!");
        return nullptr;
    }
    // header + 0 and header + 4: the places of the two vectors, without meaning in the file.
    const std::int32_t n = get_i32(header + 8);
    if (n < 1) {
        write_protocol(":-( structure error in SPECTRUM!");
        return nullptr;
    }
    // x and y follow each other: the source must hold 2·n doubles.
    const auto count = std::size_t(n);
    if (!may_hold(*in, 2 * std::uint64_t(n), 8)) {
        write_protocol(":-( error structure in data!");
        return nullptr;
    }
    std::vector<double> staged;
    const bool sized = in->remaining().has_value();
    if (!sized && !read_doubles_staged(*in, 2 * count, staged)) {
        write_protocol(":-( error structure in data!");
        return nullptr;
    }
    s = init_spectrum(std::move(s), n);
    if (!s) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
    double* x = s->vect_x->vector.data();
    double* y = s->vect_y->vector.data();
    if (!sized) {
        std::copy(staged.begin(), staged.begin() + std::ptrdiff_t(count), x);
        std::copy(staged.begin() + std::ptrdiff_t(count), staged.end(), y);
    } else if (!read_doubles(*in, x, count) || !read_doubles(*in, y, count)) {
        write_protocol(":-( error structure in data!");
        return nullptr;
    }
    return s;
}

bool write_spectrum_record(const SPECTRUM* spectrum, byte_sink* out) {
    if (!spectrum) {
        write_protocol(":-( pspec=NULL!");
        return false;
    }
    const auto fits = [&](const vector_ptr& v) {
        return v && v->count == spectrum->channels && v->vector.size() == std::size_t(v->count);
    };
    if (spectrum->channels < 1 || !fits(spectrum->vect_x) || !fits(spectrum->vect_y)) {
        write_protocol(":-(( dimension or data error!");
        return false;
    }
    if (!out) {
        write_protocol(":-(( File not opened!");
        return false;
    }
    std::uint8_t header[spectrum_record_header_size];
    put_i32(header + 0, 0); // the place of vect_x
    put_i32(header + 4, 0); // the place of vect_y
    put_i32(header + 8, spectrum->channels);
    const auto n = std::size_t(spectrum->channels);
    if (!out->write(header, sizeof header) ||
        !write_doubles(*out, spectrum->vect_x->vector.data(), n) ||
        !write_doubles(*out, spectrum->vect_y->vector.data(), n)) {
        write_protocol(":-(( error writing!");
        return false;
    }
    return true;
}

} // namespace qv
