// Unfolding of one spectrum: preparation of the measured spectrum (zeroing of leading channels,
// smoothing, reduction to the dimension of the response matrix, uncertainties), the background
// operations, the four starting-value methods, SAND II, and the dose.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/containers.h"
#include "dose/dose_tables.h"
#include "dose/dosis.h"
#include "model/run_control.h"
#include "model/to_do_list.h"
#include "model/ui_services.h"
#include "model/uncertainty_band.h"
#include "model/workspace.h"
#include "unfold/mlem_background.h"
#include "unfold/sand2.h"

namespace qv {

// What one unfolding reads. The matrices are shared and only read, so several spectra can be
// unfolded at once against one response matrix and its decomposition.
struct unfold_inputs {
    matrix_handle response_matrix;
    std::optional<energy_grid> matrix_grid; // the energy grid of the matrix, when known
    matrix_handle matrix_u;
    matrix_handle matrix_v;
    spectrum_handle diagonal_w;
    bool inverse_valid = false; // U (with V and W) belong to the response matrix
    spectrum_handle input_spectrum;
    metadata_handle input_metadata; // what the instrument file said about the input spectrum
    // The measured background and its metadata (live time), for subtract_measured_background.
    spectrum_handle background_spectrum;
    metadata_handle background_metadata;
};

// The shifts (shift_a, shift_b, shift_c) that the operators of one run stored in its copies of
// the record's three smoothing records: each shift that the run changed. They belong in the
// record: an inverse operator of a later run takes them from there.
struct smoothing_shifts {
    using stored = std::array<std::optional<double>, 3>; // shift_a, shift_b, shift_c
    stored presmooth_start, postsmooth_background, presmooth_sand;
};
// What the run that started from `before` and smoothed with `used` stored.
smoothing_shifts changed_shifts(const to_do_list& before, const to_do_list& used);
// Writes the stored shifts into record; every other field stays as it is.
void store_smoothing_shifts(to_do_list& record, const smoothing_shifts& stored);

struct unfold_result {
    spectrum_ptr output_spectrum; // the new output spectrum; null when the run stopped before it
    dosis_ptr dose;               // when the dose was requested and computed
    smoothing_shifts shifts;      // for the caller to store into the parameter record
    bool dose_refused = false;    // the dose was requested and could not be computed
    // The unfolding gave no result of its own: the input, the matrix or the result held NaN or
    // infinite values, the measured background could not be subtracted, the spectrum held no
    // counts, or SAND II found nothing.
    bool refused = false;
    bool calculated = false; // the starting values (and SAND II) gave the output spectrum
    // The fit-quality gate refused the result (sand.fit): refused is set too, no output
    // spectrum, no dose.
    bool fit_refused = false;
    band_handle band;   // the uncertainty from replicas, when they were asked for
    sand2_outcome sand; // the iteration's method, iterations, last chi^2/N, stop and the fit
};

// The inputs as the workspace holds them now.
unfold_inputs unfold_inputs_from(const workspace_items& items);

// Unfolds the input spectrum with the options of `parameters`; the result's output spectrum
// replaces the workspace's output spectrum in the caller. `owner` is passed to every show
// request. Messages as the unfolding writes them; the residuum ("view residuum") is the
// caller's step after the output spectrum is in place, and so is storing the result's smoothing
// shifts into the parameter record. Closing (control.cancelled) during the starting values or
// SAND II ends the run with an empty result: no output spectrum, no dose, no further message.
unfold_result unfold_one(int owner, const unfold_inputs& in, const to_do_list& parameters,
                         const dose_tables* tables, ui_services& ui, run_control& control);

// The stages of unfold_one, which the uncertainty replicas run one by one.
struct unfold_stage {
    matrix_handle R;
    spectrum_ptr P;           // the measured spectrum reduced to the channels of R
    vector_ptr sigma;         // its uncertainties
    spectrum_ptr output;      // a copy of P, for the starting values and SAND II
    double count_scale = 1.0; // measured channels per channel of P (P holds their mean)
    // 1 for each channel of P that the spectrum's energies do not cover wholly (after a
    // rebinning onto the matrix's grid); empty when every channel is covered.
    std::vector<unsigned char> uncovered;
    // With the background in MLEM's model (mlem_background.h): the gross counts on P's
    // channels, their uncertainties and the background beta; null otherwise.
    vector_ptr gross, gross_sigma, background;
};
// What MLEM fits for a stage: its gross counts and background, or nothing (all null).
poisson_background model_of(const unfold_stage& stage);

// The extent of the fit on the response matrix R (make_unfold_extent: the bins held below the
// lower energy limit, the channels they leave unexplained), with the channels marked in
// `uncovered` (one per row of R; null or empty: none) left out and the bins that only those
// channels would show held at 0; `used` is R with the held bins' columns and the uncovered
// channels' rows set to 0 (null when nothing is held or left out).
struct fit_extent {
    unfold_extent extent;
    matrix_ptr used;
    int uncovered_channels = 0, emptied_bins = 0;
};
fit_extent make_fit_extent(const matrix_inf& R, const vector_inf& x, const to_do_list& parameters,
                           double count_scale, const std::vector<unsigned char>* uncovered);
// The input spectrum as the unfolding takes it before its zeroing, smoothing and reduction: a
// copy, less the measured background when subtract_measured_background is set, rebinned onto
// the matrix's grid where its energies differ (align_energy_axis: par.kev_per_channel becomes
// the width the dose reads; `uncovered`, when given, receives the grid's channels the spectrum
// does not cover). Null after the message when it is refused (`refused` set) or cannot be made.
// `model_background`, when given, receives for MLEM with the background in its model
// (background_in_model) the measured background that was subtracted, scaled by the live times
// and on the same channels as the result; null otherwise.
spectrum_ptr spectrum_as_unfolded(const unfold_inputs& in, to_do_list& par, bool& refused,
                                  std::vector<unsigned char>* uncovered = nullptr,
                                  spectrum_ptr* model_background = nullptr);
// The same on a copy of the record, its protocol lines kept back unless it fails (for the
// residuum and the show request, after the unfolding said them); `kev` receives the keV per
// channel of its channels.
spectrum_ptr spectrum_as_unfolded(const unfold_inputs& in, const to_do_list& record,
                                  double* kev = nullptr);

// Steps 1 to 10 of unfold_one on par (a copy of the record, in which the filters store their
// shifts): the response matrix, the working copy (less the measured background when
// subtract_measured_background is set, see measured_background.h) with its zeroing and
// smoothing, the reduction and the uncertainties. False after the message of a failure;
// `refused` is set when the input or the matrix held values that are not finite or the
// background could not be subtracted.
bool prepare_unfolding(int owner, const unfold_inputs& in, to_do_list& par, ui_services& ui,
                       unfold_stage& stage, bool& refused);
// The spectrum and the matrices one unfolding works on: the channel positions x, the counts b
// (the background operations and the smoothing write into them), their uncertainties, R, and
// what calc_inverse left (U, V and w may be null when inverse_valid is false).
struct unfold_problem {
    const vector_inf* x = nullptr;
    vector_inf* b = nullptr;
    const vector_inf* sigma = nullptr;
    const matrix_inf* R = nullptr;
    const matrix_inf* U = nullptr;
    const matrix_inf* V = nullptr;
    const vector_inf* w = nullptr;
    bool inverse_valid = false;
};
// The problem of a prepared stage, with the decomposition that `in` holds.
unfold_problem problem_of(unfold_stage& stage, const unfold_inputs& in);

// The first part of unfold_vector, up to SAND II: false where unfold_vector returns null. The
// bins below unfold_min_kev (noise_level.h) are set to 0 in out.
bool starting_values(int owner, const unfold_problem& problem, to_do_list& parameters,
                     vector_inf* out, ui_services& ui, run_control& control);
// The iteration of unfold_vector (SAND II or MLEM, with the lower energy limit and the stop
// rule of the record) for a block of prepared spectra against the R of `stage`, whose
// positions and count scale they share: sand2_iterate_block or mlem_iterate_block.
bool iterate_block(std::span<sand2_spectrum> spectra, const unfold_stage& stage,
                   const to_do_list& parameters, const run_control& control);
// The dose record of an output spectrum (calc_dosis), or null when it cannot be computed.
dosis_ptr compute_dose(const to_do_list& parameters, const SPECTRUM& output,
                       const dose_tables* tables);

// What unfold_vector is told beyond its problem, and where it reports back. count_scale is that
// of unfold_stage. `sand`, when given, receives what the iteration reports about its run;
// *found_nothing, when given, is set when SAND II found nothing. The channels marked in
// `uncovered` (unfold_stage) take no part in the fit, said in one line (make_fit_extent).
// `background`, when it holds gross counts, is MLEM's background in the model: MLEM fits the
// gross counts with it, the starting values come from b (the net counts).
struct unfold_extras {
    bool* found_nothing = nullptr;
    double count_scale = 1.0;
    sand2_outcome* sand = nullptr;
    const std::vector<unsigned char>* uncovered = nullptr;
    const poisson_background* background = nullptr;
};

// The second half: background operations, starting values, floor, pre-smoothing and SAND II on
// the prepared spectrum b of the problem; the result goes into out, which holds a copy of b on
// entry. Returns &out, or null on failure or when the SVD fit was cancelled (closing). Null
// also, after its message, when SAND II found nothing (sand2_outcome::found_nothing). The
// iteration is SAND II, or MLEM with unfold_method 1 (":-O MLEM started", ":-O MLEM ended").
vector_inf* unfold_vector(int owner, const unfold_problem& problem, to_do_list& parameters,
                          vector_inf* out, ui_services& ui, run_control& control,
                          const unfold_extras& extras = {});

// Subtracts the mean of the last 5 % of the channels from every channel, clamping at 0.
void remove_background(vector_inf& v);
// Subtracts the mean of v over channels first to last (1 <= first <= last <= count) from every
// channel; a result below 0 becomes 0. The background level of remove_background and of the
// integration of many spectra.
void subtract_level(vector_inf& v, int first, int last);
// Starting values by stripping from the highest bin down (strip_percent, avoid_negative,
// view_rest of the record).
void strip_spectrum(const matrix_inf& R, const vector_inf& b, vector_inf& x,
                    const to_do_list& parameters, ui_services& ui);

// The dose line: ":-O Dose: %7.3le [Sv]" and the name of the quantity computed, with the
// options of `options` (dose_quantity_name).
std::string dose_line(double total_dose, int dose_class, int dose_depth,
                      const to_do_list& options = to_do_list{});
// The dose rate over the live time of the measurement:
// ":-O Dose rate: %7.3le [Sv/h] (live time %g s)".
std::string dose_rate_line(double total_dose, double live_time);
// Its uncertainty from the replicas' sigma of the dose, the live time taken as exact:
// ":-O Dose rate uncertainty: %7.3le [Sv/h] (1 sigma, live time %g s)".
std::string dose_rate_uncertainty_line(double sigma_dose, double live_time);

} // namespace qv
