// to_do_list, the record of every option, and its 648-byte little-endian file image.
// The image is written and read field by field at the offsets of the parameter file; pad and
// reserved bytes are kept as they were loaded (zero in a fresh record).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/smoothing_parameters.h"

namespace qv {

inline constexpr std::size_t to_do_list_size = 648;

struct to_do_list {
    std::int32_t matrix_dimension = 1024;
    std::uint8_t inversion_method = 0;
    std::array<std::uint8_t, 3> pad_5{};
    double kev_per_channel = 0.0;
    std::int32_t presmooth_start = 0;
    smoothing_parameters presmooth_start_par;
    std::int32_t view_presmoothed = 0;
    std::uint8_t start_method = 0;
    std::array<std::uint8_t, 3> pad_77{};
    double start_constant = 0.0;
    std::int32_t view_start_output = 0;
    std::int32_t postsmooth_background = 0;
    smoothing_parameters postsmooth_background_par;
    std::int32_t view_postsmoothed = 0;
    std::int32_t use_sand = 0;
    std::int32_t presmooth_sand = 0;
    smoothing_parameters presmooth_sand_par;
    std::int32_t use_predictor = 0;
    std::int32_t force_iterations = 0;
    std::int32_t forced_iterations = 0;
    std::int32_t max_iterations = 0;
    std::uint8_t progress_view = 0;
    std::array<std::uint8_t, 3> pad_229{};
    std::int32_t step_rate = 0;
    std::int32_t view_sand_input = 0;
    std::int32_t view_result = 0;
    std::int32_t calc_dose = 0;
    std::int32_t view_dose = 0;
    std::uint8_t dose_class = 0;
    std::uint8_t dose_depth = 0;
    std::array<std::uint8_t, 2> pad_254{};
    std::int32_t azimuth_step = 0;
    std::int32_t inner_azimuth = 0;
    std::int32_t outer_azimuth = 0;
    std::int32_t write_parameters = 0;
    std::int32_t save_spectrum = 0;
    std::array<char, 51> matrix_path{};
    std::array<char, 51> input_path{};
    std::array<char, 51> output_path{};
    std::array<char, 51> aperture_path{};
    std::array<std::uint8_t, 52> reserved{};
    std::int32_t force_condition_on = 0;
    std::int32_t condition_exponent = 0;
    std::int32_t subtract_background = 0;
    std::int32_t strip_percent = 0;
    std::int32_t view_rest = 0;
    std::int32_t force_reduced_dynamic = 0;
    std::int32_t dynamic_exponent = 0;
    std::int32_t avoid_negative = 0;
    char comment_char = 0;
    std::array<std::uint8_t, 3> pad_565{};
    std::int32_t fluence_only = 0;
    std::int32_t view_dose_time = 0;
    std::int32_t stop_sand = 0;
    std::array<char, 52> transmission_file{};
    std::int32_t use_transmission = 0;
    std::int32_t zero_first = 0;
    std::int32_t zero_first_count = 0;
    std::int32_t view_residuum = 0;
};

using parameter_image = std::array<std::uint8_t, to_do_list_size>;

// The record as the parameter file holds it, and back.
parameter_image encode_to_do_list(const to_do_list& record);
to_do_list decode_to_do_list(const parameter_image& image);

// The first `count` bytes of image replace those bytes of the record's image; the rest stays.
void overlay_to_do_list(to_do_list& record, const std::uint8_t* bytes, std::size_t count);

// The load-time resets: the three smoothing sizes become 52 (and at start-up a
// matrix_dimension of 0 becomes 1024, see apply_startup_resets).
void reset_smoothing_sizes(to_do_list& record);
void apply_startup_resets(to_do_list& record);

// A text field as a string: the bytes before the first zero.
std::string field_text(const char* field, std::size_t width);
template <std::size_t N>
std::string field_text(const std::array<char, N>& field) {
    return field_text(field.data(), N);
}

// Options beyond the fields of the parameter file live in its reserved block (bytes 480-531,
// `reserved` above), behind the marker "QVX1" at bytes 480-483. They count only when the
// marker is there, so a file from elsewhere with other bytes in the block changes nothing;
// setting one writes the marker and leaves the rest of the block as it was loaded. Each field
// is off (as the described program behaves) at 0.
//
//   field                         offset  type     values
//   replicas                       484    int32    0 = off, otherwise 2 to 10000 Poisson replicas
//   replica_seed                   488    int32    any; seeds the replicas' random numbers
//   hstar_table                    492    bit 0    1: H*(10) of classes 0 and 1 from H*(10)/K_a
//   subtract_measured_background   492    bit 1    1: the measured background is subtracted
//   provenance                     492    bit 2    1: output headers name their sources
//   summary                        492    bit 3    1: batches write summary.csv and .json
//   dose_direction_on              492    bit 4    1: the dose of one direction (below)
//   accept_poor_fit                492    bit 5    1: a result the fit-quality gate refuses is
//                                                   written anyway, marked
//   unfold_method                  496    int32    0 = SAND II, 1 = MLEM
//   stop_rule                      500    int32    0 = the described rules, 1 = the noise level
//   unfold_min_kev                 504    float32  0 = off, else the lowest energy unfolded
//   dose_direction                 508    int32    degrees, 0 to 90; setting it sets bit 4
//   matrix_channel_kev             512    float32  0 = not stated, else keV per input channel
//
// Bytes 516-531 are free.
inline constexpr int max_replicas = 10000;
inline constexpr std::size_t flags_offset = 492;
enum class extension_bit : unsigned {
    hstar_table = 0,
    subtract_measured_background = 1,
    provenance = 2,
    summary = 3,
    dose_direction_on = 4,
    accept_poor_fit = 5,
};
bool has_extension_marker(const to_do_list& record);
// The value of an int32 extension field (its offset in the image); 0 without the marker.
std::int32_t extension_field(const to_do_list& record, std::size_t offset);
// Writes the marker and the field.
void set_extension_field(to_do_list& record, std::size_t offset, std::int32_t value);
// A float32 extension field; 0 without the marker.
float extension_real(const to_do_list& record, std::size_t offset);
void set_extension_real(to_do_list& record, std::size_t offset, float value);
// One bit of the flags word; false without the marker.
bool extension_flag(const to_do_list& record, extension_bit bit);
void set_extension_flag(to_do_list& record, extension_bit bit, bool on);

// The options as the engine reads them: off for a value out of range or without the marker.
int replicas_option(const to_do_list& record);
int replica_seed_option(const to_do_list& record);
bool hstar_table_option(const to_do_list& record);
bool subtract_measured_background_option(const to_do_list& record);
bool provenance_option(const to_do_list& record);
bool summary_option(const to_do_list& record);
bool accept_poor_fit_option(const to_do_list& record);
// The angle of the unidirectional field in degrees, or nothing (the described sphere shares).
std::optional<int> dose_direction_option(const to_do_list& record);
inline constexpr int max_dose_direction = 90;
int unfold_method_option(const to_do_list& record);         // 0 SAND II, 1 MLEM
int stop_rule_option(const to_do_list& record);             // 0 described rules, 1 noise level
double unfold_min_kev_option(const to_do_list& record);     // 0 = off
double matrix_channel_kev_option(const to_do_list& record); // 0 = not stated
// The quantities the notebook's dose page offers, as (dose_class, dose_depth): H*(10) (0, 1),
// H'(10, 0) (1, 1), H_p(0.07) (2, 0), H_p(10) (2, 1) and H_x (3 with any depth it has, 0 or 1).
// For another combination the allowed ones in words, else nothing.
std::optional<std::string> dose_quantity_problem(const to_do_list& record);
// After loading a parameter file: a value out of range becomes off, with a protocol line each.
void check_extension_fields(to_do_list& record);

// Field access by name, for scripts: "matrix_dimension", "presmooth_start_par.kind", ...
// flag: one bit (0 or 1) of the reserved block's flags word; real32: a float32 there.
enum class field_type { int32, uint8, uint16, uint32, real, character, text, flag, real32 };
struct field_info {
    std::string name;
    std::size_t offset; // in the 648-byte image
    std::size_t width;  // bytes in the image; a text field holds at most 49 characters
    field_type type;
    unsigned bit = 0; // the bit of a flag field
};
const std::vector<field_info>& to_do_list_fields();
const field_info* find_field(std::string_view name);

// The value of a field as text (integers in decimal, reals with %.17g, a character as itself,
// a text as stored).
std::string get_field(const to_do_list& record, const field_info& field);
// Sets a field from text; false (nothing changed) when the text does not convert to the
// field's type or a text is longer than the field holds.
bool set_field(to_do_list& record, const field_info& field, std::string_view value);

// The values that the controls of the option notebook and its filter dialogs let a field take,
// for the script command `set` (a parameter file is loaded without these checks). Fields of the
// three filter records are named by their part after the dot. Fields without a control that
// bounds them have no entry.
struct field_limit {
    enum class rule {
        range,         // an integer from low to high
        powers_of_two, // 2^k for k from low to high (the "steprate" spin button)
        finite,        // any finite real
        positive,      // a finite real above 0
        off_or_range,  // 0, or an integer from low to high
        non_negative,  // a finite real of 0 or above
    };
    std::string_view name;
    rule how;
    long long low = 0, high = 0;
};
const std::vector<field_limit>& to_do_list_limits();
// For a value that set_field accepts: nothing when the field's control allows it, else the
// allowed values in words ("1 to 50000", "1, 2, 4, 8, 16, 32 or 64", "a finite number").
std::optional<std::string> field_limit_problem(const field_info& field, std::string_view value);

} // namespace qv
