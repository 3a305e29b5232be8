#include "peaks/line_library.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/data_files.h"
#include "core/input_file.h"
#include "core/protocol.h"

namespace qv {

namespace {

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

// A finite number in the C locale's form, the whole word.
bool number_of(const std::string& word, double& value) {
    const char* end = word.data() + word.size();
    const auto r = std::from_chars(word.data(), end, value);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

} // namespace

std::string gamma_line::name() const {
    const std::string who = nuclide == "e+e-" ? std::string("annihilation") : nuclide;
    return format_text("%s %.1f keV", who.c_str(), energy);
}

std::optional<line_library> read_line_library(std::string_view text, std::string& fault) {
    line_library library;
    std::istringstream in{std::string(text)};
    std::string row;
    int number = 0;
    while (std::getline(in, row)) {
        ++number;
        if (const auto hash = row.find('#'); hash != std::string::npos) row.erase(hash);
        std::istringstream words(row);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        gamma_line l;
        if (w.size() != 6 || !number_of(w[2], l.energy) || !number_of(w[3], l.energy_sigma) ||
            !number_of(w[4], l.intensity) || !number_of(w[5], l.intensity_sigma) ||
            !(l.energy > 0.0) || !(l.energy_sigma >= 0.0) || !(l.intensity >= 0.0)) {
            fault = format_text("line %d: expected SOURCE NUCLIDE ENERGY SIGMA INTENSITY SIGMA",
                                number);
            return std::nullopt;
        }
        l.source = w[0];
        l.nuclide = w[1];
        library.lines.push_back(l);
    }
    if (library.lines.empty()) {
        fault = "no lines";
        return std::nullopt;
    }
    std::stable_sort(library.lines.begin(), library.lines.end(),
                     [](const gamma_line& a, const gamma_line& b) { return a.energy < b.energy; });
    return library;
}

std::optional<line_library> load_line_library() {
    const std::string path = find_data_file("lines", "lines.txt");
    if (path.empty()) {
        write_protocol(":-( the line library lines/lines.txt is in no data directory");
        return std::nullopt;
    }
    std::string bytes;
    if (!read_whole_file(path.c_str(), bytes)) {
        report_file_error(":-( cannot read " + path, errno);
        return std::nullopt;
    }
    std::string fault;
    auto library = read_line_library(bytes, fault);
    if (!library) write_protocolf(":-( %s: %s", path.c_str(), fault.c_str());
    return library;
}

std::optional<std::vector<gamma_line>> select_lines(const line_library& library,
                                                    const std::vector<std::string>& names,
                                                    std::string& fault) {
    std::vector<gamma_line> chosen;
    for (const std::string& word : names) {
        const gamma_line* found = nullptr;
        const auto colon = word.find(':');
        const std::string who = word.substr(0, colon);
        double energy = 0.0;
        const bool bare = colon == std::string::npos && number_of(word, energy);
        const bool with_energy =
            colon != std::string::npos && number_of(word.substr(colon + 1), energy);
        if (colon != std::string::npos && !with_energy) {
            fault = "'" + word + "': expected NUCLIDE:ENERGY (keV)";
            return std::nullopt;
        }
        for (const gamma_line& l : library.lines) {
            const bool who_matches = bare || same_name(l.nuclide, who) || same_name(l.source, who);
            if (!who_matches) continue;
            if (bare || with_energy) {
                if (std::fabs(l.energy - energy) > 2.0) continue;
                if (!found || std::fabs(l.energy - energy) < std::fabs(found->energy - energy))
                    found = &l;
            } else if (!found || l.intensity > found->intensity) {
                found = &l;
            }
        }
        if (!found) {
            fault = "'" + word + "' is no line of the library";
            return std::nullopt;
        }
        for (const gamma_line& c : chosen)
            if (c.energy == found->energy && c.nuclide == found->nuclide) {
                fault = "'" + word + "' names " + found->name() + " a second time";
                return std::nullopt;
            }
        chosen.push_back(*found);
    }
    return chosen;
}

} // namespace qv
