// The IEC 1455 spectrum (ASCII): lines ("records") that begin with "A004", read by their place:
//
//   record  content
//        1  system, subsystem, ADC and segment identification, digital offset
//        2  live time, real time (seconds), number of channels n
//        3  start of the acquisition "dd/mm/yy hh:mm:ss" (or with a four-digit year), optionally
//           followed by the start of the sample collection
//        4  energy calibration coefficients in keV, E = c0 + c1 ch + c2 ch^2 + c3 ch^3
//           (some writers leave no blank between a number's two-digit exponent and the next
//           number: "1.0E+002.5E-01" is 1.0E+00 and 2.5E-01)
//        5  FWHM calibration (not used)
//      6-9  sample description, the title
//    11-22  energy and channel pairs: the calibration when record 4 gives none (the
//           least-squares line through them)
//   23-58   resolution, efficiency and user records (not used)
//    59-    the counts: each line the number of its first channel, then the counts of it and
//           the channels after it (five a line, the last line padded with zeros)
//
// Lines end in LF or CR LF, the last one too (without it the file is cut short); empty lines
// are skipped, any other line must begin with "A004".
// The channel numbers must follow on from line to line (the first data line's sets the
// start): a lost line is a fault, not a shorter spectrum. Counts beyond n are refused unless
// they are the zeros of the last line.
#pragma once

#include <string_view>

#include "files/instrument_spectrum.h"

namespace qv {

reader_result read_iec1455_spectrum(std::string_view bytes);

} // namespace qv
