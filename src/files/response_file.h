// The response-matrix file (".rsp"), in this order:
//   1. 16 bytes: the image of the first 16 bytes of the parameter record, i.e.
//      matrix_dimension (int32), inversion_method (uint8), 3 pad bytes, kev_per_channel (double);
//   2. the response matrix as a matrix record (binary_records.h);
//   3. only if the inversion_method byte is not 0: matrix U and matrix V as matrix records and
//      the W vector (diagonal_w) as a spectrum record;
//   4. optional, after the last record: the energy grid of the matrix, 20 bytes: the marker
//      "QVGRID01" (8 bytes), the channel count before the reduction (int32) and keV per channel
//      (double). A reader of the records above stops before it; a file without it has no grid.
//   5. optional, after the grid: the Monte Carlo standard errors of the response matrix's
//      elements (a matrix made by the detector transport): the marker "QVMCERR1" (8 bytes), the
//      rows and the columns (int32 each, the response matrix's) and rows x columns doubles, row
//      by row. A reader that stops after the grid never sees it; a file without it has none.
//
// A file is loaded all or nothing: every item is read into new records first, and the record
// and the workspace change only when all of them were read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "files/byte_io.h"
#include "files/file_dialogs.h"
#include "model/workspace.h"

namespace qv {

inline constexpr std::size_t response_file_header_size = 16;

struct response_file_contents {
    std::array<std::uint8_t, response_file_header_size> header{};
    matrix_ptr response_matrix;
    // Present exactly when the header's inversion method is not 0.
    matrix_ptr matrix_u;
    matrix_ptr matrix_v;
    spectrum_ptr diagonal_w;
    std::optional<energy_grid> grid; // from the trailer, when the file has one
    matrix_ptr errors;               // from the block after it, when the file has one

    std::uint8_t inversion_method() const { return header[4]; }
};

inline constexpr std::size_t grid_trailer_size = 20;

// Every item of a file, or nothing after the message of the item that could not be read.
std::optional<response_file_contents> read_response_file(byte_source& in);
// The file of the record's first 16 bytes and the workspace's matrices; false after the
// message of the first item that could not be written (a missing item is reported by its
// writer).
bool write_response_file(const to_do_list& record, const workspace_items& items, byte_sink& out);

// Loads the file at path into the record's first 16 bytes and the workspace; false after the
// messages, with record and workspace unchanged. With an inversion method of 0 the
// decomposition in the workspace stays, but no longer counts as belonging to the matrix.
bool load_response_file(const std::string& path, shared_record& record, workspace& ws);
// Saves; an old file is replaced only when the new one was written completely.
bool save_response_file(const std::string& path, const to_do_list& record,
                        const workspace_items& items);

// The same with the file dialog first (worker messages 4099 and 4100).
file_outcome load_response_file(ui_services& ui, shared_record& record, workspace& ws);
file_outcome save_response_file(ui_services& ui, const shared_record& record, const workspace& ws);

// Releasing workspace items, each if present: U, V and W; the response matrix; all four.
// A decomposition released or kept for another matrix no longer counts as valid.
void release_decomposition(workspace_items& items);
void release_response_matrix(workspace_items& items);
void release_all_matrices(workspace_items& items);

} // namespace qv
