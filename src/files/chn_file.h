// The ORTEC CHN spectrum (binary, little-endian):
//
//   offset  size  field
//        0     2  int16  -1, the format's mark
//        2     2  int16  MCA number
//        4     2  int16  segment
//        6     2  char   seconds of the start time, two ASCII digits
//        8     4  int32  real time in units of 20 ms
//       12     4  int32  live time in units of 20 ms
//       16     8  char   start date "DDMMMYY*" ("*" is '1' for the years 2000 on)
//       24     4  char   start time "HHMM"
//       28     2  int16  channel offset (the number of the first channel)
//       30     2  uint16 number of channels n
//       32    4n  int32  the counts
//   then, when present, the trailer:
//        0     2  int16  -101 (offset and slope) or -102 (offset, slope and quadratic term)
//        2     2  int16  reserved
//        4  4 k   float32 the energy calibration coefficients in keV, k = 2 or 3
//
// A trailer cut short leaves the spectrum without a calibration, with a note that says so.
// The calibration over the file's channel numbers is rewritten over the spectrum's channels
// from the channel offset on.
#pragma once

#include "files/byte_io.h"
#include "files/instrument_spectrum.h"

namespace qv {

inline constexpr std::size_t chn_header_size = 32;

reader_result read_chn_spectrum(byte_source& in);

} // namespace qv
