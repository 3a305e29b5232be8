// Response matrices as ASCII tables: the export for the data-analysis program and the import
// of a square table as the response matrix or as its inverse.
//
// Export format: three header lines ";Zeilen: r", ";Spalten: c", ";Zeilen * Spalten: r·c"
// (the ';' is fixed, whatever the comment character), then one line per row with every element
// as "%le " (exponent form, six decimals, a blank after each) and a line feed.
#pragma once

#include <string>

#include "files/file_dialogs.h"
#include "model/workspace.h"

namespace qv {

// Writes the export format; false after the message.
bool write_matrix_ascii(const matrix_inf* matrix, const char* path);
// The export of the response matrix, with the dialog first (worker message 4106).
file_outcome export_response_matrix(ui_services& ui, const to_do_list& record,
                                    const matrix_inf* matrix);

// What the import makes of the table.
inline constexpr int import_as_response_matrix = 54;
inline constexpr int import_as_inverse_matrix = 66;

// Imports the square table at path (which: 54 response matrix, 66 inverse matrix).
//  54: the matrix (conditioned first if force_condition_on) becomes the response matrix; a
//      decomposition of the same size stays with its inversion method, otherwise U, V and W are
//      released and the inversion method becomes 0.
//  66: U, V and W are released, a response matrix of another size too; the matrix becomes U and
//      the inversion method 3 (a response matrix of the same size is present) or 5.
// matrix_dimension becomes the table's row count. A response matrix gets an energy grid only
// where one is stated: matrix_channel_kev (stated_grid), else the energies of the columns in
// the table's header ("E_dep\E_0 [keV],10.2,30.7,...": evenly spaced channels from 0 keV);
// without one it has none, and the unfolding takes the spectra's channels to be kev_per_channel
// wide as it runs. False after the messages; a table that is not square changes nothing.
bool import_ascii_matrix(int which, const std::string& path, shared_record& record, workspace& ws);
// The same with the dialog first (worker message 4125).
file_outcome import_ascii_matrix(int which, ui_services& ui, shared_record& record, workspace& ws);

} // namespace qv
