// The file of an unfolded spectrum: the parameter header line by line, the data lines, and
// batch runs that write a file of the same name again.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/protocol_lines.h"
#include "support/temp_dir.h"
#include "unfold/output_file.h"
#include "unfold/provenance.h"

namespace qv {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

to_do_list hash_record() {
    to_do_list r;
    r.comment_char = '#';
    r.matrix_dimension = 256;
    return r;
}

TEST(output_header, AFreshRecordLineByLine) {
    const std::vector<std::string> expected = {
        "# spectrum unfolded by Quorvane V1.0",
        "# Quorvane development team",
        "",
        "# used channels: 256",
        "# inverse matrix was not calculated",
        "",
        "# Starting Values",
        "# starting value method: SVD-FIT",
        "",
        "# smoothing of input for starting value method:NO",
        "# smoothing of output from starting value method:NO",
        "# smoothing of input for SAND II:NO",
        "# sub background: NO",
        "# avoid negative values in difference vector: NO",
        "",
        "# SAND II",
        "# use SAND II: NO",
    };
    const std::string text = output_header_text(hash_record(), 1.0);
    EXPECT_EQ(lines_of(text), expected);
    EXPECT_EQ(text.back(), '\n');
}

TEST(output_header, SectionsByOption) {
    struct section_case {
        const char* name;
        void (*set)(to_do_list&);
        std::string excerpt;
    };
    const section_case cases[] = {
        {"SVD", [](to_do_list& r) { r.inversion_method = 1; },
         "# inverse matrix was designed by SVD-decomposition\n\n# Starting Values\n"},
        // LU has no line feed of its own: the starting-value section's empty line ends the line.
        {"LU", [](to_do_list& r) { r.inversion_method = 2; },
         "# inverse matrix was designed by LU-decomposition\n# Starting Values\n"},
        {"Gauss-Jordan", [](to_do_list& r) { r.inversion_method = 3; },
         "# inverse matrix was \n# Starting Values\n"},
        {"imported inverse", [](to_do_list& r) { r.inversion_method = 5; },
         "# inverse matrix was \n# Starting Values\n"},
        {"multiply", [](to_do_list& r) { r.start_method = 1; },
         "# starting value method: multiply by inverse matrix\n"},
        {"constant",
         [](to_do_list& r) {
             r.start_method = 2;
             r.start_constant = 1.5;
         },
         "# starting value method: constanze = 1.500000\n"},
        {"stripping",
         [](to_do_list& r) {
             r.start_method = 3;
             r.strip_percent = 40;
         },
         "# starting value method: stripping\n# 40% subtracted by stripping\n"},
        {"unknown start method", [](to_do_list& r) { r.start_method = 9; },
         "# starting value method: \n# smoothing of input"},
        {"background and negatives",
         [](to_do_list& r) {
             r.subtract_background = 1;
             r.avoid_negative = 1;
         },
         "# sub background: YES\n# avoid negative values in difference vector: YES\n"},
        {"SAND II not forced",
         [](to_do_list& r) {
             r.use_sand = 1;
             r.max_iterations = 200;
         },
         "# use SAND II: YES\n# maximal iteration runs: 200\n# forcea number of sand II runs: "
         "NO\n"},
        {"SAND II forced",
         [](to_do_list& r) {
             r.use_sand = 1;
             r.max_iterations = 9;
             r.force_iterations = 1;
             r.forced_iterations = 25;
         },
         "# maximal iteration runs: 9\n# force 25 sand II runs: YES\n"},
        {"H*(10)",
         [](to_do_list& r) {
             r.calc_dose = 1;
             r.inner_azimuth = 0;
             r.outer_azimuth = 180;
             r.azimuth_step = 2;
         },
         "\n# DOSE\n# dose class: H\xF8(10mm)\n# inner azimuth angle: 0\n# outer azimuth angle: "
         "180\n"
         "# azimuth angle steps: 2\n# dose: 1.234568e-07[Sv]\n"},
        {"H'(10,0)",
         [](to_do_list& r) {
             r.calc_dose = 1;
             r.dose_class = 1;
         },
         "# dose class: H'(10mm, 0\xF8)\n"},
        {"H_p(0.07)",
         [](to_do_list& r) {
             r.calc_dose = 1;
             r.dose_class = 2;
             r.dose_depth = 0;
         },
         "# dose class: H_p(0,07mm)\n"},
        {"H_p(10)",
         [](to_do_list& r) {
             r.calc_dose = 1;
             r.dose_class = 2;
             r.dose_depth = 1;
         },
         "# dose class: H_p(10mm)\n"},
        {"H_x",
         [](to_do_list& r) {
             r.calc_dose = 1;
             r.dose_class = 3;
         },
         "# dose class: H_x\n"},
        // The options beyond the described ones, each after SAND II's lines when it is on.
        {"MLEM to the noise level above 20 keV",
         [](to_do_list& r) {
             r.use_sand = 1;
             r.max_iterations = 2000;
             set_field(r, *find_field("unfold_method"), "1");
             set_field(r, *find_field("stop_rule"), "1");
             set_field(r, *find_field("unfold_min_kev"), "20");
         },
         "# forcea number of sand II runs: NO\n# method: MLEM\n# stop: at the noise level, at "
         "most 2000 iterations\n# lower energy limit: 20 keV\n"},
    };
    for (const auto& c : cases) {
        to_do_list r = hash_record();
        c.set(r);
        const std::string text = output_header_text(r, 1.2345678e-7);
        EXPECT_NE(text.find(c.excerpt), std::string::npos) << c.name << "\n" << text;
    }
    EXPECT_EQ(output_header_text(hash_record(), 1.0).find("DOSE"), std::string::npos);
    // SAND II with the described rules says nothing more.
    to_do_list sand = hash_record();
    sand.use_sand = 1;
    for (const char* word : {"# method:", "# stop:", "# lower energy limit"})
        EXPECT_EQ(output_header_text(sand, 1.0).find(word), std::string::npos) << word;
}

TEST(output_header, FilterBlocks) {
    smoothing_parameters p;
    p.kind = 1;
    p.points_left = 4;
    p.points_right = 5;
    p.order_derivative = 0;
    p.order_polynomial = 2;
    EXPECT_EQ(filter_block_text('#', p),
              "# smoothing filter / operator:\n# Savitzky-Golay smoothing:\n"
              "# points to left: 4\n# points to right: 5\n"
              "# order derivative: 0\n# order polynomial: 2\n");
    const std::pair<int, std::string> one_liners[] = {
        {0, "# simple fourier filter over 7 points\n"},
        {2, "# fourier smoothing over 7 points with LLS\n"},
        {3, "# fourier smoothing over 7 points with LNLOG^-1\n"},
        {4, "# operator exp(x)\n"},
        {5, "# operator ln(x)\n"},
        {6, "# operator sqrt(x)\n"},
        {7, "# operator sqr(x)\n"},
        {8, "# operator ln(ln(sqrt(x)))\n"},
        {9, "# operator sqr(exp(exp(x)))\n"},
        {12, ""},
    };
    p.points = 7;
    for (const auto& [kind, line] : one_liners) {
        p.kind = std::uint8_t(kind);
        EXPECT_EQ(filter_block_text('#', p), "# smoothing filter / operator:\n" + line) << kind;
    }
    to_do_list r = hash_record();
    r.presmooth_sand = 1;
    r.presmooth_sand_par.kind = 6;
    EXPECT_NE(
        output_header_text(r, 0).find("# smoothing of input for SAND II:YES\n# smoothing filter / "
                                      "operator:\n# operator sqrt(x)\n# sub background"),
        std::string::npos);
}

TEST(output_header, AZeroCommentCharacterWritesAZeroByte) {
    to_do_list r = hash_record();
    r.comment_char = 0;
    r.use_sand = 1;
    r.calc_dose = 1;
    for (const auto& line : lines_of(output_header_text(r, 0.0))) {
        if (line.empty()) continue;
        EXPECT_EQ(line[0], '\0') << line.substr(1);
    }
}

// A spectrum of two channels (x 4 and 8, fluence 10 and 20) and its dose spectrum.
struct two_channels {
    spectrum_ptr s = new_spectrum(2);
    dosis_struct d;
    two_channels() {
        d.p_dosis_sp = new_spectrum(2);
        for (int i = 1; i <= 2; ++i) {
            s->vect_x->vector[i] = 4.0 * i;
            s->vect_y->vector[i] = 10.0 * i;
            d.p_dosis_sp->vect_y->vector[i] = 1e-9 * i;
        }
    }
};

TEST(output_file, HeaderAndDataOnDisk) {
    test::temp_dir dir;
    test::captured_protocol log;
    two_channels c;
    spectrum_ptr& s = c.s;
    dosis_struct& d = c.d;
    to_do_list r = hash_record();
    r.write_parameters = 1;
    ASSERT_TRUE(write_output_spectrum(dir.file("a.dat").c_str(), r, s.get(), &d, 3e-9));
    EXPECT_EQ(dir.read("a.dat"),
              output_header_text(r, 3e-9) +
                  "4.0 1.000000e+01 1.000000e-09\n8.0 2.000000e+01 2.000000e-09\n");
    r.fluence_only = 1;
    ASSERT_TRUE(write_output_spectrum(dir.file("a.dat").c_str(), r, s.get(), nullptr, 0.0));
    EXPECT_EQ(dir.read("a.dat"),
              output_header_text(r, 0.0) + "4.0 1.000000e+01\n8.0 2.000000e+01\n");
    EXPECT_TRUE(log.texts().empty());
}

// With a band from replicas: the header's last line names them, the data lines carry the
// sigmas after the usual columns; a band of another spectrum is not written.
TEST(output_file, TheBandAddsAHeaderLineAndTwoColumns) {
    test::temp_dir dir;
    test::captured_protocol log;
    two_channels c;
    spectrum_ptr& s = c.s;
    dosis_struct& d = c.d;
    uncertainty_band band;
    band.replicas = 50;
    band.seed = -4;
    band.has_dose = true;
    band.sigma_fluence = {0.5, 0.25};
    band.sigma_dose = {2e-11, 3e-11};
    to_do_list r = hash_record();
    r.write_parameters = 1;
    const std::string path = dir.file("a.dat");
    ASSERT_TRUE(write_output_spectrum(path.c_str(), r, s.get(), &d, 3e-9,
                                      open_mode::create_or_truncate, &band));
    EXPECT_EQ(dir.read("a.dat"), output_header_text(r, 3e-9) +
                                     "# uncertainty: 50 Poisson replicas, seed -4\n"
                                     "4.0 1.000000e+01 1.000000e-09 5.000000e-01 2.000000e-11\n"
                                     "8.0 2.000000e+01 2.000000e-09 2.500000e-01 3.000000e-11\n");
    r.fluence_only = 1;
    r.write_parameters = 0;
    ASSERT_TRUE(write_output_spectrum(path.c_str(), r, s.get(), &d, 3e-9,
                                      open_mode::create_or_truncate, &band));
    EXPECT_EQ(dir.read("a.dat"), "4.0 1.000000e+01 5.000000e-01\n8.0 2.000000e+01 2.500000e-01\n");
    band.sigma_fluence.push_back(1.0);
    ASSERT_TRUE(write_output_spectrum(path.c_str(), r, s.get(), &d, 3e-9,
                                      open_mode::create_or_truncate, &band));
    EXPECT_EQ(dir.read("a.dat"), "4.0 1.000000e+01\n8.0 2.000000e+01\n");
    EXPECT_TRUE(log.texts().empty());
}

// Without the header, a second batch run writes the file anew instead of appending its data to
// the first run's.
TEST(output_file, ASecondRunWithoutHeaderDoesNotDoubleTheData) {
    test::temp_dir dir;
    spectrum_ptr s = new_spectrum(1);
    s->vect_x->vector[1] = 1.0;
    s->vect_y->vector[1] = 2.0;
    to_do_list r = hash_record();
    r.fluence_only = 1;
    for (int run = 0; run < 2; ++run)
        ASSERT_TRUE(write_output_spectrum(dir.file("b.dat").c_str(), r, s.get(), nullptr, 0.0));
    EXPECT_EQ(dir.read("b.dat"), "1.0 2.000000e+00\n");
    // A caller that continues a file says so.
    ASSERT_TRUE(write_output_spectrum(dir.file("b.dat").c_str(), r, s.get(), nullptr, 0.0,
                                      open_mode::append));
    EXPECT_EQ(dir.read("b.dat"), "1.0 2.000000e+00\n1.0 2.000000e+00\n");
}

TEST(output_file, WriterFailures) {
    test::temp_dir dir;
    test::captured_protocol log;
    spectrum_ptr s = new_spectrum(2);
    dosis_struct short_dose;
    short_dose.p_dosis_sp = new_spectrum(1);
    dosis_struct no_dose;
    dosis_struct good;
    good.p_dosis_sp = new_spectrum(2);
    const std::string path = dir.file("c.dat");
    EXPECT_FALSE(write_fluence_dose(nullptr, &good, path.c_str(), open_mode::append));
    EXPECT_FALSE(write_fluence_dose(s.get(), nullptr, path.c_str(), open_mode::append));
    EXPECT_FALSE(write_fluence_dose(s.get(), &short_dose, path.c_str(), open_mode::append));
    EXPECT_FALSE(write_fluence_dose(s.get(), &no_dose, path.c_str(), open_mode::append));
    EXPECT_FALSE(
        write_fluence_dose(s.get(), &good, dir.file("no/dir/c.dat").c_str(), open_mode::append));
    write_output_header(path.c_str(), nullptr, 0.0);
    const to_do_list r;
    write_output_header(dir.file("no/dir/c.dat").c_str(), &r, 0.0);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{
                  ":-( no pspec or d_s", ":-( no pspec or d_s", ":-( dimension or data error!",
                  ":-( dimension or data error!", ":-(( Filename not useable!",
                  ":-( where is my todolist pointer", ":-( problems during opening the file"}));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The provenance lines stand above the data even without the parameter header, and a result the
// fit-quality gate refused but accept_poor_fit kept is marked there.
TEST(output_file, ProvenanceAndTheFitMarkWithoutTheParameterHeader) {
    test::temp_dir dir;
    two_channels c;
    to_do_list r = hash_record();
    set_field(r, *find_field("provenance"), "1");
    provenance p;
    p.record_hex = "00";
    p.fit = "accepted";
    p.beyond_noise_share = 0.125;
    const std::string path = dir.file("a.dat");
    ASSERT_TRUE(write_output_spectrum(path.c_str(), r, c.s.get(), &c.d, 3e-9,
                                      open_mode::create_or_truncate, nullptr, &p));
    const std::string text = dir.read("a.dat");
    EXPECT_EQ(text.rfind("# fit: refused by the fit-quality gate (12.5 % of the counts misplaced "
                         "beyond the noise), written as asked (accept_poor_fit=1)\n# provenance\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\n4.0 1.000000e+01 1.000000e-09\n8.0"), std::string::npos) << text;
    // A continuation of a file gets its data alone.
    ASSERT_TRUE(write_output_spectrum(path.c_str(), r, c.s.get(), &c.d, 3e-9, open_mode::append,
                                      nullptr, &p));
    EXPECT_EQ(dir.read("a.dat"), text + "4.0 1.000000e+01 1.000000e-09\n8.0 2.000000e+01 "
                                        "2.000000e-09\n");
}

} // namespace
} // namespace qv
