// An IAEA SPE file of a spectrum with its metadata, as the reader (spe_file.h) reads it back:
// $SPEC_ID (the title), $DATE_MEA (the start, when known), $MEAS_TIM (live and real time, when
// known; 0 for the one not known), $DATA from channel 0, eight counts to a line, and the
// calibration, when there is one, in both $ENER_FIT (offset and slope) and $MCA_CAL (every
// coefficient, keV). Lines end in CR LF, as the analysers write them.
#pragma once

#include <string>
#include <vector>

#include "model/spectrum_metadata.h"

namespace qv {

std::string spe_text(const std::vector<double>& counts, const spectrum_metadata& metadata);

} // namespace qv
