#include "files/iec1455_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/protocol.h"
#include "files/format_support.h"
#include "files/text_words.h"

namespace qv {

namespace {

// The numbers of a calibration record, with a blank put after every two-digit exponent that
// the next number follows without one.
bool calibration_numbers(std::string_view text, std::vector<double>& out) {
    std::string spaced;
    spaced.reserve(text.size() + 8);
    for (std::size_t k = 0; k < text.size(); ++k) {
        spaced += text[k];
        const bool exponent = (text[k] == 'e' || text[k] == 'E') && k + 3 < text.size() &&
                              (text[k + 1] == '+' || text[k + 1] == '-') && text[k + 2] >= '0' &&
                              text[k + 2] <= '9' && text[k + 3] >= '0' && text[k + 3] <= '9';
        if (exponent) {
            spaced.append(text.substr(k + 1, 3));
            spaced += ' ';
            k += 3;
        }
    }
    return parse_numbers(spaced, out, 16);
}

// "dd/mm/yy" or "dd/mm/yyyy" and "hh:mm:ss" as ISO 8601; empty when they are not.
std::string start_of(std::string_view date, std::string_view time) {
    int d = 0, mo = 0, h = 0, mi = 0, s = 0;
    long y = 0;
    char tail = 0;
    const std::string dt(date), tt(time);
    if (std::sscanf(dt.c_str(), "%2d/%2d/%4ld%c", &d, &mo, &y, &tail) != 3 ||
        std::sscanf(tt.c_str(), "%2d:%2d:%2d%c", &h, &mi, &s, &tail) != 3)
        return {};
    const std::size_t year_digits = date.size() - date.rfind('/') - 1;
    if (year_digits == 2)
        y += y < 70 ? 2000 : 1900;
    else if (year_digits != 4)
        return {};
    return iso_date_time(y, mo, d, h, mi, s);
}

} // namespace

reader_result read_iec1455_spectrum(std::string_view bytes) {
    bytes = skip_utf8_mark(bytes);
    instrument_spectrum out;
    out.metadata.format = "IEC 1455";
    std::string fault;
    std::size_t record = 0;
    double channels = -1;
    std::vector<double> coefficients, pair_energies, pair_channels;
    std::string title;
    double next_channel = -1; // the channel number the next data line must begin with
    std::size_t announced_line = 0;
    std::vector<double> words;
    for_each_line(bytes, [&](std::string_view line, std::size_t number) {
        if (trim(line).empty()) return true;
        if (line.substr(0, 4) != "A004") {
            fault = format_text("line %zu: a record that does not begin with A004", number);
            return false;
        }
        const std::string_view body = line.substr(4);
        ++record;
        words.clear();
        if (record == 2) {
            if (!parse_numbers(body, words) || words.size() != 3 || words[0] < 0 || words[1] < 0 ||
                words[2] < 1 || words[2] > double(1 << 24) || std::floor(words[2]) != words[2]) {
                fault = format_text(
                    "line %zu: not the live time, the real time and the number of channels",
                    number);
                return false;
            }
            if (words[0] > 0) out.metadata.live_time = words[0];
            if (words[1] > 0) out.metadata.real_time = words[1];
            channels = words[2];
            announced_line = number;
            out.counts.reserve(std::size_t(std::min(channels, double(bytes.size()))));
        } else if (record == 3) {
            std::vector<std::string_view> w;
            for_each_word(body, [&](std::string_view x) {
                w.push_back(x);
                return w.size() < 4;
            });
            if (w.size() >= 2) out.metadata.start_time = start_of(w[0], w[1]);
            if (out.metadata.start_time.empty()) out.metadata.start_time = std::string(trim(body));
        } else if (record == 4) {
            if (!calibration_numbers(body, coefficients)) {
                fault = format_text("line %zu: the energy calibration is not numbers", number);
                return false;
            }
        } else if (record >= 6 && record <= 9) {
            const std::string_view t = trim(body);
            if (!t.empty() && !title.empty()) title += ' ';
            title += t;
        } else if (record >= 11 && record <= 22) {
            if (!parse_numbers(body, words) || words.size() % 2 != 0) {
                fault = format_text("line %zu: not pairs of energy and channel", number);
                return false;
            }
            for (std::size_t k = 0; k + 1 < words.size(); k += 2)
                if (words[k] != 0 || words[k + 1] != 0) {
                    pair_energies.push_back(words[k]);
                    pair_channels.push_back(words[k + 1]);
                }
        } else if (record >= 59) {
            if (channels < 0) {
                fault = "no record 2 (live time, real time, channels)";
                return false;
            }
            bool first = true, ok = true;
            for_each_word(body, [&](std::string_view w) {
                double v;
                if (!parse_number(w, v)) {
                    fault = format_text("line %zu: '%.*s' is not a count", number,
                                        int(std::min<std::size_t>(w.size(), 40)), w.data());
                    return ok = false;
                }
                if (first) {
                    first = false;
                    if (next_channel < 0) {
                        if (!(v >= 0 && std::floor(v) == v)) {
                            fault = format_text("line %zu: not a channel number first", number);
                            return ok = false;
                        }
                        next_channel = v;
                    }
                    if (v != next_channel) {
                        fault = format_text("line %zu: channel %.0f where %.0f was due", number, v,
                                            next_channel);
                        return ok = false;
                    }
                    return true;
                }
                if (v < 0) {
                    fault = format_text("line %zu: negative count", number);
                    return ok = false;
                }
                if (out.counts.size() >= std::size_t(channels) && v != 0) {
                    fault = format_text("line %zu: more counts than the %.0f channels of line %zu",
                                        number, channels, announced_line);
                    return ok = false;
                }
                out.counts.push_back(v);
                next_channel += 1;
                return true;
            });
            if (!ok) return false;
        }
        return true;
    });
    if (!fault.empty()) return reader_fault(fault);
    if (record < 2) return reader_fault("no record 2 (live time, real time, channels)");
    // Every record ends with its line end, the last one too: without it the file lost its end.
    const std::size_t last = bytes.find_last_not_of(" \t\r\n");
    if (bytes.substr(last + 1).find('\n') == std::string_view::npos)
        return reader_fault("the last record has no line end: the file is cut short");
    if (out.counts.size() < std::size_t(channels))
        return reader_fault(format_text("%.0f channels announced on line %zu, %zu present",
                                        channels, announced_line, out.counts.size()));
    out.counts.resize(std::size_t(channels));

    const bool any =
        std::any_of(coefficients.begin(), coefficients.end(), [](double c) { return c != 0.0; });
    if (any) {
        while (coefficients.size() > 2 && coefficients.back() == 0.0) coefficients.pop_back();
        if (coefficients.size() < 2) coefficients.push_back(0.0);
        out.metadata.calibration = coefficients;
    } else if (pair_energies.size() >= 2) {
        out.metadata.calibration = fit_line(pair_channels, pair_energies);
        if (out.metadata.calibration.empty())
            out.notes.push_back(":-O the energy and channel pairs give no calibration");
    }
    out.metadata.title = title;
    return spectrum_result(std::move(out));
}

} // namespace qv
