// Spectra of measuring instruments: SPE, CHN, N42 and CSV files, recognised by their content,
// read all or nothing, with the metadata each format carries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "files/chn_file.h"
#include "files/csv_spectrum.h"
#include "files/instrument_spectrum.h"
#include "files/n42_file.h"
#include "files/spe_file.h"
#include "support/instrument_files.h"
#include "support/protocol_lines.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

struct good_case {
    std::string name;
    std::string bytes;
    int index;
    const char* format;
    std::vector<double> counts;
    std::optional<double> live, real;
    std::vector<double> calibration;
    std::string title, start;
};

TEST(instrument_spectra, EachFormatReadsItsCountsAndMetadata) {
    const std::vector<good_case> cases = {
        {"SPE, LF",
         test::spe_file({0, 5, 17, 3, 1, 0, 2}),
         0,
         "SPE",
         {0, 5, 17, 3, 1, 0, 2},
         120.5,
         125.0,
         {0.25, 1.5},
         "Cs-137 at 1 m",
         "12/24/2026 13:05:10"},
        {"SPE, CR LF, first channel 10: the calibration moves to the spectrum's channels",
         test::spe_file({4, 3, 2}, 10, true),
         1,
         "SPE",
         {4, 3, 2},
         120.5,
         125.0,
         {0.25 + 15.0, 1.5},
         "Cs-137 at 1 m",
         "12/24/2026 13:05:10"},
        {"SPE with MCA_CAL in MeV, preferred to ENER_FIT",
         test::spe_file({1, 2}, 0, false, "$MCA_CAL:\n3\n1E-3 2E-3 1E-6 MeV\n"),
         0,
         "SPE",
         {1, 2},
         120.5,
         125.0,
         {1.0, 2.0, 0.001},
         "Cs-137 at 1 m",
         "12/24/2026 13:05:10"},
        {"CHN of 8 channels with a quadratic trailer",
         test::chn_file({0, 1, 2, 3, 40000, 5, 6, 7}),
         0,
         "CHN",
         {0, 1, 2, 3, 40000, 5, 6, 7},
         100.0,
         102.4,
         {double(0.1f), 2.0, 0.0},
         "",
         "2026-12-24T13:05:07"},
        {"CHN with channel offset 100 and a linear trailer",
         test::chn_file({9, 8}, 100, -101, {1.0f, 0.5f}),
         0,
         "CHN",
         {9, 8},
         100.0,
         102.4,
         {51.0, 0.5},
         "",
         "2026-12-24T13:05:07"},
        {"CHN without trailer",
         test::chn_file({3}, 0, 0),
         0,
         "CHN",
         {3},
         100.0,
         102.4,
         {},
         "",
         "2026-12-24T13:05:07"},
        {"N42: the foreground spectrum, CountedZeroes expanded",
         test::n42_two_spectra(),
         0,
         "N42",
         {5, 0, 0, 0, 7, 0, 2},
         120.5,
         125.0,
         {0.4, 1.25, 0},
         "Cs-137 source",
         "2026-12-24T13:00:00Z"},
        {"N42: spectrum 1 picked by its index",
         test::n42_two_spectra(),
         1,
         "N42",
         {1, 1, 1, 1},
         599.5,
         600.0,
         {0, 3, 0},
         "bg",
         "2026-12-24T12:00:00Z"},
        {"N42 2006",
         R"(<N42InstrumentData><Measurement><Spectrum>
           <StartTime>2006-01-02T03:04:05</StartTime><RealTime>PT1H</RealTime>
           <LiveTime>PT59M</LiveTime><Calibration Type="Energy"><Equation Units="MeV">
           <Coefficients>0 0.003</Coefficients></Equation></Calibration>
           <ChannelData Compression="CountedZeroes">0 2 9</ChannelData></Spectrum>
           </Measurement></N42InstrumentData>)",
         0,
         "N42",
         {0, 0, 9},
         3540.0,
         3600.0,
         {0, 3},
         "",
         "2006-01-02T03:04:05"},
        {"N42: a linear calibration by energy boundaries gives its line",
         "<RadInstrumentData><EnergyCalibration id=\"e\"><EnergyBoundaryValues>0 1 2"
         "</EnergyBoundaryValues></EnergyCalibration><RadMeasurement><Spectrum "
         "energyCalibrationReference=\"e\"><ChannelData>4 5</ChannelData></Spectrum>"
         "</RadMeasurement></RadInstrumentData>",
         0,
         "N42",
         {4, 5},
         {},
         {},
         {0, 1},
         "",
         ""},
        {"CSV, one column", "10\n20\n30\n", 0, "CSV", {10, 20, 30}, {}, {}, {}, "", ""},
        {"CSV, header and two columns with semicolons, CR LF",
         "channel;counts\r\n1;4.5\r\n\r\n2;6\r\n",
         0,
         "CSV",
         {4.5, 6},
         {},
         {},
         {},
         "",
         ""},
        {"CSV, tabs, energies in the first column give the calibration",
         "Energy (keV)\tcounts\n0.5\t1\n2.5\t2\n4.5\t3\n",
         0,
         "CSV",
         {1, 2, 3},
         {},
         {},
         {0.5, 2.0},
         "",
         ""},
        // E = 1 + 2 ch + 0.25 ch^2: the energies are the quadratic calibration's, not a line.
        {"CSV, energies of a quadratic calibration",
         "Energy [keV],Counts\n1,5\n3.25,6\n6,7\n9.25,8\n13,9\n",
         0,
         "CSV",
         {5, 6, 7, 8, 9},
         {},
         {},
         {1.0, 2.0, 0.25},
         "",
         ""},
        {"CSV, commas, a byte-order mark",
         "\xEF\xBB\xBF"
         "1,7\n2,8\n",
         0,
         "CSV",
         {7, 8},
         {},
         {},
         {},
         "",
         ""},
    };
    for (const good_case& c : cases) {
        const reader_result r = read_instrument_spectrum(c.bytes, c.index);
        ASSERT_TRUE(r.spectrum) << c.name << ": " << r.fault;
        const spectrum_metadata& m = r.spectrum->metadata;
        EXPECT_EQ(m.format, c.format) << c.name;
        EXPECT_EQ(r.spectrum->counts, c.counts) << c.name;
        EXPECT_EQ(m.live_time, c.live) << c.name;
        EXPECT_EQ(m.real_time, c.real) << c.name;
        ASSERT_EQ(m.calibration.size(), c.calibration.size()) << c.name;
        for (std::size_t k = 0; k < c.calibration.size(); ++k)
            EXPECT_NEAR(m.calibration[k], c.calibration[k],
                        1e-12 * (1 + std::fabs(c.calibration[k])))
                << c.name << " coefficient " << k;
        EXPECT_EQ(m.title, c.title) << c.name;
        EXPECT_EQ(m.start_time, c.start) << c.name;
    }
}

TEST(instrument_spectra, FormatIsRecognisedByContentNotByName) {
    EXPECT_EQ(recognise_format(test::chn_file({1})), instrument_format::chn);
    EXPECT_EQ(recognise_format("  \r\n$SPEC_ID:\n"), instrument_format::spe);
    EXPECT_EQ(recognise_format("\xEF\xBB\xBF<?xml version=\"1.0\"?><x/>"), instrument_format::n42);
    EXPECT_EQ(recognise_format("1,2\n"), instrument_format::csv);
    EXPECT_EQ(recognise_format(""), instrument_format::csv);
}

struct bad_case {
    std::string name;
    std::string bytes;
    int index;
    std::string fault; // a part of the fault's text
};

std::string chn_with_count(int n) {
    std::string s = test::chn_file({1, 2}, 0, 0);
    s[30] = char(n & 0xFF);
    s[31] = char((n >> 8) & 0xFF);
    return s;
}

TEST(instrument_spectra, MalformedFilesAreRefusedWhole) {
    const std::string many_zeroes =
        "<RadInstrumentData><RadMeasurement><Spectrum>"
        "<ChannelData compressionCode=\"CountedZeroes\">1 0 2000000"
        "</ChannelData></Spectrum></RadMeasurement></RadInstrumentData>";
    const std::string bomb = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
<!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>
<RadInstrumentData><RadMeasurement><Spectrum><ChannelData>&lol3;</ChannelData></Spectrum>
</RadMeasurement></RadInstrumentData>)";
    const std::vector<bad_case> cases = {
        {"SPE without data", "$SPEC_ID:\nx\n", 0, "no $DATA: section"},
        {"SPE range wider than the data present", "$DATA:\n0 2147483646\n1 2 3\n", 0,
         "2147483647 channels announced"},
        {"SPE fewer counts than the range", "$DATA:\n0 3\n1 2 3\n", 0,
         "4 channels announced, 3 present"},
        {"SPE more counts than the range", "$DATA:\n0 1\n1 2 3\n", 0, "more counts"},
        {"SPE last channel below the first", "$DATA:\n5 3\n1\n", 0, "below the first"},
        {"SPE a word among the counts", "$DATA:\n0 2\n1 x 3\n", 0, "'x' in channel 2"},
        {"SPE a decimal comma", "$DATA:\n0 1\n1,5 3\n", 0, "is not a count"},
        {"SPE a negative count", "$DATA:\n0 1\n1 -3\n", 0, "negative count in channel 2"},
        {"SPE NaN in the calibration", "$DATA:\n0 0\n1\n$ENER_FIT:\nnan 1\n", 0, "$ENER_FIT"},
        {"SPE infinite calibration from a finite shift",
         "$DATA:\n999999999 999999999\n1\n$MCA_CAL:\n3\n0 1e300 1e300\n", 0, "not finite"},
        {"SPE MCA_CAL with too few coefficients", "$DATA:\n0 0\n1\n$MCA_CAL:\n3\n0 1\n", 0,
         "$MCA_CAL"},
        {"SPE live time negative", "$DATA:\n0 0\n1\n$MEAS_TIM:\n-1 2\n", 0, "$MEAS_TIM"},
        {"SPE index 2 of a file of one spectrum", test::spe_file({1}), 2, "holds one spectrum"},
        {"CHN header cut short", test::chn_file({1}).substr(0, 20), 0, "header is cut short"},
        {"CHN channel count larger than the data", chn_with_count(3000), 0,
         "channel count 3000 larger than the data present"},
        {"CHN no channels", chn_with_count(0), 0, "channel count 0"},
        {"CHN negative count", test::chn_file({1, -2}), 0, "negative count in CHN channel 2"},
        {"CHN NaN in the calibration", test::chn_file({1}, 0, -101, {std::nanf(""), 1.0f}), 0,
         "not finite"},
        {"N42 not well-formed", "<RadInstrumentData><RadMeasurement>", 0, "XML error"},
        {"N42 another root", "<html><body/></html>", 0, "XML root"},
        {"N42 no spectrum", "<RadInstrumentData/>", 0, "no Spectrum"},
        {"N42 index past the spectra", test::n42_two_spectra(), 3, "the file holds 2"},
        {"N42 CountedZeroes run overflowing the channels", many_zeroes, 0, "overflows"},
        {"N42 CountedZeroes 0 at the end",
         "<RadInstrumentData><Spectrum><ChannelData compressionCode=\"CountedZeroes\">1 "
         "0</ChannelData></Spectrum></RadInstrumentData>",
         0, "without its count"},
        {"N42 a fractional zero run",
         "<RadInstrumentData><Spectrum><ChannelData compressionCode=\"CountedZeroes\">1 0 "
         "2.5</ChannelData></Spectrum></RadInstrumentData>",
         0, "CountedZeroes run"},
        {"N42 a bad duration",
         "<RadInstrumentData><Spectrum><LiveTimeDuration>P1Y</LiveTimeDuration><ChannelData>1</"
         "ChannelData></Spectrum></RadInstrumentData>",
         0, "LiveTimeDuration"},
        {"N42 a calibration reference to nothing",
         "<RadInstrumentData><Spectrum "
         "energyCalibrationReference=\"e\"><ChannelData>1</ChannelData></Spectrum></"
         "RadInstrumentData>",
         0, "names no EnergyCalibration"},
        {"N42 NaN in the calibration",
         "<RadInstrumentData><EnergyCalibration id=\"e\"><CoefficientValues>NaN "
         "1</CoefficientValues></EnergyCalibration><Spectrum "
         "energyCalibrationReference=\"e\"><ChannelData>1</ChannelData></Spectrum></"
         "RadInstrumentData>",
         0, "CoefficientValues"},
        {"N42 entity bomb: nothing is expanded", bomb, 0, "'&lol3;' is not a count"},
        {"CSV four columns", "1,2,3,4\n", 0, "more than three columns"},
        {"CSV columns change", "1;2\n3\n", 0, "line 2: 1 columns"},
        {"CSV decimal comma", "1;2,5\n", 0, "not a number"},
        {"CSV negative count", "-4\n", 0, "negative"},
        {"CSV a header only", "channel,counts\n", 0, "no counts"},
        {"CSV a second header", "a,b\nc,d\n", 0, "line 2: not a number"},
    };
    for (const bad_case& c : cases) {
        const reader_result r = read_instrument_spectrum(c.bytes, c.index);
        EXPECT_FALSE(r.spectrum) << c.name;
        EXPECT_NE(r.fault.find(c.fault), std::string::npos) << c.name << ": " << r.fault;
    }
}

TEST(instrument_spectra, ShiftedCalibrationGivesTheSameEnergies) {
    const std::vector<double> c = {0.3, 1.7, 2e-4, -1e-8};
    const double first = 37;
    const std::vector<double> s = shift_calibration(c, first);
    auto energy = [](const std::vector<double>& k, double ch) {
        double e = 0, p = 1;
        for (double v : k) e += v * p, p *= ch;
        return e;
    };
    for (double i : {0.0, 1.0, 10.0, 500.0})
        EXPECT_NEAR(energy(s, i), energy(c, first + i), 1e-9 * energy(c, first + i));
}

TEST(instrument_spectra, OnlyALinearCalibrationWithASmallOffsetIsAChannelWidth) {
    EXPECT_EQ(channel_width_of({0.25, 1.5}), 1.5);
    EXPECT_EQ(channel_width_of({-0.7, 1.5, 0.0}), 1.5);
    EXPECT_EQ(channel_width_of({0.75, 1.5}), std::nullopt); // half a channel
    EXPECT_EQ(channel_width_of({0.0, 1.5, 1e-7}), std::nullopt);
    EXPECT_EQ(channel_width_of({0.0, -1.5}), std::nullopt);
    EXPECT_EQ(channel_width_of({1.0}), std::nullopt);
    EXPECT_EQ(channel_width_of({}), std::nullopt);
}

TEST(instrument_spectra, IsoDurations) {
    const std::vector<std::pair<std::string, double>> good = {{"PT120.5S", 120.5},
                                                              {"PT2M5S", 125},
                                                              {"P1DT1H", 90000},
                                                              {" PT0.02S ", 0.02},
                                                              {"P1W", 604800}};
    for (const auto& [text, seconds] : good) {
        double s = -1;
        EXPECT_TRUE(parse_iso_duration(text, s)) << text;
        EXPECT_DOUBLE_EQ(s, seconds) << text;
    }
    for (const char* text : {"", "P", "PT", "120", "PT5", "P1Y", "P1M", "PTS", "PT1S2", "PT-1S",
                             "P1H", "PT1D", "PT1ST2S"}) {
        double s;
        EXPECT_FALSE(parse_iso_duration(text, s)) << text;
    }
}

TEST(instrument_spectra, ImportNamesTheFileAndWritesOneLine) {
    test::temp_dir dir;
    test::captured_protocol log;
    dir.write("a.spe", test::spe_file({1, 2, 3}));
    auto ok = import_spectrum(dir.file("a.spe"), 0);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->spectrum->channels, 3);
    EXPECT_EQ(ok->spectrum->vect_x->vector[3], 3.0);
    EXPECT_EQ(ok->spectrum->vect_y->vector[3], 3.0);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               ":-) SPE spectrum of 3 channels, live time 120.5 s, calibration "
                               "E = 0.25 + 1.5 ch keV"}));

    log.clear();
    dir.write("two.n42", test::n42_two_spectra());
    ASSERT_TRUE(import_spectrum(dir.file("two.n42"), 0));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{
                  ":-) N42 spectrum of 7 channels, live time 120.5 s, calibration E = 0.4 + "
                  "1.25 ch keV",
                  ":-O the file holds 2 spectra; this is spectrum 2 (fg, Foreground)",
                  ":-O spectrum 1: bg, Background"}));

    log.clear();
    dir.write("bad.csv", "1\n2,3\n");
    EXPECT_FALSE(import_spectrum(dir.file("bad.csv"), 0));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{":-( import_spectrum: " + dir.file("bad.csv") +
                                        ": line 2: 2 columns, the lines before have 1"}));
    log.clear();
    EXPECT_FALSE(import_spectrum(dir.file("missing.chn"), 0));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{":-( import_spectrum: " + dir.file("missing.chn") +
                                        ": No such file or directory"}));
    log.clear();
    ASSERT_EQ(::mkfifo(dir.file("fifo.spe").c_str(), 0600), 0);
    EXPECT_FALSE(import_spectrum(dir.file("fifo.spe"), 0));
    EXPECT_FALSE(import_spectrum(dir.path().string(), 0));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{
                  ":-( import_spectrum: " + dir.file("fifo.spe") + ": Invalid argument",
                  ":-( import_spectrum: " + dir.path().string() + ": Is a directory"}));
    log.clear();
    dir.write("plain.csv", "5\n");
    ASSERT_TRUE(import_spectrum(dir.file("plain.csv"), 0));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{
                  ":-) CSV spectrum of 1 channels, live time unknown, no calibration"}));
}

} // namespace
} // namespace qv
