// Spectrum files: the binary ".spc" file, the Target ASCII spectrum and the two-column format.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "files/spectrum_ascii.h"
#include "files/spectrum_file.h"
#include "files/target_spectrum.h"
#include "support/privileges.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

spectrum_ptr spectrum_of(const std::vector<double>& x, const std::vector<double>& y) {
    spectrum_ptr s = new_spectrum(std::int32_t(x.size()));
    std::copy(x.begin(), x.end(), s->vect_x->vector.data());
    std::copy(y.begin(), y.end(), s->vect_y->vector.data());
    return s;
}

std::vector<double> xs(const SPECTRUM& s) {
    return {s.vect_x->vector.data(), s.vect_x->vector.data() + s.channels};
}
std::vector<double> ys(const SPECTRUM& s) {
    return {s.vect_y->vector.data(), s.vect_y->vector.data() + s.channels};
}

struct spectrum_files : ::testing::Test {
    test::temp_dir dir;
    test::scripted_ui ui;
    to_do_list record;
    test::captured_protocol log;
};

TEST_F(spectrum_files, BinarySpectrumRoundTripIsExact) {
    std::strcpy(record.input_path.data(), "/in");
    std::strcpy(record.output_path.data(), "/out");
    spectrum_ptr s = spectrum_of({1.0, 2.5, -0.0}, {1e-310, 1.0 / 3.0, 6.02e23});
    ui.answer({dir.file("s.spc"), dir.file("s.spc")});
    EXPECT_EQ(save_spectrum_file(ui, record, s.get()), file_outcome::done);
    loaded_spectrum back = load_spectrum_file(ui, record);
    ASSERT_EQ(back.outcome, file_outcome::done);
    ASSERT_EQ(back.spectrum->channels, 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back.spectrum->vect_x->vector[i]),
                  std::bit_cast<std::uint64_t>(s->vect_x->vector[i]));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back.spectrum->vect_y->vector[i]),
                  std::bit_cast<std::uint64_t>(s->vect_y->vector[i]));
    }
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{":-) vector saved!", ":-) Input Spectrum loaded!"}));
    ASSERT_EQ(ui.dialogs.size(), 2u);
    EXPECT_EQ(ui.dialogs[0].title, "Standard Spektrum speichern");
    EXPECT_EQ(ui.dialogs[0].ok_text, "speichern");
    EXPECT_EQ(ui.dialogs[0].initial_name, "/out/*.spc");
    EXPECT_EQ(ui.dialogs[1].title, "Standard Spektrum laden");
    EXPECT_EQ(ui.dialogs[1].ok_text, "laden");
    EXPECT_EQ(ui.dialogs[1].initial_name, "/in/*.spc");
}

TEST_F(spectrum_files, SavingFailures) {
    // Without a spectrum no file is created.
    EXPECT_FALSE(save_spectrum_file(dir.file("none.spc"), nullptr));
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.spc")));
    EXPECT_EQ(log.texts(), std::vector<std::string>{":-( no vector to save"});

    // A spectrum that cannot be written leaves the previous file as it was.
    spectrum_ptr good = spectrum_of({1, 2}, {3, 4});
    ASSERT_TRUE(save_spectrum_file(dir.file("s.spc"), good.get()));
    const std::string previous = dir.read("s.spc");
    spectrum_ptr broken = spectrum_of({1, 2}, {3, 4});
    broken->vect_y = new_vector_inf(1);
    log.clear();
    EXPECT_FALSE(save_spectrum_file(dir.file("s.spc"), broken.get()));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{":-(( dimension or data error!", ":-( no vector saved"}));
    EXPECT_EQ(dir.read("s.spc"), previous);

    log.clear();
    EXPECT_FALSE(save_spectrum_file(dir.file("no/dir/s.spc"), good.get()));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{":-( problems with the filename",
                                                     ":-O " + dir.file("no/dir/s.spc") + ": " +
                                                         std::strerror(ENOENT)}));
}

TEST_F(spectrum_files, ReadOnlyFilesAreNotReplaced) {
    if (test::may_write_protected_files()) GTEST_SKIP() << "this process may write every file";
    spectrum_ptr good = spectrum_of({1, 2}, {3, 4});
    dir.write("ro.spc", "keep");
    std::filesystem::permissions(dir.file("ro.spc"), std::filesystem::perms::owner_read);
    EXPECT_FALSE(save_spectrum_file(dir.file("ro.spc"), good.get()));
    EXPECT_EQ(dir.read("ro.spc"), "keep");
}

TEST_F(spectrum_files, LoadingFailures) {
    dir.write("short.spc", std::string("\0\0\0\0\0\0\0\0\2\0\0\0", 12) + std::string(24, '\0'));
    EXPECT_FALSE(load_spectrum_file(dir.file("short.spc")));
    EXPECT_FALSE(load_spectrum_file(dir.file("missing.spc")));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{":-( error structure in data!",
                                                     ":-( Input Spectrum not loaded!",
                                                     ":-( problems with filename"}));
}

TEST_F(spectrum_files, TargetSpectra) {
    struct target_case {
        const char* name;
        std::string text;
        std::vector<double> counts;
    };
    std::string long_line =
        std::string(250, ',') + "123456789,7\n"; // the first count spans column 254
    const target_case cases[] = {
        {"one line of commas", "10,20,30\n", {10, 20, 30}},
        {"blanks do not separate", "10 20 30\n", {10}},
        {"across lines in file order", "1,2\n3\n\n4,5,\n", {1, 2, 3, 4, 5}},
        {"what %li makes of odd tokens",
         "0x10,010,08,-0,1e999,12abc, 7 ,nan,\t-3\r\n",
         {16, 8, 0, 0, 1, 12, 7, -3}},
        {"a count across column 254", long_line, {123456789, 7}},
        {"a zero byte ends its line", std::string("1,2\0,3\n4\n", 9), {1, 2, 4}},
        {"last line without a line feed", "5,6", {5, 6}},
    };
    for (const auto& c : cases) {
        spectrum_ptr s = read_target_spectrum_text(c.text);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(ys(*s), c.counts) << c.name;
        std::vector<double> channels;
        for (std::size_t i = 1; i <= c.counts.size(); ++i) channels.push_back(double(i));
        EXPECT_EQ(xs(*s), channels) << c.name;
    }
    // Without any integer: no spectrum and no message.
    for (const std::string& none :
         {std::string(), std::string("a,b,c\n"), std::string(1000000, ',')})
        EXPECT_FALSE(read_target_spectrum_text(none));
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(spectrum_files, TargetImportDialog) {
    std::strcpy(record.input_path.data(), "spectra");
    dir.write("t.asc", "4,5\n");
    ui.answer({dir.file("t.asc"), dir.file("missing.asc")});
    loaded_spectrum ok = import_target_spectrum(ui, record);
    EXPECT_EQ(ok.outcome, file_outcome::done);
    loaded_spectrum missing = import_target_spectrum(ui, record);
    EXPECT_EQ(missing.outcome, file_outcome::failed);
    EXPECT_EQ(import_target_spectrum(ui, record).outcome, file_outcome::cancelled);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               ":-) input spectrum loaded!", ":-(( error opening",
                               ":-O " + dir.file("missing.asc") + ": No such file or directory",
                               ":-( input spectrum not loaded!"}));
    EXPECT_EQ(ui.dialogs.at(0).title, "Target Spektrum laden");
    EXPECT_EQ(ui.dialogs.at(0).ok_text, "laden");
    EXPECT_EQ(ui.dialogs.at(0).initial_name, "spectra/*.asc");
}

TEST_F(spectrum_files, TwoColumnExportCarriesOneDecimalInX) {
    spectrum_ptr s = spectrum_of({1.25, 2.0, 0.05, 1024.96}, {1.0, -2.5e-7, 0.0, 1e300});
    ui.answer({dir.file("s.dat")});
    EXPECT_EQ(export_spectrum_ascii(ui, record, s.get()), file_outcome::done);
    const std::string lines =
        "1.2 1.000000e+00\n2.0 -2.500000e-07\n0.1 0.000000e+00\n1025.0 1.000000e+300\n";
    EXPECT_EQ(dir.read("s.dat"), lines);
    EXPECT_EQ(ui.dialogs.at(0).title, "Origin Spektrum speichern");
    EXPECT_EQ(ui.dialogs.at(0).initial_name, "*.dat");

    // Appending adds to the file; creating starts it anew.
    ASSERT_TRUE(write_spectrum_ascii(s.get(), dir.file("s.dat").c_str(), open_mode::append));
    EXPECT_EQ(dir.read("s.dat"), lines + lines);
    ASSERT_TRUE(
        write_spectrum_ascii(s.get(), dir.file("s.dat").c_str(), open_mode::create_or_truncate));
    EXPECT_EQ(dir.read("s.dat"), lines);
}

TEST_F(spectrum_files, TwoColumnImport) {
    record.comment_char = '#';
    std::strcpy(record.output_path.data(), "results");
    dir.write("two.dat", "# x y\n1.5 10\n\n2.5 20\n");
    dir.write("three.dat", "1 2 3\n");
    ui.answer({dir.file("two.dat"), dir.file("three.dat")});
    loaded_spectrum two = import_spectrum_ascii(ui, record);
    ASSERT_EQ(two.outcome, file_outcome::done);
    EXPECT_EQ(xs(*two.spectrum), (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(ys(*two.spectrum), (std::vector<double>{10, 20}));
    EXPECT_EQ(import_spectrum_ascii(ui, record).outcome, file_outcome::failed);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{":-) recognized format 2 * 2", ":-) input spectrum loaded!",
                                        ":-) recognized format 1 * 3", ":-( not adequate formatted",
                                        ":-( input spectrum not loaded!"}));
    EXPECT_EQ(ui.dialogs.at(0).title, "Origin Spektrum laden");
    EXPECT_EQ(ui.dialogs.at(0).ok_text, "laden");
    EXPECT_EQ(ui.dialogs.at(0).initial_name, "results/*.dat");
}

TEST_F(spectrum_files, TwoColumnExportFailures) {
    ui.answer({dir.file("none.dat")});
    EXPECT_EQ(export_spectrum_ascii(ui, record, nullptr), file_outcome::failed);
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.dat")));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{":-( no vect to save", ":-( no pvect_x or pvect_y",
                                        ":-( no vector saved"}));
    log.clear();
    spectrum_ptr s = spectrum_of({1}, {2});
    EXPECT_FALSE(write_spectrum_ascii(s.get(), dir.file("no/dir/s.dat").c_str(),
                                      open_mode::create_or_truncate));
    EXPECT_EQ(log.texts(), std::vector<std::string>{":-( Filename not useable!"});
    log.clear();
    EXPECT_FALSE(read_spectrum_ascii(dir.file("missing.dat").c_str(), 0));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{":-( Where is my file?",
                                                     ":-O " + dir.file("missing.dat") +
                                                         ": No such file or directory",
                                                     ":-( error loading"}));
}

} // namespace
} // namespace qv
