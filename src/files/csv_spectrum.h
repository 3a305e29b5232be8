// A spectrum as comma-separated values: one column of counts, or two (the channel or the
// energy, then the counts), separated by commas, semicolons or tabs (the first data line
// decides); numbers with a decimal point only. The first line may be a header of names (no field
// beginning like a number); empty lines are skipped. Every data line has the same number of
// columns. Channel i of the spectrum is the i-th data line, whatever the first column says. When
// the header names the first column an energy ("energy", "keV") and the energies are evenly spaced,
// they give the linear calibration.
#pragma once

#include <string_view>

#include "files/instrument_spectrum.h"

namespace qv {

reader_result read_csv_spectrum(std::string_view bytes);

} // namespace qv
