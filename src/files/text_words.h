// Small helpers for reading text files: numbers in the C form, blank-separated words, trimming
// and case-blind comparison of ASCII names. The readers of the instrument files share them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv {

// A number in the C form (decimal point only), the whole of text: false for anything else,
// and for infinities and NaN.
bool parse_number(std::string_view text, double& value);
std::string_view trim(std::string_view text);
// Whether a word is one of the forms in which programs write a value that is not a finite
// number: nan, inf, infinity (any case, with a sign; "nan(...)"), and 1.#QNAN, 1.#IND, 1.#INF.
bool not_finite_word(std::string_view text);
// ' ', '\t', '\n', '\v', '\f' and '\r', by one bit test.
inline bool blank(char c) {
    constexpr std::uint64_t blanks =
        1ull << ' ' | 1ull << '\t' | 1ull << '\n' | 1ull << '\v' | 1ull << '\f' | 1ull << '\r';
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' && ((blanks >> u) & 1u) != 0;
}

// Calls f on every field of text between the characters for which separator(c) holds, until f
// returns false.
template <class S, class F>
inline void for_each_field(std::string_view text, S&& separator, F&& f) {
    std::size_t p = 0;
    while (p < text.size()) {
        while (p < text.size() && separator(text[p])) ++p;
        if (p >= text.size()) break;
        std::size_t e = p;
        while (e < text.size() && !separator(text[e])) ++e;
        if (!f(text.substr(p, e - p))) return;
        p = e;
    }
}

// Calls f on every blank-separated word of text, until f returns false.
template <class F>
inline void for_each_word(std::string_view text, F&& f) {
    for_each_field(text, blank, f);
}

// Every blank-separated word of text as a number, appended to out: false at a word that is not
// a number or when out would hold more than `most` numbers.
bool parse_numbers(std::string_view text, std::vector<double>& out,
                   std::size_t most = std::size_t(-1));

// ASCII letters compared without their case; `word` is given in lower case.
bool equals_case(std::string_view text, std::string_view word);
bool contains_case(std::string_view text, std::string_view word);
bool ends_with_case(std::string_view text, std::string_view tail);

} // namespace qv
