#include "files/amptek_mca_file.h"

#include <algorithm>
#include <cstdio>

#include "core/protocol.h"
#include "files/format_support.h"
#include "files/text_words.h"

namespace qv {

namespace {

// "mm/dd/yyyy hh:mm:ss" as ISO 8601; the text as written when it is not that.
std::string start_of(std::string_view text) {
    int mo = 0, d = 0, h = 0, mi = 0, s = 0;
    long y = 0;
    char tail = 0;
    const std::string t(text);
    if (std::sscanf(t.c_str(), "%2d/%2d/%4ld %2d:%2d:%2d%c", &mo, &d, &y, &h, &mi, &s, &tail) ==
        6) {
        std::string iso = iso_date_time(y, mo, d, h, mi, s);
        if (!iso.empty()) return iso;
    }
    return t;
}

// The energy in keV of a value in the unit a calibration label names (eV divided by 1000, so
// that 300 eV is 0.3 keV to the bit); false for a label that names no energy.
bool to_kev(std::string_view label, double& value) {
    if (contains_case(label, "kev")) return true;
    if (contains_case(label, "mev")) {
        value *= 1000.0;
        return true;
    }
    if (contains_case(label, "ev")) {
        value /= 1000.0;
        return true;
    }
    return !contains_case(label, "channel");
}

} // namespace

reader_result read_amptek_mca_spectrum(std::string_view bytes) {
    bytes = skip_utf8_mark(bytes);
    instrument_spectrum out;
    out.metadata.format = "MCA";
    enum class section { none, header, calibration, data, other } in = section::none;
    bool ended = false, seen_header = false, seen_data = false;
    std::string fault, tag, description;
    std::string_view label;
    std::vector<double> point_channels, point_energies;
    std::size_t data_line = 0;
    out.counts.reserve(bytes.size() / 3 + 1);
    for_each_line(bytes, [&](std::string_view raw, std::size_t number) {
        const std::string_view line = trim(raw);
        if (line.size() >= 4 && line.substr(0, 2) == "<<" && line.substr(line.size() - 2) == ">>") {
            const std::string_view name = line.substr(2, line.size() - 4);
            if (in == section::data) {
                if (name != "END") {
                    fault = format_text("line %zu: <<DATA>> ends without <<END>>", number);
                    return false;
                }
                ended = true;
                in = section::other;
            } else if (number == 1 || !seen_header) {
                if (name != "PMCA SPECTRUM") {
                    fault = "the first line is not <<PMCA SPECTRUM>>";
                    return false;
                }
                seen_header = true;
                in = section::header;
            } else if (name == "CALIBRATION") {
                in = section::calibration;
            } else if (name == "DATA") {
                if (seen_data) {
                    fault = format_text("line %zu: a second <<DATA>> section", number);
                    return false;
                }
                seen_data = true;
                data_line = number;
                in = section::data;
            } else {
                in = section::other;
            }
            return true;
        }
        if (!seen_header) {
            if (line.empty()) return true;
            fault = "the first line is not <<PMCA SPECTRUM>>";
            return false;
        }
        if (line.empty()) return true;
        switch (in) {
        case section::header: {
            const std::size_t dash = line.find(" - ");
            if (dash == std::string_view::npos) return true;
            const std::string_view key = trim(line.substr(0, dash));
            const std::string_view value = trim(line.substr(dash + 3));
            double v;
            if (key == "LIVE_TIME" || key == "REAL_TIME") {
                if (!parse_number(value, v) || v < 0) {
                    fault = format_text("line %zu: %.*s is not a time in seconds", number,
                                        int(key.size()), key.data());
                    return false;
                }
                if (v > 0)
                    (key == "LIVE_TIME" ? out.metadata.live_time : out.metadata.real_time) = v;
            } else if (key == "START_TIME") {
                out.metadata.start_time = start_of(value);
            } else if (key == "TAG") {
                tag = std::string(value);
            } else if (key == "DESCRIPTION") {
                description = std::string(value);
            } else if (key == "SERIAL_NUMBER") {
                out.metadata.instrument = "serial number " + std::string(value);
            }
            return true;
        }
        case section::calibration: {
            if (line.substr(0, 5) == "LABEL") {
                label = line.substr(5);
                return true;
            }
            std::vector<double> pair;
            if (!parse_numbers(line, pair) || pair.size() != 2) {
                fault = format_text("line %zu: not a channel and an energy", number);
                return false;
            }
            point_channels.push_back(pair[0]);
            point_energies.push_back(pair[1]);
            return true;
        }
        case section::data: {
            double v;
            if (!parse_number(line, v) || v < 0) {
                fault = format_text("line %zu: '%.*s' is not a count", number,
                                    int(std::min<std::size_t>(line.size(), 40)), line.data());
                return false;
            }
            out.counts.push_back(v);
            return true;
        }
        default:
            return true;
        }
    });
    if (!fault.empty()) return reader_fault(fault);
    if (!seen_header) return reader_fault("the first line is not <<PMCA SPECTRUM>>");
    if (!seen_data) return reader_fault("no <<DATA>> section");
    if (!ended)
        return reader_fault(format_text(
            "<<DATA>> of line %zu ends without <<END>>: the file is cut short", data_line));
    if (out.counts.empty()) return reader_fault("no counts between <<DATA>> and <<END>>");
    out.counts.shrink_to_fit();
    out.metadata.title = description.empty() ? tag : description;
    if (!point_channels.empty()) {
        double probe = 1.0;
        if (!to_kev(label, probe)) {
            out.notes.push_back(":-O the calibration's label names no energy unit: not used");
        } else {
            for (double& e : point_energies) to_kev(label, e);
            out.metadata.calibration = fit_line(point_channels, point_energies);
            if (out.metadata.calibration.empty())
                out.notes.push_back(":-O the calibration points give no calibration");
        }
    }
    return spectrum_result(std::move(out));
}

} // namespace qv
