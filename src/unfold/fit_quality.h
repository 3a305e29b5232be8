// The fit-quality gate: how well the final fold of an unfolding describes the measured counts,
// over the channels that take part in the fit, and whether its dose may be given.
//
// Two figures, both of the counts (the prepared spectrum times its count scale):
//   - the Poisson deviance per channel against its expectation for the fitted means, as the
//     noise-level stop computes them (noise_level.h);
//   - the share of the counts that the fold misplaces, sum |k - mu| / sum k, and the same over
//     stretches of a few channels (stretch_channels) beyond what Poisson noise misplaces there:
//     (sum over stretches s of |k_s - mu_s| - E|K_s - mu_s|) / (stretch length * sum k), k_s and
//     mu_s the counts and the fold summed over the stretch centred on each channel.
// A deviance ratio alone cannot be the gate: with millions of counts every small difference of
// shape between a real detector and a good response is many standard deviations, so a right
// response gives deviances of hundreds of times the expectation. The misplaced share does not
// grow with the counts. Channel by channel it still counts a photopeak a little narrower or
// wider than the response's (a right but imperfect response, a matrix packed from finer
// channels) as misplaced; summed over a stretch such differences cancel, while a response of
// another detector misplaces counts over whole regions (its continuum, its escape and
// backscatter peaks).
//
// The verdicts: good; poor (the deviance above twice its expectation: a warning with both
// figures and the likely causes); refused (the share over stretches beyond the noise above
// refusal_excess_share: the fold is not this spectrum's, no dose).
#pragma once

#include <string>

#include "unfold/noise_level.h"

namespace qv {

// The largest share of the counts, beyond what noise misplaces, that a fold may misplace and
// still give a dose. Set by the study data/examples/measure_fit_gate.py: spectra through the
// wrong detector's response or a calibration off by 10 % misplace more, spectra through a right
// but imperfect response less, at every count level the study runs.
inline constexpr double refusal_excess_share = 0.09;
// The deviance per channel above which the fit is poor: twice its expectation.
inline constexpr double poor_deviance_ratio = 2.0;

enum class fit_verdict { none, good, poor, refused };

struct fit_quality {
    fit_verdict verdict = fit_verdict::none; // none: not assessed (the iteration did not run)
    bool accepted = false;                   // refused, but written as asked (accept_poor_fit)
    int channels = 0;                        // the channels that took part
    double deviance = 0.0, expected = 0.0;   // per channel
    double misplaced = 0.0;                  // sum |k - mu| / sum k
    int stretch = 0;                         // channels of a stretch
    double stretch_misplaced = 0.0;          // the share misplaced over stretches
    double stretch_noise = 0.0;              // what noise misplaces over them
    double excess() const { return stretch_misplaced - stretch_noise; }
};

// The channels of a stretch for a matrix of n channels: 2 max(1, n / 64) + 1 (9 of 256).
int stretch_channels(int n);

// E|K - mu| for K Poisson of mean mu: 2 mu^(m+1) e^(-mu) / m!, m the integer part of mu; for
// large mu sqrt(2 mu / pi) (1 + 1 / (12 mu)).
double poisson_mean_absolute_deviation(double mu);

// The figures and the verdict of the fold F against the prepared b (zero-based arrays of n) over
// the channels that `extent` counts, in counts (extent.count_scale). `accept` marks a refused
// verdict as accepted. Without counts on those channels: verdict none.
fit_quality assess_fit(const double* b, const double* F, const unfold_extent& extent, int n,
                       bool accept);

// The verdict's word for the summaries: "good", "poor", "refused", "accepted" (refused and
// written as asked); empty for none.
const char* fit_word(const fit_quality& fit);

// Writes the gate's line for the verdict (nothing for none): the figures as information for
// good, a warning for poor and accepted, a failure for refused; false for refused.
bool report_fit(const fit_quality& fit);

} // namespace qv
