// The ANSI N42.42 spectrum file (XML, the 2006 and the 2011 schema), read with pugixml.
//
// 2011: RadInstrumentData / RadMeasurement (MeasurementClassCode, StartDateTime,
//       RealTimeDuration) / Spectrum (energyCalibrationReference, LiveTimeDuration, ChannelData);
//       EnergyCalibration (id) / CoefficientValues.
// 2006: N42InstrumentData / Measurement / Spectrum (StartTime, RealTime, LiveTime,
//       Calibration Type="Energy" / Equation / Coefficients, ChannelData).
// Element names are matched without their namespace prefix. Durations are ISO 8601
// ("PT120.5S", "P1DT2H"). ChannelData holds the counts separated by blanks; with
// compressionCode (2011) or Compression (2006) "CountedZeroes" a 0 is followed by the number of
// zero channels it stands for.
//
// The spectra are numbered in document order from 1. Index 0 takes the first spectrum of a
// RadMeasurement whose class is "Foreground" (or the first spectrum when none is); the others
// are listed in the result. The XML is parsed without a document type: no entity is expanded
// beyond the five predefined ones and character references, so memory stays bounded by the
// file.
#pragma once

#include <string_view>

#include "files/instrument_spectrum.h"

namespace qv {

// The most channels a spectrum of CountedZeroes may expand to.
inline constexpr std::size_t n42_max_channels = 1u << 16;

reader_result read_n42_spectrum(std::string_view bytes, int index);

// An ISO 8601 duration in seconds ("PT120.5S", "P1DT2H3M4S"; years and months are refused).
bool parse_iso_duration(std::string_view text, double& seconds);

} // namespace qv
