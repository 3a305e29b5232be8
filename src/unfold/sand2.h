// The SAND II iteration: a multiplicative update of every energy bin by a weighted logarithmic
// mean of the ratios of measured to folded counts, with a start phase, a predictor phase, stop
// rules on chi^2/N, an iteration maximum, forced iterations and the stop request.
#pragma once

#include <span>

#include "core/containers.h"
#include "model/run_control.h"
#include "model/to_do_list.h"
#include "model/ui_services.h"
#include "unfold/fit_quality.h"
#include "unfold/noise_level.h"

namespace qv {

// Refines the starting values x against the measured spectrum b with uncertainties sigma and the
// square response matrix R (R[i][j]: channel i, bin j). b is floored at 1e-270 in place; the
// solution is left in x. Reads use_predictor, force_iterations, forced_iterations,
// max_iterations, progress_view, step_rate, force_reduced_dynamic and dynamic_exponent of the
// record. A stop request of `control` made while the iteration runs ends the loop after the
// running iteration, with ":-( SAND II stopped on request after %d iterations" (followed by
// ": " and control.file when that names a file); a request left when the run ends is cleared.
// Closing the program (control.cancelled) ends the loop as well, silently.
// Returns the no-convergence flag of the last iteration; `outcome`, when given, receives what
// tells a run that found nothing from one whose start already fitted.
//
// With an extent (noise_level.h): chi^2/N counts its counted channels when bins are held, the
// held bins end at 0 (R is expected to have their columns at 0), and with stop_rule 1 the
// iteration stops at the first accepted trial whose fold reaches the noise level (at most
// max_iterations, forced iterations not counted), with the line of write_noise_stop; a start
// that meets it is the result. Without one, the described iteration.
//
// A channel whose folded value is not positive carries no information about the update and is
// left out of it (instead of dividing by zero); a bin whose column of R gives no weight keeps its
// value. So no NaN ever comes from such a channel or bin.
struct sand2_outcome {
    double start_chi2 = 0.0; // chi^2/N of the starting values
    bool improved = false;   // some iteration lowered chi^2/N
    // Every iteration failed to improve on starting values that do not fit the data: their
    // chi^2/N is above 10, the bound under which the stop rule takes a fit as good. Such a run
    // leaves no unfolding, only the start (a start that fits, such as the exact inverse of
    // noise-free data, cannot be improved and is the result).
    bool found_nothing() const { return !improved && !(start_chi2 <= 10.0); }

    // For the summaries of the result: the iterations run, the chi^2/N of the last one and why
    // the loop ended: "forced iterations", "noise level" (stop_rule 1; "maximum iterations" when
    // max_iterations came first, "start meets noise level" when no step ran), "converged" (chi^2/N
    // at most 10), "maximum iterations", "settled" (no more improvement), "stopped" (on request),
    // "cancelled"; empty when it did not run.
    int iterations = 0;
    double chi2_per_n = 0.0;
    const char* stop = "";
    // The iteration that ran ("SAND II", "MLEM"; empty when none did), and the fit-quality
    // gate's figures and verdict on its result (fit_quality.h), filled in by the unfolding.
    const char* method = "";
    fit_quality fit;
};

int sand2_iterate(vector_inf& b, const vector_inf& sigma, vector_inf& x, const matrix_inf& R,
                  const to_do_list& parameters, run_control& control, ui_services& ui,
                  sand2_outcome* outcome = nullptr, const unfold_extent* extent = nullptr);

// One spectrum of a block run: b, sigma and x as for sand2_iterate; the run fills in the
// no-convergence flag and the number of iterations.
struct sand2_spectrum {
    vector_inf* b = nullptr;
    const vector_inf* sigma = nullptr;
    vector_inf* x = nullptr;
    int no_convergence = 0;
    int iterations = 0;
    // MLEM only: a known additive background of the means of b (b then the gross counts).
    const vector_inf* background = nullptr;
};

// Refines several spectra against one R together: every iteration reads R once for all the
// spectra still running, each with its own chi^2, counters and stop rules, and a spectrum
// leaves the block when its rules end it. The numbers of every spectrum are bit for bit those
// of sand2_iterate on it alone, on any number of threads. Writes no iteration lines and shows
// nothing. A stop request or closing the program ends the run after the running iteration
// (the request is left for the caller); returns false then, true when every spectrum ended by
// its rules.
bool sand2_iterate_block(std::span<sand2_spectrum> spectra, const matrix_inf& R,
                         const to_do_list& parameters, const run_control& control,
                         const unfold_extent* extent = nullptr);

} // namespace qv
