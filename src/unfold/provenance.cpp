#include "unfold/provenance.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "core/protocol.h"
#include "core/version.h"
#include "files/c_locale.h"
#include "files/sha256.h"

namespace qv {

namespace {

std::atomic<const char*> program_name{"quorvane"};

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
    return text;
}

std::string hex_of(const parameter_image& image) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * image.size());
    for (std::uint8_t b : image) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

std::string exact(double v) {
    return format_text("%.17g", v);
}

// "key: value" lines after the comment character and a blank.
const char* const heading = "provenance";

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::optional<double> number_after(const std::string& text, const char* key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    const char* begin = text.c_str() + at + std::strlen(key);
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    if (end == begin) return std::nullopt;
    return v;
}

// A path as a provenance line holds it: a control character (a line feed in a file name) as the
// escape \n, \r, \t or \xHH and a backslash as \\, so that a name never writes a line of its own
// into the header. Read back by unescaped_path.
std::string escaped_path(const std::string& path) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        } else
            out += ch;
    }
    return out;
}

int hex_digit(char ch) {
    return ch >= '0' && ch <= '9'   ? ch - '0'
           : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
           : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                    : -1;
}

// The path of a provenance line; a backslash that begins no escape stays as it is.
std::string unescaped_path(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char next = k + 1 < text.size() ? text[k + 1] : '\0';
        if (text[k] != '\\') {
            out += text[k];
        } else if (next == '\\' || next == 'n' || next == 'r' || next == 't') {
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\';
            ++k;
        } else if (next == 'x' && k + 3 < text.size() && hex_digit(text[k + 2]) >= 0 &&
                   hex_digit(text[k + 3]) >= 0) {
            out += char(hex_digit(text[k + 2]) * 16 + hex_digit(text[k + 3]));
            k += 3;
        } else {
            out += text[k];
        }
    }
    return out;
}

} // namespace

void set_provenance_program(const char* name) {
    program_name.store(name);
}

std::string provenance_program_line() {
    return version_line(program_name.load());
}

std::string results_sha256(const SPECTRUM& output, const dosis_struct* dose,
                           const uncertainty_band* band) {
    sha256 h;
    h.add_int32(output.channels);
    auto add = [&h](const vector_ptr& v) {
        if (v) h.add_doubles({v->vector.data(), v->vector.size()});
    };
    add(output.vect_x);
    add(output.vect_y);
    if (dose && dose->p_dosis_sp) add(dose->p_dosis_sp->vect_y);
    if (band) {
        h.add_doubles(band->sigma_fluence);
        h.add_doubles(band->sigma_dose);
    }
    return h.digest();
}

provenance gather_provenance(const provenance_sources& s) {
    provenance p;
    p.program = provenance_program_line();
    p.date = utc_now();
    if (s.input) {
        p.input_kind = s.input->kind;
        p.input_path = s.input->path;
        p.input_format = s.input->format;
        p.input_sha256 = s.input->sha256();
        p.input_index = s.input->index;
    }
    if (s.background && s.record && subtract_measured_background_option(*s.record)) {
        p.background_path = s.background->path;
        p.background_sha256 = s.background->sha256();
        p.background_index = s.background->index;
    }
    if (s.metadata) {
        p.live_time = s.metadata->live_time;
        p.calibration = s.metadata->calibration;
    }
    if (s.matrix) {
        p.matrix_dimension = s.matrix->zeilen;
        p.matrix_sha256 = s.matrix_sha256.empty() ? sha256_of_matrix(*s.matrix) : s.matrix_sha256;
        if (const origin_handle o = origin_of(s.matrix_origin, s.matrix)) {
            p.matrix_kind = o->kind;
            p.matrix_path = o->path;
            p.matrix_source_sha256 = o->sha256();
            p.matrix_options = o->options;
        }
    }
    if (s.record) {
        const parameter_image image = encode_to_do_list(*s.record);
        p.record_hex = hex_of(image);
        p.record_sha256 = sha256_hex({reinterpret_cast<const char*>(image.data()), image.size()});
        p.replicas = replicas_option(*s.record);
        p.seed = replica_seed_option(*s.record);
    }
    if (s.dose) {
        p.dose = s.dose->total_dose;
        if (s.band && s.band->has_dose) p.sigma_dose = s.band->sigma_total_dose;
        if (s.band && s.band->has_dose && s.band->has_parts) {
            p.sigma_counting = s.band->sigma_counting;
            p.sigma_response_parameters = s.band->sigma_response_parameters;
        }
        if (s.band) {
            const uncertainty_band& b = *s.band;
            const std::size_t m = b.quantities.size();
            for (std::size_t q = 0; q < m; ++q) {
                provenance::dose_quantity d;
                d.name = b.quantities[q].name;
                d.dose = b.quantities[q].dose;
                d.sigma = b.quantities[q].sigma;
                d.covariance.assign(b.quantity_covariance.begin() + q * m,
                                    b.quantity_covariance.begin() + (q + 1) * m);
                d.correlation.assign(b.quantity_correlation.begin() + q * m,
                                     b.quantity_correlation.begin() + (q + 1) * m);
                p.dose_quantities.push_back(std::move(d));
            }
        }
        if (p.live_time && *p.live_time > 0) {
            // As the dose-rate lines compute it.
            p.dose_rate = *p.dose / *p.live_time * 3600.0;
            if (p.sigma_dose) p.sigma_dose_rate = *p.sigma_dose / *p.live_time * 3600.0;
        }
    }
    if (s.sand.iterations > 0 || *s.sand.stop) {
        p.chi2_per_n = s.sand.chi2_per_n;
        p.iterations = s.sand.iterations;
        p.stop = s.sand.stop;
    }
    p.method = s.sand.method;
    if (const fit_quality& f = s.sand.fit; f.verdict != fit_verdict::none) {
        p.deviance_per_n = f.deviance;
        p.expected_deviance_per_n = f.expected;
        p.misplaced_share = f.misplaced;
        p.beyond_noise_share = f.excess();
        p.fit = fit_word(f);
    }
    if (s.output) p.results_sha256 = results_sha256(*s.output, s.dose, s.band);
    return p;
}

provenance_sources session_sources(const to_do_list& record, const workspace_items& session) {
    provenance_sources s;
    s.record = &record;
    s.matrix = session.response_matrix;
    s.matrix_origin = session.matrix_origin;
    if (s.matrix) s.matrix_sha256 = sha256_of_matrix(*s.matrix);
    s.background = origin_of(session.background_origin, session.background_spectrum);
    return s;
}

void set_result(provenance_sources& s, const SPECTRUM* output, const dosis_struct* dose,
                const uncertainty_band* band, const sand2_outcome& sand) {
    s.output = output;
    s.dose = dose;
    s.band = band;
    s.sand = sand;
}

std::string matrix_origin_text(const provenance& p) {
    if (p.matrix_kind.empty()) return "unknown";
    std::string text = p.matrix_kind;
    // A detector's histories and seed come before the description's path, which ends the line
    // (a path may hold blanks).
    if (p.matrix_kind == "detector") {
        if (!p.matrix_options.empty()) text += ' ' + p.matrix_options;
        return text + ' ' + escaped_path(p.matrix_path);
    }
    for (const std::string* part : {&p.matrix_path, &p.matrix_options})
        if (!part->empty()) {
            text += ' ';
            text += escaped_path(*part);
        }
    return text;
}

std::string provenance_text(char c, const provenance& p) {
    c_numeric_scope c_numbers;
    std::string out;
    auto line = [&](const std::string& text) {
        out += c;
        out += ' ';
        out += text;
        out += '\n';
    };
    line(heading);
    line("program: " + p.program);
    line("date: " + p.date);
    line("input: " + escaped_path(p.input_path));
    line("input format: " + p.input_format + ", read as " + p.input_kind + " " +
         std::to_string(p.input_index));
    line("input sha256: " + p.input_sha256);
    if (p.live_time) line("live time: " + exact(*p.live_time) + " s");
    if (!p.calibration.empty()) {
        std::string words;
        for (double v : p.calibration) words += exact(v) + " ";
        line("calibration: " + words + "keV");
    }
    if (!p.calibration_lines.empty()) {
        std::string words;
        for (const auto& [name, residual] : p.calibration_lines)
            words += (words.empty() ? "" : "; ") + name + " " + exact(residual);
        line("calibration lines: " + words + " (residuals in keV)");
    }
    if (!p.background_path.empty()) {
        line("background: " + escaped_path(p.background_path) + ", spectrum " +
             std::to_string(p.background_index));
        line("background sha256: " + p.background_sha256);
    }
    line("matrix origin: " + matrix_origin_text(p));
    if (!p.matrix_source_sha256.empty()) line("matrix source sha256: " + p.matrix_source_sha256);
    line("matrix sha256: " + p.matrix_sha256 + ", " + std::to_string(p.matrix_dimension) +
         " channels");
    line("record sha256: " + p.record_sha256);
    line("record: " + p.record_hex);
    if (p.dose) {
        std::string d = "dose: " + exact(*p.dose) + " Sv";
        if (p.sigma_dose) d += ", sigma " + exact(*p.sigma_dose) + " Sv";
        line(d);
    } else {
        line("dose: none");
    }
    if (p.dose_rate) {
        std::string d = "dose rate: " + exact(*p.dose_rate) + " Sv/h";
        if (p.sigma_dose_rate) d += ", sigma " + exact(*p.sigma_dose_rate) + " Sv/h";
        line(d);
    }
    if (p.chi2_per_n)
        line("chi^2/N: " + exact(*p.chi2_per_n) + ", iterations: " + std::to_string(p.iterations) +
             ", stop: " + p.stop);
    else
        line("chi^2/N: none, iterations: 0");
    if (!p.method.empty()) line("method: " + p.method);
    if (!p.fit.empty())
        line("fit: " + p.fit + ", deviance/N: " + exact(*p.deviance_per_n) + ", expected: " +
             exact(*p.expected_deviance_per_n) + ", misplaced: " + exact(*p.misplaced_share) +
             ", beyond noise: " + exact(*p.beyond_noise_share));
    line("replicas: " + std::to_string(p.replicas) + ", seed " + std::to_string(p.seed));
    line("results sha256: " + p.results_sha256);
    return out;
}

std::optional<provenance> read_provenance(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char c = text[0];
    const std::string prefix = std::string(1, c) + " ";
    std::istringstream in(text);
    std::string raw;
    bool inside = false, ended = false;
    provenance p;
    c_numeric_scope c_numbers;
    while (std::getline(in, raw)) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (!starts_with(raw, prefix)) {
            if (inside) break;
            if (raw.empty() || raw[0] == c) continue;
            break; // the data lines: no provenance above them
        }
        const std::string l = raw.substr(2);
        if (!inside) {
            inside = l == heading;
            continue;
        }
        const std::size_t colon = l.find(": ");
        if (colon == std::string::npos) break;
        const std::string key = l.substr(0, colon), value = l.substr(colon + 2);
        if (key == "program") {
            p.program = value;
        } else if (key == "date") {
            p.date = value;
        } else if (key == "input") {
            p.input_path = unescaped_path(value);
        } else if (key == "input format") {
            const std::size_t as = value.rfind(", read as ");
            if (as == std::string::npos) return std::nullopt;
            p.input_format = value.substr(0, as);
            std::istringstream words(value.substr(as + 10));
            if (!(words >> p.input_kind >> p.input_index)) return std::nullopt;
        } else if (key == "input sha256") {
            p.input_sha256 = value;
        } else if (key == "live time") {
            p.live_time = std::strtod(value.c_str(), nullptr);
        } else if (key == "calibration") {
            std::istringstream words(value);
            double v;
            while (words >> v) p.calibration.push_back(v);
        } else if (key == "calibration lines") {
            // "NAME RESIDUAL; NAME RESIDUAL ... (residuals in keV)"
            std::string rest = value.substr(0, value.rfind(" (residuals"));
            std::size_t from = 0;
            while (from < rest.size()) {
                std::size_t end = rest.find("; ", from);
                if (end == std::string::npos) end = rest.size();
                const std::string item = rest.substr(from, end - from);
                const std::size_t blank = item.rfind(' ');
                if (blank == std::string::npos) return std::nullopt;
                p.calibration_lines.emplace_back(item.substr(0, blank),
                                                 std::strtod(item.c_str() + blank + 1, nullptr));
                from = end + 2;
            }
        } else if (key == "background") {
            const std::size_t at = value.rfind(", spectrum ");
            if (at == std::string::npos) return std::nullopt;
            p.background_path = unescaped_path(value.substr(0, at));
            p.background_index = std::atoi(value.c_str() + at + 11);
        } else if (key == "background sha256") {
            p.background_sha256 = value;
        } else if (key == "matrix origin") {
            const std::size_t blank = value.find(' ');
            p.matrix_kind = value.substr(0, blank);
            if (p.matrix_kind == "unknown") p.matrix_kind.clear();
            const std::string rest = blank == std::string::npos ? "" : value.substr(blank + 1);
            if (p.matrix_kind == "cdte") {
                p.matrix_options = unescaped_path(rest);
            } else if (p.matrix_kind == "detector") {
                // "histories=N seed=S PATH"
                std::size_t at = 0;
                for (const char* word : {"histories=", "seed="}) {
                    if (rest.compare(at, std::strlen(word), word) != 0) break;
                    const std::size_t end = rest.find(' ', at);
                    if (end == std::string::npos) break;
                    at = end + 1;
                }
                p.matrix_options = at > 0 ? rest.substr(0, at - 1) : std::string();
                p.matrix_path = unescaped_path(rest.substr(at));
            } else {
                p.matrix_path = unescaped_path(rest);
            }
        } else if (key == "matrix source sha256") {
            p.matrix_source_sha256 = value;
        } else if (key == "matrix sha256") {
            const std::size_t comma = value.find(", ");
            p.matrix_sha256 = value.substr(0, comma);
            if (comma != std::string::npos)
                p.matrix_dimension = std::atoi(value.c_str() + comma + 2);
        } else if (key == "record sha256") {
            p.record_sha256 = value;
        } else if (key == "record") {
            p.record_hex = value;
        } else if (key == "dose") {
            if (value != "none") {
                p.dose = std::strtod(value.c_str(), nullptr);
                p.sigma_dose = number_after(value, "sigma ");
            }
        } else if (key == "dose rate") {
            p.dose_rate = std::strtod(value.c_str(), nullptr);
            p.sigma_dose_rate = number_after(value, "sigma ");
        } else if (key == "chi^2/N") {
            if (!starts_with(value, "none")) p.chi2_per_n = std::strtod(value.c_str(), nullptr);
            if (auto k = number_after(value, "iterations: ")) p.iterations = int(*k);
            const std::size_t stop = value.find("stop: ");
            if (stop != std::string::npos) p.stop = value.substr(stop + 6);
        } else if (key == "method") {
            p.method = value;
        } else if (key == "fit") {
            p.fit = value.substr(0, value.find(','));
            p.deviance_per_n = number_after(value, "deviance/N: ");
            p.expected_deviance_per_n = number_after(value, "expected: ");
            p.misplaced_share = number_after(value, "misplaced: ");
            p.beyond_noise_share = number_after(value, "beyond noise: ");
        } else if (key == "replicas") {
            p.replicas = std::atoi(value.c_str());
            if (auto seed = number_after(value, "seed ")) p.seed = int(*seed);
        } else if (key == "results sha256") {
            p.results_sha256 = value;
            ended = true;
            break;
        }
    }
    if (!ended || p.record_hex.empty()) return std::nullopt;
    return p;
}

std::optional<to_do_list> stored_record(const provenance& p) {
    if (p.record_hex.size() != 2 * to_do_list_size) return std::nullopt;
    parameter_image image{};
    for (std::size_t k = 0; k < image.size(); ++k) {
        unsigned value = 0;
        for (int d = 0; d < 2; ++d) {
            const char ch = p.record_hex[2 * k + d];
            const int digit = ch >= '0' && ch <= '9'   ? ch - '0'
                              : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                                                       : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + unsigned(digit);
        }
        image[k] = std::uint8_t(value);
    }
    if (sha256_hex({reinterpret_cast<const char*>(image.data()), image.size()}) != p.record_sha256)
        return std::nullopt;
    return decode_to_do_list(image);
}

} // namespace qv
