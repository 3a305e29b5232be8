#include "files/n42_file.h"

#include <cmath>
#include <cstring>
#include <new>

#include <pugixml.hpp>

#include "core/protocol.h"

namespace qv {

namespace {

// The element's name without its namespace prefix.
std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c) == name) return c;
    return {};
}

std::string_view text_of(const pugi::xml_node& node) {
    return trim(node.child_value());
}

std::string_view attribute(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string_view n = a.name();
        const std::size_t colon = n.find(':');
        if (colon != std::string_view::npos) n = n.substr(colon + 1);
        if (n == name) return a.value();
    }
    return {};
}

// Every element of a name, in document order (without recursion, so deep nesting costs no
// stack).
void collect(const pugi::xml_node& root, std::string_view name, std::vector<pugi::xml_node>& out) {
    pugi::xml_node n = root.first_child();
    while (n) {
        if (n.type() == pugi::node_element && local_name(n) == name) out.push_back(n);
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && n != root && !n.next_sibling()) n = n.parent();
        if (!n || n == root) break;
        n = n.next_sibling();
    }
}

bool read_coefficients(std::string_view text, std::vector<double>& out) {
    bool ok = true;
    for_each_word(text, [&](std::string_view w) {
        double v;
        if (!parse_number(w, v) || out.size() >= 16) return ok = false;
        out.push_back(v);
        return true;
    });
    return ok && !out.empty();
}

bool read_channel_data(std::string_view text, bool counted_zeroes, std::vector<double>& counts,
                       std::string& fault) {
    bool expect_run = false;
    for_each_word(text, [&](std::string_view w) {
        double v;
        if (!parse_number(w, v)) {
            fault = format_text("ChannelData: '%.*s' is not a count",
                                int(std::min<std::size_t>(w.size(), 40)), w.data());
            return false;
        }
        if (v < 0) {
            fault = format_text("ChannelData: negative count in channel %zu", counts.size() + 1);
            return false;
        }
        if (expect_run) {
            expect_run = false;
            if (std::floor(v) != v || v < 1 || v > double(n42_max_channels - counts.size())) {
                fault = format_text("ChannelData: a CountedZeroes run of %g overflows %zu channels",
                                    v, n42_max_channels);
                return false;
            }
            counts.resize(counts.size() + std::size_t(v), 0.0);
            return true;
        }
        if (counts.size() >= n42_max_channels) {
            fault = format_text("ChannelData: more than %zu channels", n42_max_channels);
            return false;
        }
        if (counted_zeroes && v == 0) {
            expect_run = true;
            return true;
        }
        counts.push_back(v);
        return true;
    });
    if (!fault.empty()) return false;
    if (expect_run) {
        fault = "ChannelData: a CountedZeroes 0 without its count";
        return false;
    }
    if (counts.empty()) {
        fault = "ChannelData holds no counts";
        return false;
    }
    return true;
}

std::string_view class_code(const pugi::xml_node& spectrum) {
    const pugi::xml_node measurement = spectrum.parent();
    if (pugi::xml_node c = child(measurement, "MeasurementClassCode")) return text_of(c);
    return {};
}

std::string describe(const pugi::xml_node& spectrum) {
    std::string d;
    const std::string_view id = attribute(spectrum, "id");
    d += id.empty() ? "(no id)" : std::string(id);
    const std::string_view code = class_code(spectrum);
    if (!code.empty()) d += ", " + std::string(code);
    return d;
}

} // namespace

bool parse_iso_duration(std::string_view text, double& seconds) {
    text = trim(text);
    if (text.size() < 3 || text.front() != 'P') return false;
    text.remove_prefix(1);
    double total = 0.0;
    bool in_time = false, any = false;
    while (!text.empty()) {
        if (text.front() == 'T') {
            if (in_time) return false;
            in_time = true;
            text.remove_prefix(1);
            continue;
        }
        std::size_t k = 0;
        while (k < text.size() && ((text[k] >= '0' && text[k] <= '9') || text[k] == '.')) ++k;
        if (k == 0 || k == text.size()) return false;
        double v;
        if (!parse_number(text.substr(0, k), v)) return false;
        const char unit = text[k];
        if (!in_time && unit == 'D')
            total += v * 86400.0;
        else if (!in_time && unit == 'W')
            total += v * 7 * 86400.0;
        else if (in_time && unit == 'H')
            total += v * 3600.0;
        else if (in_time && unit == 'M')
            total += v * 60.0;
        else if (in_time && unit == 'S')
            total += v;
        else
            return false;
        any = true;
        text.remove_prefix(k + 1);
    }
    if (!any || !std::isfinite(total)) return false;
    seconds = total;
    return true;
}

reader_result read_n42_spectrum(std::string_view bytes, int index) {
    pugi::xml_document doc;
    // No document type: entity declarations are neither read nor expanded.
    const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
    const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size(), options);
    if (!parsed) {
        if (parsed.status == pugi::status_out_of_memory) throw std::bad_alloc();
        return reader_fault(
            format_text("XML error at byte %td: %s", parsed.offset, parsed.description()));
    }
    const pugi::xml_node root = doc.document_element();
    const std::string_view root_name = local_name(root);
    if (root_name != "RadInstrumentData" && root_name != "N42InstrumentData")
        return reader_fault("the XML root is neither RadInstrumentData nor N42InstrumentData");

    std::vector<pugi::xml_node> spectra;
    collect(root, "Spectrum", spectra);
    if (spectra.empty()) return reader_fault("no Spectrum in the file");
    std::size_t chosen = 0;
    if (index == 0) {
        for (std::size_t k = 0; k < spectra.size(); ++k)
            if (class_code(spectra[k]) == "Foreground") {
                chosen = k;
                break;
            }
    } else if (std::size_t(index) > spectra.size()) {
        return reader_fault(
            format_text("no spectrum %d: the file holds %zu", index, spectra.size()));
    } else {
        chosen = std::size_t(index) - 1;
    }
    const pugi::xml_node spectrum = spectra[chosen];
    const pugi::xml_node measurement = spectrum.parent();

    instrument_spectrum out;
    out.metadata.format = "N42";
    const pugi::xml_node data = child(spectrum, "ChannelData");
    if (!data) return reader_fault("the Spectrum has no ChannelData");
    std::string_view compression = attribute(data, "compressionCode");
    if (compression.empty()) compression = attribute(data, "Compression");
    const bool counted_zeroes = compression == "CountedZeroes";
    if (!counted_zeroes && !compression.empty() && compression != "None")
        return reader_fault("ChannelData: unknown compression " + std::string(compression));
    std::string fault;
    if (!read_channel_data(data.child_value(), counted_zeroes, out.counts, fault))
        return reader_fault(fault);

    auto duration = [&](std::initializer_list<std::pair<const pugi::xml_node*, const char*>> where,
                        std::optional<double>& into, const char* what) {
        for (const auto& [node, name] : where)
            if (pugi::xml_node d = child(*node, name)) {
                double s;
                if (!parse_iso_duration(text_of(d), s) || s < 0) {
                    fault = std::string(what) + ": '" + std::string(text_of(d)).substr(0, 40) +
                            "' is not an ISO 8601 duration";
                    return false;
                }
                if (s > 0) into = s;
                return true;
            }
        return true;
    };
    if (!duration({{&spectrum, "LiveTimeDuration"}, {&spectrum, "LiveTime"}},
                  out.metadata.live_time, "LiveTimeDuration") ||
        !duration({{&spectrum, "RealTimeDuration"},
                   {&measurement, "RealTimeDuration"},
                   {&spectrum, "RealTime"}},
                  out.metadata.real_time, "RealTimeDuration"))
        return reader_fault(fault);

    // The energy calibration: 2011 by reference, 2006 inside the spectrum.
    std::vector<double> c;
    const std::string_view reference = attribute(spectrum, "energyCalibrationReference");
    if (!reference.empty()) {
        std::vector<pugi::xml_node> calibrations;
        collect(root, "EnergyCalibration", calibrations);
        pugi::xml_node found;
        for (const pugi::xml_node& e : calibrations)
            if (attribute(e, "id") == reference) found = e;
        if (!found)
            return reader_fault("energyCalibrationReference '" +
                                std::string(reference.substr(0, 40)) +
                                "' names no EnergyCalibration");
        // A calibration given by energy boundaries alone (no coefficients) leaves none.
        const pugi::xml_node values = child(found, "CoefficientValues");
        if (values && !read_coefficients(text_of(values), c))
            return reader_fault("EnergyCalibration: CoefficientValues are not numbers");
    } else {
        for (pugi::xml_node cal = spectrum.first_child(); cal; cal = cal.next_sibling()) {
            if (local_name(cal) != "Calibration" || attribute(cal, "Type") != "Energy") continue;
            const pugi::xml_node equation = child(cal, "Equation");
            const pugi::xml_node values = child(equation, "Coefficients");
            if (!values || !read_coefficients(text_of(values), c))
                return reader_fault("Calibration: Coefficients are not numbers");
            std::string_view units = attribute(equation, "Units");
            if (units.empty()) units = attribute(cal, "EnergyUnits");
            if (units == "MeV")
                for (double& v : c) v *= 1000.0;
            break;
        }
    }
    out.metadata.calibration = c;

    if (pugi::xml_node t = child(measurement, "StartDateTime"))
        out.metadata.start_time = std::string(text_of(t));
    else if (pugi::xml_node t2 = child(spectrum, "StartTime"))
        out.metadata.start_time = std::string(text_of(t2));
    if (pugi::xml_node r = child(spectrum, "Remark"))
        out.metadata.title = std::string(text_of(r));
    else if (pugi::xml_node r2 = child(measurement, "Remark"))
        out.metadata.title = std::string(text_of(r2));
    else
        out.metadata.title = std::string(attribute(spectrum, "id"));

    if (spectra.size() > 1) {
        out.others.push_back(
            format_text(":-O the file holds %zu spectra; this is spectrum %zu (%s)", spectra.size(),
                        chosen + 1, describe(spectrum).c_str()));
        for (std::size_t k = 0; k < spectra.size(); ++k)
            if (k != chosen)
                out.others.push_back(
                    format_text(":-O spectrum %zu: %s", k + 1, describe(spectra[k]).c_str()));
    }
    reader_result r;
    r.spectrum = std::move(out);
    return r;
}

} // namespace qv
