#include "files/response_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/atomic_file.h"
#include "core/input_file.h"
#include "core/protocol.h"
#include "files/binary_records.h"
#include "files/sha256.h"

namespace qv {

namespace {

constexpr char grid_marker[8] = {'Q', 'V', 'G', 'R', 'I', 'D', '0', '1'};

// The trailer after the last record: a grid, or none when the file ends there or holds other
// bytes (which the described reader never looked at either).
std::optional<energy_grid> read_grid_trailer(byte_source& in) {
    std::uint8_t bytes[grid_trailer_size];
    if (!in.read(bytes, sizeof bytes)) return std::nullopt;
    if (!std::equal(bytes, bytes + 8, reinterpret_cast<const std::uint8_t*>(grid_marker)))
        return std::nullopt;
    energy_grid g{get_i32(bytes + 8), get_f64(bytes + 12), "the .rsp file"};
    if (!g.usable()) return std::nullopt;
    return g;
}

bool write_grid_trailer(const energy_grid& g, byte_sink& out) {
    std::uint8_t bytes[grid_trailer_size];
    std::copy(grid_marker, grid_marker + 8, bytes);
    put_i32(bytes + 8, g.channels);
    put_f64(bytes + 12, g.kev_per_channel);
    if (out.write(bytes, sizeof bytes)) return true;
    write_protocol(":-(( Konnte Matrix nicht schreiben!\n");
    return false;
}

constexpr char errors_marker[8] = {'Q', 'V', 'M', 'C', 'E', 'R', 'R', '1'};

// The errors block after the grid: none when the file ends there, holds other bytes, or a block
// that does not fit the response matrix (size, non-negative finite numbers).
matrix_ptr read_errors_block(byte_source& in, const matrix_inf& response) {
    std::uint8_t head[16];
    if (!in.read(head, sizeof head)) return nullptr;
    if (!std::equal(head, head + 8, reinterpret_cast<const std::uint8_t*>(errors_marker)))
        return nullptr;
    const int rows = get_i32(head + 8), columns = get_i32(head + 12);
    if (rows != response.zeilen || columns != response.spalten) return nullptr;
    matrix_ptr errors = new_matrix(rows, columns);
    if (!errors) return nullptr;
    if (!read_doubles(in, errors->matrix.data(), errors->matrix.element_count())) return nullptr;
    for (std::size_t k = 0; k < errors->matrix.element_count(); ++k) {
        const double e = errors->matrix.data()[k];
        if (!std::isfinite(e) || e < 0.0) return nullptr;
    }
    return errors;
}

bool write_errors_block(const matrix_inf& errors, byte_sink& out) {
    std::uint8_t head[16];
    std::copy(errors_marker, errors_marker + 8, head);
    put_i32(head + 8, errors.zeilen);
    put_i32(head + 12, errors.spalten);
    if (out.write(head, sizeof head) &&
        write_doubles(out, errors.matrix.data(), errors.matrix.element_count()))
        return true;
    write_protocol(":-(( Konnte Matrix nicht schreiben!\n");
    return false;
}

} // namespace

std::optional<response_file_contents> read_response_file(byte_source& in) {
    response_file_contents c;
    if (!in.read(c.header.data(), c.header.size())) {
        // A file too short for its header holds no matrix record either.
        write_protocol(":-( Strukturfehler in zu ladender Matrix!\n");
        return std::nullopt;
    }
    c.response_matrix = read_matrix_record(&in);
    if (!c.response_matrix) return std::nullopt;
    // A response matrix maps the spectrum's channels onto themselves: one of another shape
    // would load, and every unfolding with it would fail or give what was never computed.
    if (c.response_matrix->zeilen != c.response_matrix->spalten) {
        write_protocolf(":-( matrix file: the response matrix has %d rows and %d columns: it is "
                        "not square",
                        int(c.response_matrix->zeilen), int(c.response_matrix->spalten));
        return std::nullopt;
    }
    if (c.inversion_method() != 0) {
        c.matrix_u = read_matrix_record(&in);
        if (!c.matrix_u) return std::nullopt;
        c.matrix_v = read_matrix_record(&in);
        if (!c.matrix_v) return std::nullopt;
        c.diagonal_w = read_spectrum_record(&in);
        if (!c.diagonal_w) return std::nullopt;
    }
    // A NaN or an infinity in any record would change every result made with the matrix
    // without a word: the file is refused as a whole.
    const struct {
        const char* name;
        std::size_t bad;
    } records[] = {
        {"response matrix", count_not_finite(c.response_matrix.get())},
        {"U", count_not_finite(c.matrix_u.get())},
        {"V", count_not_finite(c.matrix_v.get())},
        {"W", c.diagonal_w ? count_not_finite(c.diagonal_w->vect_y.get()) : 0},
    };
    bool finite = true;
    for (const auto& r : records)
        if (r.bad) {
            write_protocolf(":-( matrix file: %d elements of %s are not finite numbers", int(r.bad),
                            r.name);
            finite = false;
        }
    if (!finite) return std::nullopt;
    c.grid = read_grid_trailer(in);
    if (c.grid) c.errors = read_errors_block(in, *c.response_matrix);
    return c;
}

bool write_response_file(const to_do_list& record, const workspace_items& items, byte_sink& out) {
    const parameter_image image = encode_to_do_list(record);
    if (!out.write(image.data(), response_file_header_size)) {
        write_protocol(":-(( Konnte Matrix-Inf nicht beschreiben!\n");
        return false;
    }
    if (!write_matrix_record(items.response_matrix.get(), &out)) return false;
    if (record.inversion_method != 0 && !(write_matrix_record(items.matrix_u.get(), &out) &&
                                          write_matrix_record(items.matrix_v.get(), &out) &&
                                          write_spectrum_record(items.diagonal_w.get(), &out)))
        return false;
    // A matrix whose grid is unknown is saved in the described layout alone.
    if (!items.matrix_grid) return true;
    if (!write_grid_trailer(*items.matrix_grid, out)) return false;
    // The Monte Carlo errors of a matrix made by the detector transport follow the grid.
    const statistics_handle stats = statistics_of(items.matrix_statistics, items.response_matrix);
    return !stats || write_errors_block(*stats->errors, out);
}

bool load_response_file(const std::string& path, shared_record& record, workspace& ws) {
    file_ptr f = open_regular_file(path.c_str());
    if (!f) {
        report_path_error(":-( error in Filename", path, errno);
        return false;
    }
    byte_source in(f.get());
    std::optional<response_file_contents> c = read_response_file(in);
    if (!c) return false;

    // Every item is there: the running program takes over the file's dimension, inversion
    // method and energy calibration, and its matrices.
    double kev_before = 0.0, kev_after = 0.0;
    record.modify([&](to_do_list& r) {
        kev_before = r.kev_per_channel;
        overlay_to_do_list(r, c->header.data(), c->header.size());
        kev_after = r.kev_per_channel;
    });
    // The calibration is the one option a user sets for the spectra: its change is said.
    if (std::memcmp(&kev_before, &kev_after, sizeof kev_before) != 0)
        write_protocolf(":-O kev_per_channel = %g from the matrix file (was %g)", kev_after,
                        kev_before);
    const matrix_handle matrix = std::move(c->response_matrix);
    origin_handle origin = file_origin("rsp", path, matrix);
    ws.modify([&](workspace_items& items) {
        items.response_matrix = matrix;
        items.matrix_grid = c->grid;
        items.matrix_origin = std::move(origin);
        items.matrix_statistics.reset();
        if (c->errors) {
            auto stats = std::make_shared<response_statistics>();
            stats->errors = std::move(c->errors);
            stats->item = matrix;
            items.matrix_statistics = std::move(stats);
        }
        if (c->inversion_method() != 0) {
            items.matrix_u = std::move(c->matrix_u);
            items.matrix_v = std::move(c->matrix_v);
            items.diagonal_w = std::move(c->diagonal_w);
            items.inverse_valid = true;
        } else {
            items.inverse_valid = false;
        }
    });
    return true;
}

bool save_response_file(const std::string& path, const to_do_list& record,
                        const workspace_items& items) {
    if (!may_replace(path)) {
        report_path_error(":-( error in Filename", path, EACCES);
        return false;
    }
    atomic_file file(path);
    if (!file.stream()) {
        report_path_error(":-( error in Filename", path, errno);
        return false;
    }
    atomic_file_sink out(file);
    if (!write_response_file(record, items, out)) {
        // A write that failed: its reason after the record writer's line.
        if (file.failed()) write_path_reason(path, file.error());
        return false;
    }
    if (!file.commit()) {
        // The data did not reach the disk (a full disk shows only when the file is closed).
        write_protocol(":-(( Konnte Matrix nicht schreiben!\n");
        write_path_reason(path, file.error());
        return false;
    }
    return true;
}

file_outcome load_response_file(ui_services& ui, shared_record& record, workspace& ws) {
    const auto path =
        ui.choose_file(make_file_dialog(file_dialog_kind::load_response_matrix, record.get()));
    if (!path) return file_outcome::cancelled;
    return load_response_file(*path, record, ws) ? file_outcome::done : file_outcome::failed;
}

file_outcome save_response_file(ui_services& ui, const shared_record& record, const workspace& ws) {
    const to_do_list r = record.get();
    const auto path = ui.choose_file(make_file_dialog(file_dialog_kind::save_response_matrix, r));
    if (!path) return file_outcome::cancelled;
    return save_response_file(*path, r, ws.items()) ? file_outcome::done : file_outcome::failed;
}

void release_decomposition(workspace_items& items) {
    items.matrix_u.reset();
    items.matrix_v.reset();
    items.diagonal_w.reset();
    items.inverse_valid = false;
}

void release_response_matrix(workspace_items& items) {
    items.response_matrix.reset();
    items.matrix_grid.reset();
    items.inverse_valid = false;
}

void release_all_matrices(workspace_items& items) {
    release_response_matrix(items);
    release_decomposition(items);
}

} // namespace qv
