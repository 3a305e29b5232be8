#include "respmat/detector_description.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "core/data_files.h"
#include "core/input_file.h"
#include "core/protocol.h"
#include "respmat/photon_cross_sections.h"

namespace qv {

namespace {

std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A number in the C locale's form, the whole text.
std::optional<double> number(const std::string& text) {
    double v = 0.0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<long long> integer(const std::string& text) {
    long long v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end) return std::nullopt;
    return v;
}

// The lines of a text without their comments, numbered from 1.
std::vector<std::pair<int, std::string>> content_lines(const std::string& text) {
    std::vector<std::pair<int, std::string>> out;
    int n = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        ++n;
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (!line.empty()) out.emplace_back(n, line);
        if (end == text.size()) break;
        start = end + 1;
    }
    return out;
}

// The name without an activator in parentheses: "NaI(Tl)" -> "nai".
std::string bare_name(const std::string& name) {
    std::string n = lower(name);
    const std::size_t paren = n.find('(');
    if (paren != std::string::npos) n.erase(paren);
    return trim(n);
}

} // namespace

std::optional<std::vector<material_element>> parse_formula(const std::string& formula) {
    std::vector<std::pair<int, double>> atoms;
    std::size_t i = 0;
    while (i < formula.size()) {
        if (!std::isupper(static_cast<unsigned char>(formula[i]))) return std::nullopt;
        std::string symbol(1, formula[i++]);
        while (i < formula.size() && std::islower(static_cast<unsigned char>(formula[i])))
            symbol += formula[i++];
        std::size_t j = i;
        while (j < formula.size() &&
               (std::isdigit(static_cast<unsigned char>(formula[j])) || formula[j] == '.'))
            ++j;
        double count = 1.0;
        if (j > i) {
            const auto c = number(formula.substr(i, j - i));
            if (!c || !(*c > 0.0)) return std::nullopt;
            count = *c;
        }
        i = j;
        const int z = photon::atomic_number(symbol);
        if (z <= 0) return std::nullopt;
        atoms.emplace_back(z, count);
    }
    if (atoms.empty()) return std::nullopt;
    std::map<int, double> mass;
    double total = 0.0;
    for (auto [z, count] : atoms) {
        const double m = count * photon::atomic_weight(z);
        if (!(m > 0.0)) return std::nullopt;
        mass[z] += m;
        total += m;
    }
    std::vector<material_element> out;
    for (auto [z, m] : mass) out.push_back({z, m / total});
    return out;
}

std::optional<std::vector<material>> read_material_table(const std::string& text,
                                                         const std::string& file_name) {
    std::vector<material> table;
    for (const auto& [n, line] : content_lines(text)) {
        std::vector<std::string> words;
        std::size_t p = 0;
        while (p < line.size()) {
            while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p]))) ++p;
            std::size_t q = p;
            while (q < line.size() && !std::isspace(static_cast<unsigned char>(line[q]))) ++q;
            if (q > p) words.push_back(line.substr(p, q - p));
            p = q;
        }
        const auto density = words.size() == 3 ? number(words[1]) : std::nullopt;
        const auto elements = words.size() == 3 ? parse_formula(words[2]) : std::nullopt;
        if (!density || !(*density > 0.0) || !elements) {
            write_protocolf(":-( %s line %d: expected NAME DENSITY FORMULA (g/cm3, atoms)",
                            file_name.c_str(), n);
            return std::nullopt;
        }
        table.push_back({words[0], *density, *elements});
    }
    return table;
}

std::optional<std::vector<material>> shipped_materials() {
    const std::string path = find_data_file("detectors", "materials.txt");
    std::string text;
    if (path.empty() || !read_whole_file(path.c_str(), text)) {
        write_protocol(":-( detector materials table detectors/materials.txt not found");
        return std::nullopt;
    }
    return read_material_table(text, path);
}

const material* find_material(const std::vector<material>& table, const std::string& name) {
    for (const auto& m : table)
        if (lower(m.name) == lower(name)) return &m;
    for (const auto& m : table)
        if (bare_name(m.name) == bare_name(name)) return &m;
    return nullptr;
}

double detector_description::fwhm_kev(double kev) const {
    const double a = resolution_a_kev, b = resolution_b_sqrtkev, c = resolution_c;
    const double square = a * a + b * b * kev + c * c * kev * kev;
    return square > 0.0 ? std::sqrt(square) : 0.0;
}

const char* irradiation_name(irradiation_kind kind) {
    switch (kind) {
    case irradiation_kind::parallel:
        return "parallel";
    case irradiation_kind::angle:
        return "angle";
    case irradiation_kind::isotropic:
        return "isotropic";
    case irradiation_kind::point:
        return "point";
    }
    return "parallel";
}

std::optional<detector_description> parse_detector_description(const std::string& text,
                                                               const std::string& file_name,
                                                               const std::vector<material>& table) {
    detector_description d;
    std::map<std::string, std::pair<int, std::string>> values; // key -> line, value
    auto refuse = [&](int line, const std::string& key, const std::string& what) {
        write_protocolf(":-( %s line %d: %s: %s", file_name.c_str(), line, key.c_str(),
                        what.c_str());
        return std::nullopt;
    };
    static const std::set<std::string> known = {
        "name",
        "crystal_material",
        "crystal_shape",
        "crystal_diameter_mm",
        "crystal_width_mm",
        "crystal_height_mm",
        "crystal_length_mm",
        "dead_layer_mm",
        "reflector_material",
        "reflector_thickness_mm",
        "housing_material",
        "housing_thickness_mm",
        "window_material",
        "window_thickness_mm",
        "irradiation",
        "beam_angle_deg",
        "source_distance_mm",
        "resolution_a_kev",
        "resolution_b_sqrtkev",
        "resolution_c",
        "fwhm_kev_at",
        "channels",
        "kev_per_channel",
        "histories",
        "seed",
    };
    for (const auto& [n, line] : content_lines(text)) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            write_protocolf(":-( %s line %d: expected KEY = VALUE", file_name.c_str(), n);
            return std::nullopt;
        }
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        if (!known.count(key)) return refuse(n, key, "unknown key");
        if (values.count(key))
            return refuse(n, key, format_text("given twice (first on line %d)", values[key].first));
        if (value.empty()) return refuse(n, key, "no value");
        values[key] = {n, value};
    }
    auto line_of = [&](const std::string& key) {
        const auto it = values.find(key);
        return it == values.end() ? 0 : it->second.first;
    };
    auto has = [&](const std::string& key) { return values.count(key) != 0; };
    // A length: a number above 0 (or at least 0 where `zero` allows it).
    auto length = [&](const std::string& key, bool zero, double& out) -> bool {
        const auto v = number(values[key].second);
        if (!v || *v < 0.0 || (!zero && *v == 0.0)) {
            refuse(line_of(key), key,
                   format_text("'%s' is not a %s length in mm", values[key].second.c_str(),
                               zero ? "non-negative" : "positive"));
            return false;
        }
        out = *v;
        return true;
    };
    auto material_of = [&](const std::string& key, material& out) -> bool {
        const material* m = find_material(table, values[key].second);
        if (!m) {
            std::string names;
            for (const auto& t : table) names += (names.empty() ? "" : ", ") + t.name;
            refuse(line_of(key), key,
                   format_text("unknown material '%s' (known: %s)", values[key].second.c_str(),
                               names.c_str()));
            return false;
        }
        out = *m;
        return true;
    };
    auto missing = [&](const std::string& key) {
        write_protocolf(":-( %s: %s missing", file_name.c_str(), key.c_str());
        return std::nullopt;
    };

    if (has("name")) d.name = values["name"].second;
    if (has("crystal_shape")) {
        const std::string shape = lower(values["crystal_shape"].second);
        if (shape == "cuboid")
            d.cuboid = true;
        else if (shape != "cylinder")
            return refuse(line_of("crystal_shape"), "crystal_shape",
                          "'" + values["crystal_shape"].second +
                              "' is neither cylinder nor cuboid");
    }
    // A cylinder has a diameter, a cuboid a width and a height; the keys of the other shape are
    // refused rather than ignored.
    const std::vector<const char*> sizes =
        d.cuboid ? std::vector<const char*>{"crystal_width_mm", "crystal_height_mm"}
                 : std::vector<const char*>{"crystal_diameter_mm"};
    for (const char* key : d.cuboid
                               ? std::vector<const char*>{"crystal_diameter_mm"}
                               : std::vector<const char*>{"crystal_width_mm", "crystal_height_mm"})
        if (has(key))
            return refuse(line_of(key), key,
                          d.cuboid ? "a cuboid has crystal_width_mm and crystal_height_mm"
                                   : "only a cuboid (crystal_shape = cuboid) has it");
    std::vector<const char*> needed{"crystal_material"};
    needed.insert(needed.end(), sizes.begin(), sizes.end());
    needed.push_back("crystal_length_mm");
    for (const char* key : needed)
        if (!has(key)) return missing(key);
    if (!material_of("crystal_material", d.crystal)) return std::nullopt;
    if (d.name.empty()) d.name = d.crystal.name;
    if (d.cuboid ? !length("crystal_width_mm", false, d.width_mm) ||
                       !length("crystal_height_mm", false, d.height_mm)
                 : !length("crystal_diameter_mm", false, d.diameter_mm))
        return std::nullopt;
    if (!length("crystal_length_mm", false, d.length_mm)) return std::nullopt;

    // The layers, from the inside out; a layer needs its material and its thickness.
    if (has("dead_layer_mm")) {
        double t = 0.0;
        if (!length("dead_layer_mm", true, t)) return std::nullopt;
        if (t >= d.length_mm)
            return refuse(line_of("dead_layer_mm"), "dead_layer_mm",
                          "the dead layer is not thinner than the crystal");
        if (t > 0.0) d.layers.push_back({"dead layer", d.crystal, t, 0.0});
    }
    const struct {
        const char* what;
        const char* material_key;
        const char* thickness_key;
        bool front;
        bool side;
    } layers[] = {
        {"reflector", "reflector_material", "reflector_thickness_mm", true, true},
        {"housing", "housing_material", "housing_thickness_mm", false, true},
        {"window", "window_material", "window_thickness_mm", true, false},
    };
    for (const auto& l : layers) {
        const bool m = has(l.material_key), t = has(l.thickness_key);
        if (!m && !t) continue;
        if (!m)
            return refuse(line_of(l.thickness_key), l.thickness_key,
                          std::string("needs ") + l.material_key);
        if (!t)
            return refuse(line_of(l.material_key), l.material_key,
                          std::string("needs ") + l.thickness_key);
        detector_layer layer;
        layer.what = l.what;
        double thickness = 0.0;
        if (!material_of(l.material_key, layer.stuff) || !length(l.thickness_key, true, thickness))
            return std::nullopt;
        layer.front_mm = l.front ? thickness : 0.0;
        layer.side_mm = l.side ? thickness : 0.0;
        if (thickness > 0.0) d.layers.push_back(layer);
    }

    if (has("irradiation")) {
        const std::string kind = lower(values["irradiation"].second);
        if (kind == "parallel")
            d.irradiation = irradiation_kind::parallel;
        else if (kind == "angle")
            d.irradiation = irradiation_kind::angle;
        else if (kind == "isotropic")
            d.irradiation = irradiation_kind::isotropic;
        else if (kind == "point")
            d.irradiation = irradiation_kind::point;
        else
            return refuse(line_of("irradiation"), "irradiation",
                          "'" + values["irradiation"].second +
                              "' is none of parallel, angle, isotropic, point");
    }
    if (d.irradiation == irradiation_kind::angle) {
        if (!has("beam_angle_deg")) return missing("beam_angle_deg");
        const auto v = number(values["beam_angle_deg"].second);
        if (!v || *v < 0.0 || *v > 180.0)
            return refuse(line_of("beam_angle_deg"), "beam_angle_deg",
                          "'" + values["beam_angle_deg"].second +
                              "' is not an angle from 0 to 180 degrees");
        d.beam_angle_deg = *v;
    } else if (has("beam_angle_deg")) {
        return refuse(line_of("beam_angle_deg"), "beam_angle_deg", "needs irradiation = angle");
    }
    if (d.irradiation == irradiation_kind::point) {
        if (!has("source_distance_mm")) return missing("source_distance_mm");
        if (!length("source_distance_mm", false, d.source_distance_mm)) return std::nullopt;
    } else if (has("source_distance_mm")) {
        return refuse(line_of("source_distance_mm"), "source_distance_mm",
                      "needs irradiation = point");
    }

    // The resolution: the three coefficients, or the FWHM at two energies (then a = 0).
    const bool coefficients =
        has("resolution_a_kev") || has("resolution_b_sqrtkev") || has("resolution_c");
    if (coefficients && has("fwhm_kev_at"))
        return refuse(line_of("fwhm_kev_at"), "fwhm_kev_at",
                      "give either fwhm_kev_at or resolution_a_kev, resolution_b_sqrtkev and "
                      "resolution_c");
    for (const char* key : {"resolution_a_kev", "resolution_b_sqrtkev", "resolution_c"}) {
        if (!has(key)) continue;
        const auto v = number(values[key].second);
        if (!v || *v < 0.0)
            return refuse(line_of(key), key,
                          "'" + values[key].second + "' is not a non-negative number");
        (key == std::string("resolution_a_kev")       ? d.resolution_a_kev
         : key == std::string("resolution_b_sqrtkev") ? d.resolution_b_sqrtkev
                                                      : d.resolution_c) = *v;
    }
    if (has("fwhm_kev_at")) {
        // "E1:F1, E2:F2": b^2 E + c^2 E^2 = F^2 at both energies.
        const std::string& v = values["fwhm_kev_at"].second;
        const std::size_t comma = v.find(',');
        std::optional<double> e[2], f[2];
        if (comma != std::string::npos) {
            const std::string parts[2] = {trim(v.substr(0, comma)), trim(v.substr(comma + 1))};
            for (int k = 0; k < 2; ++k) {
                const std::size_t colon = parts[k].find(':');
                if (colon == std::string::npos) continue;
                e[k] = number(trim(parts[k].substr(0, colon)));
                f[k] = number(trim(parts[k].substr(colon + 1)));
            }
        }
        if (!e[0] || !e[1] || !f[0] || !f[1] || !(*e[0] > 0.0) || !(*e[1] > 0.0) ||
            !(*f[0] > 0.0) || !(*f[1] > 0.0) || *e[0] == *e[1])
            return refuse(line_of("fwhm_kev_at"), "fwhm_kev_at",
                          "expected two different energies with their FWHM, E1:F1, E2:F2 in keV");
        const double e1 = *e[0], e2 = *e[1], f1 = *f[0] * *f[0], f2 = *f[1] * *f[1];
        const double det = e1 * e2 * e2 - e2 * e1 * e1;
        const double b2 = (f1 * e2 * e2 - f2 * e1 * e1) / det;
        const double c2 = (e1 * f2 - e2 * f1) / det;
        if (b2 < 0.0 || c2 < 0.0)
            return refuse(line_of("fwhm_kev_at"), "fwhm_kev_at",
                          "these widths need a negative b^2 or c^2 in FWHM^2 = b^2 E + c^2 E^2; "
                          "give resolution_a_kev, resolution_b_sqrtkev and resolution_c instead");
        d.resolution_b_sqrtkev = std::sqrt(b2);
        d.resolution_c = std::sqrt(c2);
    }

    if (has("channels")) {
        const auto v = integer(values["channels"].second);
        if (!v || *v < 1 || *v > 65536)
            return refuse(line_of("channels"), "channels",
                          "'" + values["channels"].second + "' is not a count from 1 to 65536");
        d.channels = int(*v);
    }
    if (has("kev_per_channel")) {
        const auto v = number(values["kev_per_channel"].second);
        if (!v || !(*v > 0.0))
            return refuse(line_of("kev_per_channel"), "kev_per_channel",
                          "'" + values["kev_per_channel"].second + "' is not a positive width");
        d.kev_per_channel = *v;
    }
    if (has("histories")) {
        const auto v = integer(values["histories"].second);
        if (!v || *v < 1)
            return refuse(line_of("histories"), "histories",
                          "'" + values["histories"].second + "' is not a count of at least 1");
        d.histories = *v;
    }
    if (has("seed")) {
        const auto v = integer(values["seed"].second);
        if (!v || *v < 0)
            return refuse(line_of("seed"), "seed",
                          "'" + values["seed"].second + "' is not a whole number from 0");
        d.seed = static_cast<unsigned long long>(*v);
    }
    return d;
}

std::optional<detector_description> read_detector_description(const std::string& path) {
    std::string text;
    if (!read_whole_file(path.c_str(), text)) {
        report_path_error(":-( detector description not readable", path, errno);
        return std::nullopt;
    }
    const auto table = shipped_materials();
    if (!table) return std::nullopt;
    return parse_detector_description(text, path, *table);
}

std::optional<std::string> resolution_problem(const detector_description& d, double top_kev,
                                              double kev_per_channel) {
    // FWHM^2 is a quadratic in E with non-negative coefficients: its smallest value on the
    // grid is at the first channel's centre.
    const double lowest = kev_per_channel / 2.0;
    if (!(d.fwhm_kev(lowest) > 0.0) || !(d.fwhm_kev(top_kev) > 0.0) ||
        !std::isfinite(d.fwhm_kev(top_kev)))
        return format_text("resolution_a_kev, resolution_b_sqrtkev, resolution_c (or fwhm_kev_at) "
                           "give FWHM %g keV at %g keV: the resolution must be positive at every "
                           "energy of the grid",
                           d.fwhm_kev(lowest), lowest);
    return std::nullopt;
}

} // namespace qv
