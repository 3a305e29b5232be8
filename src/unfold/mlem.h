// The maximum-likelihood expectation-maximisation iteration for Poisson counts (MLEM):
//   x_j <- x_j / s_j * sum_i R[i][j] b_i / (R x)_i,   s_j = sum_i R[i][j],
// which raises the Poisson likelihood of the measured counts b in every step, keeps the
// fluence non-negative and counts empty channels (they pull the fold down). The same starting
// values, options, displays and stop request as SAND II (sand2.h); the stop rules are SAND II's
// on chi^2/N, or (stop_rule 1) the noise level of noise_level.h.
#pragma once

#include <span>

#include "core/containers.h"
#include "model/run_control.h"
#include "model/to_do_list.h"
#include "model/ui_services.h"
#include "unfold/noise_level.h"
#include "unfold/sand2.h"

namespace qv {

// Refines the starting values x against the measured spectrum b (sigma its uncertainties, used
// for chi^2/N) with the response matrix R, as sand2_iterate does: x is made positive
// (|x|, "force reduced dynamic", a floor of 1e-270) and left holding the solution; b is not
// changed. Writes one progress line per iteration (":-) MLEM Iteration: (%5i,%5i) chi^2/N:
// %.7e", with ": chi^2/N did not fall" when it did not), the line of the stop by the noise
// level, or of a stop request. The bins held by `extent` end at 0. Returns the no-convergence
// flag of the last iteration; `outcome`, when given, receives the iterations, the last chi^2/N
// and why the loop ended, as sand2_outcome names them.
//
// A channel whose fold is not positive takes no part in the update; a bin whose column of R is
// zero keeps its value.
//
// `background`, when given, is a known additive term of the means (beta, on the channels of b):
// b is then the gross counts, Poisson with mean R x + beta, and the update, chi^2/N and the
// noise level take R x + beta for the fold (mlem_background.h).
int mlem_iterate(const vector_inf& b, const vector_inf& sigma, vector_inf& x, const matrix_inf& R,
                 const to_do_list& parameters, const unfold_extent& extent, run_control& control,
                 ui_services& ui, sand2_outcome* outcome = nullptr,
                 const vector_inf* background = nullptr);

// Several spectra against one R together (each with its own background, sand2_spectrum), one pass
// over R per iteration for all still running (the fold of the iterate and the sums of the next step
// share it); each spectrum's numbers are bit for bit those of mlem_iterate on it alone. No lines,
// no displays. A stop request or closing ends the run after the running iteration (the request is
// left for the caller); returns false then, true when every spectrum ended by its rules.
bool mlem_iterate_block(std::span<sand2_spectrum> spectra, const matrix_inf& R,
                        const to_do_list& parameters, const unfold_extent& extent,
                        const run_control& control);

// The widest loops MLEM's pass may use: 8 lanes (AVX-512, where the processor has it), 4
// (AVX2), 2 (the two-lane code of any processor); 0 (the default) the widest the processor
// has. They give the same bits: for comparing them.
void set_mlem_lanes(int lanes);

} // namespace qv
