#include "files/text_words.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace qv {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

bool parse_number(std::string_view text, double& value) {
    // Counts are mostly plain integers: up to 15 digits are exact in a double and are converted
    // here directly; everything else goes through from_chars (correctly rounded).
    if (!text.empty() && text.size() <= 15) {
        std::uint64_t v = 0;
        std::size_t k = 0;
        for (; k < text.size(); ++k) {
            const unsigned d = unsigned(text[k]) - '0';
            if (d > 9) break;
            v = v * 10 + d;
        }
        if (k == text.size()) {
            value = double(v);
            return true;
        }
    }
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return false;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

std::string_view trim(std::string_view text) {
    const char* blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool not_finite_word(std::string_view w) {
    if (!w.empty() && (w.front() == '+' || w.front() == '-')) w.remove_prefix(1);
    if (w.find("#QNAN") != std::string_view::npos || w.find("#IND") != std::string_view::npos ||
        w.find("#INF") != std::string_view::npos || w.find("#SNAN") != std::string_view::npos)
        return !w.empty() && w.front() >= '0' && w.front() <= '9';
    if (w.size() > 3 && (w[3] == '(')) w = w.substr(0, 3);
    return equals_case(w, "nan") || equals_case(w, "inf") || equals_case(w, "infinity");
}

bool parse_numbers(std::string_view text, std::vector<double>& out, std::size_t most) {
    bool ok = true;
    for_each_word(text, [&](std::string_view w) {
        double v;
        if (out.size() >= most || !parse_number(w, v)) return ok = false;
        out.push_back(v);
        return true;
    });
    return ok;
}

bool equals_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (lower(text[k]) != word[k]) return false;
    return true;
}

bool contains_case(std::string_view text, std::string_view word) {
    for (std::size_t p = 0; p + word.size() <= text.size(); ++p)
        if (equals_case(text.substr(p, word.size()), word)) return true;
    return false;
}

bool ends_with_case(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && equals_case(text.substr(text.size() - tail.size()), tail);
}

} // namespace qv
