// Test helper: instrument spectrum files written from the formats' descriptions (IAEA SPE,
// ORTEC CHN, ANSI N42.42, CSV), byte by byte, for the readers' tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qv::test {

// An SPE file with the given counts from channel `first` on; CR LF line ends when crlf.
inline std::string spe_file(const std::vector<long>& counts, int first = 0, bool crlf = false,
                            const std::string& extra_sections = "") {
    const std::string nl = crlf ? "\r\n" : "\n";
    std::string s = "$SPEC_ID:" + nl + "Cs-137 at 1 m" + nl + "$SPEC_REM:" + nl + "DET# 1" + nl +
                    "$DATE_MEA:" + nl + "12/24/2026 13:05:10" + nl + "$MEAS_TIM:" + nl +
                    "120.5 125" + nl + "$DATA:" + nl + std::to_string(first) + " " +
                    std::to_string(first + int(counts.size()) - 1) + nl;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        s += "       " + std::to_string(counts[k]);
        if (k % 5 == 4 || k + 1 == counts.size()) s += nl;
    }
    s += extra_sections;
    s += "$ROI:" + nl + "0" + nl + "$ENER_FIT:" + nl + "0.25 1.5" + nl;
    return s;
}

inline void put16(std::string& s, int v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::int32_t v) {
    const auto u = std::uint32_t(v);
    for (int k = 0; k < 4; ++k) s += char((u >> (8 * k)) & 0xFF);
}
inline void putf(std::string& s, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(s, std::int32_t(u));
}

// A CHN file: header, counts, and the trailer with the calibration when `trailer` is -101 or
// -102 (0: none). Live time 100 s, real time 102.4 s, started 24 Dec 2026 13:05:07.
inline std::string chn_file(const std::vector<std::int32_t>& counts, int offset = 0,
                            int trailer = -102,
                            std::vector<float> calibration = {0.1f, 2.0f, 0.0f}) {
    std::string s;
    put16(s, -1);
    put16(s, 1);     // MCA number
    put16(s, 1);     // segment
    s += "07";       // seconds
    put32(s, 5120);  // real time, 20 ms units
    put32(s, 5000);  // live time
    s += "24DEC261"; // date, '1': the years 2000 on
    s += "1305";     // time
    put16(s, offset);
    put16(s, int(counts.size()));
    for (std::int32_t c : counts) put32(s, c);
    if (trailer) {
        put16(s, trailer);
        put16(s, 0);
        for (float f : calibration) putf(s, f);
        s += std::string(16, '\0');
    }
    return s;
}

// An N42 2011 file with a background spectrum first and the foreground second; the foreground's
// channel data in CountedZeroes ("5 0 3 7 0 1 2" = 5 0 0 0 7 0 2).
inline std::string n42_two_spectra() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<RadInstrumentData xmlns="http://physics.nist.gov/N42/2011/N42" n42DocUUID="d8a4e7c2">
  <RadInstrumentInformation id="instrument"/>
  <EnergyCalibration id="ec-bg"><CoefficientValues>0 3 0</CoefficientValues></EnergyCalibration>
  <EnergyCalibration id="ec-fg">
    <CoefficientValues>0.4 1.25 0</CoefficientValues>
  </EnergyCalibration>
  <RadMeasurement id="background">
    <MeasurementClassCode>Background</MeasurementClassCode>
    <StartDateTime>2026-12-24T12:00:00Z</StartDateTime>
    <RealTimeDuration>PT600S</RealTimeDuration>
    <Spectrum id="bg" radDetectorInformationReference="d" energyCalibrationReference="ec-bg">
      <LiveTimeDuration>PT599.5S</LiveTimeDuration>
      <ChannelData>1 1 1 1</ChannelData>
    </Spectrum>
  </RadMeasurement>
  <RadMeasurement id="foreground">
    <Remark>Cs-137 source</Remark>
    <MeasurementClassCode>Foreground</MeasurementClassCode>
    <StartDateTime>2026-12-24T13:00:00Z</StartDateTime>
    <RealTimeDuration>PT2M5S</RealTimeDuration>
    <Spectrum id="fg" radDetectorInformationReference="d" energyCalibrationReference="ec-fg">
      <LiveTimeDuration>PT120.5S</LiveTimeDuration>
      <ChannelData compressionCode="CountedZeroes">
        5 0 3 7
        0 1 2
      </ChannelData>
    </Spectrum>
  </RadMeasurement>
</RadInstrumentData>
)";
}

// One 2006 spectrum as portal and handheld instruments write it: ID and Detector attributes,
// SourceType, live and real time, an energy Calibration with the Equation's Model and
// ChannelData.
inline std::string n42_2006_spectrum(const std::string& id, const std::string& source_type,
                                     const std::string& model, const std::string& coefficients,
                                     const std::string& channel_data,
                                     const std::string& compression = "") {
    return "      <Spectrum ID=\"" + id + "\" Detector=\"Aa1\" Type=\"PHA\">\n" +
           "        <SourceType>" + source_type + "</SourceType>\n" +
           "        <RealTime>PT600S</RealTime>\n        <LiveTime>PT598.5S</LiveTime>\n" +
           "        <Calibration Type=\"Energy\" EnergyUnits=\"keV\">\n" +
           "          <Equation Model=\"" + model + "\" Units=\"keV\"><Coefficients>" +
           coefficients + "</Coefficients></Equation>\n        </Calibration>\n" +
           "        <ChannelData" +
           (compression.empty() ? "" : " Compression=\"" + compression + "\"") + ">" +
           channel_data + "</ChannelData>\n      </Spectrum>\n";
}

// A 2006 file whose spectra sit in Measurement / DetectorData (with the StartTime and the
// SampleNumber) / DetectorMeasurement / SpectrumMeasurement.
inline std::string n42_2006_file(const std::string& spectra) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<N42InstrumentData xmlns=\"http://physics.nist.gov/Divisions/Div846/Gp4/ANSIN4242/"
           "2005/ANSIN4242\">\n<Measurement UUID=\"7b1e\">\n"
           "  <InstrumentInformation><InstrumentType>Portal</InstrumentType>"
           "</InstrumentInformation>\n"
           "  <DetectorData>\n    <StartTime>2006-05-01T10:00:00-05:00</StartTime>\n"
           "    <SampleNumber>17</SampleNumber>\n"
           "    <DetectorMeasurement Detector=\"Aa1\" DetectorType=\"Gamma\">\n"
           "     <SpectrumMeasurement>\n" +
           spectra +
           "     </SpectrumMeasurement>\n    </DetectorMeasurement>\n  </DetectorData>\n"
           "</Measurement>\n</N42InstrumentData>\n";
}

// ASCII text as UTF-16 with its byte-order mark, little- or big-endian.
inline std::string utf16(const std::string& ascii, bool little) {
    std::string s = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
        s += little ? c : '\0';
        s += little ? '\0' : c;
    }
    return s;
}

} // namespace qv::test
