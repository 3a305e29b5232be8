// The ORTEC SPC spectrum (binary, little-endian), in records of 128 bytes numbered from 1.
// Record 1 (a word is 2 bytes; the offset is the byte's):
//
//   offset  type     field
//        0  int16    INFTYP, 1
//        2  int16    FILTYP: 1 integer counts, 5 real counts
//        8  int16    ACQIRP, the record of the acquisition information
//       10  int16    SAMDRP, the record of the sample description
//       34  int16    CALRP1, the first calibration record
//       60  int16    SPCTRP, the first record of the counts
//       62  int16    SPCRCN, the number of records of the counts
//       64  uint16   SPCCHN, the number of channels n
//       68  float32  ACQTIM, the start in days since 1979-01-01 (single precision)
//       72  float64  ACQTI8, the same in double precision
//       88  int16    CHNSRT, the number of the first channel
//       90  float32  RLTMDT, the real time in seconds
//       94  float32  LVTMDT, the live time in seconds
//
// The acquisition record: bytes 16-27 the start date "DD-MMM-YY*" ('1' in the place of '*' for
// the years 2000 on), 28-37 the time "HH:MM:SS". The sample record: its 128 bytes of text, the
// title. The calibration record: float32 at 20, 24 and 28, the energy E = A + B ch + C ch^2 in
// keV over the channel numbers (rewritten over the spectrum's channels from CHNSRT on). The
// counts: n values of 4 bytes from the start of record SPCTRP, uint32 (FILTYP 1) or float32
// (FILTYP 5). A record pointer of 0 means the record is absent; a pointer past the end of the
// file is a fault naming it.
#pragma once

#include <string_view>

#include "files/instrument_spectrum.h"

namespace qv {

inline constexpr std::size_t ortec_spc_record = 128;

reader_result read_ortec_spc_spectrum(std::string_view bytes);

// Whether the bytes begin as an ORTEC SPC file does (INFTYP 1 and FILTYP 1 or 5).
bool ortec_spc_mark(std::string_view bytes);

} // namespace qv
