// The ASCII table: the general reader of numeric tables (response-matrix import, two-column
// spectra, dose tables, transmission file).
//
// A line whose first character is the comment character is a comment; so are the three header
// lines that the matrix export writes (";Zeilen: ", ";Spalten: ", ";Zeilen * Spalten: "),
// whatever the comment character, so that every exported table reads back. A line is cut into
// tokens at blanks only (a tab does not separate), and every token that "%le" reads as a number
// counts (see number_scan.h); a line without a number is ignored. Every other line is a row, and
// all rows must have as many numbers as the first. A line ends at its line feed, however long it
// is; a zero byte hides the rest of its line, as it ends a C string.
#pragma once

#include <string_view>

#include "core/containers.h"

namespace qv {

// The table in the file at path, or null after the messages (a null path gives null without one).
matrix_ptr read_ascii_matrix(const char* path, char comment_char);

// The same for the bytes of a file.
matrix_ptr read_ascii_matrix_text(std::string_view text, char comment_char);

} // namespace qv
