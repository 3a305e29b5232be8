// The parser of the matrix-definition language: the grouping of the grammar and its precedence
// table, the trees it builds, the first syntax error with its line, and the stack limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "respmat/language_parser.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"

namespace qv {
namespace {

constexpr editor_handle editor = 77;

// The outcome of one parse, copied into plain values because the tree and the symbols live only
// inside parse_text.
struct parsed {
    int result = -1;
    std::string tree;                  // the compact form of the program
    std::vector<std::string> statuses; // what the editor's status line was given
};

// Gives each text its own symbol table, tree and scanner, so that the cases cannot influence one
// another. The text goes through a file because the scanner reads from a FILE, and the rewind is
// needed between writing and reading.
parsed parse_text(const std::string& text) {
    std::FILE* in = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), in);
    std::rewind(in);
    symbol_table symbols;
    program_tree tree;
    language_scanner scanner(symbols);
    scanner.set_input(in);
    // The line count is set by the caller; error statuses quote the number reached from here.
    scanner.line_number = 1;
    test::scripted_ui ui;
    parsed out;
    out.result = parse_program(scanner, tree, ui, editor);
    // The tree is turned into text while it and its symbols still exist.
    out.tree = format_statements(tree.program_root);
    out.statuses = ui.statuses;
    // The scanner lives longer than the stream, so it is detached before the fclose.
    scanner.set_input(nullptr);
    std::fclose(in);
    return out;
}

struct tree_case {
    const char* text;
    const char* tree;
};

class ParserGrouping : public ::testing::TestWithParam<tree_case> {};

// An accepted text must also leave the status line untouched.
TEST_P(ParserGrouping, BuildsTheTreeOfThePrecedenceTable) {
    const parsed p = parse_text(GetParam().text);
    EXPECT_EQ(p.result, 0) << "text: " << GetParam().text;
    EXPECT_EQ(p.tree, GetParam().tree) << "text: " << GetParam().text;
    EXPECT_TRUE(p.statuses.empty());
}

// The compact form is a prefix notation with bodies in braces. Comparisons share one level and
// group from the left, so 1 == 2 < 3 is (1 == 2) < 3. The factorial binds tighter than the minus
// sign, which binds tighter than *. a+++b is cut at the longest token, a++ and then + b. An
// assignment can be a right operand, as in 1 + a = 3. An else belongs to the nearest open if, and
// blocks leave no node of their own.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserGrouping,
    ::testing::Values(
        tree_case{"a = 1 + 2 * 3;", "(= a (+ 1 (* 2 3)))"},
        tree_case{"1 == 2 < 3;", "(< (== 1 2) 3)"}, tree_case{"a < b < c;", "(< (< a b) c)"},
        tree_case{"a != b >= c <= d > e;", "(> (<= (>= (!= a b) c) d) e)"},
        tree_case{"a + b < c * d;", "(< (+ a b) (* c d))"}, tree_case{"-2 * 3;", "(* (neg 2) 3)"},
        tree_case{"-3!;", "(neg (! 3))"}, tree_case{"2 * 3!;", "(* 2 (! 3))"},
        tree_case{"3!!;", "(! (! 3))"}, tree_case{"- - a;", "(neg (neg a))"},
        tree_case{"a - -b;", "(- a (neg b))"}, tree_case{"x += y -= 2;", "(+= x (-= y 2))"},
        tree_case{"x = y = 3;", "(= x (= y 3))"}, tree_case{"x *= y /= 2;", "(*= x (/= y 2))"},
        tree_case{"1 + a = 3;", "(+ 1 (= a 3))"}, tree_case{"a = b < c;", "(= a (< b c))"},
        tree_case{"a - b - c;", "(- (- a b) c)"}, tree_case{"a / b * c;", "(* (/ a b) c)"},
        tree_case{"a - b + c;", "(+ (- a b) c)"}, tree_case{"(a + b) * c;", "(* (+ a b) c)"},
        tree_case{"x = (((1)));", "(= x 1)"}, tree_case{"a+++b;", "(+ (a++) b)"},
        tree_case{"++a; --a; a++; a--;", "(++a); (--a); (a++); (a--)"},
        tree_case{"a---b;", "(- (a--) b)"},
        tree_case{"x = sqrt(1) + sqr(2) + sin(3) + asin(4) + sinh(5) + cos(6) + acos(7);",
                  "(= x (+ (+ (+ (+ (+ (+ (sqrt 1) (sqr 2)) (sin 3)) (asin 4)) (sinh 5)) (cos 6)) "
                  "(acos 7)))"},
        tree_case{"cosh(1); tan(2); atan(3); tanh(4); exp(5); log(6); log10(7); fabs(8); "
                  "floor(9);",
                  "(cosh 1); (tan 2); (atan 3); (tanh 4); (exp 5); (log 6); (log10 7); (fabs 8); "
                  "(floor 9)"},
        tree_case{"pow(2, 3 + 1);", "(pow 2 (+ 3 1))"},
        tree_case{"pow(x = 2, 3);", "(pow (= x 2) 3)"},
        tree_case{"if (a) if (b) c; else d; else e;", "(if a {(if b {c} {d})} {e})"},
        tree_case{"if (a) if (b) c; else d;", "(if a {(if b {c} {d})})"},
        tree_case{"if (a) {} else {}", "(if a {} {})"}, tree_case{"if (c) { }", "(if c {})"},
        tree_case{"{ a = 1; b = 2; } c = 3;", "(= a 1); (= b 2); (= c 3)"},
        tree_case{"{ { a; } { } b; } { c; }", "a; b; c"},
        tree_case{"for (i = 1; i <= DIM; i++) { a; b; }", "(for (= i 1) (<= i DIM) (i++) {a; b})"},
        tree_case{"for (i = 1; i <= 3; i++) { }", "(for (= i 1) (<= i 3) (i++) {})"},
        tree_case{"for (i = 1; i; i--) for (j = 1; j; j--) x;",
                  "(for (= i 1) i (i--) {(for (= j 1) j (j--) {x})})"},
        tree_case{"matrix(i, j) = i * j;", "(matrix i j (* i j))"},
        tree_case{"packmatrix(2);", "(packmatrix 2)"},
        tree_case{"if (j <= i) matrix(i, j) = 1; else matrix(i, j) = 0;",
                  "(if (<= j i) {(matrix i j 1)} {(matrix i j 0)})"},
        // Empty programs.
        tree_case{"", ""}, tree_case{"  \n\t \n", ""}, tree_case{"{ }", ""},
        tree_case{"{}{}", ""}));

// status is the complete text given to the status line, including its newline.
struct error_case {
    const char* text;
    int result;
    const char* status;
};

class ParserErrors : public ::testing::TestWithParam<error_case> {};

// The statuses are compared as a whole list, so a second message after the first error would fail
// the case too.
TEST_P(ParserErrors, ReportsTheFirstErrorWithItsLineOnce) {
    const parsed p = parse_text(GetParam().text);
    EXPECT_EQ(p.result, GetParam().result) << "text: " << GetParam().text;
    EXPECT_EQ(p.statuses, (std::vector<std::string>{GetParam().status}))
        << "text: " << GetParam().text;
    EXPECT_EQ(p.tree, ""); // the root is set only by a complete parse
}

INSTANTIATE_TEST_SUITE_P(Table, ParserErrors,
                         ::testing::Values(
                             // No empty statement.
                             error_case{";", 1, "parse error in line 1\n"},
                             error_case{"x = 1; ;", 1, "parse error in line 1\n"},
                             error_case{"if (a) ;", 1, "parse error in line 1\n"},
                             // A for needs all three expressions; there is no unary plus.
                             error_case{"for (;;) x = 1;", 1, "parse error in line 1\n"},
                             error_case{"for (i = 1; i < 2) x = 1;", 1, "parse error in line 1\n"},
                             error_case{"x = +1;", 1, "parse error in line 1\n"},
                             // The indices of matrix are identifiers.
                             error_case{"matrix(1,2) = 3;", 1, "parse error in line 1\n"},
                             error_case{"matrix(i+1, j) = 1;", 1, "parse error in line 1\n"},
                             error_case{"matrix(i, j) += 1;", 1, "parse error in line 1\n"},
                             error_case{"packmatrix 2;", 1, "parse error in line 1\n"},
                             error_case{"pow(2, 3, 4);", 1, "parse error in line 1\n"},
                             error_case{"pow(2);", 1, "parse error in line 1\n"},
                             // Increments apply to identifiers only.
                             error_case{"--5;", 1, "parse error in line 1\n"},
                             error_case{"a++ ++;", 1, "parse error in line 1\n"},
                             error_case{"++a++;", 1, "parse error in line 1\n"},
                             error_case{"(a) = 1;", 1, "parse error in line 1\n"},
                             error_case{"else x;", 1, "parse error in line 1\n"},
                             error_case{"x = _a;", 1, "parse error in line 1\n"},
                             error_case{"x = 1 2;", 1, "parse error in line 1\n"},
                             error_case{"x = 1; }", 1, "parse error in line 1\n"},
                             error_case{"\tx = #;", 1, "parse error in line 1\n"},
                             error_case{"SQRT(2);", 1, "parse error in line 1\n"},
                             // The line is that of the offending token...
                             error_case{"x = 1\ny = 2;", 1, "parse error in line 2\n"},
                             error_case{"a = 1;\n\n  b = (2;\n", 1, "parse error in line 3\n"},
                             error_case{"a = 1;\r\nb = 2;\r\n", 1, "parse error in line 1\n"},
                             // ... or, at the end of input, the line after the last newline.
                             error_case{"x = 1", 1, "parse error in line 1\n"},
                             error_case{"x = 1\n\n", 1, "parse error in line 3\n"},
                             error_case{"{ x = 1;\n", 1, "parse error in line 2\n"}));

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// An open if (a) holds four entries (the keyword, two parentheses and the condition), so 3000
// nested ones need 12000 and exceed the limit of 10000.
TEST(ParserStack, GrowsFrom200AndOverflowsAt10000) {
    // Parentheses consume one stack entry each: 5000 grow the stacks well past 200 entries.
    const parsed deep = parse_text("x = " + repeat("(", 5000) + "1" + repeat(")", 5000) + ";");
    EXPECT_EQ(deep.result, 0);
    // Parentheses only group and leave no node, whatever their number.
    EXPECT_EQ(deep.tree, "(= x 1)");

    const parsed too_deep =
        parse_text("x =\n" + repeat("(", 10000) + "1" + repeat(")", 10000) + ";");
    EXPECT_EQ(too_deep.result, 2);
    EXPECT_EQ(too_deep.statuses, (std::vector<std::string>{"parser stack overflow in line 2\n"}));
    EXPECT_EQ(too_deep.tree, "");

    // Nested statements consume stack too; statement lists do not.
    EXPECT_EQ(parse_text(repeat("if (a) ", 3000) + "x;").result, 2);
    // Finished statements are reduced into the list as the parser goes, so the length of a program
    // is not bounded by the stack.
    EXPECT_EQ(parse_text(repeat("x = 1;\n", 50000)).result, 0);
}

TEST(ParserStack, ExpressionTreesDeeperThanTheLimitAreAnOverflow) {
    // A left-deep chain needs no parser stack, but its tree is as deep as it is long.
    const int longest = max_expression_depth - 2; // the assignment and the leaf are two levels
    EXPECT_EQ(parse_text("x = 1" + repeat("+1", longest) + ";").result, 0);
    // One addition more makes the tree max_expression_depth + 1 levels deep. It is refused with
    // the same result and status as a full parser stack, so callers see a single kind of overflow.
    const parsed chain = parse_text("x = 1" + repeat("+1", longest + 1) + ";");
    EXPECT_EQ(chain.result, 2);
    EXPECT_EQ(chain.statuses, (std::vector<std::string>{"parser stack overflow in line 1\n"}));
}

TEST(Parser, ScannerFailureFailsTheParseWithoutAStatus) {
    std::FILE* in = std::tmpfile();
    // Reading from a stream opened for writing fails, which is not the same as an empty input:
    // that would parse as an empty program with result 0.
    std::FILE* write_only = std::fopen("/dev/null", "w");
    symbol_table symbols;
    program_tree tree;
    language_scanner scanner(symbols);
    scanner.set_input(write_only);
    test::scripted_ui ui;
    test::captured_protocol protocol;
    EXPECT_EQ(parse_program(scanner, tree, ui, editor), 1);
    // The result is 1 as for a syntax error, but the message goes to the protocol and the status
    // line stays unused.
    EXPECT_TRUE(ui.statuses.empty());
    EXPECT_EQ(protocol.texts(),
              (std::vector<std::string>{":-(( scanner: input in flex scanner failed"}));
    EXPECT_EQ(tree.program_root, nullptr);
    scanner.set_input(nullptr);
    std::fclose(write_only);
    std::fclose(in);
}

TEST(Parser, TwoParsesInARowShareNothing) {
    symbol_table symbols;
    program_tree tree;
    language_scanner scanner(symbols);
    test::scripted_ui ui;

    std::FILE* first = std::tmpfile();
    std::fputs("a = 1;\nb = (2 +\n c c", first);
    std::rewind(first);
    scanner.set_input(first);
    scanner.line_number = 1;
    EXPECT_EQ(parse_program(scanner, tree, ui, editor), 1);
    EXPECT_EQ(ui.statuses, (std::vector<std::string>{"parse error in line 3\n"}));
    std::fclose(first);
    scanner.set_input(nullptr);
    symbols.free_symbols();
    tree.clear();

    std::FILE* second = std::tmpfile();
    std::fputs("x = 2;", second);
    std::rewind(second);
    scanner.set_input(second);
    scanner.line_number = 1;
    EXPECT_EQ(parse_program(scanner, tree, ui, editor), 0);
    EXPECT_EQ(format_statements(tree.program_root), "(= x 2)");
    EXPECT_EQ(symbols.size(), 1u); // only x: nothing of the first text is left
    // This is still the message of the first parse; the second added none.
    EXPECT_EQ(ui.statuses.size(), 1u);
    scanner.set_input(nullptr);
    std::fclose(second);
}

} // namespace
} // namespace qv
