// The Amptek MCA spectrum (ASCII), sections introduced by a line "<<NAME>>":
//
//   <<PMCA SPECTRUM>>   the first line; then "KEY - value" lines, of which are read
//                       TAG and DESCRIPTION (the title: the description, else the tag),
//                       LIVE_TIME and REAL_TIME (seconds), START_TIME ("mm/dd/yyyy hh:mm:ss",
//                       given as ISO 8601) and SERIAL_NUMBER
//   <<CALIBRATION>>     "LABEL - ..." naming the unit of the energies (eV, keV or MeV; keV when
//                       it names none), then lines "channel energy"; two points give the line
//                       through them, more the least-squares line. Channel numbers count from
//                       0, the first count of <<DATA>>.
//   <<DATA>>            one count per line up to the line <<END>>; a file without <<END>> is
//                       cut short and refused
//
// Every other section (<<ROI>>, <<DP5 CONFIGURATION>>, <<DPP STATUS>>, ...) is skipped. Lines
// end in LF or CR LF.
#pragma once

#include <string_view>

#include "files/instrument_spectrum.h"

namespace qv {

reader_result read_amptek_mca_spectrum(std::string_view bytes);

} // namespace qv
