// Inversion of the response matrix by the method of the parameter record: 1 SVD (U, V and the
// singular values W), 2 LU (R^-1 in U, the LU factors in V), 3 Gauss-Jordan, 4 Gauss-Jordan in
// extended precision (R^-1 in U).
#pragma once

#include <optional>

#include "model/run_control.h"
#include "model/to_do_list.h"
#include "model/workspace.h"

namespace qv {

// What an inversion leaves for the workspace.
struct inversion_result {
    matrix_ptr matrix_u;
    matrix_ptr matrix_v;
    spectrum_ptr diagonal_w;
    bool inverted = false; // U (with V and W) hold a valid inverse or decomposition of R
};

// Computes the inverse of R by `method`, with the messages of the inversion command. Nothing
// is returned when the command refuses (no matrix, method 0 or 5); an inversion that failed
// (singular matrix, SVD without convergence) returns its matrices with `inverted` false. A
// decomposition ended by hooks.cancelled() (closing) returns nothing either, without a message.
std::optional<inversion_result> invert_matrix(const matrix_inf* R, int method,
                                              const numerics_hooks& hooks = {});

// The menu command "calculate inverse matrix" on the workspace: refusals leave it unchanged;
// otherwise U, V and W are replaced (together with inverse_valid). Returns whether the matrix
// was inverted. A cancelled inversion leaves the workspace unchanged.
bool calc_inverse(workspace& ws, const to_do_list& parameters, const numerics_hooks& hooks = {});

} // namespace qv
