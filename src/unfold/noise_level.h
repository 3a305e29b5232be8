// What the Poisson-likelihood unfolding and the stop by the noise level share: the deviance of a
// fold against the measured counts, the deviance that noise alone gives for the fitted means, and
// the extent of an unfolding (the bins held at 0 below the lower energy limit, the channels that
// the other bins explain).
#pragma once

#include <vector>

#include "core/containers.h"
#include "model/to_do_list.h"

namespace qv {

// The expectation of the Poisson deviance 2 [k ln(k / mu) - (k - mu)] of one channel whose count k
// is drawn from a Poisson distribution of mean mu (mu >= 0): 0 at mu = 0, about 0.47 at 0.1, 1.15
// at 1, then falling to 1 + 1/(6 mu) + 1/(6 mu^2) for large mu. Computed as the sum over k of the
// Poisson probabilities times the deviance, on a table of 200 points per decade of mu from 1e-6
// to 100 (linear in ln mu between them; below 1e-6 the sum itself), and the series above 100
// (its error there is below 1e-6).
double expected_deviance(double mu);

// The extent of an unfolding on n bins and n channels.
struct unfold_extent {
    // A scale from the prepared spectrum to counts: the prepared value of a channel is the mean
    // of `count_scale` measured channels, so its counts are count_scale times it. The deviance
    // and its expectation are those of the counts.
    double count_scale = 1.0;
    // Bins held at 0 (the upper edge at or below unfold_min_kev); empty when no bin is held.
    std::vector<unsigned char> held;
    // The channels that the bins not held explain (a non-zero response in their row); the others
    // are left out of chi^2 and the deviance. Every channel when `held` is empty.
    std::vector<unsigned char> counted;
    int counted_channels = 0;
};

// The extent for the response matrix R (R[i][j]: channel i, bin j), the upper edges of the bins
// x[j] * kev_per_channel (as the dose reads them) and the options of the record. A limit at or
// above the upper edge of the highest bin holds no bin; with `report` that is said in one line
// (":-( unfold_min_kev = %g keV is not below the highest bin (upper edge %g keV): no lower
// energy limit (0 = off)").
unfold_extent make_unfold_extent(const matrix_inf& R, const vector_inf& x,
                                 const to_do_list& parameters, double count_scale,
                                 bool report = false);

// The Poisson deviance per counted channel of the fold F against the measured b (zero-based
// arrays of n), in counts: 2/N sum c [b ln(b / F) - (b - F)] with c = count_scale, N the counted
// channels, a non-positive b taken as 0. Its expectation for the means F: (1/N) sum
// expected_deviance(c F).
struct deviance_level {
    double deviance = 0.0; // per counted channel
    double expected = 0.0; // per counted channel
    bool reached() const { return deviance <= expected; }
};
deviance_level noise_level_of(const double* b, const double* F, const unfold_extent& extent, int n);

// The largest value that expected_deviance takes (about 1.17): the expectation per counted
// channel of any fold is at most this.
double expected_deviance_bound();

// noise_level_of for the stop of an iteration, which asks at every step only whether the level
// is reached: a deviance per channel above expected_deviance_bound() cannot reach it, and then
// the expectation is not computed (an iteration far from the noise level spends nothing on
// it) and `expected` holds the bound. With `whole` (the last step the iteration may take, whose
// line gives the expectation) it is always computed. reached() says the same as for
// noise_level_of, so the iteration stops at the same step.
deviance_level noise_level_for_stop(const double* b, const double* F, const unfold_extent& extent,
                                    int n, bool whole);

// chi^2/N over the counted channels: (1/N) sum ((b - F) / sigma)^2.
double counted_chi2(const double* b, const double* F, const double* sigma,
                    const unfold_extent& extent, int n);

// The response matrix with the columns of the held bins set to 0; null when no bin is held.
matrix_ptr held_response(const matrix_inf& R, const unfold_extent& extent);

// The bins held at 0 set to 0 in x (zero-based, n).
void zero_held_bins(double* x, const unfold_extent& extent, int n);

} // namespace qv

namespace qv {

// The described stop rules after iteration k, with chi^2/N of its result, the last improvement
// delta of chi^2/N per column and the run c of successive improvements: go on while chi^2/N is
// above 10, below max_iterations, still moving and not settled (c < 10), or while forced
// iterations are left.
bool described_rules_continue(double chi2_new, int k, double delta, int c,
                              const to_do_list& parameters);

} // namespace qv

namespace qv {

// The protocol lines of the noise-level stop for `method` ("SAND II", "MLEM"): after k
// iterations, ":-O %s stopped by the noise level after %d iterations (deviance/N %.3f)", or,
// when max_iterations came first, ":-O %s did not reach the noise level in %d iterations
// (deviance/N %.3f, expected %.3f)"; for a start that meets it, ":-O %s: the start meets the
// noise level (deviance/N %.3f): the start is the result".
void write_noise_stop(const char* method, int k, const deviance_level& level);
void write_start_meets_noise_level(const char* method, const deviance_level& level);

} // namespace qv
