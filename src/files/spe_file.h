// The IAEA SPE spectrum (ASCII). The file is a sequence of sections, each introduced by a line
// "$NAME:" and running to the next such line; lines end in LF or CR LF (CR alone is read as LF
// by read_instrument_spectrum); a UTF-8 byte-order mark before the first is skipped. Read here:
//   $SPEC_ID:   the first line is the title
//   $DATE_MEA:  the first line is the start of the measurement, kept as written
//   $MEAS_TIM:  live time and real time in seconds
//   $DATA:      the first and the last channel number, then one count per channel, any number
//               of counts on a line
//   $ENER_FIT:  offset and slope of the energy calibration (keV)
//   $MCA_CAL:   the number of coefficients, then the coefficients of E = c0 + c1 ch + ...,
//               optionally followed by the unit (keV, MeV or eV); preferred to $ENER_FIT
// Every other section is skipped. The calibration over the file's channel numbers is
// rewritten over the spectrum's channels from the first channel of $DATA on.
#pragma once

#include <string_view>

#include "files/instrument_spectrum.h"

namespace qv {

reader_result read_spe_spectrum(std::string_view bytes);

} // namespace qv
