#include "files/spe_file.h"

#include <cmath>
#include <map>
#include <new>

#include "core/protocol.h"
#include "files/text_words.h"

namespace qv {

namespace {

// The sections of the file: name (without "$" and ":") -> the text after the name's line.
using sections = std::multimap<std::string_view, std::string_view>;

// Only the "$" characters are looked at: a section line is one whose first character (after
// blanks) is "$" and whose last (before blanks) is ":"; the lines of counts are not scanned.
sections split_sections(std::string_view text) {
    sections out;
    std::string_view name;
    std::size_t body = std::string_view::npos;
    for (std::size_t p = text.find('$'); p != std::string_view::npos; p = text.find('$', p + 1)) {
        std::size_t start = p;
        while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
        if (start > 0 && text[start - 1] != '\n') continue;
        std::size_t eol = text.find('\n', p);
        if (eol == std::string_view::npos) eol = text.size();
        const std::string_view line = trim(text.substr(p, eol - p));
        if (line.size() < 2 || line.back() != ':') continue;
        if (body != std::string_view::npos) out.emplace(name, text.substr(body, start - body));
        name = line.substr(1, line.size() - 2);
        body = eol < text.size() ? eol + 1 : text.size();
        p = eol;
        if (p >= text.size()) break;
    }
    if (body != std::string_view::npos) out.emplace(name, text.substr(body));
    return out;
}

std::string_view first_line(std::string_view body) {
    const std::size_t eol = body.find('\n');
    return trim(body.substr(0, eol));
}

std::string_view rest_after_first_line(std::string_view body) {
    const std::size_t eol = body.find('\n');
    return eol == std::string_view::npos ? std::string_view() : body.substr(eol + 1);
}

bool whole_number(double v) {
    return std::floor(v) == v && std::fabs(v) <= 2147483647.0;
}

// $DATA: the first and the last channel number, then the counts; `first` gets the first
// channel's number. An empty fault on success.
std::string read_data(std::string_view body, std::vector<double>& counts, double& first) {
    std::vector<double> range;
    if (!parse_numbers(first_line(body), range) || range.size() != 2 || !whole_number(range[0]) ||
        !whole_number(range[1]))
        return "$DATA: the first line is not the first and the last channel";
    first = range[0];
    const double last = range[1];
    if (last < first) return "$DATA: the last channel is below the first";
    const double n = last - first + 1;
    const std::string_view values = rest_after_first_line(body);
    // Every count takes a digit and a separator: a range wider than that is not in the file.
    if (n > double(values.size() / 2 + 1))
        return format_text("$DATA: %.0f channels announced, the section is %zu bytes", n,
                           values.size());
    counts.reserve(std::size_t(n));
    std::string fault;
    for_each_word(values, [&](std::string_view w) {
        double v;
        if (!parse_number(w, v)) {
            fault = format_text("$DATA: '%.*s' in channel %zu is not a count", int(w.size()),
                                w.data(), counts.size() + 1);
            return false;
        }
        if (v < 0) {
            fault = format_text("$DATA: negative count in channel %zu", counts.size() + 1);
            return false;
        }
        if (counts.size() == std::size_t(n)) {
            fault = format_text("$DATA: more counts than the %.0f channels announced", n);
            return false;
        }
        counts.push_back(v);
        return true;
    });
    if (!fault.empty()) return fault;
    if (counts.size() < std::size_t(n))
        return format_text("$DATA: %.0f channels announced, %zu present", n, counts.size());
    return {};
}

// $MEAS_TIM: the live time and the real time; a time of 0 is not known.
bool read_times(std::string_view body, spectrum_metadata& m) {
    std::vector<double> times;
    if (!parse_numbers(first_line(body), times) || times.size() != 2 || times[0] < 0 ||
        times[1] < 0)
        return false;
    if (times[0] > 0) m.live_time = times[0];
    if (times[1] > 0) m.real_time = times[1];
    return true;
}

// $MCA_CAL: the number of coefficients, then the coefficients with an optional unit, in keV.
std::string read_mca_calibration(std::string_view body, std::vector<double>& calibration) {
    std::vector<double> count;
    if (!parse_numbers(first_line(body), count) || count.size() != 1 || !whole_number(count[0]) ||
        count[0] < 1 || count[0] > 16)
        return "$MCA_CAL: the first line is not the number of coefficients";
    const std::string_view line = first_line(rest_after_first_line(body));
    double scale = 1.0;
    bool bad = false;
    for_each_word(line, [&](std::string_view w) {
        double v;
        if (calibration.size() < std::size_t(count[0]) && parse_number(w, v)) {
            calibration.push_back(v);
            return true;
        }
        if (calibration.size() == std::size_t(count[0]) && (w == "keV" || w == "kev")) return false;
        if (calibration.size() == std::size_t(count[0]) && w == "MeV") {
            scale = 1000.0;
            return false;
        }
        if (calibration.size() == std::size_t(count[0]) && w == "eV") {
            scale = 0.001;
            return false;
        }
        bad = true;
        return false;
    });
    if (bad || calibration.size() != std::size_t(count[0]))
        return "$MCA_CAL: the coefficients are not numbers in keV, MeV or eV";
    for (double& c : calibration) c *= scale;
    return {};
}

} // namespace

reader_result read_spe_spectrum(std::string_view bytes) {
    const sections s = split_sections(skip_utf8_mark(bytes));
    instrument_spectrum out;
    out.metadata.format = "SPE";

    const auto data = s.find("DATA");
    if (data == s.end()) return reader_fault("no $DATA: section");
    double first = 0;
    if (std::string fault = read_data(data->second, out.counts, first); !fault.empty())
        return reader_fault(fault);

    if (auto t = s.find("MEAS_TIM"); t != s.end() && !read_times(t->second, out.metadata))
        return reader_fault("$MEAS_TIM: not a live time and a real time in seconds");

    std::vector<double> calibration;
    if (auto m = s.find("MCA_CAL"); m != s.end()) {
        if (std::string fault = read_mca_calibration(m->second, calibration); !fault.empty())
            return reader_fault(fault);
    } else if (auto f = s.find("ENER_FIT"); f != s.end()) {
        if (!parse_numbers(first_line(f->second), calibration) || calibration.size() < 2)
            return reader_fault("$ENER_FIT: not an offset and a slope");
    }
    out.metadata.calibration = shift_calibration(calibration, first);
    for (double c : out.metadata.calibration)
        if (!std::isfinite(c)) return reader_fault("the calibration is not finite");

    if (auto id = s.find("SPEC_ID"); id != s.end())
        out.metadata.title = std::string(first_line(id->second));
    if (auto d = s.find("DATE_MEA"); d != s.end())
        out.metadata.start_time = std::string(first_line(d->second));
    reader_result r;
    r.spectrum = std::move(out);
    return r;
}

} // namespace qv
