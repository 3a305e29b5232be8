// An ANSI N42.42 file of the 2011 schema for the spectra the program reads, so that any format
// it reads can be passed on to programs that read N42:
//
//   RadInstrumentData (the 2011 namespace)
//     Remark                            the formats the spectrum and background were read from
//     RadInstrumentDataCreatorName      Quorvane
//     RadInstrumentInformation          the instrument the source file named, where it did
//     RadDetectorInformation            a gamma detector
//     EnergyCalibration                 CoefficientValues, one for each spectrum with one
//     RadMeasurement (Foreground, and Background for the measured background)
//       MeasurementClassCode, StartDateTime (when the start is an ISO 8601 date and time),
//       RealTimeDuration
//       Spectrum                        Remark (the title), LiveTimeDuration, ChannelData
//
// Numbers are written in their shortest form that reads back to the same double, without an
// exponent in the durations; the counts uncompressed. Text is escaped for XML; bytes that are
// not UTF-8 and control characters become '?'. The program's N42 reader reads back the counts,
// the times, the calibration, the start and the title of both spectra.
#pragma once

#include <string>
#include <vector>

#include "model/spectrum_metadata.h"

namespace qv {

struct n42_export_spectrum {
    const std::vector<double>* counts = nullptr;
    const spectrum_metadata* metadata = nullptr; // null: none known
};

struct n42_document {
    std::string text;
    std::vector<std::string> notes; // what was left out, as protocol lines
    std::string fault;              // a count that cannot be written; the text is then empty
};

// The document of the foreground and, when background.counts is set, the background.
n42_document n42_export_document(const n42_export_spectrum& foreground,
                                 const n42_export_spectrum& background);

// The shortest text of v that reads back to v ("%.17g" would do it with more digits); in the
// fixed form when fixed is set (no exponent).
std::string shortest_number(double v, bool fixed = false);

} // namespace qv
