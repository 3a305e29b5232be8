// The scanner of the matrix-definition language: longest match with the earlier rule winning
// ties, line counting, the symbol table, re-arming, and failures of the input that end the
// parse instead of the program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "respmat/language_scanner.h"
#include "support/protocol_lines.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// A stream holding `text`, positioned at its start.
struct text_stream {
    explicit text_stream(const std::string& text) : file(std::tmpfile()) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::rewind(file);
    }
    ~text_stream() { std::fclose(file); }
    std::FILE* file;
};

std::string token_text(int code, const token_value& v) {
    switch (code) {
    case tok::NUMBER: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", v.number);
        return std::string("N:") + buf;
    }
    case tok::IDENT:
        return "I:" + v.symbol->name;
    case tok::SQRT:
        return "SQRT";
    case tok::SQR:
        return "SQR";
    case tok::SIN:
        return "SIN";
    case tok::ASIN:
        return "ASIN";
    case tok::SINH:
        return "SINH";
    case tok::COS:
        return "COS";
    case tok::ACOS:
        return "ACOS";
    case tok::COSH:
        return "COSH";
    case tok::TAN:
        return "TAN";
    case tok::ATAN:
        return "ATAN";
    case tok::TANH:
        return "TANH";
    case tok::EXP:
        return "EXP";
    case tok::LN:
        return "LN";
    case tok::LN10:
        return "LN10";
    case tok::POW:
        return "POW";
    case tok::FABS:
        return "FABS";
    case tok::FLOOR:
        return "FLOOR";
    case tok::FOR:
        return "FOR";
    case tok::IF:
        return "IF";
    case tok::ELSE:
        return "ELSE";
    case tok::MATRIX:
        return "MATRIX";
    case tok::PACKMATRIX:
        return "PACKMATRIX";
    case tok::MULASS:
        return "MULASS";
    case tok::DIVASS:
        return "DIVASS";
    case tok::ADDASS:
        return "ADDASS";
    case tok::SUBASS:
        return "SUBASS";
    case tok::ASSIGN:
        return "ASSIGN";
    case tok::NE:
        return "NE";
    case tok::EQ:
        return "EQ";
    case tok::LE:
        return "LE";
    case tok::GE:
        return "GE";
    case tok::INC:
        return "INC";
    case tok::DEC:
        return "DEC";
    default:
        if (code > 32 && code < 127) return std::string("'") + char(code) + "'";
        return std::string("#").append(std::to_string(code));
    }
}

// The tokens of `text` up to the end, joined by blanks.
std::string scan(const std::string& text) {
    symbol_table symbols;
    language_scanner scanner(symbols);
    text_stream in(text);
    scanner.set_input(in.file);
    std::string out;
    token_value v{};
    for (int code; (code = scanner.next_token(v)) != tok::end_of_input;) {
        if (!out.empty()) out += ' ';
        out += token_text(code, v);
        if (code == tok::error) break;
    }
    return out;
}

struct scan_case {
    const char* text;
    const char* tokens;
};

class ScannerTokens : public ::testing::TestWithParam<scan_case> {};

TEST_P(ScannerTokens, LongestMatchEarlierRuleOnTies) {
    EXPECT_EQ(scan(GetParam().text), GetParam().tokens) << "text: " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScannerTokens,
    ::testing::Values(
        // Keywords are lower case and whole; a longer letter-digit run is an identifier.
        scan_case{"sqrt sqr sin asin sinh cos acos cosh tan atan tanh exp log log10 pow fabs "
                  "floor for if else matrix packmatrix",
                  "SQRT SQR SIN ASIN SINH COS ACOS COSH TAN ATAN TANH EXP LN LN10 POW FABS FLOOR "
                  "FOR IF ELSE MATRIX PACKMATRIX"},
        scan_case{"SQRT", "I:SQRT"}, scan_case{"sqrtx", "I:sqrtx"}, scan_case{"log1", "I:log1"},
        scan_case{"ifelse", "I:ifelse"}, scan_case{"for2", "I:for2"},
        scan_case{"format", "I:format"}, scan_case{"Sin", "I:Sin"}, scan_case{"log10", "LN10"},
        scan_case{"log 10", "LN N:10"}, scan_case{"log100", "I:log100"},
        scan_case{"sqr(", "SQR '('"},
        // Numbers: digits, an optional point, an optional exponent with digits.
        scan_case{"1e5", "N:100000"}, scan_case{"1E+5", "N:100000"},
        scan_case{"2.5e-3", "N:0.0025000000000000001"}, scan_case{"1e", "N:1 I:e"},
        scan_case{"1e+", "N:1 I:e '+'"}, scan_case{"12.34.5", "N:12.34 N:0.5"},
        scan_case{"5.e", "N:5 I:e"}, scan_case{"5.e2", "N:500"}, scan_case{"007", "N:7"},
        scan_case{".5", "N:0.5"}, scan_case{"3.", "N:3"}, scan_case{"0.1", "N:0.10000000000000001"},
        scan_case{"2E3x", "N:2000 I:x"}, scan_case{"1e400", "N:inf"}, scan_case{"1e-400", "N:0"},
        scan_case{"x1y2", "I:x1y2"}, scan_case{"9abc", "N:9 I:abc"},
        // Single characters, also those no rule of the grammar uses.
        scan_case{"A_b", "I:A '_' I:b"}, scan_case{"a # b", "I:a '#' I:b"}, scan_case{".", "'.'"},
        scan_case{"a\rb", "I:a #13 I:b"}, scan_case{"\x80\xff", "#128 #255"},
        // Operators: the longest match, so "+++" is "++" then "+".
        scan_case{"*= /= += -= = != == <= >= ++ --",
                  "MULASS DIVASS ADDASS SUBASS ASSIGN NE EQ LE GE INC DEC"},
        scan_case{"a+++b", "I:a INC '+' I:b"}, scan_case{"x=-1", "I:x ASSIGN '-' N:1"},
        scan_case{"=<", "ASSIGN '<'"}, scan_case{"===", "EQ ASSIGN"}, scan_case{"!", "'!'"},
        scan_case{"<>", "'<' '>'"},
        // Blanks and tabs are skipped; newlines only count lines.
        scan_case{"\t a \t\n b ", "I:a I:b"}, scan_case{"", ""}, scan_case{" \n\t\n", ""}));

TEST(Scanner, NewlinesCountLinesOnlyAtTheirOwnRule) {
    symbol_table symbols;
    language_scanner scanner(symbols);
    text_stream in("a\tb\n\nc\r\n d\n");
    scanner.set_input(in.file);
    scanner.line_number = 1;
    std::vector<int> lines;
    token_value v{};
    while (scanner.next_token(v) != tok::end_of_input) lines.push_back(scanner.line_number);
    // a, b in line 1; c in line 3; the carriage return is a token of line 3; d in line 4.
    EXPECT_EQ(lines, (std::vector<int>{1, 1, 3, 3, 4}));
    EXPECT_EQ(scanner.line_number, 5);
}

TEST(Scanner, IdentifiersShareOneEntryPerExactName) {
    symbol_table symbols;
    language_scanner scanner(symbols);
    text_stream in("DIM dim DIM");
    scanner.set_input(in.file);
    token_value a{}, b{}, c{};
    ASSERT_EQ(scanner.next_token(a), tok::IDENT);
    ASSERT_EQ(scanner.next_token(b), tok::IDENT);
    ASSERT_EQ(scanner.next_token(c), tok::IDENT);
    EXPECT_EQ(a.symbol, c.symbol);
    EXPECT_NE(a.symbol, b.symbol);
    EXPECT_EQ(symbols.size(), 2u);
    EXPECT_EQ(symbols.lookup_symbol("DIM"), a.symbol);
    EXPECT_EQ(a.symbol->is_set, 0);
    EXPECT_EQ(a.symbol->value, 0.0);
}

TEST(SymbolTable, FreedTableStartsFresh) {
    symbol_table symbols;
    symbol_entry* x = symbols.lookup_symbol("x");
    x->is_set = 1;
    x->value = 5.0;
    EXPECT_EQ(symbols.lookup_symbol("x"), x);
    EXPECT_EQ(symbols.head(), x);
    symbols.free_symbols();
    EXPECT_EQ(symbols.size(), 0u);
    EXPECT_EQ(symbols.head(), nullptr);
    symbol_entry* again = symbols.lookup_symbol("x");
    EXPECT_EQ(again->is_set, 0);
    EXPECT_EQ(again->value, 0.0);
    EXPECT_EQ(again->name, "x");
}

std::string numbered_name(int k) {
    std::string name(1, 'v');
    name += std::to_string(k);
    return name;
}

TEST(SymbolTable, EveryNameOfManyIsFoundAgain) {
    symbol_table symbols;
    std::vector<symbol_entry*> entries;
    for (int k = 0; k < 50000; ++k) entries.push_back(symbols.lookup_symbol(numbered_name(k)));
    EXPECT_EQ(symbols.size(), 50000u);
    EXPECT_EQ(symbols.head(), entries.back()) << "the newest entry heads the list";
    for (int k = 0; k < 50000; k += 997) {
        EXPECT_EQ(symbols.lookup_symbol(numbered_name(k)), entries[std::size_t(k)]);
        EXPECT_EQ(entries[std::size_t(k)]->name, numbered_name(k));
    }
    EXPECT_EQ(symbols.size(), 50000u) << "finding made no entry";
    EXPECT_NE(symbols.lookup_symbol("V0"), entries[0]) << "names are compared byte by byte";
}

TEST(Scanner, NamesOfAnyLengthAreKept) {
    // Much longer than the buffer, which grows while the name is read.
    for (const std::size_t length : {std::size_t(300000), std::size_t(5000000)}) {
        std::string name(1, 'v');
        name.append(length, 'a');
        EXPECT_EQ(scan(name + " 1"), "I:" + name + " N:1");
    }
}

TEST(Scanner, EndOfInputReArmsAtTheStreamPosition) {
    symbol_table symbols;
    language_scanner scanner(symbols);
    text_stream in("a");
    scanner.set_input(in.file);
    token_value v{};
    EXPECT_EQ(scanner.next_token(v), tok::IDENT);
    EXPECT_EQ(scanner.next_token(v), tok::end_of_input);
    EXPECT_EQ(scanner.next_token(v), tok::end_of_input);
    // Armed again: a rewound stream is read from its start.
    std::rewind(in.file);
    EXPECT_EQ(scanner.next_token(v), tok::IDENT);
    EXPECT_EQ(v.symbol->name, "a");
}

TEST(Scanner, ResetDropsUnreadTextOfTheEarlierParse) {
    symbol_table symbols;
    language_scanner scanner(symbols);
    text_stream first("a b c");
    scanner.set_input(first.file);
    token_value v{};
    ASSERT_EQ(scanner.next_token(v), tok::IDENT);
    // The buffer holds "b c" (the stream is read in blocks); a reset forgets it.
    scanner.reset_scanner();
    EXPECT_EQ(scanner.next_token(v), tok::end_of_input);

    text_stream second("z");
    scanner.set_input(second.file);
    ASSERT_EQ(scanner.next_token(v), tok::IDENT);
    EXPECT_EQ(v.symbol->name, "z");
    EXPECT_EQ(scanner.next_token(v), tok::end_of_input);
}

// A read error of the input used to end the whole program; now the token stream fails.
TEST(ScannerFailure, ReadErrorFailsTheTokenStreamAndIsReported) {
    test::temp_dir dir;
    dir.write("t", "x = 1;");
    std::FILE* write_only = std::fopen(dir.file("t").c_str(), "wb");
    ASSERT_NE(write_only, nullptr);
    symbol_table symbols;
    language_scanner scanner(symbols);
    scanner.set_input(write_only);
    test::captured_protocol protocol;
    token_value v{};
    EXPECT_EQ(scanner.next_token(v), tok::error);
    EXPECT_EQ(scanner.next_token(v), tok::error); // stays failed until re-armed
    EXPECT_EQ(protocol.texts(),
              (std::vector<std::string>{":-(( scanner: input in flex scanner failed"}));
    std::fclose(write_only);

    // The scanner is usable again for the next input.
    text_stream good("y");
    scanner.set_input(good.file);
    EXPECT_EQ(scanner.next_token(v), tok::IDENT);
    EXPECT_EQ(v.symbol->name, "y");
}

// A buffer that cannot grow used to end the whole program; now the token stream fails.
TEST(ScannerFailure, BufferThatCannotGrowFailsTheTokenStreamAndIsReported) {
    symbol_table symbols;
    language_scanner scanner(symbols);
    scanner.set_buffer_limit(64 * 1024);
    text_stream in("a = " + std::string(200000, 'b') + ";");
    scanner.set_input(in.file);
    test::captured_protocol protocol;
    token_value v{};
    EXPECT_EQ(scanner.next_token(v), tok::IDENT);
    EXPECT_EQ(scanner.next_token(v), tok::ASSIGN);
    EXPECT_EQ(scanner.next_token(v), tok::error);
    EXPECT_EQ(protocol.texts(), (std::vector<std::string>{
                                    ":-(( scanner: fatal error - scanner input buffer overflow"}));

    text_stream next("c 1");
    scanner.set_input(next.file);
    EXPECT_EQ(scanner.next_token(v), tok::IDENT);
    EXPECT_EQ(scanner.next_token(v), tok::NUMBER);
}

TEST(ScannerFailure, NoInputIsAFailureNotTheTerminal) {
    symbol_table symbols;
    language_scanner scanner(symbols);
    test::captured_protocol protocol;
    token_value v{};
    EXPECT_EQ(scanner.next_token(v), tok::error);
    EXPECT_TRUE(protocol.contains(":-(( scanner: no input"));
}

} // namespace
} // namespace qv
