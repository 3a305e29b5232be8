#include "files/csv_spectrum.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/protocol.h"

namespace qv {

namespace {

bool contains_case(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t p = 0; p + word.size() <= text.size(); ++p) {
        bool same = true;
        for (std::size_t k = 0; k < word.size() && same; ++k) {
            char c = text[p + k];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            same = c == word[k];
        }
        if (same) return true;
    }
    return false;
}

// Splits a line at the separator into at most three fields (a third means too many).
std::size_t split(std::string_view line, char separator, std::string_view* fields) {
    std::size_t n = 0;
    while (n < 3) {
        const std::size_t at = separator ? line.find(separator) : std::string_view::npos;
        fields[n++] = trim(line.substr(0, at));
        if (at == std::string_view::npos) break;
        line.remove_prefix(at + 1);
    }
    return n;
}

} // namespace

reader_result read_csv_spectrum(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    instrument_spectrum out;
    out.metadata.format = "CSV";
    std::vector<double> first_column;
    char separator = 0;
    std::size_t columns = 0, line_number = 0;
    bool energy_header = false, seen_line = false;
    std::size_t p = 0;
    while (p < bytes.size()) {
        std::size_t eol = bytes.find('\n', p);
        if (eol == std::string_view::npos) eol = bytes.size();
        const std::string_view line = trim(bytes.substr(p, eol - p));
        p = eol + 1;
        ++line_number;
        if (line.empty()) continue;
        if (!separator) {
            separator = line.find(';') != std::string_view::npos    ? ';'
                        : line.find('\t') != std::string_view::npos ? '\t'
                        : line.find(',') != std::string_view::npos  ? ','
                                                                    : 0;
        }
        std::string_view fields[3];
        const std::size_t n = split(line, separator, fields);
        double values[2];
        bool numeric = n <= 2;
        for (std::size_t k = 0; k < n && numeric; ++k) numeric = parse_number(fields[k], values[k]);
        bool names = !numeric && n <= 2;
        for (std::size_t k = 0; k < n && names; ++k)
            names = fields[k].empty() || !std::strchr("0123456789+-.", fields[k].front());
        if (names && !seen_line) {
            // The header: names, not numbers.
            energy_header = contains_case(fields[0], "energy") || contains_case(fields[0], "kev");
            seen_line = true;
            continue;
        }
        seen_line = true;
        if (n > 2) return reader_fault(format_text("line %zu: more than two columns", line_number));
        if (!numeric)
            return reader_fault(
                format_text("line %zu: not a number (the decimal point only)", line_number));
        if (!columns) columns = n;
        if (n != columns)
            return reader_fault(format_text("line %zu: %zu columns, the lines before have %zu",
                                            line_number, n, columns));
        const double count = values[n - 1];
        if (count < 0) return reader_fault(format_text("line %zu: a negative count", line_number));
        out.counts.push_back(count);
        if (n == 2) first_column.push_back(values[0]);
    }
    if (out.counts.empty()) return reader_fault("no counts in the file");
    if (energy_header && first_column.size() >= 2) {
        const double e0 = first_column.front();
        const double slope = (first_column.back() - e0) / double(first_column.size() - 1);
        bool even = slope > 0;
        for (std::size_t i = 0; i < first_column.size() && even; ++i)
            even = std::fabs(first_column[i] - (e0 + slope * double(i))) <=
                   1e-6 * std::fabs(slope) * double(first_column.size());
        if (even) out.metadata.calibration = {e0, slope};
    }
    reader_result r;
    r.spectrum = std::move(out);
    return r;
}

} // namespace qv
