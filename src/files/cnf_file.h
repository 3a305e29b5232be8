// The Canberra CNF spectrum (the CAM file of the Genie programs; binary, little-endian).
//
// The file begins with a directory of blocks: from byte 0x70, at most 28 entries of 0x30 bytes
// (ending where the first block begins), each with the block's type at +0x00 (uint32) and the
// block's byte offset in the file at +0x0A (uint32); an entry whose type is not one of the
// format's (0x000120xx) is unused. The types read here:
//
//   0x00012000  ACQP, the acquisition parameters (a file may have several)
//   0x00012001  SAMP, the sample description
//   0x00012005  DATA, the channel data
//
// Every block begins with its type again and a header: +0x04 uint16 a flag (0x0700 or 0x0300:
// the record offset below counts as 0), +0x10 uint16 the header's size, +0x22 uint16 the
// offset of the block's records, +0x24 uint16 the offset of its times, +0x28 uint16 the offset
// of the channel data (DATA), +0x2A uint16 the number of channels (DATA).
//
//   ACQP  +0x30 + records + 0x44: the energy calibration, four CAM floats c0 ... c3 in keV
//         (the last ACQP block with a calibration that is not all zeros gives it; where the
//         record offset gives zeros, the place without it is tried, as older files have it);
//         +0x30 + times + 0x01: the start, 64-bit count of 100 ns since 1858-11-17;
//         +0x09 after it the real time, +0x11 the live time, CAM durations;
//         +0x30 + 0x80: "PHA", and 10 bytes on the number of channels / 256 (uint16), used
//         when the DATA block gives none
//   SAMP  +0x30: the sample title, 64 bytes
//   DATA  +header size + data offset (512 when both are 0): the counts, uint32 each
//
// A CAM float is a PDP-11 single: its two 16-bit words swapped give the bits of an IEEE float
// four times the value. A CAM duration is a negative 64-bit count of 100 ns, or, with 0x80 in
// its last byte, a count of years in its first four bytes (of millions of years with 0x01 in
// its fifth).
//
// The channels: the first stored channel is channel 0 of the energy polynomial, E = c0 + c1 ch
// + c2 ch^2 + c3 ch^3 with ch counted from 0, as the acquisition programs number the ADC's
// channels (the first is 0). Some files keep the real and the live time in seconds, as whole
// numbers, in the first two channel words: those two channels are read as 0, with a note.
#pragma once

#include <string_view>

#include "files/instrument_spectrum.h"

namespace qv {

reader_result read_cnf_spectrum(std::string_view bytes);

// Whether the bytes have a CNF block directory with an acquisition-parameter block.
bool cnf_mark(std::string_view bytes);

// A CAM float (PDP-11 single precision) of the four bytes.
double cam_float(const unsigned char* bytes);

} // namespace qv
