// The analytic response model of a CdTe detector ("CdTe 2 dimension") and the command that turns
// it into the response matrix of the workspace (respm_calc, worker message 4108).
//
// Column j of the model matrix is the response to photons of incident energy E0 = j * s, row i the
// pulse-height channel of deposited energy E = i * s, with the energy scale s = kev_per_channel /
// 1310. Each element is the sum of six empirical components (backscatter peak, shoulder, Compton
// step, full-energy peak, its low-energy tail, flat continuum) times 9.0833e-09; the components'
// parameters depend on E0 only and are computed once per column.
#pragma once

#include <array>

#include "core/containers.h"
#include "model/run_control.h"
#include "model/to_do_list.h"
#include "model/workspace.h"

namespace qv {

// The scale factor of every element and the energy of one row or column at kev_per_channel 1310.
inline constexpr double cdte_element_factor = 9.0833e-09;
inline constexpr double cdte_kev_per_unit = 1310.0;
// The native size of the model matrix built by respm_calc.
inline constexpr int cdte_native_dimension = 1024;

// The parameters of one column: positions, widths, slopes and amplitudes of the components for
// photons of incident energy e0 (in the model's energy unit).
struct cdte_parameters {
    double e0 = 0.0;
    double p_bs = 0.0;  // backscatter peak: centre
    double p_wbs = 0.0; //   width
    double a_bs = 0.0;  //   amplitude
    double p_sh = 0.0;  // shoulder: centre
    double p_wsh = 0.0; //   width
    double a_sh = 0.0;  //   amplitude
    double p_ce = 0.0;  // Compton step: edge
    double p_sce = 0.0; //   slope
    double p_cc = 0.0;  //   centre of its parabola
    double p_cw = 0.0;  //   width of its parabola
    double p_co = 0.0;  //   offset
    double p_wfe = 0.0; // full-energy peak: width
    double a_fe = 0.0;  //   amplitude
    double p_tl = 0.0;  // peak tail: centre
    double p_wtl = 0.0; //   width
    double a_tl = 0.0;  //   amplitude
    double p_sct = 0.0; // continuum: slope
    double a_ct = 0.0;  //   amplitude
};

// The parameters at incident energy e0. Below each threshold of an amplitude or width the first
// form applies, at and above it the second. Library errors are reported ("!!!matherr: ...").
cdte_parameters cdte_column_parameters(double e0);

// The six components c0 .. c5 at deposited energy e (a component whose guard fails is 0), and
// the matrix element they make: (c0 + c1 + c2 + c3 + c4 + c5) * 9.0833e-09. Library errors are
// reported.
std::array<double, 6> cdte_components(const cdte_parameters& p, double e);
double cdte_element(const cdte_parameters& p, double e);

// Whether kev_per_channel gives a usable energy scale (finite and positive); otherwise writes
// ":-( cdte_model: energy calibration %g keV / channel not useable" and gives false.
bool cdte_energy_scale_ok(double kev_per_channel);

// How the columns are computed: on `threads` threads (0: numerics_threads(), the program's count;
// the calling thread is one of them), and whether a close has asked the computation to stop.
struct cdte_run {
    unsigned threads = 1;
    const run_control* control = nullptr;
};

// Writes ":-O begin calculation matrix for CdTe 2 dimension rows:%li columns:%li" and fills every
// element of the matrix with the model on the scale of parameters.kev_per_channel; returns the
// matrix. The result is the same, bit for bit and message for message, on any number of threads:
// library errors of the columns are reported in column order. Returns null, the matrix then only
// partly filled, after a message when there is no matrix or the energy scale is not usable, and
// without a message when the run was cancelled (tested between columns).
//
// The steps that follow the last column (transmission, force_condition and the closing message
// ":-) CdTe matrix 2 calculated!") are respm_calc's, so that their messages keep their order.
matrix_inf* cdte_model(matrix_inf* matrix, const to_do_list& parameters, const cdte_run& run = {});

// The command "calculate CdTe matrix": drops the current response matrix, builds the 1024 x 1024
// model (on `threads` threads, 0: one per core), applies the transmission file and force_condition
// as the record says, makes it the response matrix, packs it to matrix_dimension (each element
// the mean of its block) and inverts it when an inversion method is set. A matrix enters the
// workspace only when it is complete; after a cancel the workspace holds no response matrix. An
// unusable energy scale is refused before anything changes. Returns false when it stopped on a
// failure (after its message) or was cancelled.
bool respm_calc(workspace& ws, const to_do_list& parameters, const run_control& control,
                unsigned threads = 0);

} // namespace qv
