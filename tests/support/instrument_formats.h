// Test helper: spectrum files of the formats beyond SPE, CHN, N42 and CSV (Canberra CNF, ORTEC
// SPC, IEC 1455, GADRAS PCF, Amptek MCA, TKA, RadiaCode XML), written byte by byte from the
// layouts those programs write, for the readers' tests. Every writer takes the same
// measurement by default, so that the formats can be compared with each other: the counts
// below, live time 120.5 s, real time 125 s, E = 0.25 + 1.5 ch keV, started
// 2026-12-24T13:05:10.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qv::test {

struct measurement {
    std::vector<double> counts = {0, 5, 17, 3, 1, 0, 2, 9};
    double live = 120.5, real = 125.0;
    std::vector<double> calibration = {0.25, 1.5};
    std::string title = "Cs-137 at 1 m";
};

// Little-endian fields written at an offset of a buffer that grows as needed.
struct le_buffer {
    std::string bytes;
    void at(std::size_t offset, const void* data, std::size_t n) {
        if (bytes.size() < offset + n) bytes.resize(offset + n, '\0');
        const char* from = static_cast<const char*>(data);
        for (std::size_t k = 0; k < n; ++k) bytes[offset + k] = from[k];
    }
    void u8(std::size_t o, std::uint8_t v) { at(o, &v, 1); }
    void u16(std::size_t o, std::uint16_t v) {
        const unsigned char b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
        at(o, b, 2);
    }
    void u32(std::size_t o, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) u8(o + std::size_t(k), std::uint8_t(v >> (8 * k)));
    }
    void u64(std::size_t o, std::uint64_t v) {
        u32(o, std::uint32_t(v));
        u32(o + 4, std::uint32_t(v >> 32));
    }
    void f32(std::size_t o, float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        u32(o, u);
    }
    void f64(std::size_t o, double d) {
        std::uint64_t u;
        std::memcpy(&u, &d, 8);
        u64(o, u);
    }
    void text(std::size_t o, const std::string& s) { at(o, s.data(), s.size()); }
    void size(std::size_t n) { bytes.resize(n, '\0'); }
};

// ---------------------------------------------------------------------------------------------
// Canberra CNF

struct cnf_options {
    measurement m;
    std::uint16_t record_offset = 0x0160;    // of the ACQP block's records
    std::uint16_t time_offset = 0x02E0;      // of its times
    std::uint16_t flag = 0;                  // 0x0700: the record offset counts as 0
    bool calibration_without_offset = false; // older files: at +0x30 + 0x44 whatever the offset
    bool data_channel_count = true;          // else the count comes from the PHA parameter
    bool data_offset = true;                 // else the data sit at +512 of the DATA block
    bool times_in_first_channels = false;    // channel words 1 and 2 hold real and live time
    bool second_acqp_calibration = false;    // a second ACQP block gives the calibration
};

// The four bytes of a CAM float (PDP-11 single) of v.
inline void cam_float(le_buffer& b, std::size_t o, double v) {
    const float f = float(v * 4.0);
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    b.u8(o, std::uint8_t(u >> 16));
    b.u8(o + 1, std::uint8_t(u >> 24));
    b.u8(o + 2, std::uint8_t(u));
    b.u8(o + 3, std::uint8_t(u >> 8));
}

inline std::string cnf_file(const cnf_options& o = {}) {
    le_buffer b;
    const std::size_t acqp = 0x200, samp = 0xA00, data_block = 0xC00, acqp2 = 0x1400;
    const std::size_t n = o.m.counts.size();
    // The directory.
    auto entry = [&](int k, std::uint32_t type, std::size_t at) {
        b.u32(0x70 + 0x30 * std::size_t(k), type);
        b.u32(0x70 + 0x30 * std::size_t(k) + 0x0A, std::uint32_t(at));
    };
    b.u32(0, 0x00000400);
    entry(0, 0x00012000, acqp);
    entry(1, 0x00012001, samp);
    entry(2, 0x00012005, data_block);
    if (o.second_acqp_calibration) entry(3, 0x00012000, acqp2);
    // The acquisition parameters.
    auto acquisition = [&](std::size_t at, bool with_calibration) {
        b.u32(at, 0x00012000);
        b.u16(at + 0x04, o.flag);
        b.u16(at + 0x10, 0x30);
        b.u16(at + 0x22, o.record_offset);
        b.u16(at + 0x24, o.time_offset);
        b.text(at + 0x30 + 0x80, "PHA");
        b.u16(at + 0x30 + 0x80 + 10, std::uint16_t((n + 255) / 256));
        const std::size_t records =
            (o.flag == 0x0700 || o.calibration_without_offset) ? 0 : o.record_offset;
        for (std::size_t k = 0; with_calibration && k < o.m.calibration.size(); ++k)
            cam_float(b, at + 0x30 + records + 0x44 + 4 * k, o.m.calibration[k]);
        const std::size_t t = at + 0x30 + o.time_offset;
        // 2026-12-24T13:05:10 is 1798117510 s after 1970.
        b.u64(t + 0x01, std::uint64_t((1798117510.0 + 3506716800.0) * 1e7));
        b.u64(t + 0x09, std::uint64_t(-std::int64_t(std::llround(o.m.real * 1e7))));
        b.u64(t + 0x11, std::uint64_t(-std::int64_t(std::llround(o.m.live * 1e7))));
        b.size(std::max(b.bytes.size(), at + 0x800));
    };
    acquisition(acqp, !o.second_acqp_calibration);
    if (o.second_acqp_calibration) acquisition(acqp2, true);
    // The sample.
    b.u32(samp, 0x00012001);
    b.u16(samp + 0x10, 0x30);
    b.text(samp + 0x30, o.m.title);
    b.size(std::max(b.bytes.size(), samp + 0x200));
    // The channel data.
    b.u32(data_block, 0x00012005);
    b.u16(data_block + 0x10, o.data_offset ? 0x30 : 0);
    b.u16(data_block + 0x28, o.data_offset ? 0x1D0 : 0);
    b.u16(data_block + 0x2A, o.data_channel_count ? std::uint16_t(n) : 0);
    for (std::size_t k = 0; k < n; ++k)
        b.u32(data_block + 0x200 + 4 * k, std::uint32_t(o.m.counts[k]));
    if (o.times_in_first_channels) {
        b.u32(data_block + 0x200, std::uint32_t(o.m.real));
        b.u32(data_block + 0x204, std::uint32_t(o.m.live));
    }
    if (o.second_acqp_calibration) b.size(std::max(b.bytes.size(), acqp2 + 0x800));
    return b.bytes;
}

// ---------------------------------------------------------------------------------------------
// ORTEC SPC

struct spc_options {
    measurement m;
    bool real = false;       // FILTYP 5: float32 counts
    int first_channel = 0;   // CHNSRT
    bool pad_records = true; // the counts fill whole records
};

inline std::string ortec_spc_file(const spc_options& o = {}) {
    le_buffer b;
    const std::size_t n = o.m.counts.size();
    const int records = int((n + 31) / 32);
    b.u16(0, 1);
    b.u16(2, o.real ? 5 : 1);
    b.u16(8, 2);  // ACQIRP
    b.u16(10, 3); // SAMDRP
    b.u16(34, 4); // CALRP1
    b.u16(60, 5); // SPCTRP
    b.u16(62, std::uint16_t(records));
    b.u16(64, std::uint16_t(n));
    b.f32(68, 17524.5f);
    b.f64(72, 17524.54525462963); // 2026-12-24T13:05:10 in days since 1979-01-01
    b.u16(88, std::uint16_t(o.first_channel));
    b.f32(90, float(o.m.real));
    b.f32(94, float(o.m.live));
    // The acquisition record.
    b.text(128, "CS137.SPC");
    b.text(128 + 16, "24-DEC-261  ");
    b.text(128 + 28, "13:05:10  ");
    b.text(128 + 38, "       121");
    b.text(128 + 48, "       125");
    // The sample description.
    b.text(256, o.m.title);
    b.size(384);
    // The calibration.
    for (std::size_t k = 0; k < o.m.calibration.size() && k < 3; ++k)
        b.f32(384 + 20 + 4 * k, float(o.m.calibration[k]));
    b.size(512);
    for (std::size_t k = 0; k < n; ++k) {
        if (o.real)
            b.f32(512 + 4 * k, float(o.m.counts[k]));
        else
            b.u32(512 + 4 * k, std::uint32_t(o.m.counts[k]));
    }
    if (o.pad_records) b.size(512 + std::size_t(records) * 128);
    return b.bytes;
}

// ---------------------------------------------------------------------------------------------
// GADRAS PCF

struct pcf_spectrum_options {
    measurement m;
    std::string description;
    float low_energy = 0; // a4 of the full range fraction
    float multiplier = 0; // the counts' factor
    std::string start = "2026-Dec-24 13:05:10.00";
};

// The full-range-fraction coefficients of a polynomial over n channels.
inline std::vector<float> frf_of(const std::vector<double>& c, std::size_t n) {
    std::vector<float> a(5, 0.0f);
    double power = 1;
    for (std::size_t k = 0; k < c.size() && k < 4; ++k, power *= double(n))
        a[k] = float(c[k] * power);
    return a;
}

// A PCF file of the spectra, NRPS big enough for the largest; with deviation pairs when asked;
// with a first record of lower channel edges when `edges` is given.
inline std::string pcf_file(const std::vector<pcf_spectrum_options>& spectra,
                            bool deviation_pairs = false, const std::vector<float>& edges = {}) {
    std::size_t most = edges.size();
    for (const auto& s : spectra) most = std::max(most, s.m.counts.size());
    const std::size_t nrps = 1 + (4 * most + 255) / 256;
    le_buffer b;
    b.u16(0, std::uint16_t(nrps));
    b.text(2, "DHS");
    b.size(256);
    std::size_t at = 256;
    if (deviation_pairs) {
        std::string header = "DeviationPairsInFile";
        header.resize(256, ' ');
        b.text(256, header);
        b.size(512 + 20480);
        at = 512 + 20480;
    }
    auto record = [&](const std::string& title, const std::string& description,
                      const std::string& start, float live, float real, float multiplier,
                      const std::vector<float>& cal, const std::vector<float>& values) {
        std::string t = title, d = description;
        t.resize(60, ' ');
        d.resize(60, ' ');
        b.text(at, t + d + std::string(60, ' '));
        std::string s = start;
        s.resize(23, ' ');
        b.text(at + 180, s);
        b.text(at + 203, " ");
        b.f32(at + 204, live);
        b.f32(at + 208, real);
        b.f32(at + 220, multiplier);
        for (std::size_t k = 0; k < cal.size() && k < 5; ++k) b.f32(at + 224 + 4 * k, cal[k]);
        b.u32(at + 252, std::uint32_t(values.size()));
        for (std::size_t k = 0; k < values.size(); ++k) b.f32(at + 256 + 4 * k, values[k]);
        b.size(at + nrps * 256);
        at += nrps * 256;
    };
    if (!edges.empty()) record("Energy", "", "", 1.0f, 1.0f, 0.0f, {}, edges);
    for (const auto& s : spectra) {
        std::vector<float> values(s.m.counts.begin(), s.m.counts.end());
        std::vector<float> cal = frf_of(s.m.calibration, s.m.counts.size());
        cal[4] = s.low_energy;
        record(s.m.title, s.description, s.start, float(s.m.live), float(s.m.real), s.multiplier,
               cal, values);
    }
    return b.bytes;
}

// ---------------------------------------------------------------------------------------------
// The text formats

inline std::string number_text(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// An IEC 1455 file: 58 header records and the counts, five a line after the line's first
// channel number, every record 70 characters after "A004" padded with blanks, CR LF ends.
// `calibration_record` replaces record 4 when it is given; `pairs` fills record 11.
inline std::string iec1455_file(const measurement& m = {},
                                const std::string& calibration_record = "",
                                const std::string& pairs = "", bool first_channel_one = false) {
    std::string s;
    auto record = [&](std::string text) {
        text.resize(66, ' ');
        s += "A004" + text + "\r\n";
    };
    record("GENIE2K DET01 1 1 0");
    char line[128];
    std::snprintf(line, sizeof line, "%14.6f%14.6f%8zu", m.live, m.real, m.counts.size());
    record(line);
    record("24/12/26 13:05:10 24/12/26 12:00:00");
    if (calibration_record.empty()) {
        std::string cal;
        for (double c : m.calibration) {
            std::snprintf(line, sizeof line, "%14.6E", c);
            cal += line;
        }
        record(cal);
    } else {
        record(calibration_record);
    }
    record("   0.000000E+00   0.000000E+00");
    record(m.title);
    for (int r = 7; r <= 58; ++r) record(r == 11 && !pairs.empty() ? pairs : "");
    for (std::size_t k = 0; k < m.counts.size(); k += 5) {
        std::snprintf(line, sizeof line, "%6zu", k + (first_channel_one ? 1 : 0));
        std::string data = line;
        for (std::size_t j = k; j < k + 5; ++j) {
            std::snprintf(line, sizeof line, "%12.0f", j < m.counts.size() ? m.counts[j] : 0.0);
            data += line;
        }
        record(data);
    }
    return s;
}

// An Amptek MCA file as the DppMCA program writes it; the calibration points in eV.
inline std::string amptek_mca_file(const measurement& m = {},
                                   const std::string& calibration_label = "Energy (eV)") {
    const double to_label = calibration_label.find("keV") != std::string::npos ? 1.0 : 1000.0;
    std::string s = "<<PMCA SPECTRUM>>\r\nTAG - live_data\r\nDESCRIPTION - " + m.title +
                    "\r\nGAIN - 2\r\nTHRESHOLD - 0\r\nLIVE_MODE - 0\r\nPRESET_TIME - 125\r\n"
                    "LIVE_TIME - " +
                    number_text(m.live) + "\r\nREAL_TIME - " + number_text(m.real) +
                    "\r\nSTART_TIME - 12/24/2026 13:05:10\r\nSERIAL_NUMBER - 1199\r\n";
    s += "<<CALIBRATION>>\r\nLABEL - " + calibration_label + "\r\n";
    for (double ch : {1.0, 6.0}) {
        const double e = m.calibration[0] + m.calibration[1] * ch;
        s += number_text(ch) + " " + number_text(e * to_label) + "\r\n";
    }
    s += "<<ROI>>\r\n2 4\r\n<<DATA>>\r\n";
    for (double c : m.counts) s += number_text(c) + "\r\n";
    s += "<<END>>\r\n<<DP5 CONFIGURATION>>\r\nRESC=Y;\r\nCLCK=20;\r\n<<DP5 CONFIGURATION END>>\r\n"
         "<<DPP STATUS>>\r\nDevice Type: DP5\r\nSerial Number: 1199\r\n<<DPP STATUS END>>\r\n";
    return s;
}

// A TKA file: the live time, the real time, the counts, each on a line of its own, CR LF ends.
inline std::string tka_file(const measurement& m = {}) {
    std::string s = number_text(m.live) + "\r\n" + number_text(m.real) + "\r\n";
    for (double c : m.counts) s += number_text(c) + "\r\n";
    return s;
}

// A RadiaCode file of a measurement and, when `with_background`, its background (the counts
// doubled, 600 s).
inline std::string radiacode_file(const measurement& m = {}, bool with_background = true) {
    auto spectrum = [](const char* element, const measurement& x, double seconds) {
        std::string s = std::string("      <") + element + ">\n        <NumberOfChannels>" +
                        std::to_string(x.counts.size()) +
                        "</NumberOfChannels>\n        <ChannelPitch>1</ChannelPitch>\n"
                        "        <SpectrumName>" +
                        x.title +
                        "</SpectrumName>\n        <SerialNumber>RC-102-000115</SerialNumber>\n"
                        "        <EnergyCalibration>\n          <PolynomialOrder>2"
                        "</PolynomialOrder>\n          <Coefficients>\n";
        for (double c : x.calibration)
            s += "            <Coefficient>" + number_text(c) + "</Coefficient>\n";
        s += "            <Coefficient>0</Coefficient>\n          </Coefficients>\n"
             "        </EnergyCalibration>\n        <MeasurementTime>" +
             number_text(seconds) + "</MeasurementTime>\n        <Spectrum>\n";
        for (double c : x.counts) s += "          <DataPoint>" + number_text(c) + "</DataPoint>\n";
        s += "        </Spectrum>\n      </" + std::string(element) + ">\n";
        return s;
    };
    std::string s = "<?xml version=\"1.0\"?>\n<ResultDataFile "
                    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                    "  <FormatVersion>120920</FormatVersion>\n  <ResultDataList>\n"
                    "    <ResultData>\n      <DeviceConfigReference>\n"
                    "        <Name>RadiaCode-102</Name>\n      </DeviceConfigReference>\n"
                    "      <BackgroundSpectrumFile>Background 600 s</BackgroundSpectrumFile>\n"
                    "      <StartTime>2026-12-24T13:05:10</StartTime>\n"
                    "      <EndTime>2026-12-24T13:07:15</EndTime>\n";
    s += spectrum("EnergySpectrum", m, m.real);
    if (with_background) {
        measurement b = m;
        b.title = "Background 600 s";
        for (double& c : b.counts) c *= 2;
        s += "      <StartTime>2026-12-24T12:00:00</StartTime>\n"
             "      <EndTime>2026-12-24T12:10:00</EndTime>\n";
        s += spectrum("BackgroundEnergySpectrum", b, 600);
    }
    s += "      <Visible>true</Visible>\n      <PulseCollection>\n"
         "        <Format>Base64 encoded binary</Format>\n        <Pulses />\n"
         "      </PulseCollection>\n    </ResultData>\n  </ResultDataList>\n"
         "</ResultDataFile>\n";
    return s;
}

} // namespace qv::test
