// A measured background taken off the input spectrum before it is prepared for the unfolding:
// net_i = gross_i - (t_gross / t_background) * background_i for every channel i, t the live
// times. Where both have an energy calibration and their channels differ (another count, or
// energies at the channels' edges that differ by more than a hundredth of a channel), the
// background is first rebinned onto the spectrum's channels by the overlap of their energy
// intervals, counts conserved; without calibrations both must have the same channel count. Negative
// net channels stay as they are, as a measured spectrum's negative counts always have (their
// uncertainty is the square root of their magnitude).
#pragma once

#include <string>
#include <vector>

#include "files/instrument_spectrum.h"
#include "unfold/unfold.h"

namespace qv {

// Subtracts the background of `in` from `counts` (the working copy of in's input spectrum).
// False, with counts unchanged, after the message of the refusal:
//   ":-( sorry, no measured background"
//   ":-( measured background: the live time of the spectrum is not known"
//   ":-( measured background: the live time of the background is not known"
//   ":-( measured background: %d channels, the spectrum %d: not subtracted" (no calibrations)
//   ":-( measured background: it covers %g to %g keV, the spectrum %g to %g keV: not
//    subtracted" (a background that does not cover the spectrum's energies, one line)
// and after a rebinning one line ":-O measured background: rebinned from E = ... keV (%d
// channels) to the spectrum's E = ... keV (%d channels)".
//   ":-( measured background: no counts left, the background exceeds the spectrum in every
//    channel" (one line)
// `scaled`, when given, receives the subtracted background on the spectrum's channels (the
// background times t_gross / t_background, channel 1 first), for a model that keeps it apart.
bool subtract_measured_background(const unfold_inputs& in, vector_inf& counts,
                                  std::vector<double>* scaled = nullptr);

// A live time that can scale a background: usable_live_time (files/instrument_spectrum.h).

// Whether two calibrations over `channels` channels give the same energies at every channel
// edge to a hundredth of a channel of the first.
bool same_calibration(const std::vector<double>& a, const std::vector<double>& b, int channels);

} // namespace qv
