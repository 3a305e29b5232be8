// A spectrum as comma-separated values: one, two or three columns (the counts alone; the
// channel or the energy and the counts in either order; "Channel,Energy,Counts"), separated by
// commas, semicolons or tabs (the first data line decides); numbers with a decimal point only.
// The first line may be a header of names (it does not begin like a number); empty lines are
// skipped. Every data line has the same number of columns. Channel i of the spectrum is the
// i-th data line, whatever a channel column says.
//
// The counts are the column whose header name says counts (a word "count", "counts", "cnt",
// "data", "cps", "net", "n", "gross", "intensity" or "events", in any case), else the last
// column; a header that names the last column an energy ("energy", "keV", "MeV") or a channel
// and no column counts is refused, naming the columns it found. A column named as energies
// ("MeV": times 1000) whose values are evenly spaced gives the linear calibration.
#pragma once

#include <string_view>

#include "files/instrument_spectrum.h"

namespace qv {

reader_result read_csv_spectrum(std::string_view bytes);

} // namespace qv
