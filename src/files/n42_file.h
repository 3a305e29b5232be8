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
// 2006 files from portal instruments put the spectra in Measurement / DetectorData (with its
// StartTime) / ... / Spectrum. A spectrum's class is its RadMeasurement's MeasurementClassCode
// (2011) or its SourceType (2006); a start time, SampleNumber or SourceType that the spectrum
// does not give is taken from the enclosing elements. 2006 calibrations are Polynomial,
// FullRangeFraction or LowerChannelEdge (Equation Model); 2011 ones CoefficientValues or
// EnergyBoundaryValues. A calibration by channel edges is used when it is linear to 1e-6 of its
// range; otherwise, and for a FullRangeFraction with its low-energy term, the spectrum has none
// and a note says "non-linear calibration: not used".
//
// The spectra are numbered in document order from 1. Index 0 takes the first spectrum whose
// class is Foreground, Item or Measurement; else the first that is not a Background,
// Calibration or IntrinsicActivity spectrum; else the only one. background_index takes the
// first Background. The others are listed in the result, at most n42_listed_spectra of them. The
// XML is parsed without a document type: no entity is expanded beyond the five predefined ones and
// character references, so memory stays bounded by the file.
#pragma once

#include <string_view>

#include "files/instrument_spectrum.h"

namespace qv {

// The most channels a spectrum of CountedZeroes may expand to.
inline constexpr std::size_t n42_max_channels = 1u << 16;
// The most other spectra listed by name; a line counts the rest.
inline constexpr std::size_t n42_listed_spectra = 20;

reader_result read_n42_spectrum(std::string_view bytes, int index);

// An ISO 8601 duration in seconds ("PT120.5S", "P1DT2H3M4S"; years and months are refused).
bool parse_iso_duration(std::string_view text, double& seconds);

} // namespace qv
