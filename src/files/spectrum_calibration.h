// Setting a spectrum's energy calibration: the one place where the calibration of the input
// spectrum is given or replaced by hand (calibrate A B [C] in quorvane-cli, the input menu's
// "calibration ..." in the desktop program, Spectrum.calibrate in Python), and the one rule of
// what a calibration in a spectrum's metadata is worth for the unfolding.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/workspace.h"

namespace qv {

// Sets or replaces the calibration of the workspace's input spectrum, E = A + B ch + C ch^2 keV
// over the channel index ch from 0 (the coefficients as given, trailing ones may be left out):
// its metadata from then on say this calibration, every other field of them (live time, title,
// format) staying; a spectrum without metadata (the program's own files) gets metadata that say
// the calibration alone. The calibration must be one the unfolding uses (check_calibration:
// finite, rising over the spectrum's channels, a channel width of 0.01 to 100 keV); otherwise,
// or without an input spectrum, false after the message and the workspace is as it was.
// Writes ":-) calibration of the input spectrum: E = ... keV (N channels, X to Y keV)".
bool set_input_calibration(workspace& ws, const std::vector<double>& calibration);

// The same rule on metadata of their own: a copy of `metadata` (or new metadata) with the
// calibration; null after the message when the calibration is not one the unfolding uses.
metadata_handle calibrated_metadata(const metadata_handle& metadata,
                                    const std::vector<double>& calibration, int channels);

// Why a calibration of a spectrum of `channels` channels is not one the unfolding uses, in
// words; empty when it is (check_calibration: usable).
std::string calibration_problem(const std::vector<double>& calibration, int channels);

// The channel width that kev_per_channel holds for a calibration, as the import offers it: the
// slope of a usable linear calibration whose offset lies below half a channel; none for the
// vendors' "no calibration" (0, 1), one that is not used, a quadratic one or a larger offset.
std::optional<double> offered_channel_width(const std::vector<double>& calibration, int channels);

// For a refusal: how to give a calibration, in words ("calibrate A B [C] ...").
const char* how_to_calibrate();

} // namespace qv
