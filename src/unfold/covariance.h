// Covariances from the replicas of an uncertainty band: the fluence bins' covariance, and the
// covariance and correlation of the doses of several quantities computed from one unfolding.
//
// Every dose is linear in the fluence: D_q = sum_j c_qj phi_j, c_q the dose of unit fluence in
// bin j for quantity q (the dose spectrum of a fluence of 1 in every bin). The doses of the
// replicas are therefore c_q . phi_r, and cov(D_p, D_q) = c_p^T C c_q with C the bins' covariance
// from the same replicas: the dose sigma from C is the replicas' scatter of the dose.
#pragma once

#include <string>
#include <vector>

#include "dose/dose_tables.h"
#include "model/to_do_list.h"
#include "model/uncertainty_band.h"
#include "unfold/unfold.h"

namespace qv {

// The covariance of the fluence bins over the band's replicas (n - 1 in the denominator),
// row-major, bins x bins; empty when the band holds no replicas' fluence.
std::vector<double> fluence_covariance(const uncertainty_band& band);

// Fills band.quantities and their covariance and correlation from band.replica_fluence, for the
// measured fluence `output`, with the angles and options of `parameters` (H_p at the record's
// direction, or from the front where it names none). A quantity whose dose cannot be computed
// (no table) is left out.
void add_dose_quantities(uncertainty_band& band, const to_do_list& parameters,
                         const dose_tables* tables, const SPECTRUM& output);

// The covariance file (export-covariance): comment lines (the record's comment character, "#"
// for a zero one) that say what it holds, then the fluence bins' covariance, one row of the
// matrix per line ("%e" values separated by spaces), then, with a dose, the quantities' names,
// doses, sigmas, covariance and correlation as comment lines. False after ":-( covariance file
// PATH not written".
bool write_covariance_file(const std::string& path, const uncertainty_band& band,
                           char comment_char);

} // namespace qv
