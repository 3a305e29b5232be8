#include "files/csv_spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/protocol.h"
#include "files/text_words.h"

namespace qv {

namespace {

constexpr std::size_t max_columns = 3;

// The separator of a line: a semicolon, else a tab, else a comma; none for one column.
char separator_of(std::string_view line) {
    return line.find(';') != std::string_view::npos    ? ';'
           : line.find('\t') != std::string_view::npos ? '\t'
           : line.find(',') != std::string_view::npos  ? ','
                                                       : 0;
}

// Splits a line at the separator into at most max_columns + 1 fields (one more means too many).
std::size_t split(std::string_view line, char separator, std::string_view* fields) {
    std::size_t n = 0;
    while (n <= max_columns) {
        const std::size_t at = separator ? line.find(separator) : std::string_view::npos;
        fields[n++] = trim(line.substr(0, at));
        if (at == std::string_view::npos) break;
        line.remove_prefix(at + 1);
    }
    return n;
}

// Whether a header's name contains one of the words, words being runs of letters.
bool names_word(std::string_view name, std::initializer_list<std::string_view> words) {
    std::size_t p = 0;
    while (p < name.size()) {
        auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        while (p < name.size() && !letter(name[p])) ++p;
        std::size_t e = p;
        while (e < name.size() && letter(name[e])) ++e;
        for (std::string_view w : words)
            if (e > p && equals_case(name.substr(p, e - p), w)) return true;
        p = e;
    }
    return false;
}

bool names_counts(std::string_view name) {
    return names_word(name, {"count", "counts", "cnt", "cnts", "data", "cps", "net", "n", "gross",
                             "intensity", "events"});
}

bool names_energy(std::string_view name) {
    return names_word(name, {"energy", "kev", "mev"});
}

bool names_axis(std::string_view name) {
    return names_energy(name) || names_word(name, {"channel", "ch", "chan"});
}

// A header line: it does not begin like a number and is not a line of numbers. (Its own
// separator may differ from the data's: "Channel,Counts (live; 600 s)".)
bool is_header(std::string_view line) {
    if (std::strchr("0123456789+-.", line.front())) return false;
    std::string_view fields[max_columns + 1];
    const std::size_t n = split(line, separator_of(line), fields);
    double v;
    for (std::size_t k = 0; k < n; ++k)
        if (!parse_number(fields[k], v)) return true;
    return false;
}

struct line_reader {
    std::string_view bytes;
    std::size_t p = 0, number = 0;
    // The next line that is not empty, trimmed; false at the end.
    bool next(std::string_view& line) {
        while (p < bytes.size()) {
            std::size_t eol = bytes.find('\n', p);
            if (eol == std::string_view::npos) eol = bytes.size();
            line = trim(bytes.substr(p, eol - p));
            p = eol + 1;
            ++number;
            if (!line.empty()) return true;
        }
        return false;
    }
};

// The least-squares polynomial of degree 2, else 3, through energies e over the channel index,
// as calibration coefficients, when it meets every energy to 1 % of the mean channel width;
// empty otherwise (or for energies that do not rise).
std::vector<double> polynomial_through(const std::vector<double>& e, double mean_width) {
    const std::size_t n = e.size();
    if (n < 4 || !(mean_width > 0.0)) return {};
    for (std::size_t i = 1; i < n; ++i)
        if (!(e[i] > e[i - 1])) return {};
    const long double N = static_cast<long double>(n - 1);
    for (int degree = 2; degree <= 3; ++degree) {
        const int m = degree + 1;
        // The normal equations in t = i / N, which keeps them well conditioned.
        long double a[4][5] = {};
        for (std::size_t i = 0; i < n; ++i) {
            const long double t = static_cast<long double>(i) / N;
            long double p[4] = {1.0L, t, t * t, t * t * t};
            for (int r = 0; r < m; ++r) {
                for (int q = 0; q < m; ++q) a[r][q] += p[r] * p[q];
                a[r][m] += p[r] * e[i];
            }
        }
        for (int col = 0; col < m; ++col) {
            int pivot = col;
            for (int r = col + 1; r < m; ++r)
                if (std::fabs(static_cast<double>(a[r][col])) >
                    std::fabs(static_cast<double>(a[pivot][col])))
                    pivot = r;
            for (int q = 0; q <= m; ++q) std::swap(a[col][q], a[pivot][q]);
            if (a[col][col] == 0.0L) return {};
            for (int r = 0; r < m; ++r) {
                if (r == col) continue;
                const long double f = a[r][col] / a[col][col];
                for (int q = col; q <= m; ++q) a[r][q] -= f * a[col][q];
            }
        }
        std::vector<double> c(static_cast<std::size_t>(m));
        long double power = 1.0L;
        for (int r = 0; r < m; ++r, power *= N)
            c[std::size_t(r)] = static_cast<double>(a[r][m] / a[r][r] / power);
        double worst = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            double v = 0.0;
            for (int r = m - 1; r >= 0; --r) v = v * double(i) + c[std::size_t(r)];
            worst = std::max(worst, std::fabs(v - e[i]));
        }
        if (worst <= 0.01 * mean_width) return c;
    }
    return {};
}

} // namespace

reader_result read_csv_spectrum(std::string_view bytes) {
    bytes = skip_utf8_mark(bytes);
    if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")
        return reader_fault("UTF-16 text that is not XML: save it as UTF-8 or ASCII");
    instrument_spectrum out;
    out.metadata.format = "CSV";

    line_reader lines{bytes};
    std::string_view line;
    if (!lines.next(line)) return reader_fault("no counts in the file");
    // The header, if the first line is one; the separator is the first data line's.
    std::string_view header_line;
    std::size_t header_number = 0;
    if (is_header(line)) {
        header_line = line;
        header_number = lines.number;
        if (!lines.next(line)) return reader_fault("no counts in the file");
    }
    // The first data line with a separator sets it for the rest.
    char separator = separator_of(line);
    std::string_view names[max_columns + 1];
    std::size_t named = 0;
    if (!header_line.empty()) named = split(header_line, separator, names);

    std::vector<std::vector<double>> columns;
    std::vector<std::size_t> line_numbers; // of the data lines
    std::size_t width = 0;
    do {
        if (!separator) separator = separator_of(line);
        std::string_view fields[max_columns + 1];
        const std::size_t n = split(line, separator, fields);
        if (n > max_columns)
            return reader_fault(format_text("line %zu: more than three columns", lines.number));
        double values[max_columns];
        bool numeric = true;
        for (std::size_t k = 0; k < n && numeric; ++k) numeric = parse_number(fields[k], values[k]);
        if (!numeric)
            return reader_fault(
                format_text("line %zu: not a number (the decimal point only)", lines.number));
        if (!width) {
            width = n;
            columns.resize(n);
        }
        if (n != width)
            return reader_fault(format_text("line %zu: %zu columns, the lines before have %zu",
                                            lines.number, n, width));
        for (std::size_t k = 0; k < n; ++k) columns[k].push_back(values[k]);
        line_numbers.push_back(lines.number);
    } while (lines.next(line));

    // The counts: the column whose name says counts, else the last one; but a header that names
    // the last column an axis and none the counts does not say where they are.
    std::size_t counts_column = width - 1;
    if (named == width) {
        bool found = false;
        for (std::size_t k = 0; k < width && !found; ++k)
            if (names_counts(names[k])) counts_column = k, found = true;
        if (!found && names_axis(names[width - 1])) {
            std::string list;
            for (std::size_t k = 0; k < width; ++k)
                list += (k ? ", '" : "'") + std::string(names[k].substr(0, 40)) + "'";
            return reader_fault(format_text("line %zu: the header names the columns %s, none of "
                                            "them counts",
                                            header_number, list.c_str()));
        }
    }
    for (std::size_t i = 0; i < columns[counts_column].size(); ++i)
        if (columns[counts_column][i] < 0)
            return reader_fault(format_text("line %zu: a negative count", line_numbers[i]));
    out.counts = std::move(columns[counts_column]);

    // A column named as energies, evenly spaced, gives the linear calibration.
    for (std::size_t k = 0; named == width && k < width; ++k) {
        if (k == counts_column || !names_energy(names[k])) continue;
        const std::vector<double>& e = columns[k];
        if (e.size() < 2) break;
        const double scale = names_word(names[k], {"mev"}) ? 1000.0 : 1.0;
        const double e0 = e.front();
        const double slope = (e.back() - e0) / double(e.size() - 1);
        bool even = slope > 0;
        for (std::size_t i = 0; i < e.size() && even; ++i)
            even = std::fabs(e[i] - (e0 + slope * double(i))) <=
                   1e-6 * std::fabs(slope) * double(e.size());
        if (even) {
            out.metadata.calibration = {e0 * scale, slope * scale};
        } else {
            // Energies that are not a line (a quadratic calibration): the polynomial through
            // them, where one of degree 2 or 3 meets every energy to 1 % of a channel.
            std::vector<double> c = polynomial_through(e, slope);
            for (double& v : c) v *= scale;
            out.metadata.calibration = std::move(c);
        }
        break;
    }
    reader_result r;
    r.spectrum = std::move(out);
    return r;
}

} // namespace qv
