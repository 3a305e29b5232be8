// Instrument files in the layouts that measuring programs write: one table per reader, each row
// a fixture of a real file's shape and what must come out of it (or the fault that refuses it).
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "files/instrument_spectrum.h"
#include "support/instrument_files.h"

namespace qv {
namespace {

struct field_case {
    std::string name = {};
    std::string bytes = {};
    int index = 0;
    std::string file_name = {};      // the name the file goes by, when it matters
    std::string fault = {};          // a part of the fault's text; empty: read
    std::vector<double> counts = {}; // empty: not compared
    std::size_t channels = 0;        // 0: not compared
    std::vector<double> calibration = {};
    std::optional<double> live = {};
    std::string start = {}, title = {};
    std::vector<std::string> notes = {};
    std::vector<std::string> others = {}; // empty: not compared
};

void check_table(const std::vector<field_case>& cases) {
    for (const field_case& c : cases) {
        const reader_result r = read_instrument_spectrum(c.bytes, c.index, c.file_name);
        if (!c.fault.empty()) {
            EXPECT_FALSE(r.spectrum) << c.name;
            EXPECT_NE(r.fault.find(c.fault), std::string::npos) << c.name << ": " << r.fault;
            continue;
        }
        ASSERT_TRUE(r.spectrum) << c.name << ": " << r.fault;
        const instrument_spectrum& s = *r.spectrum;
        if (!c.counts.empty()) {
            EXPECT_EQ(s.counts, c.counts) << c.name;
        }
        if (c.channels) {
            EXPECT_EQ(s.counts.size(), c.channels) << c.name;
        }
        ASSERT_EQ(s.metadata.calibration.size(), c.calibration.size()) << c.name;
        for (std::size_t k = 0; k < c.calibration.size(); ++k)
            EXPECT_NEAR(s.metadata.calibration[k], c.calibration[k],
                        1e-9 * (1 + std::fabs(c.calibration[k])))
                << c.name << " coefficient " << k;
        if (c.live) {
            EXPECT_EQ(s.metadata.live_time, c.live) << c.name;
        }
        EXPECT_EQ(s.metadata.start_time, c.start) << c.name;
        if (!c.title.empty()) {
            EXPECT_EQ(s.metadata.title, c.title) << c.name;
        }
        EXPECT_EQ(s.notes, c.notes) << c.name;
        if (!c.others.empty()) {
            EXPECT_EQ(s.others, c.others) << c.name;
        }
    }
}

const std::string spe_start = "12/24/2026 13:05:10";

std::string with_cr_only(std::string text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k)
        if (text[k] != '\n')
            out += text[k];
        else
            out += '\r';
    return out;
}

TEST(field_spectra, SpeFiles) {
    const std::string report = "Peak report of sample 12\nPeak  Energy  Area\n1  661.7  5231\n";
    check_table({
        {.name = "a UTF-8 byte-order mark before $SPEC_ID: the title stays",
         .bytes = "\xEF\xBB\xBF" + test::spe_file({4, 5, 6}),
         .counts = {4, 5, 6},
         .calibration = {0.25, 1.5},
         .live = 120.5,
         .start = spe_start,
         .title = "Cs-137 at 1 m"},
        {.name = "CR-only line ends (an old MCA program)",
         .bytes = with_cr_only(test::spe_file({7, 0, 9, 1, 2, 3})),
         .counts = {7, 0, 9, 1, 2, 3},
         .calibration = {0.25, 1.5},
         .live = 120.5,
         .start = spe_start,
         .title = "Cs-137 at 1 m"},
        {.name = "a text report named .spe",
         .bytes = report,
         .file_name = "/data/sample12.SPE",
         .fault = "not an IAEA SPE file"},
        {.name = "the same report named .txt is a CSV complaint",
         .bytes = report,
         .file_name = "sample12.txt",
         .fault = "line 2: not a number"},
    });
}

std::string chn_of(std::size_t channels, int trailer = -102) {
    std::vector<std::int32_t> counts(channels);
    for (std::size_t i = 0; i < channels; ++i) counts[i] = std::int32_t(i % 7);
    return test::chn_file(counts, 0, trailer);
}

std::vector<double> counts_of(std::size_t channels) {
    std::vector<double> counts(channels);
    for (std::size_t i = 0; i < channels; ++i) counts[i] = double(i % 7);
    return counts;
}

TEST(field_spectra, ChnFiles) {
    std::string cut = chn_of(3);
    cut.resize(32 + 3 * 4 + 6); // the trailer's code, reserved word and part of a coefficient
    check_table({
        {.name = "32768 channels: the count is unsigned",
         .bytes = chn_of(32768),
         .counts = counts_of(32768),
         .calibration = {double(0.1f), 2.0, 0.0},
         .live = 100.0,
         .start = "2026-12-24T13:05:07"},
        {.name = "65535 channels, no trailer",
         .bytes = chn_of(65535, 0),
         .channels = 65535,
         .start = "2026-12-24T13:05:07"},
        {.name = "a calibration trailer cut short keeps the counts",
         .bytes = cut,
         .counts = {0, 1, 2},
         .live = 100.0,
         .start = "2026-12-24T13:05:07",
         .notes = {":-( calibration trailer cut short: no calibration"}},
        {.name = "binary bytes named .chn that are not CHN",
         .bytes = std::string("\x01\x02\x03\x04", 4),
         .file_name = "run7.chn",
         .fault = "not an ORTEC CHN file"},
    });
}

std::string zeroes_1024() {
    return "5 0 1022 7"; // CountedZeroes: 5, 1022 zeros, 7
}

TEST(field_spectra, N42Files) {
    // A portal file: the background comes first, the measurement (Item) second.
    const std::string background_first = test::n42_2006_file(
        test::n42_2006_spectrum("Aa1Background", "Background", "FullRangeFraction", "0 3000 0",
                                zeroes_1024(), "CountedZeroes") +
        test::n42_2006_spectrum("Aa1Item", "Item", "FullRangeFraction", "6 3000 0", "9 0 1022 4",
                                "CountedZeroes"));
    std::vector<double> item(1024, 0.0), background(1024, 0.0);
    item.front() = 9, item.back() = 4;
    background.front() = 5, background.back() = 7;
    const std::string edges = "0 2.5 5 7.5 10";
    const std::string bent = "0 2.5 5 8 10";
    auto id = [](int k) {
        std::string s = "S";
        s += std::to_string(k);
        return s;
    };
    std::string many;
    for (int k = 1; k <= 25; ++k)
        many +=
            test::n42_2006_spectrum(id(k), k == 3 ? "Item" : "Other", "Polynomial", "0 1", "1 2");
    std::vector<std::string> listing = {
        ":-O the file holds 25 spectra; this is spectrum 3 (S3, detector Aa1, sample 17, Item)"};
    for (int k = 1; k <= 21; ++k)
        if (k != 3)
            listing.push_back(":-O spectrum " + std::to_string(k) + ": " + id(k) +
                              ", detector Aa1, sample 17, Other");
    listing.push_back(":-O ... and 4 more spectra");
    const std::string edge_file = test::n42_2006_file(
        test::n42_2006_spectrum("e", "Item", "LowerChannelEdge", edges, "1 2 3 4 5"));
    const std::string boundaries_2011 =
        "<RadInstrumentData><EnergyCalibration id=\"e\"><EnergyBoundaryValues>0 1 2 4"
        "</EnergyBoundaryValues></EnergyCalibration><RadMeasurement><Spectrum "
        "energyCalibrationReference=\"e\"><ChannelData>4 5 6</ChannelData></Spectrum>"
        "</RadMeasurement></RadInstrumentData>";
    check_table({
        {.name = "2006, Background first: the default is the Item, named by its ID and class",
         .bytes = background_first,
         .counts = item,
         .calibration = {6, 3000.0 / 1024, 0},
         .live = 598.5,
         .start = "2006-05-01T10:00:00-05:00",
         .title = "Aa1Item",
         .others = {":-O the file holds 2 spectra; this is spectrum 2 (Aa1Item, detector Aa1, "
                    "sample 17, Item)",
                    ":-O spectrum 1: Aa1Background, detector Aa1, sample 17, Background"}},
        {.name = "2006: the background asked for",
         .bytes = background_first,
         .index = background_index,
         .counts = background,
         .calibration = {0, 3000.0 / 1024, 0},
         .live = 598.5,
         .start = "2006-05-01T10:00:00-05:00"},
        {.name = "2006: a file of background alone and a calibration spectrum",
         .bytes = test::n42_2006_file(
             test::n42_2006_spectrum("b", "Background", "Polynomial", "0 1", "1") +
             test::n42_2006_spectrum("c", "Calibration", "Polynomial", "0 1", "2")),
         .fault = "no foreground among the 2 spectra"},
        {.name = "2006: the only spectrum is taken whatever its class",
         .bytes = test::n42_2006_file(
             test::n42_2006_spectrum("b", "Background", "Polynomial", "0 1", "3")),
         .counts = {3},
         .calibration = {0, 1},
         .start = "2006-05-01T10:00:00-05:00"},
        {.name = "2006: a LowerChannelEdge list that is linear",
         .bytes = edge_file,
         .counts = {1, 2, 3, 4, 5},
         .calibration = {0, 2.5},
         .start = "2006-05-01T10:00:00-05:00"},
        {.name = "2006: a LowerChannelEdge list that is not",
         .bytes = test::n42_2006_file(
             test::n42_2006_spectrum("e", "Item", "LowerChannelEdge", bent, "1 2 3 4 5")),
         .counts = {1, 2, 3, 4, 5},
         .start = "2006-05-01T10:00:00-05:00",
         .notes = {":-( non-linear calibration: not used"}},
        {.name = "2006: FullRangeFraction with its low-energy term",
         .bytes = test::n42_2006_file(
             test::n42_2006_spectrum("f", "Item", "FullRangeFraction", "0 3000 0 0 5", "1 2")),
         .counts = {1, 2},
         .start = "2006-05-01T10:00:00-05:00",
         .notes = {":-( non-linear calibration: not used"}},
        {.name = "2011: energy boundaries that are not linear",
         .bytes = boundaries_2011,
         .counts = {4, 5, 6},
         .notes = {":-( non-linear calibration: not used"}},
        {.name = "25 spectra: 20 are listed, a line counts the rest",
         .bytes = test::n42_2006_file(many),
         .counts = {1, 2},
         .calibration = {0, 1},
         .start = "2006-05-01T10:00:00-05:00",
         .others = listing},
        {.name = "UTF-16, little-endian, with its mark",
         .bytes = test::utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" +
                                  edge_file.substr(edge_file.find('\n') + 1),
                              true),
         .counts = {1, 2, 3, 4, 5},
         .calibration = {0, 2.5},
         .start = "2006-05-01T10:00:00-05:00"},
        {.name = "UTF-16, big-endian, with its mark",
         .bytes = test::utf16(
             test::n42_two_spectra().substr(test::n42_two_spectra().find('\n') + 1), false),
         .counts = {5, 0, 0, 0, 7, 0, 2},
         .calibration = {0.4, 1.25, 0},
         .start = "2026-12-24T13:00:00Z"},
        {.name = "no background in a file of foreground alone",
         .bytes = edge_file,
         .index = background_index,
         .fault = "no Background spectrum"},
        {.name = "a text file named .n42",
         .bytes = "spectrum exported 2024-03-01\n",
         .file_name = "a.n42",
         .fault = "not an N42 file"},
    });
}

TEST(field_spectra, CsvFiles) {
    check_table({
        {.name = "Data,Energy: the counts come first",
         .bytes = "Data,Energy\n10,0.5\n20,1.5\n30,2.5\n",
         .counts = {10, 20, 30},
         .calibration = {0.5, 1.0}},
        {.name = "a semicolon in the header of a comma file",
         .bytes = "Channel,Counts (live; 600 s)\n1,4\n2,5\n",
         .counts = {4, 5}},
        {.name = "Channel,Energy,Counts",
         .bytes = "Channel,Energy (MeV),Counts\n0,0.001,3\n1,0.003,4\n2,0.005,5\n",
         .counts = {3, 4, 5},
         .calibration = {1, 2}},
        {.name = "counts named cps in the middle column",
         .bytes = "ch\tcps\tE\n1\t2.5\t10\n2\t3.5\t20\n",
         .counts = {2.5, 3.5}},
        {.name = "a header naming the last column energy and none counts",
         .bytes = "Channel;Energy\n1;0.5\n2;1.5\n",
         .fault = "line 1: the header names the columns 'Channel', 'Energy', none of them counts"},
        {.name = "UTF-16 text that is not XML",
         .bytes = test::utf16("1\n2\n", true),
         .fault = "UTF-16"},
    });
}

} // namespace
} // namespace qv
