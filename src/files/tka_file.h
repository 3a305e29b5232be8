// The TKA spectrum (ASCII): one number on each line, the live time in seconds on the first, the
// real time on the second, then the counts of the channels from the first on. Lines end in
// LF or CR LF; blank lines are skipped; the last line ends with its line end as the writers of
// the format leave it (a file without one has lost its end and is refused).
//
// A TKA file has no mark of its own: it is read as TKA when its name ends in ".tka" (its content
// is that of a one-column CSV file, whose reader would take the two times for counts).
#pragma once

#include <string_view>

#include "files/instrument_spectrum.h"

namespace qv {

reader_result read_tka_spectrum(std::string_view bytes);

} // namespace qv
