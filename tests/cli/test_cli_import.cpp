// quorvane-cli and the instrument files: files written by a Python script of their own (not by
// the readers' test helpers) import with their counts, live time and calibration; broken files
// fail with exit status 1 and change nothing; the batch commands read them by their mask.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Writes one file of each format with the same 32 counts, from the formats' descriptions.
const char* writer_script = R"PY(
import struct, xml.etree.ElementTree as ET
counts = [(7 * k * k + 3) % 1000 for k in range(32)]
with open("a.spe", "w", newline="\r\n") as f:
    f.write("$SPEC_ID:\nwritten by python\n$MEAS_TIM:\n300 310.5\n$DATA:\n0 31\n")
    for k in range(0, 32, 8):
        f.write(" ".join("%8d" % c for c in counts[k:k + 8]) + "\n")
    f.write("$ENER_FIT:\n0.3 2.5\n")
with open("a.chn", "wb") as f:
    f.write(struct.pack("<hhh2sii8s4shh", -1, 1, 1, b"30", 15525, 15000, b"01JAN271",
                        b"0815", 0, 32))
    f.write(struct.pack("<32i", *counts))
    f.write(struct.pack("<hhfff", -102, 0, 2.0, 1.5, 0.001))
root = ET.Element("RadInstrumentData", xmlns="http://physics.nist.gov/N42/2011/N42")
cal = ET.SubElement(root, "EnergyCalibration", id="c")
ET.SubElement(cal, "CoefficientValues").text = "0.1 3.0"
m = ET.SubElement(root, "RadMeasurement", id="m")
ET.SubElement(m, "MeasurementClassCode").text = "Foreground"
s = ET.SubElement(m, "Spectrum", id="s", energyCalibrationReference="c")
ET.SubElement(s, "LiveTimeDuration").text = "PT1M0.5S"
ET.SubElement(s, "ChannelData").text = " ".join(str(c) for c in counts)
ET.ElementTree(root).write("a.n42", xml_declaration=True, encoding="UTF-8")
with open("a.csv", "w") as f:
    f.write("channel\tcounts\n" + "".join("%d\t%d\n" % (k, c) for k, c in enumerate(counts)))
with open("counts.txt", "w") as f:
    f.write(" ".join(str(c) for c in counts))

# The formats beyond those four, the same counts: live time 300 s, real time 310.5 s, E = 0.3 +
# 2.5 ch keV, started 2027-01-01T08:15:30.
import datetime
start = datetime.datetime(2027, 1, 1, 8, 15, 30, tzinfo=datetime.timezone.utc).timestamp()
with open("a.tka", "w", newline="\r\n") as f:
    f.write("300\n310.5\n" + "".join("%d\n" % c for c in counts))
with open("a.mca", "w", newline="\r\n") as f:
    f.write("<<PMCA SPECTRUM>>\nTAG - live_data\nDESCRIPTION - written by python\n"
            "LIVE_TIME - 300.000000\nREAL_TIME - 310.500000\nSTART_TIME - 01/01/2027 08:15:30\n"
            "<<CALIBRATION>>\nLABEL - Energy (eV)\n0 300\n10 25300\n<<DATA>>\n"
            + "".join("%d\n" % c for c in counts) + "<<END>>\n")
records = ["SYS SUB 1 1 0", "%14.6f%14.6f%8d" % (300, 310.5, 32), "01/01/27 08:15:30",
           "%14.6E%14.6E" % (0.3, 2.5), "", "written by python"] + [""] * 52
for k in range(0, 32, 5):
    records.append("%6d" % k + "".join("%12d" % c for c in (counts[k:k + 5] + [0] * 5)[:5]))
with open("a.iec", "w", newline="\r\n") as f:
    f.write("".join("A004" + r.ljust(66) + "\n" for r in records))
spc = bytearray(384)
struct.pack_into("<hh", spc, 0, 1, 1)
struct.pack_into("<h", spc, 34, 2)
struct.pack_into("<hhH", spc, 60, 3, 1, 32)
struct.pack_into("<d", spc, 72, (start - 283996800) / 86400)
struct.pack_into("<ff", spc, 90, 310.5, 300)
struct.pack_into("<fff", spc, 128 + 20, 0.3, 2.5, 0)
struct.pack_into("<32I", spc, 256, *counts)
open("a.spc", "wb").write(bytes(spc))
pcf = bytearray(256 + 512)
struct.pack_into("<h3s", pcf, 0, 2, b"DHS")
pcf[256:256 + 180] = b"written by python".ljust(180)
pcf[256 + 180:256 + 203] = b"2027-Jan-01 08:15:30.00"
struct.pack_into("<ff", pcf, 256 + 204, 300, 310.5)
struct.pack_into("<5f", pcf, 256 + 224, 0.3, 2.5 * 32, 0, 0, 0)
struct.pack_into("<i", pcf, 256 + 252, 32)
struct.pack_into("<32f", pcf, 512, *counts)
open("a.pcf", "wb").write(bytes(pcf))
def cam(v):
    b = struct.pack("<f", v * 4)
    return b[2:4] + b[0:2]
cnf = bytearray(0xA00 + 0x200 + 4 * 32)
for k, (kind, at) in enumerate([(0x12000, 0x200), (0x12005, 0xA00)]):
    struct.pack_into("<I", cnf, 0x70 + 0x30 * k, kind)
    struct.pack_into("<I", cnf, 0x70 + 0x30 * k + 0x0A, at)
struct.pack_into("<IHxxxxxxxxxxH", cnf, 0x200, 0x12000, 0, 0x30)
struct.pack_into("<HH", cnf, 0x200 + 0x22, 0, 0x100)
cnf[0x200 + 0x30 + 0x44:0x200 + 0x30 + 0x4C] = cam(0.3) + cam(2.5)
t = 0x200 + 0x30 + 0x100
struct.pack_into("<Qqq", cnf, t + 1, int((start + 3506716800) * 10**7), -3105000000, -3000000000)
struct.pack_into("<I", cnf, 0xA00, 0x12005)
struct.pack_into("<H", cnf, 0xA00 + 0x10, 0x30)
struct.pack_into("<HH", cnf, 0xA00 + 0x28, 0x1D0, 32)
struct.pack_into("<32I", cnf, 0xA00 + 0x200, *counts)
open("a.cnf", "wb").write(bytes(cnf))
rc = ET.Element("ResultDataFile")
ET.SubElement(rc, "FormatVersion").text = "120920"
data = ET.SubElement(ET.SubElement(rc, "ResultDataList"), "ResultData")
ET.SubElement(ET.SubElement(data, "DeviceConfigReference"), "Name").text = "RadiaCode-103"
ET.SubElement(data, "StartTime").text = "2027-01-01T08:15:30"
es = ET.SubElement(data, "EnergySpectrum")
ET.SubElement(es, "NumberOfChannels").text = "32"
ET.SubElement(es, "SpectrumName").text = "written by python"
coefficients = ET.SubElement(ET.SubElement(es, "EnergyCalibration"), "Coefficients")
for c in ("0.3", "2.5", "0"):
    ET.SubElement(coefficients, "Coefficient").text = c
ET.SubElement(es, "MeasurementTime").text = "300"
points = ET.SubElement(es, "Spectrum")
for c in counts:
    ET.SubElement(points, "DataPoint").text = str(c)
ET.ElementTree(rc).write("a.xml", xml_declaration=True, encoding="UTF-8")
)PY";

class CliImport : public ::testing::Test {
protected:
    test::temp_dir dir;
    void SetUp() override {
        dir.write("writer.py", writer_script);
        const std::string command =
            "cd " + test::shell_quote(dir.path().string()) + " && /usr/bin/python3 writer.py";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    test::cli_result run(const std::string& commands) {
        return test::run_cli(dir.path().string(), {"-c", commands});
    }
    std::vector<double> exported(const std::string& name) {
        std::istringstream in(dir.read(name));
        std::vector<double> y;
        double x, v;
        while (in >> x >> v) y.push_back(v);
        return y;
    }
    std::vector<double> written_counts() {
        std::istringstream in(dir.read("counts.txt"));
        std::vector<double> c;
        double v;
        while (in >> v) c.push_back(v);
        return c;
    }
};

TEST_F(CliImport, EachFormatImportsAndExportsItsCounts) {
    struct row {
        const char* file;
        const char* line;
        const char* kev; // kev_per_channel afterwards
    } rows[] = {
        {"a.spe",
         ":-) SPE spectrum of 32 channels, live time 300 s, calibration E = 0.3 + 2.5 ch keV",
         "2.5"},
        {"a.chn",
         ":-) CHN spectrum of 32 channels, live time 300 s, calibration E = 2 + 1.5 ch + "
         "0.001 ch^2 keV",
         "0.000000"},
        {"a.n42",
         ":-) N42 spectrum of 32 channels, live time 60.5 s, calibration E = 0.1 + 3 ch keV", "3"},
        {"a.csv", ":-) CSV spectrum of 32 channels, live time unknown, no calibration", "0.000000"},
    };
    for (const row& r : rows) {
        const auto out = run(std::string("import-spectrum ") + r.file +
                             "; export-input out.dat; print kev_per_channel");
        ASSERT_EQ(out.status, 0) << r.file << "\n" << out.err;
        EXPECT_NE(out.err.find(std::string(r.line) + "\n"), std::string::npos) << out.err;
        EXPECT_EQ(exported("out.dat"), written_counts()) << r.file;
        EXPECT_EQ(out.out.rfind(std::string("kev_per_channel="), 0), 0u) << out.out;
        const double kev = std::strtod(out.out.c_str() + 16, nullptr);
        EXPECT_DOUBLE_EQ(kev, std::strtod(r.kev, nullptr)) << r.file << ": " << out.out;
    }
    const auto quadratic = run("import-spectrum a.chn");
    EXPECT_NE(quadratic.err.find(":-O the calibration E = 2 + 1.5 ch + 0.001 ch^2 keV cannot be "
                                 "held by kev_per_channel; the record stays\n"),
              std::string::npos)
        << quadratic.err;
    const auto offered = run("import-spectrum a.n42; info");
    EXPECT_NE(offered.err.find(":-) kev_per_channel = 3 from the file's calibration\n"),
              std::string::npos)
        << offered.err;
    EXPECT_NE(offered.out.find("input_spectrum: 32 channels\ninput_metadata: N42, live time "
                               "60.5 s, calibration E = 0.1 + 3 ch keV, title s\n"),
              std::string::npos)
        << offered.out;
    // Without an instrument file, info has no metadata line.
    EXPECT_EQ(run("import-target counts.txt; info").out.find("input_metadata"), std::string::npos);
}

// The formats beyond SPE, CHN, N42 and CSV, written by the script: each imports with its counts,
// times and calibration, and export-n42 writes a file that imports again with the same ones.
TEST_F(CliImport, EveryNewFormatImportsAndGoesThroughN42Unchanged) {
    struct row {
        const char* file;
        const char* line;
    } rows[] = {
        {"a.cnf",
         ":-) CNF spectrum of 32 channels, live time 300 s, calibration E = 0.3 + 2.5 ch keV"},
        {"a.spc", ":-) ORTEC SPC spectrum of 32 channels, live time 300 s, calibration E = 0.3 + "
                  "2.5 ch keV"},
        {"a.pcf",
         ":-) PCF spectrum of 32 channels, live time 300 s, calibration E = 0.3 + 2.5 ch keV"},
        {"a.iec",
         ":-) IEC 1455 spectrum of 32 channels, live time 300 s, calibration E = 0.3 + 2.5 ch keV"},
        {"a.mca",
         ":-) MCA spectrum of 32 channels, live time 300 s, calibration E = 0.3 + 2.5 ch keV"},
        {"a.tka", ":-) TKA spectrum of 32 channels, live time 300 s, no calibration"},
        {"a.xml", ":-) RadiaCode spectrum of 32 channels, live time 300 s, calibration E = 0.3 + "
                  "2.5 ch keV"},
    };
    for (const row& r : rows) {
        const auto out = run(std::string("import-spectrum ") + r.file +
                             "; export-input out.dat; export-n42 back.n42; info");
        ASSERT_EQ(out.status, 0) << r.file << "\n" << out.err;
        EXPECT_NE(out.err.find(std::string(r.line) + "\n"), std::string::npos) << out.err;
        EXPECT_EQ(exported("out.dat"), written_counts()) << r.file;
        const auto back = run("import-spectrum back.n42; export-input back.dat; info");
        ASSERT_EQ(back.status, 0) << r.file << "\n" << back.err;
        const std::string line = r.line;
        const std::string n42_line = ":-) N42" + line.substr(line.find(" spectrum of"));
        EXPECT_NE(back.err.find(n42_line + "\n"), std::string::npos) << r.file << "\n" << back.err;
        EXPECT_EQ(exported("back.dat"), written_counts()) << r.file;
    }
}

TEST_F(CliImport, BrokenFilesFailAndLeaveTheInputSpectrum) {
    std::string chn = dir.read("a.chn");
    chn[30] = char(0x00);
    chn[31] = char(0x40); // 16384 channels announced, 32 present
    dir.write("long.chn", chn);
    dir.write("bad.spe", "$DATA:\n0 99\n1 2 3\n");
    for (const char* bad : {"long.chn", "bad.spe", "missing.n42"}) {
        const auto r = run(std::string("import-spectrum a.csv; import-spectrum ") + bad + "; info");
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find(":-( import_spectrum: " + std::string(bad) + ": "), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(":-( input spectrum not loaded!\n"), std::string::npos) << r.err;
    }
    const auto r = run("import-spectrum a.csv; import-spectrum long.chn; export-input out.dat");
    EXPECT_EQ(r.status, 1);
    const auto kept = run("import-spectrum a.csv; export-input before.dat");
    ASSERT_EQ(kept.status, 0) << kept.err;
    // With --keep-going the run goes on with the old input spectrum.
    const auto going =
        test::run_cli(dir.path().string(), {"--keep-going", "-c",
                                            "import-spectrum a.csv; import-spectrum long.chn; "
                                            "export-input out.dat"});
    EXPECT_EQ(going.status, 1);
    EXPECT_EQ(exported("out.dat"), written_counts());
    const auto usage = run("import-spectrum a.n42 0");
    EXPECT_EQ(usage.status, 2);
    const auto help = test::run_cli(dir.path().string(), {"--help"});
    EXPECT_NE(help.out.find("\n  import-spectrum FILE [N] "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n  unfold-all [MASK] [--shard K/N] "), std::string::npos) << help.out;
}

// With uncertainty replicas the dose rate gets its sigma too, after the dose's.
TEST_F(CliImport, ReplicasGiveTheDoseRateItsSigma) {
    // The model at the scale whose 1024 channels span the file's 96 keV.
    const auto r = run("set matrix_dimension=32 kev_per_channel=96 inversion_method=1\n"
                       "cdte\nimport-spectrum a.n42\n"
                       "set start_method=1 use_sand=1 max_iterations=5 calc_dose=1 dose_class=3\n"
                       "set accept_poor_fit=1\n" // the file is no detector's spectrum
                       "set replicas=10 replica_seed=3\nunfold-one");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t dose = r.err.find(":-O Dose: "), rate = r.err.find(":-O Dose rate: ");
    const std::size_t sigma = r.err.find(":-O Dose uncertainty: ");
    const std::size_t rate_sigma = r.err.find(":-O Dose rate uncertainty: ");
    ASSERT_NE(rate_sigma, std::string::npos) << r.err;
    EXPECT_LT(dose, rate);
    EXPECT_LT(rate, sigma);
    EXPECT_LT(sigma, rate_sigma);
    const double sigma_dose = std::strtod(r.err.c_str() + sigma + 22, nullptr);
    const double sigma_rate = std::strtod(r.err.c_str() + rate_sigma + 27, nullptr);
    EXPECT_GT(sigma_dose, 0.0);
    EXPECT_NEAR(sigma_rate, sigma_dose / 60.5 * 3600.0, 1e-3 * sigma_rate);
    EXPECT_NE(r.err.find(" [Sv/h] (1 sigma, live time 60.5 s)\n", rate_sigma), std::string::npos);
}

// A measured background: imported beside the input spectrum (an N42 file's Background by
// default), shown by info, subtracted by the unfolding when asked; a refused import or
// subtraction fails its command and changes nothing.
TEST_F(CliImport, AMeasuredBackgroundIsImportedAndSubtracted) {
    // Two spectra of the same 32 channels: the room (Background, 600 s) first, then the source.
    std::string n42 = dir.read("a.n42");
    const std::string room =
        "<RadMeasurement id=\"b\"><MeasurementClassCode>Background</MeasurementClassCode>"
        "<Spectrum id=\"room\" energyCalibrationReference=\"c\"><LiveTimeDuration>PT600S"
        "</LiveTimeDuration><ChannelData>" +
        std::string(32 * 2, ' ') + "</ChannelData></Spectrum></RadMeasurement>";
    std::string room_counts;
    for (int k = 0; k < 32; ++k) room_counts += "10 ";
    std::string with_room = room;
    with_room.replace(with_room.find(std::string(64, ' ')), 64, room_counts);
    n42.insert(n42.find("<RadMeasurement"), with_room);
    dir.write("two.n42", n42);
    const auto r = run("import-spectrum a.n42; import-background two.n42; info");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(":-) measured background of 32 channels, live time 600 s\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("background_spectrum: 32 channels\nbackground_metadata: N42, live time "
                         "600 s, calibration E = 0.1 + 3 ch keV, title room\n"),
              std::string::npos)
        << r.out;

    // The model at the scale whose 1024 channels span the file's 96 keV.
    const std::string unfold =
        "set matrix_dimension=32 kev_per_channel=96 inversion_method=1; "
        "cdte; set start_method=1 use_sand=1 max_iterations=5 accept_poor_fit=1; ";
    // 60.5 s of the source less 60.5 / 600 of 10 counts per channel.
    const auto net = run(unfold + "import-spectrum a.n42; import-background two.n42; "
                                  "set subtract_measured_background=1; unfold-one");
    EXPECT_EQ(net.status, 0) << net.err;
    EXPECT_NE(net.err.find(":-) vector calculated deconvoluted\n"), std::string::npos);

    // No live time (CSV): the import is refused and the background stays as it was.
    auto keep_going = [&](const std::string& commands) {
        return test::run_cli(dir.path().string(), {"--keep-going", "-c", commands});
    };
    const auto no_time = keep_going("import-background two.n42; import-background a.csv; info");
    EXPECT_EQ(no_time.status, 1);
    EXPECT_NE(no_time.err.find(":-( import_background: a.csv: no live time: a background is "
                               "scaled by its live time\n"),
              std::string::npos)
        << no_time.err;
    EXPECT_NE(no_time.out.find("background_metadata: N42"), std::string::npos) << no_time.out;
    // A file of one spectrum without N, and an N42 file without a Background.
    EXPECT_EQ(run("import-background a.spe; info").status, 0);
    const auto none = keep_going("import-background a.n42; info");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no Background spectrum in the file"), std::string::npos);
    EXPECT_EQ(none.out.find("background_spectrum"), std::string::npos);
    // A Target input has no live time: the unfolding refuses the subtraction.
    const auto target = run(unfold + "import-target counts.txt; import-background two.n42; "
                                     "set subtract_measured_background=1; unfold-one");
    EXPECT_EQ(target.status, 1);
    EXPECT_NE(target.err.find(":-( measured background: the live time of the spectrum is not "
                              "known\n"),
              std::string::npos)
        << target.err;
}

TEST_F(CliImport, UnfoldAllWithAMaskUnfoldsAFolderOfN42Files) {
    std::filesystem::create_directory(dir.file("in"));
    std::filesystem::create_directory(dir.file("out"));
    for (const char* name : {"in/r1.n42", "in/r2.N42", "in/r3.n42"})
        std::filesystem::copy_file(dir.file("a.n42"), dir.file(name));
    std::filesystem::copy_file(dir.file("a.csv"), dir.file("in/other.csv"));
    const auto r =
        run("set matrix_dimension=32 kev_per_channel=96 inversion_method=1\n"
            "cdte\n"
            "set input_path=in output_path=out save_spectrum=1 fluence_only=1\n"
            "set kev_per_channel=3 start_method=1 use_sand=1 max_iterations=5 accept_poor_fit=1\n"
            "set calc_dose=1 dose_class=3\n"
            "unfold-all *.n42");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* out : {"out/r1.DAT", "out/r2.DAT", "out/r3.DAT"})
        EXPECT_FALSE(dir.read(out).empty()) << out;
    EXPECT_TRUE(dir.read("out/other.DAT").empty());
    std::size_t rates = 0;
    for (std::size_t at = r.err.find(":-O Dose rate: "); at != std::string::npos;
         at = r.err.find(":-O Dose rate: ", at + 1)) {
        ++rates;
        // The line follows the dose line.
        const std::size_t line_start = r.err.rfind('\n', at - 2);
        EXPECT_EQ(r.err.compare(line_start + 1, 10, ":-O Dose: "), 0)
            << r.err.substr(line_start, 80);
        EXPECT_NE(r.err.find("[Sv/h] (live time 60.5 s)\n", at), std::string::npos);
    }
    EXPECT_EQ(rates, 3u) << r.err;
    EXPECT_NE(r.err.find(":-) unfold all spectra finished\n"), std::string::npos);
    // Without the mask, the folder's "*.asc" files only, as always.
    const auto plain = run("set input_path=in; unfold-all");
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("N42 spectrum"), std::string::npos);
}

} // namespace
} // namespace qv
