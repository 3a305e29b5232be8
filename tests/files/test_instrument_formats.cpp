// The readers of Canberra CNF, ORTEC SPC, IEC 1455, GADRAS PCF, Amptek MCA, TKA and RadiaCode
// files through the recognising entry: one measurement read alike from every format, the
// variants real files have, the faults that name their field, truncation at every length, and
// the N42 file of every reader's fixtures read back by the N42 reader.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "files/cnf_file.h"
#include "files/instrument_spectrum.h"
#include "files/n42_file.h"
#include "files/n42_writer.h"
#include "support/instrument_files.h"
#include "support/instrument_formats.h"

namespace qv {
namespace {

using test::measurement;

template <class F>
std::string cnf(F set) {
    test::cnf_options o;
    set(o);
    return test::cnf_file(o);
}

template <class F>
std::string spc(F set) {
    test::spc_options o;
    set(o);
    return test::ortec_spc_file(o);
}

const std::string start = "2026-12-24T13:05:10";

void expect_calibration(const std::vector<double>& got, const std::vector<double>& want,
                        const std::string& name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(got[k], want[k], 1e-9 * (1 + std::fabs(want[k]))) << name << " c" << k;
}

struct read_case {
    std::string name;
    std::string bytes;
    std::string file_name = {};
    int index = 0;
    std::string format = {};
    std::vector<double> counts = {};
    std::optional<double> live = {}, real = {};
    std::vector<double> calibration = {};
    std::string start = {}, title = {};
    std::vector<std::string> notes = {};
};

void check_reads(const std::vector<read_case>& cases) {
    for (const read_case& c : cases) {
        const reader_result r = read_instrument_spectrum(c.bytes, c.index, c.file_name);
        ASSERT_TRUE(r.spectrum) << c.name << ": " << r.fault;
        const instrument_spectrum& s = *r.spectrum;
        EXPECT_EQ(s.metadata.format, c.format) << c.name;
        EXPECT_EQ(s.counts, c.counts) << c.name;
        EXPECT_EQ(s.metadata.live_time, c.live) << c.name;
        EXPECT_EQ(s.metadata.real_time, c.real) << c.name;
        expect_calibration(s.metadata.calibration, c.calibration, c.name);
        EXPECT_EQ(s.metadata.start_time, c.start) << c.name;
        EXPECT_EQ(s.metadata.title, c.title) << c.name;
        EXPECT_EQ(s.notes, c.notes) << c.name;
    }
}

// The same measurement in every format gives the same counts, times, calibration, start and
// title where the format holds them. For CNF this fixes the numbering of the energy
// polynomial: the first stored channel is channel 0 (E = 0.25 keV at the first channel's
// index), not 1.
TEST(instrument_formats, OneMeasurementReadsTheSameFromEveryFormat) {
    const measurement m;
    const std::vector<double> cal = m.calibration;
    check_reads({
        {"CNF", test::cnf_file(), "", 0, "CNF", m.counts, 120.5, 125.0, cal, start, m.title},
        {"ORTEC SPC, integer counts", test::ortec_spc_file(), "", 0, "ORTEC SPC", m.counts, 120.5,
         125.0, cal, start, m.title},
        {"ORTEC SPC, real counts", spc([](auto& o) { o.real = true; }), "", 0, "ORTEC SPC",
         m.counts, 120.5, 125.0, cal, start, m.title},
        {"IEC 1455", test::iec1455_file(), "", 0, "IEC 1455", m.counts, 120.5, 125.0, cal, start,
         m.title},
        {"PCF", test::pcf_file({{}}), "", 0, "PCF", m.counts, 120.5, 125.0, cal, start, m.title},
        {"Amptek MCA, points in eV", test::amptek_mca_file(), "", 0, "MCA", m.counts, 120.5, 125.0,
         cal, start, m.title},
        {"TKA by its name", test::tka_file(), "x.TKA", 0, "TKA", m.counts, 120.5, 125.0},
        {"RadiaCode: MeasurementTime is live and real time", test::radiacode_file(), "", 0,
         "RadiaCode", m.counts, 125.0, 125.0, cal, start, m.title},
    });
}

TEST(instrument_formats, VariantsOfRealFiles) {
    const measurement m;
    const std::vector<double> cal = m.calibration;
    measurement wide;
    wide.counts.assign(256, 3.0);
    wide.counts[255] = 7;
    measurement two_points = m;
    measurement half = m;
    for (double& c : half.counts) c += 0.5;
    measurement doubled = m;
    for (double& c : doubled.counts) c *= 2;

    std::vector<double> cnf_times = m.counts;
    cnf_times[0] = cnf_times[1] = 0;
    const std::string energy = "Energy";
    std::vector<float> edges;
    for (int k = 0; k <= 8; ++k) edges.push_back(float(0.25 + 1.5 * k));
    std::vector<float> bent = edges;
    bent[4] += 0.5f;

    test::pcf_spectrum_options background;
    background.m = doubled;
    background.m.title = "Background Aa1 Distance=250 cm";
    background.m.live = background.m.real = 600;
    test::pcf_spectrum_options multiplied;
    multiplied.multiplier = 2;
    test::pcf_spectrum_options low_energy;
    low_energy.low_energy = 3;

    check_reads({
        {"CNF: flag 0x0700, the record offset counts as 0", cnf([](auto& o) { o.flag = 0x0700; }),
         "", 0, "CNF", m.counts, 120.5, 125.0, cal, start, m.title},
        {"CNF: older files, the calibration without the record offset",
         cnf([](auto& o) { o.calibration_without_offset = true; }), "", 0, "CNF", m.counts, 120.5,
         125.0, cal, start, m.title},
        {"CNF: the channels from the PHA parameter", cnf([&](auto& o) {
             o.m = wide;
             o.data_channel_count = false;
         }),
         "", 0, "CNF", wide.counts, 120.5, 125.0, cal, start, m.title},
        {"CNF: no data offset, the counts at 512", cnf([](auto& o) { o.data_offset = false; }), "",
         0, "CNF", m.counts, 120.5, 125.0, cal, start, m.title},
        {"CNF: the times in the first two channel words",
         cnf([](auto& o) { o.times_in_first_channels = true; }),
         "",
         0,
         "CNF",
         cnf_times,
         120.5,
         125.0,
         cal,
         start,
         m.title,
         {":-O CNF channels 1 and 2 hold the real and live time (125, 120): read as 0"}},
        {"CNF: a second acquisition block gives the calibration",
         cnf([](auto& o) { o.second_acqp_calibration = true; }), "", 0, "CNF", m.counts, 120.5,
         125.0, cal, start, m.title},
        {"ORTEC SPC: first channel 10, the calibration moves to the spectrum's channels",
         spc([](auto& o) { o.first_channel = 10; }),
         "",
         0,
         "ORTEC SPC",
         m.counts,
         120.5,
         125.0,
         {0.25 + 15, 1.5},
         start,
         m.title},
        {"ORTEC SPC: the last record not padded", spc([](auto& o) { o.pad_records = false; }), "",
         0, "ORTEC SPC", m.counts, 120.5, 125.0, cal, start, m.title},
        {"ORTEC SPC: real-valued counts", spc([&](auto& o) {
             o.m = half;
             o.real = true;
         }),
         "", 0, "ORTEC SPC", half.counts, 120.5, 125.0, cal, start, m.title},
        {"IEC 1455: exponents run into the next number",
         test::iec1455_file(m, "2.500000E-011.500000E+000.000000E+00"), "", 0, "IEC 1455", m.counts,
         120.5, 125.0, cal, start, m.title},
        {"IEC 1455: data lines numbered from 1", test::iec1455_file(m, "", "", true), "", 0,
         "IEC 1455", m.counts, 120.5, 125.0, cal, start, m.title},
        {"IEC 1455: no coefficients, energy and channel pairs",
         test::iec1455_file(m, "0 0 0 0", "3.25 2 12.25 8 0 0"), "", 0, "IEC 1455", m.counts, 120.5,
         125.0, cal, start, m.title},
        {"Amptek MCA: points in keV", test::amptek_mca_file(m, "Energy (keV)"), "", 0, "MCA",
         m.counts, 120.5, 125.0, cal, start, m.title},
        {"Amptek MCA: a label without an energy unit",
         test::amptek_mca_file(m, "Channel"),
         "",
         0,
         "MCA",
         m.counts,
         120.5,
         125.0,
         {},
         start,
         m.title,
         {":-O the calibration's label names no energy unit: not used"}},
        {"PCF with deviation pairs", test::pcf_file({{}}, true), "", 0, "PCF", m.counts, 120.5,
         125.0, cal, start, m.title},
        {"PCF: a first record of lower channel edges", test::pcf_file({{}}, false, edges), "", 0,
         "PCF", m.counts, 120.5, 125.0, cal, start, m.title},
        {"PCF: lower channel edges that are not linear",
         test::pcf_file({{}}, false, bent),
         "",
         0,
         "PCF",
         m.counts,
         120.5,
         125.0,
         {},
         start,
         m.title,
         {":-O non-linear calibration: not used"}},
        {"PCF: a low-energy term",
         test::pcf_file({low_energy}),
         "",
         0,
         "PCF",
         m.counts,
         120.5,
         125.0,
         {},
         start,
         m.title,
         {":-O non-linear calibration: not used"}},
        {"PCF: the counts' factor", test::pcf_file({multiplied}), "", 0, "PCF", doubled.counts,
         120.5, 125.0, cal, start, m.title},
        {"PCF: the background first, index 0 takes the foreground",
         test::pcf_file({background, {}}), "", 0, "PCF", m.counts, 120.5, 125.0, cal, start,
         m.title},
        {"PCF: the background by its title", test::pcf_file({{}, background}), "", background_index,
         "PCF", doubled.counts, 600.0, 600.0, cal, start, background.m.title},
        {"RadiaCode: the background", test::radiacode_file(), "", background_index, "RadiaCode",
         doubled.counts, 600.0, 600.0, cal, "2026-12-24T12:00:00", "Background 600 s"},
        {"RadiaCode: spectrum 2 is the background", test::radiacode_file(), "", 2, "RadiaCode",
         doubled.counts, 600.0, 600.0, cal, "2026-12-24T12:00:00", "Background 600 s"},
    });
}

TEST(instrument_formats, AFileWithSeveralSpectraListsTheOthers) {
    test::pcf_spectrum_options background;
    background.m.title = "Background";
    const reader_result r = read_instrument_spectrum(test::pcf_file({background, {}}), 0);
    ASSERT_TRUE(r.spectrum) << r.fault;
    EXPECT_EQ(r.spectrum->others,
              (std::vector<std::string>{":-O the file holds 2 spectra; this is spectrum 2 (Cs-137 "
                                        "at 1 m)",
                                        ":-O spectrum 1: Background"}));
    const reader_result rc = read_instrument_spectrum(test::radiacode_file(), 0);
    ASSERT_TRUE(rc.spectrum) << rc.fault;
    EXPECT_EQ(rc.spectrum->metadata.instrument, "RadiaCode-102, serial number RC-102-000115");
    EXPECT_EQ(rc.spectrum->others.size(), 2u);
}

struct fault_case {
    std::string name;
    std::string bytes;
    std::string file_name;
    std::string fault; // a part of the fault's text
    int index = 0;
};

std::string replaced(std::string s, std::size_t at, const std::string& with) {
    s.replace(at, with.size(), with);
    return s;
}

std::string without(std::string s, const std::string& what) {
    const std::size_t at = s.find(what);
    return at == std::string::npos ? s : s.erase(at, what.size());
}

TEST(instrument_formats, MalformedFilesAreRefusedWithTheirField) {
    const std::string cnf_bytes = test::cnf_file(), spc_bytes = test::ortec_spc_file();
    const std::string pcf = test::pcf_file({{}}), iec = test::iec1455_file();
    const std::string mca = test::amptek_mca_file(), rc = test::radiacode_file();
    test::le_buffer spc_far{spc_bytes};
    spc_far.u16(60, 90); // SPCTRP past the end
    test::le_buffer spc_few{spc_bytes};
    spc_few.u16(62, 0); // no records for the channels
    test::le_buffer spc_nan{spc_bytes};
    spc_nan.u32(94, 0x7FC00000u); // live time NaN
    test::le_buffer spc_neg{spc([](auto& o) { o.real = true; })};
    spc_neg.f32(512 + 8, -3.0f);
    test::le_buffer cnf_far{cnf_bytes};
    cnf_far.u32(0x70 + 0x30 * 2 + 0x0A, 0x100000); // the DATA block past the end
    test::le_buffer cnf_type{cnf_bytes};
    cnf_type.u32(0xC00, 0x00012003); // the DATA block of another type
    test::le_buffer pcf_channels{pcf};
    pcf_channels.u32(256 + 252, 4096); // more channels than NRPS records hold
    test::le_buffer pcf_nan{pcf};
    pcf_nan.u32(256 + 256 + 4, 0x7F800000u);
    std::string tka_text = test::tka_file();

    const std::vector<fault_case> cases = {
        {"CNF block past the end", cnf_far.bytes, "", "lies past the end of the file"},
        {"CNF block of the wrong type", cnf_type.bytes, "", "is not of type 0x00012005"},
        {"CNF without channel data", replaced(cnf_bytes, 0x70 + 0x30 * 2, std::string(4, '\0')), "",
         "no channel-data block"},
        {"a .cnf that is not one", "hello\n", "x.cnf", "no acquisition-parameter block"},
        {"SPC data record past the end", spc_far.bytes, "", "spectrum record 90"},
        {"SPC records too few", spc_few.bytes, "", "SPCRCN at byte 62"},
        {"SPC live time not a number", spc_nan.bytes, "", "LVTMDT at byte 94"},
        {"SPC negative real count", spc_neg.bytes, "", "channel 3 at byte 520"},
        {"a .spc of this program's own records", std::string(32, '\0'), "own.spc",
         "the first SPC record is cut short"},
        {"PCF channels beyond its records", pcf_channels.bytes, "", "do not fit its"},
        {"PCF infinite count", pcf_nan.bytes, "", "channel 2 at byte 516"},
        {"PCF without a background", test::pcf_file({{}, {}}), "", "no background spectrum",
         background_index},
        {"PCF spectrum 3 of 1", pcf, "", "no spectrum 3: the file holds 1", 3},
        {"IEC line without A004", iec + "B004 1 2 3\r\n", "", "does not begin with A004"},
        {"IEC record 2 not three numbers", replaced(iec, iec.find("\r\n") + 2 + 4, "  120.5   x  "),
         "", "line 2: not the live time"},
        {"IEC a lost data line", without(iec, iec.substr(iec.rfind("A004"))), "",
         "8 channels announced on line 2, 5 present"},
        {"IEC data line out of order", replaced(iec, iec.rfind("A004") + 4, "     9"), "",
         "channel 9 where 5 was due"},
        {"MCA without <<END>>", without(mca, "<<END>>\r\n"), "", "ends without <<END>>"},
        {"MCA count not a number", replaced(mca, mca.find("<<DATA>>") + 10, "x"), "",
         "is not a count"},
        {"MCA live time", replaced(mca, mca.find("LIVE_TIME - ") + 12, "-1"), "",
         "LIVE_TIME is not a time"},
        {"a .mca that is not one", "1\n2\n", "a.mca", "<<PMCA SPECTRUM>>"},
        {"TKA of 8 bytes: two times, no counts", "120\r\n125\r\n", "b.tka", "no counts after"},
        {"TKA cut inside a line", tka_text.substr(0, tka_text.size() - 2), "b.tka", "no line end"},
        {"TKA with a word", "120\n125\nabc\n", "b.tka", "line 3: 'abc' is not a number"},
        {"TKA negative count", "120\n125\n-4\n", "b.tka", "line 3: negative count"},
        {"RadiaCode DataPoint count", replaced(rc, rc.find("<NumberOfChannels>") + 18, "9"), "",
         "NumberOfChannels 9, 8 DataPoint present"},
        {"RadiaCode DataPoint not a count", replaced(rc, rc.find("<DataPoint>") + 11, "q"), "",
         "DataPoint 1: 'q' is not a count"},
        {"RadiaCode without a background", test::radiacode_file({}, false), "",
         "no background spectrum", background_index},
        {"RadiaCode XML error", rc.substr(0, rc.size() / 2), "", "XML error at byte"},
        {"a one-spectrum format asked for spectrum 2", iec, "", "holds one spectrum, not 2", 2},
    };
    for (const fault_case& c : cases) {
        const reader_result r = read_instrument_spectrum(c.bytes, c.index, c.file_name);
        EXPECT_FALSE(r.spectrum) << c.name;
        EXPECT_NE(r.fault.find(c.fault), std::string::npos) << c.name << ": " << r.fault;
    }
}

// A file cut short at any length is refused with a message, never read as a shorter spectrum,
// wherever the format says how much there is (a channel count or an end mark). Where it does
// not (TKA, the spectra of a PCF file), a cut at the end of a line or record may leave a whole
// file of fewer channels or spectra: every other cut is refused.
TEST(instrument_formats, EveryPrefixIsRefused) {
    struct whole {
        const char* name;
        std::string bytes;
        const char* file_name;
    };
    const std::vector<whole> files = {
        {"CNF", test::cnf_file(), "a.cnf"},
        {"ORTEC SPC", spc([](auto& o) { o.pad_records = false; }), "a.spc"},
        {"IEC 1455", test::iec1455_file(), "a.iec"},
        {"PCF", test::pcf_file({{}}), "a.pcf"},
        {"MCA", test::amptek_mca_file(), "a.mca"},
        {"RadiaCode", test::radiacode_file(), "a.xml"},
        {"TKA", test::tka_file(), "a.tka"},
    };
    for (const whole& f : files) {
        const reader_result full = read_instrument_spectrum(f.bytes, 0, f.file_name);
        ASSERT_TRUE(full.spectrum) << f.name << ": " << full.fault;
        // The end of the part the reader needs: after the counts (the rest is padding, other
        // sections or the closing tags of elements already read).
        std::size_t needed = f.bytes.size();
        if (std::string_view(f.name) == "MCA") needed = f.bytes.find("<<END>>") + 7;
        if (std::string_view(f.name) == "RadiaCode") needed = f.bytes.rfind("</ResultDataFile>");
        // A PCF file's last spectrum may stop after its counts.
        if (std::string_view(f.name) == "PCF") needed = 2 * 256 + 4 * 8;
        for (std::size_t n = 0; n < needed; ++n) {
            const std::string prefix = f.bytes.substr(0, n);
            const reader_result r = read_instrument_spectrum(prefix, 0, f.file_name);
            const bool line_end = n > 0 && prefix.back() == '\n';
            if (std::string_view(f.name) == "TKA" && line_end && r.spectrum) {
                EXPECT_LT(r.spectrum->counts.size(), full.spectrum->counts.size()) << n;
                continue;
            }
            EXPECT_FALSE(r.spectrum) << f.name << " prefix of " << n << " bytes read";
            EXPECT_FALSE(r.fault.empty()) << f.name << " prefix " << n;
        }
    }
}

// The TKA trap: by content a TKA file is one column of numbers, which the CSV reader would
// take whole (the live and real time as the first two counts). Its name gives it its reader.
TEST(instrument_formats, TkaWinsOverTheCsvReader) {
    measurement m;
    m.counts.assign(16382, 0.0);
    for (std::size_t k = 0; k < m.counts.size(); ++k) m.counts[k] = double(k % 97);
    const std::string tka = test::tka_file(m);
    const reader_result r = read_instrument_spectrum(tka, 0, "/data/run 12.Tka");
    ASSERT_TRUE(r.spectrum) << r.fault;
    EXPECT_EQ(r.spectrum->metadata.format, "TKA");
    EXPECT_EQ(r.spectrum->counts.size(), 16382u);
    EXPECT_EQ(r.spectrum->counts.front(), 0.0);
    EXPECT_EQ(r.spectrum->counts.back(), double(16381 % 97));
    EXPECT_EQ(r.spectrum->metadata.live_time, 120.5);
    EXPECT_EQ(r.spectrum->metadata.real_time, 125.0);
    EXPECT_EQ(recognise_format(tka, "a.tka"), instrument_format::tka);
    EXPECT_TRUE(is_instrument_file_name("RUN.TKA"));
    // An SPE file named .tka is still an SPE file: the content decides first.
    EXPECT_EQ(recognise_format(test::spe_file({1, 2}), "a.tka"), instrument_format::spe);
}

TEST(instrument_formats, ContentIsRecognisedBeforeTheName) {
    struct named {
        std::string bytes;
        instrument_format format;
    };
    const std::vector<named> cases = {
        {test::cnf_file(), instrument_format::cnf},
        {test::ortec_spc_file(), instrument_format::ortec_spc},
        {test::pcf_file({{}}), instrument_format::pcf},
        {test::iec1455_file(), instrument_format::iec1455},
        {"\xEF\xBB\xBF" + test::amptek_mca_file(), instrument_format::amptek_mca},
        {test::radiacode_file(), instrument_format::radiacode},
        {"<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<ResultDataFile/>",
         instrument_format::radiacode},
        {"<?xml version=\"1.0\"?>\n<ResultDataFileX/>", instrument_format::n42},
        {test::n42_two_spectra(), instrument_format::n42},
    };
    for (const named& c : cases)
        for (const char* name : {"", "x.csv", "x.tka", "x.spe"})
            EXPECT_EQ(recognise_format(c.bytes, name), c.format)
                << format_name(c.format) << " named " << name;
    EXPECT_EQ(recognise_format("1\n2\n", "a.PCF"), instrument_format::pcf);
    EXPECT_EQ(recognise_format("1\n2\n", ""), instrument_format::csv);
}

// Every reader's fixture, written as N42 and read back by the N42 reader, keeps its counts,
// times, calibration, title and start (an ISO 8601 one; others are reported, not written).
TEST(instrument_formats, EveryReadersFixturesRoundTripThroughN42) {
    struct fixture {
        std::string name;
        std::string bytes;
        std::string file_name;
        int background = 0; // the index of its background, 0: none
    };
    measurement real_valued;
    real_valued.counts = {0.125, 3.75, 1e-3, 123456789.5};
    real_valued.live = 0.1;
    real_valued.calibration = {-1.0 / 3, 2.0 / 7, 1e-7};
    const std::vector<fixture> fixtures = {
        {"SPE", test::spe_file({0, 5, 17, 3, 1, 0, 2}), ""},
        {"CHN", test::chn_file({0, 1, 2, 3, 40000, 5, 6, 7}), ""},
        {"N42", test::n42_two_spectra(), "", 1},
        {"CSV", "Energy (keV),Counts\n0.5,3\n1.0,4\n1.5,0\n", ""},
        {"CNF", test::cnf_file(), ""},
        {"ORTEC SPC", spc([](auto& o) { o.real = true; }), ""},
        {"IEC 1455", test::iec1455_file(), ""},
        {"PCF", test::pcf_file({{}}), ""},
        {"MCA", test::amptek_mca_file(), ""},
        {"TKA", test::tka_file(), "a.tka"},
        {"RadiaCode with its background", test::radiacode_file(), "", background_index},
        {"RadiaCode of real values", test::radiacode_file(real_valued, false), ""},
    };
    for (const fixture& f : fixtures) {
        const reader_result a = read_instrument_spectrum(f.bytes, 0, f.file_name);
        ASSERT_TRUE(a.spectrum) << f.name << ": " << a.fault;
        std::optional<reader_result> b;
        if (f.background) b = read_instrument_spectrum(f.bytes, f.background, f.file_name);
        if (b) {
            ASSERT_TRUE(b->spectrum) << f.name << ": " << b->fault;
        }
        const n42_document d = n42_export_document(
            {&a.spectrum->counts, &a.spectrum->metadata},
            {b ? &b->spectrum->counts : nullptr, b ? &b->spectrum->metadata : nullptr});
        ASSERT_TRUE(d.fault.empty()) << f.name << ": " << d.fault;
        for (int which = 0; which < (b ? 2 : 1); ++which) {
            const instrument_spectrum& want = which == 0 ? *a.spectrum : *b->spectrum;
            const reader_result back = read_n42_spectrum(d.text, which == 0 ? 0 : background_index);
            ASSERT_TRUE(back.spectrum) << f.name << ": " << back.fault << "\n" << d.text;
            const spectrum_metadata& got = back.spectrum->metadata;
            EXPECT_EQ(back.spectrum->counts, want.counts) << f.name;
            EXPECT_EQ(got.live_time, want.metadata.live_time) << f.name;
            EXPECT_EQ(got.real_time, want.metadata.real_time) << f.name;
            EXPECT_EQ(got.calibration, want.metadata.calibration) << f.name;
            if (!want.metadata.title.empty()) {
                EXPECT_EQ(got.title, want.metadata.title) << f.name;
            }
            const bool iso =
                want.metadata.start_time.size() >= 19 && want.metadata.start_time[10] == 'T';
            EXPECT_EQ(got.start_time, iso ? want.metadata.start_time : "") << f.name;
        }
    }
    // The real-valued counts and coefficients come back to the bit.
    const reader_result rv = read_instrument_spectrum(test::radiacode_file(real_valued, false), 0);
    ASSERT_TRUE(rv.spectrum);
    EXPECT_EQ(rv.spectrum->counts, real_valued.counts);
}

TEST(n42_writer, WritesTextSafelyAndRefusesWhatIsNoCount) {
    spectrum_metadata m;
    m.format = "SPE";
    m.title = "Ra-226 & <daughters> \"1 m\" \x01 caf\xC3\xA9 \xFF";
    m.start_time = "12/24/2026 13:05:10";
    m.instrument = "RadiaCode-102";
    const std::vector<double> counts = {1, 2};
    const n42_document d = n42_export_document({&counts, &m}, {});
    ASSERT_TRUE(d.fault.empty());
    EXPECT_NE(d.text.find("<Remark>Ra-226 &amp; &lt;daughters&gt; &quot;1 m&quot; ? caf\xC3\xA9 "
                          "?</Remark>"),
              std::string::npos)
        << d.text;
    EXPECT_NE(d.text.find("<RadInstrumentModelName>RadiaCode-102</RadInstrumentModelName>"),
              std::string::npos);
    EXPECT_EQ(d.notes, (std::vector<std::string>{":-O the spectrum's start \"12/24/2026 "
                                                 "13:05:10\" is not an ISO 8601 date and time: "
                                                 "not written"}));
    const reader_result back = read_n42_spectrum(d.text, 0);
    ASSERT_TRUE(back.spectrum) << back.fault;
    EXPECT_EQ(back.spectrum->metadata.title, "Ra-226 & <daughters> \"1 m\" ? caf\xC3\xA9 ?");

    for (double bad : {-1.0, std::nan(""), double(INFINITY)}) {
        const std::vector<double> c = {1, bad};
        const n42_document e = n42_export_document({&c, nullptr}, {});
        EXPECT_TRUE(e.text.empty());
        EXPECT_NE(e.fault.find("channel 2 of the spectrum"), std::string::npos) << e.fault;
    }
    EXPECT_EQ(shortest_number(0.1), "0.1");
    EXPECT_EQ(shortest_number(1e-7, true), "0.0000001");
    EXPECT_EQ(shortest_number(123456789.5), "123456789.5");
}

TEST(cnf_file, CamFloatsArePdp11Singles) {
    struct value {
        unsigned char bytes[4];
        double v;
    };
    // 1.0 is 0x4080 0x0000 as a PDP-11 single; 0.25 is 0x3F80; -2.5 is 0xC120.
    const std::vector<value> cases = {{{0x80, 0x40, 0, 0}, 1.0},
                                      {{0x80, 0x3F, 0, 0}, 0.25},
                                      {{0x20, 0xC1, 0, 0}, -2.5},
                                      {{0, 0, 0, 0}, 0.0}};
    for (const value& c : cases) EXPECT_EQ(cam_float(c.bytes), c.v);
}

} // namespace
} // namespace qv
