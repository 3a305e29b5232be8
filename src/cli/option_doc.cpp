// quorvane-option-doc: the manual page's list of the fields beyond the parameter file's own,
// written at build time from the options' rows (model/reserved_options.def), so that the page
// names every option `set` knows. Not installed.
//   quorvane-option-doc < PAGE.configured > PAGE
// copies the page and puts the list in place of its line ".\" the fields of the options rows".
#include <iostream>
#include <string>

#include "model/to_do_list.h"

namespace {

// Text as roff shows it literally: a backslash doubled, a hyphen as a hyphen, a line that
// would start a request guarded.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string values(const qv::option_row& row) {
    using qv::limit_rule;
    if (row.type == qv::field_type::real32) return "a finite number of 0 or above";
    switch (row.how) {
    case limit_rule::range:
        return std::to_string(row.low) + " to " + std::to_string(row.high);
    case limit_rule::off_or_range:
        return "0 or " + std::to_string(row.low) + " to " + std::to_string(row.high);
    default:
        return "any whole number";
    }
}

} // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line != ".\\\" the fields of the options rows") {
            std::cout << line << '\n';
            continue;
        }
        for (const qv::option_row& row : qv::reserved_option_rows) {
            std::cout << ".TP\n.B " << roff(row.name) << "\n"
                      << roff(row.help) << " (" << roff(values(row))
                      << (row.type == qv::field_type::flag ? ", a bit of the word at 492" : "")
                      << (row.type == qv::field_type::flag
                              ? ""
                              : ", the " +
                                    std::string(row.type == qv::field_type::real32 ? "float32"
                                                                                   : "int32") +
                                    " at " + std::to_string(row.offset))
                      << ").\n";
        }
    }
    return std::cin.bad() ? 1 : 0;
}
