// The binary records of the program's own files, little-endian.
//
// Matrix record (one matrix_inf):
//   offset 0   int32   zeilen, the number of rows r (at least 1)
//   offset 4   int32   spalten, the number of columns c (at least 1)
//   offset 8   4 bytes no meaning in the file (the place of the row table): 0 when written,
//                      ignored when read
//   offset 12  8·r·c   the elements, IEEE doubles, row-major: element (i, j) at
//                      12 + 8·((i − 1)·c + (j − 1))
//
// Spectrum record (one SPECTRUM; a ".spc" file is exactly one):
//   offset 0   4 bytes no meaning in the file (the place of vect_x): 0 when written, ignored
//   offset 4   4 bytes no meaning in the file (the place of vect_y): 0 when written, ignored
//   offset 8   int32   channels n (at least 1)
//   offset 12  8·n     x values 1..n, IEEE doubles
//   offset 12+8·n 8·n  y values 1..n, IEEE doubles
//
// The readers check a header's counts before they allocate anything for them: counts below 1,
// or more elements than the rest of the source can hold, are structure errors.
#pragma once

#include "core/containers.h"
#include "files/byte_io.h"

namespace qv {

inline constexpr std::size_t matrix_record_header_size = 12;
inline constexpr std::size_t spectrum_record_header_size = 12;

// A new matrix from the source, or null after the message (a null source: ":-( matrix not
// openable").
matrix_ptr read_matrix_record(byte_source* in);
// Writes the record; false after the message.
bool write_matrix_record(const matrix_inf* matrix, byte_sink* out);

// A new spectrum from the source, or null after the message.
spectrum_ptr read_spectrum_record(byte_source* in);
bool write_spectrum_record(const SPECTRUM* spectrum, byte_sink* out);

} // namespace qv
