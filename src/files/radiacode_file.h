// The spectrum file of the RadiaCode hand-held spectrometers and of the programs that read
// them (XML, read with pugixml):
//
//   ResultDataFile / FormatVersion
//     ResultDataList / ResultData (one or more)
//       DeviceConfigReference / Name         the instrument's model
//       StartTime, EndTime                   before each spectrum, for the spectrum after them
//       EnergySpectrum                       the measurement; BackgroundEnergySpectrum its
//                                            background, with the same children:
//         NumberOfChannels, SpectrumName (the title), SerialNumber
//         EnergyCalibration / Coefficients / Coefficient   E = c0 + c1 ch + c2 ch^2 in keV,
//                                                           ch from 0
//         MeasurementTime                    seconds; the files give no other time, so it is
//                                            the live time and the real time
//         Spectrum / DataPoint               one count each, the first channel first
//
// The spectra are numbered in document order from 1 (EnergySpectrum and
// BackgroundEnergySpectrum alike); index 0 takes the first EnergySpectrum, background_index the
// first BackgroundEnergySpectrum. A Spectrum whose DataPoint count differs from
// NumberOfChannels is cut short or padded and is refused. The XML is parsed without a document
// type, as the N42 reader does.
#pragma once

#include <string_view>

#include "files/instrument_spectrum.h"

namespace qv {

reader_result read_radiacode_spectrum(std::string_view bytes, int index);

// Whether the XML text's root element is ResultDataFile (looked for behind the declaration,
// comments and processing instructions, in UTF-8 text).
bool radiacode_root(std::string_view bytes);

} // namespace qv
