#include "files/n42_file.h"

#include <cmath>
#include <cstring>
#include <new>

#include <pugixml.hpp>

#include "core/protocol.h"
#include "files/text_words.h"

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

// At most 16 polynomial coefficients.
bool read_coefficients(std::string_view text, std::vector<double>& out) {
    return parse_numbers(text, out, 16) && !out.empty();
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

// The nearest element named `name` among the children of the spectrum and of its ancestors: a
// value that the spectrum does not give itself is the enclosing measurement's.
pugi::xml_node inherited(const pugi::xml_node& spectrum, std::string_view name) {
    for (pugi::xml_node n = spectrum; n && n.type() == pugi::node_element; n = n.parent())
        if (pugi::xml_node c = child(n, name)) return c;
    return {};
}

// The class of a spectrum: 2011 MeasurementClassCode of its RadMeasurement; 2006 SourceType,
// an element or an attribute of the spectrum or an element of an enclosing measurement.
std::string_view spectrum_class(const pugi::xml_node& spectrum) {
    if (pugi::xml_node c = child(spectrum.parent(), "MeasurementClassCode")) return text_of(c);
    const std::string_view attr = attribute(spectrum, "SourceType");
    if (!attr.empty()) return trim(attr);
    if (pugi::xml_node c = inherited(spectrum, "SourceType")) return text_of(c);
    return {};
}

bool is_foreground(std::string_view cls) {
    return equals_case(cls, "foreground") || equals_case(cls, "item") ||
           equals_case(cls, "measurement");
}

bool is_background(std::string_view cls) {
    return equals_case(cls, "background");
}

// Classes that are never the measurement unless the file holds nothing else.
bool is_auxiliary(std::string_view cls) {
    return is_background(cls) || equals_case(cls, "calibration") ||
           equals_case(cls, "intrinsicactivity");
}

// The spectrum's names: 2011 id; 2006 ID, Detector and SampleNumber (attributes, or the
// SampleNumber of an enclosing measurement); then its class.
std::string describe(const pugi::xml_node& spectrum) {
    std::string d;
    auto add = [&](std::string_view label, std::string_view value) {
        if (value.empty()) return;
        if (!d.empty()) d += ", ";
        d += label;
        d += std::string(value.substr(0, 60));
    };
    std::string_view id = attribute(spectrum, "id");
    if (id.empty()) id = attribute(spectrum, "ID");
    add("", id);
    add("detector ", attribute(spectrum, "Detector"));
    std::string_view sample = attribute(spectrum, "SampleNumber");
    if (sample.empty())
        if (pugi::xml_node c = inherited(spectrum, "SampleNumber")) sample = text_of(c);
    add("sample ", sample);
    if (d.empty()) d = "(no id)";
    const std::string_view cls = spectrum_class(spectrum);
    if (!cls.empty()) d += ", " + std::string(cls.substr(0, 60));
    return d;
}

// The spectrum that `index` names (see read_n42_spectrum), or the fault.
std::string choose_spectrum(const std::vector<pugi::xml_node>& spectra, int index,
                            std::size_t& chosen) {
    if (index == background_index) {
        for (std::size_t k = 0; k < spectra.size(); ++k)
            if (is_background(spectrum_class(spectra[k]))) {
                chosen = k;
                return {};
            }
        return "no Background spectrum in the file";
    }
    if (index > 0) {
        if (std::size_t(index) > spectra.size())
            return format_text("no spectrum %d: the file holds %zu", index, spectra.size());
        chosen = std::size_t(index) - 1;
        return {};
    }
    // The first foreground; else the first of no auxiliary class; else the only spectrum.
    for (std::size_t k = 0; k < spectra.size(); ++k)
        if (is_foreground(spectrum_class(spectra[k]))) {
            chosen = k;
            return {};
        }
    for (std::size_t k = 0; k < spectra.size(); ++k)
        if (!is_auxiliary(spectrum_class(spectra[k]))) {
            chosen = k;
            return {};
        }
    if (spectra.size() == 1) {
        chosen = 0;
        return {};
    }
    return format_text("no foreground among the %zu spectra: give the spectrum's number",
                       spectra.size());
}

// The counts of the spectrum's ChannelData, CountedZeroes expanded.
std::string read_counts(const pugi::xml_node& spectrum, std::vector<double>& counts) {
    const pugi::xml_node data = child(spectrum, "ChannelData");
    if (!data) return "the Spectrum has no ChannelData";
    std::string_view compression = attribute(data, "compressionCode");
    if (compression.empty()) compression = attribute(data, "Compression");
    const bool counted_zeroes = compression == "CountedZeroes";
    if (!counted_zeroes && !compression.empty() && compression != "None")
        return "ChannelData: unknown compression " + std::string(compression);
    std::string fault;
    read_channel_data(data.child_value(), counted_zeroes, counts, fault);
    return fault;
}

// The first of the named durations found, in seconds, into `into` (0 leaves it unknown).
std::string read_duration(std::initializer_list<std::pair<pugi::xml_node, const char*>> where,
                          std::optional<double>& into, const char* what) {
    for (const auto& [node, name] : where)
        if (pugi::xml_node d = child(node, name)) {
            double s;
            if (!parse_iso_duration(text_of(d), s) || s < 0)
                return std::string(what) + ": '" + std::string(text_of(d)).substr(0, 40) +
                       "' is not an ISO 8601 duration";
            if (s > 0) into = s;
            return {};
        }
    return {};
}

// A calibration by the energies of the channels' lower edges (or their boundaries): the line
// through them, when every energy lies on it to 1e-6 of the range; else none, with a note.
void edges_calibration(const std::vector<double>& edges, instrument_spectrum& out) {
    if (edges.size() < 2) return;
    const double e0 = edges.front();
    const double slope = (edges.back() - e0) / double(edges.size() - 1);
    const double tolerance = 1e-6 * std::fabs(edges.back() - e0);
    bool linear = slope > 0;
    for (std::size_t i = 0; i < edges.size() && linear; ++i)
        linear = std::fabs(edges[i] - (e0 + slope * double(i))) <= tolerance;
    if (linear)
        out.metadata.calibration = {e0, slope};
    else
        out.notes.push_back(":-( non-linear calibration: not used");
}

// The energies of channel edges: any number of them (bounded by the text's size).
bool read_energies(std::string_view text, std::vector<double>& out) {
    return parse_numbers(text, out) && !out.empty();
}

// 2011: the EnergyCalibration the spectrum refers to, by coefficients or by energy boundaries.
std::string calibration_2011(const pugi::xml_node& root, std::string_view reference,
                             instrument_spectrum& out) {
    std::vector<pugi::xml_node> calibrations;
    collect(root, "EnergyCalibration", calibrations);
    pugi::xml_node found;
    for (const pugi::xml_node& e : calibrations)
        if (attribute(e, "id") == reference) found = e;
    if (!found)
        return "energyCalibrationReference '" + std::string(reference.substr(0, 40)) +
               "' names no EnergyCalibration";
    if (const pugi::xml_node values = child(found, "CoefficientValues")) {
        if (!read_coefficients(text_of(values), out.metadata.calibration))
            return "EnergyCalibration: CoefficientValues are not numbers";
    } else if (const pugi::xml_node bounds = child(found, "EnergyBoundaryValues")) {
        std::vector<double> edges;
        if (!read_energies(text_of(bounds), edges))
            return "EnergyCalibration: EnergyBoundaryValues are not numbers";
        edges_calibration(edges, out);
    }
    return {};
}

// 2006: the spectrum's Calibration of Type "Energy": its Equation's Model is Polynomial (the
// default), FullRangeFraction (E = c0 + c1 x + c2 x^2 + c3 x^3 + c4 / (1 + 60 x) with x the
// channel index over the number of channels; rewritten over the channel index, and not used
// with c4) or LowerChannelEdge (the energy of each channel's lower edge).
std::string calibration_2006(const pugi::xml_node& spectrum, instrument_spectrum& out) {
    for (pugi::xml_node cal = spectrum.first_child(); cal; cal = cal.next_sibling()) {
        if (local_name(cal) != "Calibration" || attribute(cal, "Type") != "Energy") continue;
        const pugi::xml_node equation = child(cal, "Equation");
        const pugi::xml_node values = child(equation, "Coefficients");
        const std::string_view model = attribute(equation, "Model");
        std::vector<double> c;
        const bool edges = equals_case(model, "lowerchanneledge");
        if (!values ||
            !(edges ? read_energies(text_of(values), c) : read_coefficients(text_of(values), c)))
            return "Calibration: Coefficients are not numbers";
        std::string_view units = attribute(equation, "Units");
        if (units.empty()) units = attribute(cal, "EnergyUnits");
        if (units == "MeV")
            for (double& v : c) v *= 1000.0;
        if (edges) {
            edges_calibration(c, out);
        } else if (equals_case(model, "fullrangefraction")) {
            if (c.size() > 4 && c[4] != 0.0) {
                out.notes.push_back(":-( non-linear calibration: not used");
                break;
            }
            c.resize(std::min<std::size_t>(c.size(), 4));
            const double n = double(out.counts.size());
            double scale = 1.0;
            for (double& v : c) v /= scale, scale *= n;
            out.metadata.calibration = c;
        } else {
            out.metadata.calibration = c;
        }
        break;
    }
    return {};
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
    // No document type: entity declarations are neither read nor expanded. The encoding (UTF-8,
    // or UTF-16 of either byte order behind its mark) is the XML library's to find.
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
    if (std::string fault = choose_spectrum(spectra, index, chosen); !fault.empty())
        return reader_fault(fault);
    const pugi::xml_node spectrum = spectra[chosen];
    const pugi::xml_node measurement = spectrum.parent();

    instrument_spectrum out;
    out.metadata.format = "N42";
    if (std::string fault = read_counts(spectrum, out.counts); !fault.empty())
        return reader_fault(fault);
    if (std::string fault = read_duration({{spectrum, "LiveTimeDuration"}, {spectrum, "LiveTime"}},
                                          out.metadata.live_time, "LiveTimeDuration");
        !fault.empty())
        return reader_fault(fault);
    if (std::string fault = read_duration({{spectrum, "RealTimeDuration"},
                                           {measurement, "RealTimeDuration"},
                                           {spectrum, "RealTime"}},
                                          out.metadata.real_time, "RealTimeDuration");
        !fault.empty())
        return reader_fault(fault);

    const std::string_view reference = attribute(spectrum, "energyCalibrationReference");
    if (std::string fault = reference.empty() ? calibration_2006(spectrum, out)
                                              : calibration_2011(root, reference, out);
        !fault.empty())
        return reader_fault(fault);

    // The start: the spectrum's own, else the enclosing measurement's (2006 DetectorData or
    // Measurement StartTime, 2011 RadMeasurement StartDateTime).
    for (pugi::xml_node n = spectrum; n && n.type() == pugi::node_element; n = n.parent()) {
        pugi::xml_node t = child(n, "StartTime");
        if (!t) t = child(n, "StartDateTime");
        if (t) {
            out.metadata.start_time = std::string(text_of(t));
            break;
        }
    }
    if (pugi::xml_node r = child(spectrum, "Remark"))
        out.metadata.title = std::string(text_of(r));
    else if (pugi::xml_node r2 = child(measurement, "Remark"))
        out.metadata.title = std::string(text_of(r2));
    else if (const std::string_view id = attribute(spectrum, "id"); !id.empty())
        out.metadata.title = std::string(id);
    else
        out.metadata.title = std::string(attribute(spectrum, "ID")); // 2006

    if (spectra.size() > 1) {
        out.others.push_back(
            format_text(":-O the file holds %zu spectra; this is spectrum %zu (%s)", spectra.size(),
                        chosen + 1, describe(spectrum).c_str()));
        std::size_t listed = 0;
        for (std::size_t k = 0; k < spectra.size() && listed < n42_listed_spectra; ++k)
            if (k != chosen) {
                out.others.push_back(
                    format_text(":-O spectrum %zu: %s", k + 1, describe(spectra[k]).c_str()));
                ++listed;
            }
        if (spectra.size() - 1 > listed)
            out.others.push_back(
                format_text(":-O ... and %zu more spectra", spectra.size() - 1 - listed));
    }
    reader_result r;
    r.spectrum = std::move(out);
    return r;
}

} // namespace qv
