// Checks of an unfolding and of the matrices behind it: folding the output spectrum into a new
// input spectrum, the residuum of an unfolding, trace ("Spur") and determinant of the response
// matrix or of the inverse matrices, the product of the response matrix with its inverse
// (test_matrices) with the "condition number" of the response matrix, and the view of the
// transmission file. Every operation reports through the protocol and returns false when it
// refused or failed (after its message).
#pragma once

#include <optional>

#include "core/containers.h"
#include "model/to_do_list.h"
#include "model/ui_services.h"
#include "model/workspace.h"

namespace qv {

// Where the folded spectrum goes: into the input spectrum ("fold"), and also into a graphics
// window ("fold-show").
enum class fold_target { input, graphic };

// The output spectrum folded with the response matrix becomes the input spectrum, with the
// channel numbers 1..n as its x values. When the output spectrum does not fit the matrix
// (its length differs from the matrix's column count) the input spectrum is kept.
bool fold_output(fold_target target, workspace& ws, ui_services& ui);

// The residuum of an unfolding: the input spectrum reduced to the n channels of R by channel
// means (as the unfolding reduces it) minus R * output. Null after the message when it cannot
// be formed.
vector_ptr residuum_vector(const matrix_inf* R, const SPECTRUM* input, const SPECTRUM* output);
// The same, shown in the window "residuum = folded - response * unfolded".
bool residuum(const matrix_inf* R, const SPECTRUM* input, const SPECTRUM* output, ui_services& ui);
// Of the workspace's unfolding: the input spectrum as the unfolding took it (rebinned onto the
// matrix's grid, less the measured background: spectrum_as_unfolded).
bool residuum(const workspace& ws, const to_do_list& record, ui_services& ui);

// Which matrix a trace or determinant is taken of.
enum class matrix_choice { response, u, v };
// The menu ids of "calculate spur of" (47, 64, 65) and "determinant of" (68, 69, 70).
std::optional<matrix_choice> trace_menu_choice(int menu_id);
std::optional<matrix_choice> determinant_menu_choice(int menu_id);

// ":-O Spur: %25.16le", the sum of the diagonal in extended precision. U and V are examined
// only when they hold an inverse or decomposition of the response matrix.
bool matrix_trace(const workspace& ws, matrix_choice which);
// ":-O determinant: %25.16Le" from an LU decomposition of a copy (the matrix is unchanged),
// the product of the diagonal formed in extended precision with the sign of the row exchanges.
bool determinant(const workspace& ws, matrix_choice which);

// The "condition number" of this program: the largest element of the matrix divided by its
// smallest. Reports ":-O condition number %le" and ":-O Min %le   Max %le", or the zero message
// when the smallest element is 0.0.
void report_condition_number(double smallest, double largest);

// The product of the response matrix with its inverse (V diag(1/w) U^T R for the singular
// value decomposition, R U otherwise), which should be the unit matrix: reports the condition
// number of R and the extremes of the product on and beside its diagonal. The product is a
// matrix of its own; the response matrix stays as it is.
bool test_matrices(const workspace& ws, const to_do_list& parameters);

// Shows the two-column file named in transmission_file.
bool view_transmission(const to_do_list& parameters, ui_services& ui);

} // namespace qv
