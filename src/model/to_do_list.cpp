#include "model/to_do_list.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/protocol.h"

namespace qv {

namespace {

// Longest text that a path or file-name field holds (its array keeps the terminating zero).
constexpr std::size_t text_field_chars = 49;

template <class T>
struct is_char_array : std::false_type {};
template <std::size_t N>
struct is_char_array<std::array<char, N>> : std::true_type {};
template <class T>
struct is_byte_array : std::false_type {};
template <std::size_t N>
struct is_byte_array<std::array<std::uint8_t, N>> : std::true_type {};

// Calls f(name, offset, member) for every field of the 52-byte filter record at `base`.
// An empty name marks pad bytes, which are kept but not addressable by name.
template <class S, class F>
void visit_smoothing(const std::string& prefix, std::size_t base, S& s, F& f) {
    f(prefix + ".size", base + 0, s.size);
    f(prefix + ".kind", base + 2, s.kind);
    f(std::string(), base + 3, s.pad_3);
    f(prefix + ".points_left", base + 4, s.points_left);
    f(prefix + ".points_right", base + 8, s.points_right);
    f(prefix + ".order_derivative", base + 12, s.order_derivative);
    f(prefix + ".order_polynomial", base + 16, s.order_polynomial);
    f(prefix + ".points", base + 20, s.points);
    f(prefix + ".window", base + 24, s.window);
    f(prefix + ".shift_a", base + 28, s.shift_a);
    f(prefix + ".shift_b", base + 36, s.shift_b);
    f(prefix + ".shift_c", base + 44, s.shift_c);
}

// Every field of to_do_list with its offset in the parameter file.
template <class R, class F>
void visit_fields(R& r, F&& f) {
    f("matrix_dimension", 0, r.matrix_dimension);
    f("inversion_method", 4, r.inversion_method);
    f("", 5, r.pad_5);
    f("kev_per_channel", 8, r.kev_per_channel);
    f("presmooth_start", 16, r.presmooth_start);
    visit_smoothing("presmooth_start_par", 20, r.presmooth_start_par, f);
    f("view_presmoothed", 72, r.view_presmoothed);
    f("start_method", 76, r.start_method);
    f("", 77, r.pad_77);
    f("start_constant", 80, r.start_constant);
    f("view_start_output", 88, r.view_start_output);
    f("postsmooth_background", 92, r.postsmooth_background);
    visit_smoothing("postsmooth_background_par", 96, r.postsmooth_background_par, f);
    f("view_postsmoothed", 148, r.view_postsmoothed);
    f("use_sand", 152, r.use_sand);
    f("presmooth_sand", 156, r.presmooth_sand);
    visit_smoothing("presmooth_sand_par", 160, r.presmooth_sand_par, f);
    f("use_predictor", 212, r.use_predictor);
    f("force_iterations", 216, r.force_iterations);
    f("forced_iterations", 220, r.forced_iterations);
    f("max_iterations", 224, r.max_iterations);
    f("progress_view", 228, r.progress_view);
    f("", 229, r.pad_229);
    f("step_rate", 232, r.step_rate);
    f("view_sand_input", 236, r.view_sand_input);
    f("view_result", 240, r.view_result);
    f("calc_dose", 244, r.calc_dose);
    f("view_dose", 248, r.view_dose);
    f("dose_class", 252, r.dose_class);
    f("dose_depth", 253, r.dose_depth);
    f("", 254, r.pad_254);
    f("azimuth_step", 256, r.azimuth_step);
    f("inner_azimuth", 260, r.inner_azimuth);
    f("outer_azimuth", 264, r.outer_azimuth);
    f("write_parameters", 268, r.write_parameters);
    f("save_spectrum", 272, r.save_spectrum);
    f("matrix_path", 276, r.matrix_path);
    f("input_path", 327, r.input_path);
    f("output_path", 378, r.output_path);
    f("aperture_path", 429, r.aperture_path);
    f("", 480, r.reserved);
    f("force_condition_on", 532, r.force_condition_on);
    f("condition_exponent", 536, r.condition_exponent);
    f("subtract_background", 540, r.subtract_background);
    f("strip_percent", 544, r.strip_percent);
    f("view_rest", 548, r.view_rest);
    f("force_reduced_dynamic", 552, r.force_reduced_dynamic);
    f("dynamic_exponent", 556, r.dynamic_exponent);
    f("avoid_negative", 560, r.avoid_negative);
    f("comment_char", 564, r.comment_char);
    f("", 565, r.pad_565);
    f("fluence_only", 568, r.fluence_only);
    f("view_dose_time", 572, r.view_dose_time);
    f("stop_sand", 576, r.stop_sand);
    f("transmission_file", 580, r.transmission_file);
    f("use_transmission", 632, r.use_transmission);
    f("zero_first", 636, r.zero_first);
    f("zero_first_count", 640, r.zero_first_count);
    f("view_residuum", 644, r.view_residuum);
}

template <class T>
void put_le(std::uint8_t* out, T value) {
    std::uint64_t bits = 0;
    if constexpr (std::is_same_v<T, double>) {
        std::memcpy(&bits, &value, sizeof value);
    } else if constexpr (std::is_same_v<T, float>) {
        std::uint32_t word;
        std::memcpy(&word, &value, sizeof value);
        bits = word;
    } else {
        bits = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    }
    for (std::size_t k = 0; k < sizeof(T); ++k) out[k] = std::uint8_t(bits >> (8 * k));
}

template <class T>
T get_le(const std::uint8_t* in) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < sizeof(T); ++k) bits |= std::uint64_t(in[k]) << (8 * k);
    if constexpr (std::is_same_v<T, double>) {
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    } else if constexpr (std::is_same_v<T, float>) {
        const auto word = std::uint32_t(bits);
        float value;
        std::memcpy(&value, &word, sizeof value);
        return value;
    } else {
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
    }
}

struct encoder {
    std::uint8_t* out;
    template <class T>
    void operator()(const std::string&, std::size_t offset, const T& member) const {
        if constexpr (is_char_array<T>::value || is_byte_array<T>::value) {
            std::memcpy(out + offset, member.data(), member.size());
        } else if constexpr (std::is_same_v<T, char>) {
            out[offset] = static_cast<std::uint8_t>(member);
        } else {
            put_le<T>(out + offset, member);
        }
    }
};

struct decoder {
    const std::uint8_t* in;
    template <class T>
    void operator()(const std::string&, std::size_t offset, T& member) const {
        if constexpr (is_char_array<T>::value || is_byte_array<T>::value) {
            std::memcpy(member.data(), in + offset, member.size());
        } else if constexpr (std::is_same_v<T, char>) {
            member = static_cast<char>(in[offset]);
        } else {
            member = get_le<T>(in + offset);
        }
    }
};

template <class T>
field_type type_of() {
    if constexpr (std::is_same_v<T, std::int32_t>) return field_type::int32;
    if constexpr (std::is_same_v<T, std::uint8_t>) return field_type::uint8;
    if constexpr (std::is_same_v<T, std::uint16_t>) return field_type::uint16;
    if constexpr (std::is_same_v<T, std::uint32_t>) return field_type::uint32;
    if constexpr (std::is_same_v<T, double>) return field_type::real;
    if constexpr (std::is_same_v<T, char>) return field_type::character;
    return field_type::text;
}

bool parse_integer(std::string_view text, long long low, long long high, long long& out) {
    if (text.empty()) return false;
    std::string s(text);
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end == s.c_str() || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

constexpr std::size_t reserved_offset = 480;
constexpr std::uint8_t extension_marker[4] = {'Q', 'V', 'X', '1'};

// The extension fields that scripts address by name.
struct extension_info {
    const char* name;
    std::size_t offset;
    field_type type;
    unsigned bit = 0;
};
constexpr extension_info extension_fields[] = {
    {"replicas", 484, field_type::int32},
    {"replica_seed", 488, field_type::int32},
    {"hstar_table", flags_offset, field_type::flag, unsigned(extension_bit::hstar_table)},
    {"subtract_measured_background", flags_offset, field_type::flag,
     unsigned(extension_bit::subtract_measured_background)},
    {"provenance", flags_offset, field_type::flag, unsigned(extension_bit::provenance)},
    {"summary", flags_offset, field_type::flag, unsigned(extension_bit::summary)},
    {"unfold_method", 496, field_type::int32},
    {"stop_rule", 500, field_type::int32},
    {"unfold_min_kev", 504, field_type::real32},
    {"dose_direction", 508, field_type::int32},
    {"dose_direction_on", flags_offset, field_type::flag,
     unsigned(extension_bit::dose_direction_on)},
    {"matrix_channel_kev", 512, field_type::real32},
    {"accept_poor_fit", flags_offset, field_type::flag, unsigned(extension_bit::accept_poor_fit)},
};
constexpr std::size_t dose_direction_offset = 508;

bool is_extension(const field_info& field) {
    return field.offset >= reserved_offset + 4 && field.offset < reserved_offset + 52;
}

std::uint8_t* reserved_at(to_do_list& record, std::size_t offset) {
    return record.reserved.data() + (offset - reserved_offset);
}
const std::uint8_t* reserved_at(const to_do_list& record, std::size_t offset) {
    return record.reserved.data() + (offset - reserved_offset);
}

void write_marker(to_do_list& record) {
    std::memcpy(record.reserved.data(), extension_marker, 4);
}

// The shortest text that reads back as the same float.
std::string float_text(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The value of one int32 option, or 0 (off) where it is outside low to high.
int ranged_option(const to_do_list& record, std::size_t offset, int low, int high) {
    const std::int32_t v = extension_field(record, offset);
    return v >= low && v <= high ? v : 0;
}

// A float32 option that is off at 0: a negative or non-finite value is off too.
double non_negative_option(const to_do_list& record, std::size_t offset) {
    const float v = extension_real(record, offset);
    return std::isfinite(v) && v > 0 ? double(v) : 0.0;
}

} // namespace

bool has_extension_marker(const to_do_list& record) {
    return std::memcmp(record.reserved.data(), extension_marker, 4) == 0;
}

std::int32_t extension_field(const to_do_list& record, std::size_t offset) {
    if (!has_extension_marker(record)) return 0;
    return get_le<std::int32_t>(reserved_at(record, offset));
}

void set_extension_field(to_do_list& record, std::size_t offset, std::int32_t value) {
    write_marker(record);
    put_le<std::int32_t>(reserved_at(record, offset), value);
}

float extension_real(const to_do_list& record, std::size_t offset) {
    if (!has_extension_marker(record)) return 0.0f;
    return get_le<float>(reserved_at(record, offset));
}

void set_extension_real(to_do_list& record, std::size_t offset, float value) {
    write_marker(record);
    put_le<float>(reserved_at(record, offset), value);
}

bool extension_flag(const to_do_list& record, extension_bit bit) {
    const auto word = std::uint32_t(extension_field(record, flags_offset));
    return (word >> unsigned(bit)) & 1u;
}

void set_extension_flag(to_do_list& record, extension_bit bit, bool on) {
    auto word = has_extension_marker(record)
                    ? std::uint32_t(get_le<std::int32_t>(reserved_at(record, flags_offset)))
                    : 0u;
    const std::uint32_t mask = 1u << unsigned(bit);
    word = on ? word | mask : word & ~mask;
    set_extension_field(record, flags_offset, std::int32_t(word));
}

int replicas_option(const to_do_list& record) {
    const std::int32_t n = extension_field(record, 484);
    return n >= 2 && n <= max_replicas ? n : 0;
}

int replica_seed_option(const to_do_list& record) {
    return extension_field(record, 488);
}

bool hstar_table_option(const to_do_list& record) {
    return extension_flag(record, extension_bit::hstar_table);
}

bool subtract_measured_background_option(const to_do_list& record) {
    return extension_flag(record, extension_bit::subtract_measured_background);
}

bool provenance_option(const to_do_list& record) {
    return extension_flag(record, extension_bit::provenance);
}

bool summary_option(const to_do_list& record) {
    return extension_flag(record, extension_bit::summary);
}

bool accept_poor_fit_option(const to_do_list& record) {
    return extension_flag(record, extension_bit::accept_poor_fit);
}

std::optional<int> dose_direction_option(const to_do_list& record) {
    if (!extension_flag(record, extension_bit::dose_direction_on)) return std::nullopt;
    const std::int32_t a = extension_field(record, dose_direction_offset);
    if (a < 0 || a > max_dose_direction) return std::nullopt;
    return int(a);
}

std::optional<std::string> dose_quantity_problem(const to_do_list& record) {
    const int c = record.dose_class, d = record.dose_depth;
    const bool offered = (c <= 1 && d == 1) || (c == 2 && d <= 1) || (c == 3 && d <= 1);
    if (offered) return std::nullopt;
    return "dose_class " + std::to_string(c) + " with dose_depth " + std::to_string(d) +
           " is no quantity of the dose page (H*(10) 0 with 1, H'(10) 1 with 1, H_p(0.07) 2 "
           "with 0, H_p(10) 2 with 1, H_x 3)";
}

int unfold_method_option(const to_do_list& record) {
    return ranged_option(record, 496, 0, 1);
}

int stop_rule_option(const to_do_list& record) {
    return ranged_option(record, 500, 0, 1);
}

double unfold_min_kev_option(const to_do_list& record) {
    return non_negative_option(record, 504);
}

double matrix_channel_kev_option(const to_do_list& record) {
    return non_negative_option(record, 512);
}

void check_extension_fields(to_do_list& record) {
    if (!has_extension_marker(record)) return;
    const std::int32_t n = extension_field(record, 484);
    if (n != 0 && replicas_option(record) != n) {
        write_protocolf(":-( replicas = %d is neither 0 nor 2 to %d: no uncertainty (0 = off)",
                        int(n), max_replicas);
        set_extension_field(record, 484, 0);
    }
    const auto check_choice = [&](std::size_t offset, const char* name, const char* off) {
        const std::int32_t v = extension_field(record, offset);
        if (v == 0 || v == 1) return;
        write_protocolf(":-( %s = %d is neither 0 nor 1: %s (0 = off)", name, int(v), off);
        set_extension_field(record, offset, 0);
    };
    check_choice(496, "unfold_method", "SAND II");
    check_choice(500, "stop_rule", "the described stop rules");
    const auto check_real = [&](std::size_t offset, const char* name) {
        const float v = extension_real(record, offset);
        if (v == 0.0f || (std::isfinite(v) && v > 0)) return;
        write_protocolf(":-( %s = %s is not a finite number of 0 or above: off (0 = off)", name,
                        float_text(v).c_str());
        set_extension_real(record, offset, 0.0f);
    };
    check_real(504, "unfold_min_kev");
    check_real(512, "matrix_channel_kev");
    const std::int32_t a = extension_field(record, dose_direction_offset);
    if (extension_flag(record, extension_bit::dose_direction_on) &&
        (a < 0 || a > max_dose_direction)) {
        write_protocolf(":-( dose_direction = %d is not 0 to %d degrees: sphere shares (off)",
                        int(a), max_dose_direction);
        set_extension_flag(record, extension_bit::dose_direction_on, false);
    }
}

parameter_image encode_to_do_list(const to_do_list& record) {
    parameter_image image{};
    visit_fields(record, encoder{image.data()});
    return image;
}

to_do_list decode_to_do_list(const parameter_image& image) {
    to_do_list record;
    visit_fields(record, decoder{image.data()});
    return record;
}

void overlay_to_do_list(to_do_list& record, const std::uint8_t* bytes, std::size_t count) {
    parameter_image image = encode_to_do_list(record);
    std::memcpy(image.data(), bytes, std::min(count, image.size()));
    record = decode_to_do_list(image);
}

void reset_smoothing_sizes(to_do_list& record) {
    record.presmooth_start_par.size = 52;
    record.postsmooth_background_par.size = 52;
    record.presmooth_sand_par.size = 52;
}

void apply_startup_resets(to_do_list& record) {
    reset_smoothing_sizes(record);
    if (record.matrix_dimension == 0) record.matrix_dimension = 1024;
}

std::string field_text(const char* field, std::size_t width) {
    return std::string(field, strnlen(field, width));
}

const std::vector<field_info>& to_do_list_fields() {
    static const std::vector<field_info> fields = [] {
        std::vector<field_info> out;
        to_do_list probe;
        visit_fields(probe, [&out](const std::string& name, std::size_t offset, auto& member) {
            if (name.empty()) return;
            out.push_back(
                {name, offset, sizeof(member), type_of<std::decay_t<decltype(member)>>()});
        });
        for (const extension_info& e : extension_fields)
            out.push_back({e.name, e.offset, 4, e.type, e.bit});
        return out;
    }();
    return fields;
}

const field_info* find_field(std::string_view name) {
    for (const auto& f : to_do_list_fields())
        if (f.name == name) return &f;
    return nullptr;
}

std::string get_field(const to_do_list& record, const field_info& field) {
    if (is_extension(field)) {
        switch (field.type) {
        case field_type::flag:
            return extension_flag(record, extension_bit(field.bit)) ? "1" : "0";
        case field_type::real32:
            return float_text(extension_real(record, field.offset));
        default:
            return std::to_string(extension_field(record, field.offset));
        }
    }
    std::string result;
    visit_fields(record, [&](const std::string& name, std::size_t, const auto& member) {
        using T = std::decay_t<decltype(member)>;
        if (name != field.name) return;
        if constexpr (is_char_array<T>::value) {
            result = field_text(member.data(), member.size());
        } else if constexpr (is_byte_array<T>::value) {
            // pads are not addressable
        } else if constexpr (std::is_same_v<T, char>) {
            if (member != 0) result = std::string(1, member);
        } else if constexpr (std::is_same_v<T, double>) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.17g", member);
            result = buf;
        } else {
            result = std::to_string(static_cast<long long>(member));
        }
    });
    return result;
}

bool set_field(to_do_list& record, const field_info& field, std::string_view value) {
    if (is_extension(field)) {
        long long v = 0;
        switch (field.type) {
        case field_type::flag:
            if (!parse_integer(value, 0, 1, v)) return false;
            set_extension_flag(record, extension_bit(field.bit), v == 1);
            return true;
        case field_type::real32: {
            if (value.empty()) return false;
            const std::string s(value);
            char* end = nullptr;
            const double d = std::strtod(s.c_str(), &end);
            if (end == s.c_str() || *end != '\0') return false;
            set_extension_real(record, field.offset, float(d));
            return true;
        }
        default:
            if (!parse_integer(value, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max(), v))
                return false;
            set_extension_field(record, field.offset, std::int32_t(v));
            // Naming the direction's angle turns the unidirectional dose on.
            if (field.offset == dose_direction_offset)
                set_extension_flag(record, extension_bit::dose_direction_on, true);
            return true;
        }
    }
    bool ok = false;
    visit_fields(record, [&](const std::string& name, std::size_t, auto& member) {
        using T = std::decay_t<decltype(member)>;
        if (name != field.name) return;
        if constexpr (is_char_array<T>::value) {
            if (value.size() > text_field_chars || value.find('\0') != std::string_view::npos)
                return;
            member.fill(0);
            std::memcpy(member.data(), value.data(), value.size());
            ok = true;
        } else if constexpr (is_byte_array<T>::value) {
            return;
        } else if constexpr (std::is_same_v<T, char>) {
            if (value.size() > 1) return;
            member = value.empty() ? char(0) : value[0];
            ok = true;
        } else if constexpr (std::is_same_v<T, double>) {
            if (value.empty()) return;
            std::string s(value);
            char* end = nullptr;
            const double v = std::strtod(s.c_str(), &end);
            if (end == s.c_str() || *end != '\0') return;
            member = v;
            ok = true;
        } else {
            long long v = 0;
            if (!parse_integer(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                               v))
                return;
            member = static_cast<T>(v);
            ok = true;
        }
    });
    return ok;
}

const std::vector<field_limit>& to_do_list_limits() {
    using r = field_limit::rule;
    static const std::vector<field_limit> limits = {
        // page "matrix"
        {"matrix_dimension", r::range, 0, 10000},
        {"inversion_method", r::range, 0, 5}, // 5: an imported inverse
        {"kev_per_channel", r::positive},
        {"condition_exponent", r::range, 1, 50},
        // page "method"
        {"start_method", r::range, 0, 3},
        {"start_constant", r::finite},
        {"strip_percent", r::range, 1, 100},
        // page "SAND II"
        {"forced_iterations", r::range, 1, 50000},
        {"max_iterations", r::range, 1, 50000},
        {"progress_view", r::range, 0, 2},
        {"step_rate", r::powers_of_two, 0, 6},
        {"dynamic_exponent", r::range, 1, 15},
        // page "dose"
        {"dose_class", r::range, 0, 3},
        {"dose_depth", r::range, 0, 1},
        {"azimuth_step", r::range, 1, 10},
        {"inner_azimuth", r::range, 0, 180},
        {"outer_azimuth", r::range, 0, 180},
        {"replicas", r::off_or_range, 2, max_replicas}, // "uncertainty" group
        {"dose_direction", r::range, 0, max_dose_direction},
        // options beyond the notebook's described controls
        {"hstar_table", r::range, 0, 1},
        {"subtract_measured_background", r::range, 0, 1},
        {"provenance", r::range, 0, 1},
        {"summary", r::range, 0, 1},
        {"dose_direction_on", r::range, 0, 1},
        {"unfold_method", r::range, 0, 1},
        {"stop_rule", r::range, 0, 1},
        {"unfold_min_kev", r::non_negative},
        {"matrix_channel_kev", r::non_negative},
        {"accept_poor_fit", r::range, 0, 1},
        // the filter and Savitzky-Golay dialogs, for each of the three filter records
        {"kind", r::range, 0, 9},
        {"points", r::range, 1, 50},
        {"points_left", r::range, 0, 50},
        {"points_right", r::range, 0, 50},
        {"order_derivative", r::range, 0, 10},
        {"order_polynomial", r::range, 0, 30},
    };
    return limits;
}

std::optional<std::string> field_limit_problem(const field_info& field, std::string_view value) {
    const std::string_view name = field.name;
    const auto dot = name.rfind('.');
    const std::string_view key = dot == std::string_view::npos ? name : name.substr(dot + 1);
    for (const auto& limit : to_do_list_limits()) {
        if (limit.name != key) continue;
        const std::string text(value);
        switch (limit.how) {
        case field_limit::rule::finite:
        case field_limit::rule::positive:
        case field_limit::rule::non_negative: {
            const double v = std::strtod(text.c_str(), nullptr);
            if (limit.how == field_limit::rule::non_negative)
                return std::isfinite(v) && v >= 0 && std::isfinite(float(v))
                           ? std::nullopt
                           : std::optional<std::string>("a finite number of 0 or above");
            if (limit.how == field_limit::rule::finite && !std::isfinite(v))
                return "a finite number";
            if (limit.how == field_limit::rule::positive && !(std::isfinite(v) && v > 0))
                return "a finite number above 0";
            return std::nullopt;
        }
        case field_limit::rule::off_or_range: {
            long long v = 0;
            if (!parse_integer(value, limit.low, limit.high, v) && !parse_integer(value, 0, 0, v))
                return "0 or " + std::to_string(limit.low) + " to " + std::to_string(limit.high);
            return std::nullopt;
        }
        case field_limit::rule::range: {
            long long v = 0;
            if (!parse_integer(value, limit.low, limit.high, v))
                return std::to_string(limit.low) + " to " + std::to_string(limit.high);
            return std::nullopt;
        }
        case field_limit::rule::powers_of_two: {
            long long v = 0;
            std::string allowed;
            bool ok = parse_integer(value, 1, 1LL << limit.high, v) && (v & (v - 1)) == 0 &&
                      v >= (1LL << limit.low);
            for (long long k = limit.low; k <= limit.high; ++k) {
                if (!allowed.empty()) allowed += k == limit.high ? " or " : ", ";
                allowed += std::to_string(1LL << k);
            }
            if (!ok) return allowed;
            return std::nullopt;
        }
        }
    }
    return std::nullopt;
}

} // namespace qv
