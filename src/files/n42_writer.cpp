#include "files/n42_writer.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/protocol.h"

namespace qv {

namespace {

// The text as XML character data: the five special characters escaped, control characters and
// bytes that do not form UTF-8 sequences replaced by '?'.
std::string xml_text(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t k = 0; k < in.size(); ++k) {
        const auto c = static_cast<unsigned char>(in[k]);
        if (c < 0x80) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += (c < 0x20 && c != '\t') || c == 0x7F ? '?' : char(c);
            }
            continue;
        }
        // A UTF-8 sequence: its lead byte and as many continuation bytes as it announces.
        const std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        bool valid = length != 0 && c < 0xF5 && k + length <= in.size();
        for (std::size_t j = 1; valid && j < length; ++j)
            valid = (static_cast<unsigned char>(in[k + j]) & 0xC0) == 0x80;
        if (!valid) {
            out += '?';
            continue;
        }
        out.append(in.substr(k, length));
        k += length - 1;
    }
    return out;
}

// Whether the text begins as an xs:dateTime does: "YYYY-MM-DDThh:mm:ss".
bool iso_date_time_text(std::string_view t) {
    if (t.size() < 19) return false;
    for (std::size_t k : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
        if (t[k] < '0' || t[k] > '9') return false;
    return t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':';
}

std::string duration(double seconds) {
    return "PT" + shortest_number(seconds, true) + "S";
}

void measurement(std::string& x, const n42_export_spectrum& s, int number, const char* kind,
                 bool calibrated, std::vector<std::string>& notes) {
    const spectrum_metadata* m = s.metadata;
    x += format_text("  <RadMeasurement id=\"RadMeasurement-%d\">\n", number);
    x += std::string("    <MeasurementClassCode>") + kind + "</MeasurementClassCode>\n";
    if (m && !m->start_time.empty()) {
        if (iso_date_time_text(m->start_time))
            x += "    <StartDateTime>" + xml_text(m->start_time) + "</StartDateTime>\n";
        else
            notes.push_back(format_text(":-O the %s's start \"%s\" is not an ISO 8601 date and "
                                        "time: not written",
                                        number == 1 ? "spectrum" : "background",
                                        xml_text(m->start_time).c_str()));
    }
    if (m && m->real_time)
        x += "    <RealTimeDuration>" + duration(*m->real_time) + "</RealTimeDuration>\n";
    x += format_text("    <Spectrum id=\"Spectrum-%d\" "
                     "radDetectorInformationReference=\"RadDetectorInformation-1\"",
                     number);
    if (calibrated)
        x += format_text(" energyCalibrationReference=\"EnergyCalibration-%d\"", number);
    x += ">\n";
    if (m && !m->title.empty()) x += "      <Remark>" + xml_text(m->title) + "</Remark>\n";
    if (m && m->live_time)
        x += "      <LiveTimeDuration>" + duration(*m->live_time) + "</LiveTimeDuration>\n";
    x += "      <ChannelData compressionCode=\"None\">";
    const std::vector<double>& counts = *s.counts;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        x += k % 16 == 0 ? "\n        " : " ";
        x += shortest_number(counts[k]);
    }
    x += "\n      </ChannelData>\n    </Spectrum>\n  </RadMeasurement>\n";
}

std::string check_counts(const std::vector<double>& counts, const char* what) {
    if (counts.empty()) return format_text("the %s has no channels", what);
    for (std::size_t k = 0; k < counts.size(); ++k)
        if (!std::isfinite(counts[k]) || counts[k] < 0)
            return format_text("channel %zu of the %s holds %g, not a count", k + 1, what,
                               counts[k]);
    return {};
}

bool finite_all(const std::vector<double>& c) {
    for (double v : c)
        if (!std::isfinite(v)) return false;
    return true;
}

} // namespace

std::string shortest_number(double v, bool fixed) {
    char buffer[400];
    const auto [end, ec] =
        fixed ? std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed)
              : std::to_chars(buffer, buffer + sizeof buffer, v);
    if (ec != std::errc()) return format_text("%.17g", v);
    return std::string(buffer, end);
}

n42_document n42_export_document(const n42_export_spectrum& foreground,
                                 const n42_export_spectrum& background) {
    n42_document d;
    if (!foreground.counts) {
        d.fault = "no spectrum";
        return d;
    }
    d.fault = check_counts(*foreground.counts, "spectrum");
    if (d.fault.empty() && background.counts)
        d.fault = check_counts(*background.counts, "background");
    if (!d.fault.empty()) return d;

    const n42_export_spectrum* spectra[2] = {&foreground,
                                             background.counts ? &background : nullptr};
    bool calibrated[2] = {false, false};
    std::string& x = d.text;
    x.reserve(64 * 1024 + 10 * foreground.counts->size());
    x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<RadInstrumentData xmlns=\"http://physics.nist.gov/N42/2011/N42\">\n";
    // The formats of the source files, where the file's remarks do not become a title.
    for (int k = 0; k < 2; ++k)
        if (spectra[k] && spectra[k]->metadata && !spectra[k]->metadata->format.empty())
            x += std::string("  <Remark>the ") + (k == 0 ? "spectrum" : "background") +
                 " was read from a file of the format " + xml_text(spectra[k]->metadata->format) +
                 "</Remark>\n";
    x += "  <RadInstrumentDataCreatorName>Quorvane</RadInstrumentDataCreatorName>\n"
         "  <RadInstrumentInformation id=\"RadInstrumentInformation-1\">\n";
    const spectrum_metadata* fm = foreground.metadata;
    x += "    <RadInstrumentManufacturerName>unknown</RadInstrumentManufacturerName>\n";
    x += "    <RadInstrumentModelName>" +
         (fm && !fm->instrument.empty() ? xml_text(fm->instrument) : std::string("unknown")) +
         "</RadInstrumentModelName>\n";
    x += "    <RadInstrumentClassCode>Other</RadInstrumentClassCode>\n"
         "  </RadInstrumentInformation>\n"
         "  <RadDetectorInformation id=\"RadDetectorInformation-1\">\n"
         "    <RadDetectorCategoryCode>Gamma</RadDetectorCategoryCode>\n"
         "    <RadDetectorKindCode>Other</RadDetectorKindCode>\n"
         "  </RadDetectorInformation>\n";
    for (int k = 0; k < 2; ++k) {
        if (!spectra[k] || !spectra[k]->metadata) continue;
        const std::vector<double>& c = spectra[k]->metadata->calibration;
        if (c.empty()) continue;
        if (!finite_all(c)) {
            d.notes.push_back(":-O a calibration that is not finite: not written");
            continue;
        }
        calibrated[k] = true;
        x += format_text("  <EnergyCalibration id=\"EnergyCalibration-%d\">\n"
                         "    <CoefficientValues>",
                         k + 1);
        for (std::size_t j = 0; j < c.size(); ++j) {
            if (j) x += ' ';
            x += shortest_number(c[j]);
        }
        x += "</CoefficientValues>\n  </EnergyCalibration>\n";
    }
    measurement(x, foreground, 1, "Foreground", calibrated[0], d.notes);
    if (spectra[1]) measurement(x, background, 2, "Background", calibrated[1], d.notes);
    x += "</RadInstrumentData>\n";
    return d;
}

} // namespace qv
