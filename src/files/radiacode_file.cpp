#include "files/radiacode_file.h"

#include <cmath>
#include <new>

#include <pugixml.hpp>

#include "core/protocol.h"
#include "files/format_support.h"
#include "files/text_words.h"

namespace qv {

namespace {

pugi::xml_node child(const pugi::xml_node& node, const char* name) {
    return node.child(name);
}

std::string_view text_of(const pugi::xml_node& node) {
    return trim(node.child_value());
}

// The spectrum elements in document order, without recursion.
void collect_spectra(const pugi::xml_node& root, std::vector<pugi::xml_node>& out) {
    pugi::xml_node n = root.first_child();
    while (n) {
        const std::string_view name = n.name();
        const bool spectrum = n.type() == pugi::node_element &&
                              (name == "EnergySpectrum" || name == "BackgroundEnergySpectrum");
        if (spectrum) out.push_back(n);
        if (!spectrum && n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && n != root && !n.next_sibling()) n = n.parent();
        if (!n || n == root) break;
        n = n.next_sibling();
    }
}

std::string describe(const pugi::xml_node& spectrum) {
    const bool background = std::string_view(spectrum.name()) == "BackgroundEnergySpectrum";
    std::string name(text_of(child(spectrum, "SpectrumName")));
    if (name.size() > 60) name.resize(60);
    return std::string(background ? "background" : "measurement") +
           (name.empty() ? "" : ", " + name);
}

// The StartTime that stands before the spectrum among its siblings.
std::string start_before(const pugi::xml_node& spectrum) {
    for (pugi::xml_node n = spectrum.previous_sibling(); n; n = n.previous_sibling())
        if (std::string_view(n.name()) == "StartTime") return std::string(text_of(n));
    return {};
}

} // namespace

bool radiacode_root(std::string_view bytes) {
    std::size_t k = 0;
    while (k < bytes.size()) {
        while (k < bytes.size() && blank(bytes[k])) ++k;
        if (k >= bytes.size() || bytes[k] != '<') return false;
        const std::string_view rest = bytes.substr(k);
        if (rest.substr(0, 2) == "<?") {
            const std::size_t e = rest.find("?>");
            if (e == std::string_view::npos) return false;
            k += e + 2;
        } else if (rest.substr(0, 4) == "<!--") {
            const std::size_t e = rest.find("-->");
            if (e == std::string_view::npos) return false;
            k += e + 3;
        } else {
            const std::string_view name = rest.substr(1, 14);
            return name == "ResultDataFile" &&
                   (rest.size() == 15 || blank(rest[15]) || rest[15] == '>' || rest[15] == '/');
        }
    }
    return false;
}

reader_result read_radiacode_spectrum(std::string_view bytes, int index) {
    pugi::xml_document doc;
    const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
    const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size(), options);
    if (!parsed) {
        if (parsed.status == pugi::status_out_of_memory) throw std::bad_alloc();
        return reader_fault(
            format_text("XML error at byte %td: %s", parsed.offset, parsed.description()));
    }
    const pugi::xml_node root = doc.document_element();
    if (std::string_view(root.name()) != "ResultDataFile")
        return reader_fault("the XML root is not ResultDataFile");
    std::vector<pugi::xml_node> spectra;
    collect_spectra(root, spectra);
    if (spectra.empty()) return reader_fault("no EnergySpectrum in the file");
    std::vector<bool> background;
    for (const pugi::xml_node& s : spectra)
        background.push_back(std::string_view(s.name()) == "BackgroundEnergySpectrum");
    std::size_t chosen = 0;
    if (std::string fault = choose_among(index, background, chosen); !fault.empty())
        return reader_fault(fault);
    const pugi::xml_node spectrum = spectra[chosen];
    const char* element = spectrum.name();

    instrument_spectrum out;
    out.metadata.format = "RadiaCode";
    const pugi::xml_node data = child(spectrum, "Spectrum");
    if (!data) return reader_fault(format_text("the %s has no Spectrum", element));
    std::string fault;
    for (pugi::xml_node p = data.child("DataPoint"); p; p = p.next_sibling("DataPoint")) {
        double v;
        const std::string_view t = text_of(p);
        if (!parse_number(t, v) || v < 0) {
            fault = format_text("%s DataPoint %zu: '%.*s' is not a count", element,
                                out.counts.size() + 1, int(std::min<std::size_t>(t.size(), 40)),
                                t.data());
            break;
        }
        out.counts.push_back(v);
    }
    if (!fault.empty()) return reader_fault(fault);
    if (out.counts.empty()) return reader_fault(format_text("the %s has no DataPoint", element));
    if (const pugi::xml_node n = child(spectrum, "NumberOfChannels")) {
        double channels;
        if (!parse_number(text_of(n), channels) || channels != double(out.counts.size()))
            return reader_fault(format_text("%s: NumberOfChannels %.*s, %zu DataPoint present",
                                            element,
                                            int(std::min<std::size_t>(text_of(n).size(), 20)),
                                            text_of(n).data(), out.counts.size()));
    }
    if (const pugi::xml_node t = child(spectrum, "MeasurementTime")) {
        double seconds;
        if (!parse_number(text_of(t), seconds) || seconds < 0)
            return reader_fault(format_text("%s: MeasurementTime is not seconds", element));
        if (seconds > 0) out.metadata.live_time = out.metadata.real_time = seconds;
    }
    if (const pugi::xml_node c = child(child(spectrum, "EnergyCalibration"), "Coefficients")) {
        for (pugi::xml_node k = c.child("Coefficient"); k; k = k.next_sibling("Coefficient")) {
            double v;
            if (!parse_number(text_of(k), v) || out.metadata.calibration.size() >= 16)
                return reader_fault(
                    format_text("%s: an energy calibration Coefficient is not a number", element));
            out.metadata.calibration.push_back(v);
        }
        std::vector<double>& k = out.metadata.calibration;
        while (k.size() > 2 && k.back() == 0.0) k.pop_back();
        if (k.size() == 1) k.push_back(0.0);
    }
    out.metadata.title = std::string(text_of(child(spectrum, "SpectrumName")));
    out.metadata.start_time = start_before(spectrum);
    const pugi::xml_node result = spectrum.parent();
    std::string model(text_of(child(child(result, "DeviceConfigReference"), "Name")));
    const std::string serial(text_of(child(spectrum, "SerialNumber")));
    if (!serial.empty()) model += (model.empty() ? "serial number " : ", serial number ") + serial;
    out.metadata.instrument = model;
    std::vector<std::string> descriptions;
    for (const pugi::xml_node& s : spectra) descriptions.push_back(describe(s));
    list_other_spectra(out, descriptions, chosen);
    return spectrum_result(std::move(out));
}

} // namespace qv
