#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/param_file.h"
#include "model/to_do_list.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// The parameter file's layout: every named field at its offset, with its width.
struct layout_row {
    const char* name;
    std::size_t offset;
    std::size_t width;
};

const layout_row layout[] = {
    {"matrix_dimension", 0, 4},
    {"inversion_method", 4, 1},
    {"kev_per_channel", 8, 8},
    {"presmooth_start", 16, 4},
    {"presmooth_start_par.size", 20, 2},
    {"presmooth_start_par.kind", 22, 1},
    {"presmooth_start_par.points_left", 24, 4},
    {"presmooth_start_par.points", 40, 4},
    {"presmooth_start_par.window", 44, 4},
    {"presmooth_start_par.shift_a", 48, 8},
    {"presmooth_start_par.shift_c", 64, 8},
    {"view_presmoothed", 72, 4},
    {"start_method", 76, 1},
    {"start_constant", 80, 8},
    {"view_start_output", 88, 4},
    {"postsmooth_background", 92, 4},
    {"postsmooth_background_par.size", 96, 2},
    {"view_postsmoothed", 148, 4},
    {"use_sand", 152, 4},
    {"presmooth_sand", 156, 4},
    {"presmooth_sand_par.size", 160, 2},
    {"use_predictor", 212, 4},
    {"force_iterations", 216, 4},
    {"forced_iterations", 220, 4},
    {"max_iterations", 224, 4},
    {"progress_view", 228, 1},
    {"step_rate", 232, 4},
    {"view_sand_input", 236, 4},
    {"view_result", 240, 4},
    {"calc_dose", 244, 4},
    {"view_dose", 248, 4},
    {"dose_class", 252, 1},
    {"dose_depth", 253, 1},
    {"azimuth_step", 256, 4},
    {"inner_azimuth", 260, 4},
    {"outer_azimuth", 264, 4},
    {"write_parameters", 268, 4},
    {"save_spectrum", 272, 4},
    {"matrix_path", 276, 51},
    {"input_path", 327, 51},
    {"output_path", 378, 51},
    {"aperture_path", 429, 51},
    {"force_condition_on", 532, 4},
    {"condition_exponent", 536, 4},
    {"subtract_background", 540, 4},
    {"strip_percent", 544, 4},
    {"view_rest", 548, 4},
    {"force_reduced_dynamic", 552, 4},
    {"dynamic_exponent", 556, 4},
    {"avoid_negative", 560, 4},
    {"comment_char", 564, 1},
    {"fluence_only", 568, 4},
    {"view_dose_time", 572, 4},
    {"stop_sand", 576, 4},
    {"transmission_file", 580, 52},
    {"use_transmission", 632, 4},
    {"zero_first", 636, 4},
    {"zero_first_count", 640, 4},
    {"view_residuum", 644, 4},
};

TEST(ParameterRecord, FieldsSitAtTheirOffsets) {
    for (const auto& row : layout) {
        const field_info* f = find_field(row.name);
        ASSERT_NE(f, nullptr) << row.name;
        EXPECT_EQ(f->offset, row.offset) << row.name;
        EXPECT_EQ(f->width, row.width) << row.name;
    }
    // Setting a field through its name changes exactly its bytes, little-endian.
    to_do_list r;
    const parameter_image before = encode_to_do_list(r);
    ASSERT_TRUE(set_field(r, *find_field("forced_iterations"), "305419896")); // 0x12345678
    const parameter_image after = encode_to_do_list(r);
    for (std::size_t k = 0; k < to_do_list_size; ++k) {
        if (k >= 220 && k < 224) continue;
        EXPECT_EQ(before[k], after[k]) << "byte " << k;
    }
    EXPECT_EQ(after[220], 0x78);
    EXPECT_EQ(after[221], 0x56);
    EXPECT_EQ(after[222], 0x34);
    EXPECT_EQ(after[223], 0x12);
}

TEST(ParameterRecord, FreshImage) {
    const parameter_image image = encode_to_do_list(to_do_list{});
    for (std::size_t k = 0; k < to_do_list_size; ++k) {
        const bool dimension = k == 1;                    // 1024 = 00 04 00 00
        const bool size = k == 20 || k == 96 || k == 160; // 52 = 0x34
        EXPECT_EQ(image[k], dimension ? 0x04 : size ? 0x34 : 0x00) << "byte " << k;
    }
}

TEST(ParameterRecord, AnyBytesRoundTripIncludingPads) {
    parameter_image image;
    for (std::size_t k = 0; k < image.size(); ++k)
        image[k] = static_cast<std::uint8_t>(k * 37 + 11);
    const to_do_list r = decode_to_do_list(image);
    EXPECT_EQ(encode_to_do_list(r), image);
}

TEST(ParameterRecord, SetRefusesWhatDoesNotFit) {
    to_do_list r;
    const to_do_list before = r;
    const std::string fifty(50, 'p');
    struct bad {
        const char* field;
        const char* value;
    } cases[] = {{"matrix_dimension", "12x"},
                 {"matrix_dimension", ""},
                 {"matrix_dimension", "99999999999"},
                 {"inversion_method", "256"},
                 {"inversion_method", "-1"},
                 {"kev_per_channel", "abc"},
                 {"comment_char", "ab"},
                 {"matrix_path", fifty.c_str()}};
    for (const auto& c : cases) {
        EXPECT_FALSE(set_field(r, *find_field(c.field), c.value)) << c.field << "=" << c.value;
        EXPECT_EQ(encode_to_do_list(r), encode_to_do_list(before));
    }
    EXPECT_TRUE(set_field(r, *find_field("matrix_path"), std::string(49, 'p')));
    EXPECT_TRUE(set_field(r, *find_field("comment_char"), ""));
    EXPECT_EQ(r.comment_char, 0);
}

TEST(ParameterRecord, GetAndSetEveryFieldRoundTrip) {
    to_do_list r;
    int k = 1;
    for (const auto& f : to_do_list_fields()) {
        std::string value;
        switch (f.type) {
        case field_type::real:
            value = "0.125";
            break;
        case field_type::character:
            value = ";";
            break;
        case field_type::text:
            value = "dir/" + std::to_string(k);
            break;
        case field_type::flag:
            value = std::to_string(k % 2);
            break;
        default:
            value = std::to_string(k % 200 + 1);
        }
        ASSERT_TRUE(set_field(r, f, value)) << f.name;
        EXPECT_EQ(get_field(r, f), value) << f.name;
        ++k;
    }
    const to_do_list back = decode_to_do_list(encode_to_do_list(r));
    for (const auto& f : to_do_list_fields())
        EXPECT_EQ(get_field(back, f), get_field(r, f)) << f.name;
}

class ParameterFile : public ::testing::Test {
protected:
    test::temp_dir dir;
    test::scripted_ui ui;
    test::captured_protocol protocol;
};

TEST_F(ParameterFile, SaveAndLoadGiveTheSameBytes) {
    to_do_list r;
    r.kev_per_channel = 1.28;
    r.reserved[5] = 0xAB;
    ui.answer({dir.file("a.par")});
    save_parameter_file(r, ui);
    EXPECT_TRUE(protocol.contains(":-) Parameters saved!"));
    EXPECT_EQ(ui.dialogs[0].title, "Parameter Datei speichern");
    EXPECT_EQ(ui.dialogs[0].ok_text, "speichern");
    EXPECT_EQ(ui.dialogs[0].initial_name, "standard.par");
    const std::string bytes = dir.read("a.par");
    ASSERT_EQ(bytes.size(), 648u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), encode_to_do_list(r).data(), 648));

    to_do_list loaded;
    ui.answer({dir.file("a.par")});
    load_parameter_file(loaded, ui);
    EXPECT_TRUE(protocol.contains(":-) Parameter loaded!"));
    EXPECT_EQ(encode_to_do_list(loaded), encode_to_do_list(r));
}

TEST_F(ParameterFile, SizesAreResetAndDimensionZeroKeptFromTheMenu) {
    to_do_list r;
    r.presmooth_sand_par.size = 7;
    r.matrix_dimension = 0;
    ASSERT_TRUE(write_parameter_file(r, dir.file("odd.par")));
    to_do_list loaded;
    ASSERT_TRUE(read_parameter_file(loaded, dir.file("odd.par")));
    EXPECT_EQ(loaded.presmooth_sand_par.size, 52);
    EXPECT_EQ(loaded.matrix_dimension, 0);
    test::working_directory here(dir.path());
    std::rename("odd.par", "standard.par");
    to_do_list startup;
    load_startup_parameters(startup, ui);
    EXPECT_EQ(startup.matrix_dimension, 1024);
    EXPECT_EQ(startup.presmooth_sand_par.size, 52);
}

TEST_F(ParameterFile, ShortFilesChangeNothing) {
    to_do_list r;
    r.kev_per_channel = 2.5;
    dir.write("short.par", std::string(600, '\x7f'));
    const parameter_image before = encode_to_do_list(r);
    ui.answer({dir.file("short.par")});
    load_parameter_file(r, ui);
    EXPECT_EQ(encode_to_do_list(r), before);
    EXPECT_EQ(protocol.texts(),
              (std::vector<std::string>{":-( Parameter not loaded!",
                                        ":-O " + dir.file("short.par") +
                                            ": shorter than the 648 bytes of a parameter file"}));

    test::working_directory here(dir.path());
    dir.write("standard.par", std::string(10, '\x01'));
    to_do_list startup;
    startup.kev_per_channel = 3.0;
    load_startup_parameters(startup, ui);
    EXPECT_EQ(startup.kev_per_channel, 3.0);
    EXPECT_EQ(startup.matrix_dimension, 1024);
    EXPECT_EQ(ui.beeps, (std::vector<std::pair<int, int>>{{400, 300}}));
}

TEST_F(ParameterFile, LongerFileReadsItsFirstBlock) {
    to_do_list r;
    r.max_iterations = 77;
    parameter_image image = encode_to_do_list(r);
    std::string bytes(reinterpret_cast<const char*>(image.data()), image.size());
    bytes += "trailing bytes";
    dir.write("long.par", bytes);
    to_do_list loaded;
    ASSERT_TRUE(read_parameter_file(loaded, dir.file("long.par")));
    EXPECT_EQ(loaded.max_iterations, 77);
}

TEST_F(ParameterFile, FailuresKeepTheOldFile) {
    ui.answer({dir.file("missing/dir/x.par")});
    save_parameter_file(to_do_list{}, ui);
    EXPECT_TRUE(protocol.contains(":-( Parameter not saved!"));
    ui.answer({dir.file("nothing.par")});
    to_do_list r;
    load_parameter_file(r, ui);
    EXPECT_TRUE(protocol.contains(":-( Parameter not loaded!"));
    // Cancelled dialogs do nothing.
    protocol.clear();
    load_parameter_file(r, ui);
    save_parameter_file(r, ui);
    EXPECT_TRUE(protocol.lines().empty());
}

} // namespace

// The options beyond the file's fields count only behind the marker, and setting one writes the
// marker and its own four bytes, nothing else of the reserved block.
TEST(ParameterRecord, ExtensionFieldsLiveBehindTheMarker) {
    to_do_list r;
    for (std::size_t k = 0; k < r.reserved.size(); ++k) r.reserved[k] = std::uint8_t(k + 1);
    EXPECT_FALSE(has_extension_marker(r));
    EXPECT_EQ(replicas_option(r), 0) << "junk from elsewhere changes nothing";
    EXPECT_EQ(get_field(r, *find_field("replicas")), "0");
    const auto before = r.reserved;
    ASSERT_TRUE(set_field(r, *find_field("replicas"), "250"));
    ASSERT_TRUE(set_field(r, *find_field("replica_seed"), "-3"));
    const parameter_image image = encode_to_do_list(r);
    EXPECT_EQ(std::memcmp(image.data() + 480, "QVX1", 4), 0);
    EXPECT_EQ(image[484], 250);
    EXPECT_EQ(image[485], 0);
    EXPECT_EQ(image[488], 0xFD);
    EXPECT_EQ(image[491], 0xFF);
    for (std::size_t k = 12; k < r.reserved.size(); ++k) EXPECT_EQ(r.reserved[k], before[k]) << k;
    EXPECT_EQ(replicas_option(r), 250);
    EXPECT_EQ(replica_seed_option(r), -3);
    EXPECT_EQ(get_field(r, *find_field("replica_seed")), "-3");
    for (const char* bad : {"1", "-1", "10001"})
        EXPECT_TRUE(field_limit_problem(*find_field("replicas"), bad).has_value()) << bad;
    for (const char* good : {"0", "2", "10000"})
        EXPECT_FALSE(field_limit_problem(*find_field("replicas"), good).has_value()) << good;
}

TEST_F(ParameterFile, LoadedReplicasOutOfRangeAreOff) {
    struct row {
        std::int32_t stored;
        bool reported;
    } rows[] = {{1, true}, {-7, true}, {10001, true}, {0, false}, {2, false}, {10000, false}};
    for (const auto& c : rows) {
        to_do_list r;
        set_extension_field(r, replicas_offset, c.stored);
        set_extension_field(r, replica_seed_offset, 9);
        ASSERT_TRUE(write_parameter_file(r, dir.file("x.par")));
        protocol.clear();
        to_do_list loaded;
        ASSERT_TRUE(read_parameter_file(loaded, dir.file("x.par")));
        EXPECT_EQ(extension_field(loaded, replicas_offset), c.reported ? 0 : c.stored);
        EXPECT_EQ(replica_seed_option(loaded), 9);
        EXPECT_EQ(protocol.contains(format_text(
                      ":-( replicas = %d is neither 0 nor 2 to 10000: no uncertainty (0 = off)",
                      int(c.stored))),
                  c.reported)
            << c.stored;
    }
}

} // namespace qv

namespace qv {

// The allocation of the reserved block as the parameter files written so far hold it: a row
// that moves an option breaks every file that has it.
TEST(ParameterRecord, ReservedBlockOptionsKeepTheirPlaces) {
    struct row {
        const char* name;
        std::size_t offset;
        unsigned bit; // a flag's bit of the word at 492
    } rows[] = {
        {"replicas", 484, 0},
        {"replica_seed", 488, 0},
        {"hstar_table", 492, 0},
        {"subtract_measured_background", 492, 1},
        {"provenance", 492, 2},
        {"summary", 492, 3},
        {"dose_direction_on", 492, 4},
        {"accept_poor_fit", 492, 5},
        {"calibrate_from_lines", 492, 6},
        {"unfold_method", 496, 0},
        {"stop_rule", 500, 0},
        {"unfold_min_kev", 504, 0},
        {"dose_direction", 508, 0},
        {"matrix_channel_kev", 512, 0},
        {"response_efficiency_sigma", 516, 0},
        {"response_calibration_sigma_kev", 520, 0},
        {"response_resolution_sigma", 524, 0},
    };
    for (const auto& c : rows) {
        const field_info* f = find_field(c.name);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(f->offset, c.offset) << c.name;
        if (f->type == field_type::flag) {
            EXPECT_EQ(f->bit, c.bit) << c.name;
        }
    }
    // No two options share bytes, and all lie inside the block behind the marker.
    std::set<std::size_t> offsets;
    std::set<unsigned> bits;
    for (const option_row& row : reserved_option_rows) {
        EXPECT_GE(row.offset, reserved_offset + 4) << row.name;
        EXPECT_LE(row.offset + 4, reserved_offset + 52) << row.name;
        if (row.type == field_type::flag) {
            EXPECT_EQ(row.offset, flags_offset) << row.name;
            EXPECT_TRUE(bits.insert(row.bit).second) << row.name;
        } else {
            EXPECT_NE(row.offset, flags_offset) << row.name;
            EXPECT_EQ(row.offset % 4, 0u) << row.name;
            EXPECT_TRUE(offsets.insert(row.offset).second) << row.name;
        }
    }
}

// A value each option takes and one it refuses (with the words of its limits), from its row.
struct option_case {
    std::string good, bad, words;
};
option_case case_of(const option_row& row) {
    if (row.type == field_type::real32) return {"1.25", "-1", "a finite number of 0 or above"};
    switch (row.how) {
    case limit_rule::range:
        return {std::to_string(row.high), std::to_string(row.high + 1),
                std::to_string(row.low) + " to " + std::to_string(row.high)};
    case limit_rule::off_or_range:
        return {std::to_string(row.low), std::to_string(row.low - 1),
                "0 or " + std::to_string(row.low) + " to " + std::to_string(row.high)};
    default:
        return {"-3", "", ""};
    }
}

// Every option of the reserved block: off without the marker, set by `set` at its own offset
// (a flag at its bit) and nothing else of the block, read back from the image, refused outside
// its limits with their words, and turned off with one protocol line when a file brings a value
// outside them.
TEST(ParameterRecord, EveryReservedBlockOptionFromItsRow) {
    for (const option_row& row : reserved_option_rows) {
        SCOPED_TRACE(row.name);
        const field_info* f = find_field(row.name);
        ASSERT_NE(f, nullptr);
        const option_case c = case_of(row);
        to_do_list r;
        for (std::size_t k = 4; k < r.reserved.size(); ++k) r.reserved[k] = std::uint8_t(k);
        EXPECT_EQ(get_field(r, *f), "0") << "junk without the marker changes nothing";
        const parameter_image before = encode_to_do_list(r);
        ASSERT_TRUE(set_field(r, *f, c.good));
        EXPECT_FALSE(field_limit_problem(*f, c.good).has_value());
        const parameter_image image = encode_to_do_list(r);
        EXPECT_EQ(std::memcmp(image.data() + 480, "QVX1", 4), 0);
        for (std::size_t k = 484; k < 532; ++k) {
            if (k >= row.offset && k < row.offset + 4) continue;
            if (*row.turns_on && k >= flags_offset && k < flags_offset + 4) continue;
            EXPECT_EQ(image[k], before[k]) << "byte " << k;
        }
        if (row.type == field_type::flag) {
            // The junk of a block without the marker is no flags word: only this bit is set.
            const std::uint32_t word = std::uint32_t(image[492]) | std::uint32_t(image[493]) << 8 |
                                       std::uint32_t(image[494]) << 16 |
                                       std::uint32_t(image[495]) << 24;
            EXPECT_EQ(word, 1u << row.bit);
        }
        EXPECT_EQ(get_field(decode_to_do_list(image), *f), c.good);
        if (!c.bad.empty()) {
            const auto words = field_limit_problem(*f, c.bad);
            ASSERT_TRUE(words.has_value()) << c.bad;
            EXPECT_EQ(*words, c.words);
        }
        // A value that counts only with its flag turns the flag on.
        if (*row.turns_on) {
            EXPECT_EQ(get_field(r, *find_field(row.turns_on)), "1") << row.turns_on;
        }
    }
}

TEST_F(ParameterFile, EveryLoadedOptionOutsideItsLimitsIsOff) {
    for (const option_row& row : reserved_option_rows) {
        if (row.type == field_type::flag || row.how == limit_rule::none) continue;
        SCOPED_TRACE(row.name);
        to_do_list r;
        if (row.type == field_type::real32)
            set_extension_real(r, row.offset, -2.5f);
        else
            set_extension_field(r, row.offset, std::int32_t(row.high + 1));
        if (*row.turns_on) set_field(r, *find_field(row.turns_on), "1");
        ASSERT_TRUE(write_parameter_file(r, dir.file("x.par")));
        protocol.clear();
        to_do_list loaded;
        ASSERT_TRUE(read_parameter_file(loaded, dir.file("x.par")));
        ASSERT_EQ(protocol.lines().size(), 1u);
        const std::string line = protocol.texts()[0];
        EXPECT_EQ(line.rfind(std::string(":-( ") + row.name + " = ", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(std::string(": ") + row.when_off)) << line;
        if (*row.turns_on) {
            EXPECT_EQ(get_field(loaded, *find_field(row.turns_on)), "0");
        } else {
            EXPECT_EQ(extension_field(loaded, row.offset), 0);
        }
    }
}

TEST(ParameterRecord, TheDirectionAndTheRealOptions) {
    to_do_list r;
    ASSERT_TRUE(set_field(r, *find_field("dose_direction"), "45"));
    EXPECT_EQ(dose_direction_option(r), 45) << "naming the angle turns the direction on";
    ASSERT_TRUE(set_field(r, *find_field("dose_direction_on"), "0"));
    EXPECT_FALSE(dose_direction_option(r).has_value());
    EXPECT_EQ(get_field(r, *find_field("dose_direction")), "45");
    ASSERT_TRUE(set_field(r, *find_field("unfold_min_kev"), "20"));
    ASSERT_TRUE(set_field(r, *find_field("matrix_channel_kev"), "1.279296875"));
    EXPECT_EQ(unfold_min_kev_option(r), 20.0);
    EXPECT_EQ(matrix_channel_kev_option(r), 1.279296875);
    for (const auto& [name, bad] :
         std::vector<std::pair<const char*, const char*>>{{"unfold_method", "2"},
                                                          {"stop_rule", "-1"},
                                                          {"unfold_min_kev", "-1"},
                                                          {"unfold_min_kev", "nan"},
                                                          {"matrix_channel_kev", "1e39"},
                                                          {"dose_direction", "91"},
                                                          {"provenance", "2"}})
        EXPECT_TRUE(field_limit_problem(*find_field(name), bad).has_value()) << name << bad;
}

TEST_F(ParameterFile, LoadedOptionsOutOfRangeAreOff) {
    to_do_list r;
    set_extension_field(r, unfold_method_offset, 7);
    set_extension_field(r, stop_rule_offset, -2);
    set_extension_real(r, unfold_min_kev_offset, -5.0f);
    set_extension_real(r, matrix_channel_kev_offset, std::numeric_limits<float>::infinity());
    set_extension_field(r, dose_direction_offset, 120);
    set_extension_flag(r, extension_bit::dose_direction_on, true);
    set_extension_flag(r, extension_bit::provenance, true);
    ASSERT_TRUE(write_parameter_file(r, dir.file("x.par")));
    protocol.clear();
    to_do_list loaded;
    ASSERT_TRUE(read_parameter_file(loaded, dir.file("x.par")));
    EXPECT_EQ(unfold_method_option(loaded), 0);
    EXPECT_EQ(stop_rule_option(loaded), 0);
    EXPECT_EQ(unfold_min_kev_option(loaded), 0.0);
    EXPECT_EQ(matrix_channel_kev_option(loaded), 0.0);
    EXPECT_FALSE(dose_direction_option(loaded).has_value());
    EXPECT_TRUE(provenance_option(loaded)) << "a valid option stays";
    for (const char* line :
         {":-( unfold_method = 7 is neither 0 nor 1: SAND II (0 = off)",
          ":-( stop_rule = -2 is neither 0 nor 1: the described stop rules (0 = off)",
          ":-( unfold_min_kev = -5 is not a finite number of 0 or above: off (0 = off)",
          ":-( matrix_channel_kev = inf is not a finite number of 0 or above: off (0 = off)",
          ":-( dose_direction = 120 is not 0 to 90 degrees: sphere shares (off)"})
        EXPECT_TRUE(protocol.contains(line)) << line;
}

} // namespace qv
