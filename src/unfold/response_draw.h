// The response's energy calibration drawn by the uncertainty replicas: a calibration off by
// delta keV puts the counts of energy E at the channel of E - delta, so a replica takes its
// counts shifted by delta keV onto the channels the matrix expects (the same as shifting the
// matrix's grid, to first order, and it keeps one matrix for all replicas).
#pragma once

#include "core/containers.h"
#include "model/to_do_list.h"
#include "unfold/unfold.h"

namespace qv {

// Moves the counts y[1..n] by `channels` channels (a fraction too), each channel's counts shared
// over the two channels its moved interval overlaps; counts moved past either end are dropped.
void shift_counts(vector_inf& y, double channels);

// keV per channel of the input spectrum: its calibration's slope at its middle where the file
// gave one, else the record's kev_per_channel.
double input_kev_per_channel(const unfold_inputs& in, const to_do_list& parameters);

// The inputs with the spectrum (and a measured background) shifted by delta keV.
bool shifted_inputs(const unfold_inputs& in, const to_do_list& parameters, double delta_kev,
                    unfold_inputs& out);

// The total dose of the measured spectrum shifted by delta keV, unfolded as a replica is (no
// lines, no displays); false when it cannot be unfolded or has no dose.
bool shifted_dose(const unfold_inputs& in, const to_do_list& parameters, const dose_tables* tables,
                  double delta_kev, const run_control& control, double& dose);

} // namespace qv
