// The measured background as a known additive term of MLEM's Poisson model.
//
// With subtract_measured_background set and MLEM the iteration (unfold_method 1, use_sand), the
// gross counts g are taken as Poisson with mean R x + beta, beta the measured background scaled
// by the live times: x <- x * R^T(g / (R x + beta)) / R^T 1, and the noise-level stop reads the
// deviance of the gross counts. Nothing is subtracted from what MLEM fits, so no channel becomes
// a negative or a spurious positive net count. The net counts (g - beta) still give the starting
// values, the displays and the residuum. SAND II keeps the subtraction.
//
// The background goes through the same steps as the spectrum (energy rebinning onto the matrix's
// grid, zeroing of the first channels, the pre-smoothing, the reduction to the matrix's channels),
// so that gross = net + beta on the prepared channels. With "subtract background" as well, its flat
// level (the mean of the net's top 5 % of channels) is added to beta (at least 0) for MLEM, as it
// is taken off the net for the starting values.
#pragma once

#include "core/containers.h"
#include "model/to_do_list.h"

namespace qv {

// Whether the record asks for the background inside MLEM's model.
bool background_in_model(const to_do_list& parameters);

// What MLEM fits when the background is in its model, on the matrix's channels: the gross
// counts, their uncertainties (sqrt of the count, 1 for an empty channel; for chi^2/N) and beta.
struct poisson_background {
    const vector_inf* gross = nullptr;
    const vector_inf* sigma = nullptr;
    const vector_inf* beta = nullptr;
};

// gross_i = max(0, net_i + beta_i) and its uncertainties, for i = 1..n: the channels a gross
// count of 0 gave stay exactly 0 (the steps are linear and the same on both). False when there
// is no memory.
bool gross_from_net(const vector_inf& net, const vector_inf& beta, vector_ptr& gross,
                    vector_ptr& sigma);

} // namespace qv
