// The GADRAS PCF spectrum file (binary, little-endian), in records of 256 bytes.
//
// Record 1: int16 NRPS at 0, the number of 256-byte records each spectrum takes, and at 2 the
// version "DHS" (or three blanks in older files). When the second record holds the words
// "DeviationPairs", 20480 bytes of deviation pairs follow it (not used) and the spectra begin at
// byte 20992, else at byte 256. Each spectrum, NRPS records (the last one may stop after its
// counts):
//
//   offset  type       field
//        0  char[180]  title, description and source, 60 bytes each (or, when the first byte
//                      is 0xFF, the three separated by 0xFF); the title is the spectrum's
//      180  char[23]   the start, as written ("2014-Sep-19 14:12:01.62"; given as ISO 8601 when
//                      it reads as such a date)
//      203  char       tag
//      204  float32    live time (s)
//      208  float32    real time (s)
//      220  float32    a factor the counts are to be multiplied by (used when above 1)
//      224  float32[5] the calibration a0 ... a4 in keV, full range fraction:
//                      E(x) = a0 + a1 x + a2 x^2 + a3 x^3 + a4 / (1 + 60 x), x = ch / n
//      252  int32      the number of channels n (0: an empty record, skipped)
//      256  float32[n] the counts
//
// The full-range-fraction polynomial is rewritten over the channel index (c_k = a_k / n^k) and
// taken as the files give it: the energy at x = ch / n is the program's energy of channel
// index ch, the lower edge of the channel. Files written by some converters hold the centres
// there (half a channel higher); the reader keeps what the file says. A calibration with the
// low-energy term a4 is not a polynomial: the spectrum then has none, with the N42 reader's
// note. A first spectrum titled "Energy" whose values increase is no measurement but the
// lower channel edges (n + 1 values) of the spectra after it: when they are linear to 1e-6 of
// their range they give the calibration of every spectrum of n channels.
//
// The spectra are numbered from 1 in file order (without the "Energy" record); a spectrum
// whose title or description says "background" is a background.
#pragma once

#include <string_view>

#include "files/instrument_spectrum.h"

namespace qv {

inline constexpr std::size_t pcf_record = 256;

reader_result read_pcf_spectrum(std::string_view bytes, int index);

// Whether the bytes begin as a PCF file does: NRPS of 1 or more, "DHS" or three blanks at 2, a
// size of whole records of at least two.
bool pcf_mark(std::string_view bytes);

} // namespace qv
