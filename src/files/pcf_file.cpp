#include "files/pcf_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "core/protocol.h"
#include "files/format_support.h"
#include "files/text_words.h"

namespace qv {

namespace {

constexpr std::size_t deviation_pair_bytes = 20480;

struct pcf_spectrum {
    std::size_t at;       // the byte of its header
    std::size_t channels; // n
    std::string title, description;
};

// "YYYY-Mon-DD hh:mm:ss[.ss]" or "DD-Mon-YYYY hh:mm:ss[.ss]" as ISO 8601; else the text.
std::string start_of(const std::string& text) {
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    char m[4] = {};
    int a = 0, b = 0, h = 0, mi = 0;
    double s = 0;
    int month = 0;
    long year = 0;
    int day = 0;
    if (std::sscanf(text.c_str(), "%4d-%3c-%2d %2d:%2d:%lf", &a, m, &b, &h, &mi, &s) == 6) {
        year = a;
        day = b;
    } else if (std::sscanf(text.c_str(), "%2d-%3c-%4d %2d:%2d:%lf", &a, m, &b, &h, &mi, &s) == 6) {
        day = a;
        year = b;
    } else {
        return text;
    }
    for (int k = 0; k < 12; ++k)
        if (equals_case(std::string_view(m, 3), months[k])) month = k + 1;
    std::string iso = iso_date_time(year, month, day, h, mi, s);
    return iso.empty() ? text : iso;
}

// The title and description of a spectrum header's first 180 bytes.
void title_of(const le_bytes& in, std::size_t at, pcf_spectrum& s) {
    const std::string_view raw = in.text(at, 180);
    if (!raw.empty() && std::uint8_t(raw[0]) == 0xFF) {
        const std::string_view rest = raw.substr(1);
        const std::size_t e = rest.find('\xFF');
        s.title = field_text(rest.substr(0, e));
        if (e != std::string_view::npos) {
            const std::string_view after = rest.substr(e + 1);
            s.description = field_text(after.substr(0, after.find('\xFF')));
        }
        return;
    }
    s.title = field_text(raw.substr(0, 60));
    s.description = field_text(raw.substr(60, 60));
}

// The counts of a spectrum; the fault in words, or empty.
std::string counts_of(const le_bytes& in, const pcf_spectrum& s, std::size_t number,
                      std::vector<double>& counts) {
    counts.resize(s.channels);
    const std::size_t k = decode_f32_counts(in, s.at + pcf_record, s.channels, counts.data());
    if (k < s.channels)
        return format_text("spectrum %zu, channel %zu at byte %zu: %g is not a count", number,
                           k + 1, s.at + pcf_record + 4 * k, counts[k]);
    return {};
}

} // namespace

bool pcf_mark(std::string_view bytes) {
    const le_bytes in(bytes);
    if (!in.has(0, 2 * pcf_record) || bytes.size() % pcf_record != 0) return false;
    const std::string_view version = in.text(2, 3);
    return in.i16(0) >= 1 && (version == "DHS" || version == "   ");
}

reader_result read_pcf_spectrum(std::string_view bytes, int index) {
    const le_bytes in(bytes);
    if (!in.has(0, pcf_record)) return reader_fault("the PCF header record is cut short");
    const int nrps = in.i16(0);
    if (nrps < 1) return reader_fault(format_text("NRPS at byte 0: %d records per spectrum", nrps));
    const std::size_t step = std::size_t(nrps) * pcf_record;
    std::size_t at = pcf_record;
    if (in.has(pcf_record, pcf_record) &&
        in.text(pcf_record, pcf_record).find("DeviationPairs") != std::string_view::npos) {
        at = 2 * pcf_record + deviation_pair_bytes;
        if (!in.has(0, at))
            return reader_fault(
                format_text("the deviation pairs (bytes 512 to %zu) are cut short", at));
    }

    std::vector<pcf_spectrum> spectra;
    std::vector<double> edges;
    bool first = true;
    while (at < bytes.size()) {
        if (!in.has(at, pcf_record))
            return reader_fault(format_text("the spectrum record at byte %zu is cut short", at));
        const std::int32_t n = in.i32(at + 252);
        if (n < 0 || std::uint64_t(n) * 4 > step - pcf_record)
            return reader_fault(format_text(
                "the spectrum at byte %zu: %d channels do not fit its %d records (byte %zu)", at, n,
                nrps, at + 252));
        pcf_spectrum s{at, std::size_t(n), {}, {}};
        if (n > 0) {
            if (!in.has(at + pcf_record, std::uint64_t(n) * 4))
                return reader_fault(format_text(
                    "the %d channels of the spectrum at byte %zu are cut short", n, at));
            title_of(in, at, s);
            if (first && equals_case(s.title, "energy")) {
                // The lower channel edges, when they increase.
                std::vector<double> e;
                if (counts_of(in, s, 0, e).empty() &&
                    std::is_sorted(e.begin(), e.end(), std::less_equal<double>()) && e.size() > 2)
                    edges = std::move(e);
                else
                    spectra.push_back(std::move(s));
            } else {
                spectra.push_back(std::move(s));
            }
            first = false;
        }
        at += step;
    }
    if (spectra.empty()) return reader_fault("no spectrum in the PCF file");
    std::vector<bool> background;
    for (const pcf_spectrum& s : spectra)
        background.push_back(contains_case(s.title, "background") ||
                             contains_case(s.description, "background"));
    if (index == background_index && spectra.size() == 1) index = 1;
    std::size_t chosen = 0;
    if (std::string fault = choose_among(index, background, chosen); !fault.empty())
        return reader_fault(fault);
    const pcf_spectrum& s = spectra[chosen];

    instrument_spectrum out;
    out.metadata.format = "PCF";
    if (std::string fault = counts_of(in, s, chosen + 1, out.counts); !fault.empty())
        return reader_fault(fault);
    const double factor = in.f32(s.at + 220);
    if (std::isfinite(factor) && factor > 1)
        for (double& c : out.counts) c *= factor;
    for (double c : out.counts)
        if (!std::isfinite(c)) return reader_fault("the counts times their factor are not finite");
    const double live = in.f32(s.at + 204), real = in.f32(s.at + 208);
    if (!std::isfinite(live) || live < 0 || !std::isfinite(real) || real < 0)
        return reader_fault(format_text("spectrum %zu: the live or real time at byte %zu is not "
                                        "a time",
                                        chosen + 1, s.at + 204));
    if (live > 0) out.metadata.live_time = live;
    if (real > 0) out.metadata.real_time = real;
    out.metadata.start_time = start_of(field_text(in.text(s.at + 180, 23)));
    out.metadata.title = s.title;

    const double n = double(s.channels);
    if (!edges.empty() && edges.size() == s.channels + 1) {
        const double first_edge = edges.front(), range = edges.back() - edges.front();
        const double slope = range / n;
        bool linear = range > 0;
        for (std::size_t k = 0; linear && k < edges.size(); ++k)
            linear = std::fabs(edges[k] - (first_edge + slope * double(k))) <= 1e-6 * range;
        if (linear)
            out.metadata.calibration = {first_edge, slope};
        else
            out.notes.push_back(":-O non-linear calibration: not used");
    } else {
        double a[5];
        for (int k = 0; k < 5; ++k) {
            a[k] = in.f32(s.at + 224 + 4 * std::size_t(k));
            if (!std::isfinite(a[k]))
                return reader_fault(format_text("spectrum %zu: the calibration at byte %zu is "
                                                "not finite",
                                                chosen + 1, s.at + 224));
        }
        if (a[4] != 0.0) {
            out.notes.push_back(":-O non-linear calibration: not used");
        } else if (a[0] != 0.0 || a[1] != 0.0 || a[2] != 0.0 || a[3] != 0.0) {
            std::vector<double> c = {a[0], a[1] / n, a[2] / (n * n), a[3] / (n * n * n)};
            while (c.size() > 2 && c.back() == 0.0) c.pop_back();
            out.metadata.calibration = c;
        }
    }
    std::vector<std::string> descriptions;
    for (const pcf_spectrum& x : spectra)
        descriptions.push_back(x.title.empty() ? "untitled" : x.title.substr(0, 60));
    list_other_spectra(out, descriptions, chosen);
    return spectrum_result(std::move(out));
}

} // namespace qv
