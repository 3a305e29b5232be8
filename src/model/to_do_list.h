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
// setting one writes the marker and leaves the rest of the block as it was loaded.
//
//   field          offset  type   values
//   replicas        484    int32  0 = off, otherwise 2 to 10000 Poisson replicas
//   replica_seed    488    int32  any; seeds the replicas' random numbers
//
// The next field goes to offset 492.
inline constexpr int max_replicas = 10000;
bool has_extension_marker(const to_do_list& record);
// The value of an extension field (its offset in the image); 0 without the marker.
std::int32_t extension_field(const to_do_list& record, std::size_t offset);
// Writes the marker and the field.
void set_extension_field(to_do_list& record, std::size_t offset, std::int32_t value);
// The number of replicas to draw: 0 (off) without the marker or for a value out of range.
int replicas_option(const to_do_list& record);
int replica_seed_option(const to_do_list& record);
// After loading a parameter file: a replicas value out of range becomes 0, with a protocol
// line.
void check_extension_fields(to_do_list& record);

// Field access by name, for scripts: "matrix_dimension", "presmooth_start_par.kind", ...
enum class field_type { int32, uint8, uint16, uint32, real, character, text };
struct field_info {
    std::string name;
    std::size_t offset; // in the 648-byte image
    std::size_t width;  // bytes in the image; a text field holds at most 49 characters
    field_type type;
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
