// Running matrix-definition programs: values in extended precision, the order in which
// operands are evaluated, the warnings for unset variables, the matrix statements and packing,
// the generation driver with its messages and temporary file, and interrupting a program.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "respmat/language_parser.h"
#include "respmat/matrix_definition.h"
#include "respmat/program_evaluator.h"
#include "support/protocol_lines.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// The tests just hand this on to the calls under test; no expectation depends on its value.
constexpr editor_handle editor = 400;

// The path must be strictly shorter than the array, so that at least one of the zeros from fill()
// stays behind it as terminator. ASSERT_LT leaves just this helper: after a failure the record
// keeps its old path and the calling test goes on.
void set_matrix_path(to_do_list& record, const std::string& path) {
    ASSERT_LT(path.size(), record.matrix_path.size());
    record.matrix_path.fill('\0');
    std::memcpy(record.matrix_path.data(), path.data(), path.size());
}

// Returns the whole content from the start of the stream, not what was added since the last call.
// The flush has to come before the rewind and the reads, because C streams need it when going from
// writing to reading. c is an int so that EOF stays distinct from a byte of value 255.
std::string stream_text(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    for (int c; (c = std::fgetc(f)) != EOF;) out += char(c);
    return out;
}

// One translation with everything it touches: parse, generate, then look at the variables
// and the workspace; the program is released at the end of the test.
class LanguageRun : public ::testing::Test {
protected:
    // The body runs after the members are constructed, so dir already exists when its path goes
    // into the record. The definition gets the raw stream pointer; the fixture keeps ownership and
    // closes it in the destructor.
    LanguageRun() : warnings_(std::tmpfile()) {
        set_matrix_path(record, dir.path().string());
        definition.set_warning_stream(warnings_);
    }
    // The definition is still alive in this body and still holds the stream, so its program is
    // released first and the stream closed last.
    ~LanguageRun() override {
        definition.release_program();
        std::fclose(warnings_);
    }

    // Parses and, when that succeeds, generates with matrix_dimension n.
    bool run(const std::string& text, int n = 4) {
        // A false result has two causes, and parse_result tells them apart: nonzero means the text
        // was refused and nothing was generated, 0 means generate_matrix() itself returned false.
        // n is also the value that DIM has when the program starts.
        record.matrix_dimension = n;
        parse_result = definition.parse_matrix_text(text.c_str(), record, ui, editor);
        if (parse_result != 0) return false;
        return definition.generate_matrix(ws, record, ui, editor, control);
    }
    // Gives the value as stored in the variable, already rounded to double, and not the extended
    // result of the expression. The name has to be one that the program uses, since the result of
    // the lookup is dereferenced directly.
    double value(const char* name) { return definition.symbols().lookup_symbol(name)->value; }
    matrix_handle matrix() const { return ws.response_matrix(); }
    // Indices count from 1, as in the programs: the first element is (1, 1) and the last (n, n). A
    // matrix must exist.
    double element(int i, int j) const { return matrix()->matrix[i][j]; }
    std::string warnings() { return stream_text(warnings_); }

    // Declared first and therefore destroyed last, so the directory outlives the definition that
    // puts its temporary files there.
    test::temp_dir dir;
    test::captured_protocol protocol;
    test::scripted_ui ui;
    workspace ws;
    run_control control;
    to_do_list record;
    matrix_definition definition;
    // -1 until run() has parsed something; the parser's own results in these tests are 0, 1 and 2.
    int parse_result = -1;

private:
    std::FILE* warnings_;
};

// Packing by 2 adds up blocks of 2 x 2 elements. With w = 2 an element at distance d below the
// diagonal is exp(-d * d / 8): 1, 0.882497, 0.606531, 0.324652 for d = 0 to 3. Block (1, 1) is 1 +
// 0 + 0.882497 + 1 = 2.882497; block (2, 1) is 0.606531 + 0.882497 + 0.324652 + 0.606531 =
// 2.420211; block (1, 2) lies wholly above the diagonal and stays 0.
TEST_F(LanguageRun, ExampleProgramGivesThePackedGaussianMatrix) {
    const char* program = "w = 2;\n"
                          "for (i = 1; i <= DIM; i++)\n"
                          "  for (j = 1; j <= DIM; j++)\n"
                          "    if (j <= i) matrix(i, j) = exp(-sqr(i - j) / (2 * w * w));\n"
                          "    else matrix(i, j) = 0;\n"
                          "packmatrix(2);\n";
    ASSERT_TRUE(run(program, 4));
    const matrix_handle m = matrix();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->zeilen, 2);
    ASSERT_EQ(m->spalten, 2);
    EXPECT_NEAR(m->matrix[1][1], 2.882497, 5e-7);
    EXPECT_EQ(m->matrix[1][2], 0.0);
    EXPECT_NEAR(m->matrix[2][1], 2.420211, 5e-7);
    EXPECT_NEAR(m->matrix[2][2], 2.882497, 5e-7);
    EXPECT_EQ(definition.packing_factor(), 2);
    EXPECT_EQ(ui.statuses,
              (std::vector<std::string>{"parsing ...", "generating matrix ...",
                                        "packing matrix ...", ":-) matrix generated"}));
    EXPECT_EQ(protocol.texts(),
              (std::vector<std::string>{":-O generate matrix started", ":-) matrix generated"}));
    EXPECT_EQ(warnings(), "");
}

TEST_F(LanguageRun, ExampleProgramUnpackedIsLowerTriangular) {
    ASSERT_TRUE(run("w = 2; for (i = 1; i <= DIM; i++) for (j = 1; j <= DIM; j++)"
                    " if (j <= i) matrix(i, j) = exp(-sqr(i - j) / (2 * w * w));"
                    " else matrix(i, j) = 0;",
                    4));
    // Indexed by the distance i - j from the diagonal, with the squares 0, 1, 4 and 9 over 2 * w *
    // w = 8.
    const double below[] = {1.0, std::exp(-1.0 / 8), std::exp(-4.0 / 8), std::exp(-9.0 / 8)};
    for (int i = 1; i <= 4; ++i) {
        for (int j = 1; j <= 4; ++j) {
            const double expected = j <= i ? below[i - j] : 0.0;
            EXPECT_NEAR(element(i, j), expected, 1e-15) << i << "," << j;
        }
    }
    EXPECT_NEAR(element(2, 1), 0.882497, 5e-7);
}

// One program, the variable to look at afterwards and the value expected in it. The programs run
// with the default dimension, so DIM starts at 4. The expected value may be infinite or a NaN.
struct value_case {
    const char* text;
    const char* variable;
    double value;
};

// Being a LanguageRun, a case gets its own definition and workspace, so no variable carries over
// from another row of the table.
class LanguageValues : public LanguageRun, public ::testing::WithParamInterface<value_case> {};

TEST_P(LanguageValues, ProgramLeavesTheVariableAt) {
    const value_case& c = GetParam();
    ASSERT_TRUE(run(c.text)) << c.text;
    const double v = value(c.variable);
    // A NaN compares unequal even to itself, so an expected NaN needs its own test. The other
    // branch allows a few units in the last place, which results such as atan(1) * 4 may need.
    if (std::isnan(c.value)) {
        EXPECT_TRUE(std::isnan(v)) << c.text << " gave " << v;
    } else {
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// const and not constexpr, because the standard does not promise std::acos as a constant
// expression.
const double pi = std::acos(-1.0);

// The order cases are built so that another order gives another number. pow(y = 2, y + 1) reads y
// as 0 for the exponent, then sets the base: 2 to the power 1 is 2, where base first would give 8.
// x += (x = 5) from x = 3 gives 5 + 5 = 10, not 8. In t = s < (s = 1) the right side stores 1
// first, so 1 < 1 gives 0. 2.5! is 2.5 * 1.5 = 3.75, and 3!! is the factorial of 6. 200! is beyond
// double range, so its quotient with 199! needs extended intermediates.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageValues,
    ::testing::Values(
        // Assignments give the stored value; left operands are evaluated before right ones.
        value_case{"x = y = 3;", "x", 3}, value_case{"x = y = 3;", "y", 3},
        value_case{"x = (y = 2) * y;", "x", 4}, value_case{"x = 1 + (x = 5);", "x", 6},
        // Comparisons evaluate their right operand first: s is unset (0) when it is read.
        value_case{"t = (s = 1) < s;", "t", 0}, value_case{"t = s < (s = 1);", "t", 0},
        value_case{"t = s == (s = 0) + 1;", "t", 0},
        // pow takes the exponent first.
        value_case{"x = pow(y = 2, y + 1);", "x", 2}, value_case{"x = pow(2, 10);", "x", 1024},
        // Compound assignments read the variable after their right side.
        value_case{"x = 10; x += 2; x -= 1; x *= 3; x /= 11;", "x", 3},
        value_case{"x = 3; x += (x = 5);", "x", 10}, value_case{"x *= 2;", "x", 0},
        value_case{"x = 1; y = x++;", "y", 1}, value_case{"x = 1; y = x++;", "x", 2},
        value_case{"x = 1; y = ++x;", "y", 2}, value_case{"x = 1; y = x--;", "y", 1},
        value_case{"x = 1; y = --x;", "y", 0},
        // Arithmetic and precedence.
        value_case{"x = 7 / 2;", "x", 3.5}, value_case{"x = 2 - 3 - 4;", "x", -5},
        value_case{"x = -2 * 3;", "x", -6}, value_case{"x = 1 == 2 < 3;", "x", 1},
        value_case{"x = 2 < 3 < 1;", "x", 0}, value_case{"x = 1 + 2 * 3;", "x", 7},
        value_case{"x = 3 >= 3; ", "x", 1}, value_case{"x = 2 <= 1;", "x", 0},
        value_case{"x = 2 != 2;", "x", 0}, value_case{"x = 2 > 1;", "x", 1},
        // The factorial: the factor is lowered by 1 while it is above 1.
        value_case{"x = 5!;", "x", 120}, value_case{"x = 2.5!;", "x", 3.75},
        value_case{"x = 0!;", "x", 1}, value_case{"x = 1!;", "x", 1},
        value_case{"x = (0 - 3)!;", "x", 1}, value_case{"x = (0/0)!;", "x", 1},
        value_case{"x = 3!!;", "x", 720}, value_case{"x = 1e20!;", "x", inf},
        value_case{"x = (1/0)!;", "x", inf},
        // The functions.
        value_case{"x = sqrt(16);", "x", 4}, value_case{"x = sqr(3);", "x", 9},
        value_case{"x = sqr(0 - 1.5);", "x", 2.25}, value_case{"x = floor(0 - 2.5);", "x", -3},
        value_case{"x = floor(2.5);", "x", 2}, value_case{"x = fabs(0 - 2);", "x", 2},
        value_case{"x = log10(1000);", "x", 3}, value_case{"x = log(exp(2));", "x", 2},
        value_case{"x = atan(1) * 4;", "x", pi}, value_case{"x = asin(1) * 2;", "x", pi},
        value_case{"x = acos(0 - 1);", "x", pi},
        value_case{"x = sin(0) + cos(0) + tan(0);", "x", 1},
        value_case{"x = sinh(0) + cosh(0) + tanh(0);", "x", 1},
        value_case{"x = tanh(1);", "x", std::tanh(1.0)},
        // Intermediate results are extended: 1e308 * 10 does not overflow inside the expression,
        // and 1 + 1e-17 keeps its small part until it is stored.
        value_case{"x = 1e308 * 10 / 100;", "x", 1e307}, value_case{"x = 200! / 199!;", "x", 200},
        value_case{"x = 1 + 1e-17 - 1;", "x",
                   static_cast<double>(1.0L + static_cast<long double>(1e-17) - 1.0L)},
        value_case{"y = 1 + 1e-17; x = y - 1;", "x", 0}, value_case{"x = 2 * 1e308;", "x", inf},
        // Division by zero and invalid operations give their IEEE values.
        value_case{"x = 1 / 0;", "x", inf}, value_case{"x = 0 / 0;", "x", nan},
        value_case{"x = 1e400;", "x", inf},
        // Truth: not equal to 0.0; a NaN is true; comparisons with a NaN are false except !=.
        value_case{"if (0) x = 1; else x = 2;", "x", 2}, value_case{"if (0.5) x = 1;", "x", 1},
        value_case{"if (0/0) x = 1; else x = 2;", "x", 1},
        value_case{"x = (0/0) == (0/0);", "x", 0}, value_case{"x = (0/0) != (0/0);", "x", 1},
        value_case{"x = (0/0) < 1;", "x", 0}, value_case{"x = (0/0) >= 1;", "x", 0},
        value_case{"if (a) if (0) x = 1; else x = 2; else x = 3;", "x", 3},
        // Loops and blocks.
        value_case{"s = 0; for (i = 1; i <= 10; i++) s += i;", "s", 55},
        value_case{"for (i = 1; i <= 3; i++) { }", "i", 4},
        value_case{"n = 0; for (i = 1; i <= 3; i++) for (j = 1; j <= i; j++) n++;", "n", 6},
        value_case{"n = 0; for (i = 1; i > 5; i++) n = 1;", "n", 0},
        value_case{"{ x = 1; { x = x + 1; } } x *= 10;", "x", 20},
        // DIM is matrix_dimension and may be assigned.
        value_case{"x = DIM;", "x", 4}, value_case{"DIM = 20; x = DIM;", "x", 20}));

// Three of the writes end up in row 1, so j moves on through columns 2, 3 and 4 to keep them from
// overwriting one another. Truncation comes before the clamp: -0.5 becomes 0 and then 1, and DIM +
// 5 = 15 becomes 10. The last statement has j = 4 as its row.
TEST_F(LanguageRun, MatrixIndicesAreTruncatedAndClampedToTheDimension) {
    ASSERT_TRUE(run("j = 2;"
                    "i = 0; matrix(i, j) = 1;"       // below 1: row 1
                    "i = DIM + 5; matrix(i, j) = 2;" // above n: row n
                    "i = 2.9; matrix(i, j) = 3;"     // truncated: row 2
                    "i = 0 - 0.5; j = 3; matrix(i, j) = 4;"
                    "i = 0/0; j = 4; matrix(i, j) = 5;" // a NaN index: row 1
                    "matrix(j, k) = 6;",                // k unset: column 1, no warning
                    10));
    EXPECT_EQ(element(1, 2), 1.0);
    EXPECT_EQ(element(10, 2), 2.0);
    EXPECT_EQ(element(2, 2), 3.0);
    EXPECT_EQ(element(1, 3), 4.0);
    EXPECT_EQ(element(1, 4), 5.0);
    EXPECT_EQ(element(4, 1), 6.0);
    EXPECT_EQ(warnings(), "");
}

// Assigning DIM changes a variable of the program and not the size of the matrix. Both indices are
// 20 here and are clamped to 10, the dimension from the record; a clamp to the current DIM would
// address an element outside the matrix.
TEST_F(LanguageRun, ClampUsesMatrixDimensionNotTheCurrentDim) {
    ASSERT_TRUE(run("DIM = 20; matrix(DIM, DIM) = 1;", 10));
    EXPECT_EQ(matrix()->zeilen, 10);
    EXPECT_EQ(element(10, 10), 1.0);
}

// The indices are fixed while i is still 1, and then the value expression sets i to 3. Evaluating
// the value first would put the 3 in row 3, which is why element (3, 1) is checked as well. The
// added 1e-17 is lost when the sum is rounded to double.
TEST_F(LanguageRun, MatrixValueIsEvaluatedAfterTheIndicesAndRoundedToDouble) {
    ASSERT_TRUE(run("i = 1; j = 1; matrix(i, j) = (i = 3) + 1e-17;", 4));
    EXPECT_EQ(element(1, 1), 3.0);
    EXPECT_EQ(element(3, 1), 0.0);
}

// The read does not mark y as set, so the second read in the same expression warns again. These
// warnings go to the warning stream alone; the status list stays as in a run without them.
TEST_F(LanguageRun, ReadingAnUnsetVariableWarnsOnTheErrorStreamPerRead) {
    ASSERT_TRUE(run("x = y + y * 2;"));
    EXPECT_EQ(value("x"), 0.0);
    EXPECT_EQ(warnings(), "warning: y uninitialized\nwarning: y uninitialized\n");
    EXPECT_EQ(ui.statuses, (std::vector<std::string>{"parsing ...", "generating matrix ...",
                                                     ":-) matrix generated"}));
}

// k goes 1, 2, 1, 2, yet none of these steps counts as setting it, so the final read in x = k
// still warns. That read writes to the stream only: five warnings there, four in the status line.
TEST_F(LanguageRun, IncrementOfAnUnsetVariableWarnsInTheStatusLineEachTime) {
    ASSERT_TRUE(run("k++; ++k; k--; k++; x = k;"));
    EXPECT_EQ(value("x"), 2.0);
    const std::string w = "warning: k uninitialized\n";
    EXPECT_EQ(warnings(), w + w + w + w + w); // four increments and the read of k
    EXPECT_EQ(ui.statuses, (std::vector<std::string>{"parsing ...", "generating matrix ...", w, w,
                                                     w, w, ":-) matrix generated"}));
}

// A compound assignment marks its variable as set even when it had no value before, unlike ++ and
// --. The sum is k = 2, m = -1 and DIM = 4, which gives 5, and DIM needs no assignment by the
// program to be read without a warning.
TEST_F(LanguageRun, AssignedVariablesDoNotWarn) {
    ASSERT_TRUE(run("k += 1; k++; m = 0; m--; x = k + m + DIM;"));
    EXPECT_EQ(value("x"), 5.0);
    EXPECT_EQ(warnings(), "");
}

// 10 is not a multiple of 3. A refused packing does not fail the generation: run() still returns
// true and the unpacked matrix is published. The reason goes to the protocol and the short notice
// to the status line. i and j are unset, so the 1 is written to element (1, 1).
TEST_F(LanguageRun, PackingThatDoesNotDivideKeepsTheMatrix) {
    ASSERT_TRUE(run("matrix(i, j) = 1; packmatrix(3);", 10));
    EXPECT_EQ(matrix()->zeilen, 10);
    EXPECT_EQ(element(1, 1), 1.0);
    EXPECT_EQ(ui.statuses, (std::vector<std::string>{
                               "parsing ...", "generating matrix ...", "packing matrix ...",
                               "sorry, matrix NOT packed", ":-) matrix generated"}));
    EXPECT_TRUE(protocol.contains("pack_matrix: packing factor not allowed!"));
    EXPECT_TRUE(protocol.contains(":-) matrix generated"));
}

// rows is the size expected after packing, used for rows and columns alike because the matrix
// stays square.
struct packing_case {
    const char* text;
    int dimension;
    int rows;
};

class LanguagePacking : public LanguageRun, public ::testing::WithParamInterface<packing_case> {};

// packmatrix sets the factor for a packing done after the program, and does not pack on the spot:
// packmatrix(5); packmatrix(2); leaves 10 / 2 = 5 rows, where packing twice would leave 1. The
// factor is truncated, so 2.9 packs by 2. With 0, 1, -2, 1e30 or a NaN the matrix keeps its 10
// rows.
TEST_P(LanguagePacking, LastExecutedPackmatrixDecides) {
    ASSERT_TRUE(run(GetParam().text, GetParam().dimension));
    EXPECT_EQ(matrix()->zeilen, GetParam().rows) << GetParam().text;
    EXPECT_EQ(matrix()->spalten, GetParam().rows) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Table, LanguagePacking,
                         ::testing::Values(packing_case{"packmatrix(0);", 10, 10},
                                           packing_case{"packmatrix(5); packmatrix(2);", 10, 5},
                                           packing_case{"packmatrix(2.9);", 10, 5},
                                           packing_case{"if (0) packmatrix(2);", 10, 10},
                                           packing_case{"packmatrix(1);", 10, 10},
                                           packing_case{"packmatrix(0 - 2);", 10, 10},
                                           packing_case{"packmatrix(DIM);", 10, 1},
                                           packing_case{"packmatrix(1e30);", 10, 10},
                                           packing_case{"packmatrix(0/0);", 10, 10}));

TEST_F(LanguageRun, ProgramWithoutMatrixStatementsStillReplacesTheMatrix) {
    ws.modify([](workspace_items& items) {
        items.response_matrix = new_matrix(2, 2);
        // Set by hand to show that the flag is cleared together with the matrix it belonged to; an
        // inverse of the old 2 x 2 matrix must not count for the new one.
        items.inverse_valid = true;
    });
    ASSERT_TRUE(run("x = 1;", 6));
    ASSERT_TRUE(matrix());
    EXPECT_EQ(matrix()->zeilen, 6);
    EXPECT_EQ(matrix()->spalten, 6);
    EXPECT_FALSE(ws.items().inverse_valid);
}

// Text made of blanks is a valid program with nothing in it, whereas an empty string is refused by
// the parse step. Releasing after each run empties the symbol table for the next text. Only the
// condition if (c) reads an unset variable, hence the single warning.
TEST_F(LanguageRun, EmptyProgramsRunNothing) {
    for (const char* text : {"  \n", "{ }", "if (c) { }", "for (i = 1; i <= 3; i++) { }"}) {
        ASSERT_TRUE(run(text, 3)) << text;
        EXPECT_EQ(matrix()->zeilen, 3);
        definition.release_program();
    }
    EXPECT_EQ(warnings(), "warning: c uninitialized\n");
}

// Dimension 0 gets past the parser and fails when the matrix is made. The previous matrix is gone
// afterwards, in contrast to a run that is interrupted or gives elements that are not finite,
// where it stays.
TEST_F(LanguageRun, NoMatrixWhenTheNewMatrixCannotBeMade) {
    ws.modify([](workspace_items& items) { items.response_matrix = new_matrix(2, 2); });
    EXPECT_FALSE(run("x = 1;", 0));
    EXPECT_EQ(parse_result, 0);
    EXPECT_FALSE(matrix());
    EXPECT_EQ(protocol.texts(),
              (std::vector<std::string>{":-O generate matrix started",
                                        "new_matrix: Zeilen oder Spalten = 0\n", ":-(( no Mem"}));
}

// The three elements are +infinity at (1, 1), -infinity at (2, 3) and a NaN at (4, 4), so the
// count in the message covers the three kinds. The old matrix is recognised by its 2 rows, as a
// new one would have 4.
TEST_F(LanguageRun, MatrixWithElementsThatAreNotFiniteIsNotPublished) {
    ws.modify([](workspace_items& items) { items.response_matrix = new_matrix(2, 2); });
    EXPECT_FALSE(run("i = 1; j = 1; matrix(i, j) = 1 / 0; i = 2; j = 3; matrix(i, j) = log(0);"
                     "i = 4; j = 4; matrix(i, j) = sqrt(0 - 1);"));
    EXPECT_EQ(parse_result, 0);
    const char* text = ":-( generate matrix: 3 elements are not finite - response matrix unchanged";
    EXPECT_TRUE(protocol.contains(text)) << ::testing::PrintToString(protocol.texts());
    EXPECT_FALSE(protocol.contains(":-) matrix generated"));
    ASSERT_TRUE(matrix());
    EXPECT_EQ(matrix()->zeilen, 2);
}

// The limits are those of double: exp overflows above about 709.8 and gives 0 below about -745.1,
// so 710 and -746 lie just outside. exp(700) is about 1e304 and still fits. k is assigned last to
// show that the program ran to its end.
TEST_F(LanguageRun, MathErrorsAreReportedAndEvaluationGoesOn) {
    // The functions are the library's double ones: their range errors come at double range and
    // carry the double function's name; the arithmetic between them stays extended.
    ASSERT_TRUE(run("a = sqrt(0 - 1); b = log(0); c = exp(710); d = pow(10, 400);\n"
                    "e = sqr(1e200); f = exp(-746); g = exp(1000) / exp(999); h = sqr(1e-200);\n"
                    "i = sqr(2); j = exp(700) * exp(700) / exp(700); k = 1;"));
    EXPECT_TRUE(std::isnan(value("a")));
    EXPECT_EQ(value("b"), -inf);
    EXPECT_EQ(value("c"), inf);
    EXPECT_EQ(value("d"), inf);
    EXPECT_EQ(value("e"), inf);
    EXPECT_EQ(value("f"), 0.0);
    EXPECT_TRUE(std::isnan(value("g"))) << "inf / inf, not e";
    EXPECT_EQ(value("h"), 0.0);
    EXPECT_EQ(value("i"), 4.0);
    EXPECT_EQ(value("j"), std::exp(700.0)) << "1e608 in between is held in extended precision";
    EXPECT_EQ(value("k"), 1.0);
    // One message per failing call, in program order. sqr reports under the name pow, which
    // explains the second pow overflow (from e) and the pow underflow (from h). The two exp
    // overflows in a row are numerator and denominator of g.
    EXPECT_EQ(protocol.texts(),
              (std::vector<std::string>{
                  ":-O generate matrix started", "!!!matherr: domain error in function sqrt",
                  "!!!matherr: singularity in math-func log",
                  "!!!matherr: overflow in function exp", "!!!matherr: overflow in function pow",
                  "!!!matherr: overflow in function pow", "!!!matherr: underflow in function exp",
                  "!!!matherr: overflow in function exp", "!!!matherr: overflow in function exp",
                  "!!!matherr: underflow in function pow", ":-) matrix generated"}));
}

// Addition groups from the left, so one more +1 puts the expression one level deeper. The text
// holds max_expression_depth - 1 ones in all, the first and those added by the loop, and that
// count is the value.
TEST_F(LanguageRun, DeepestAcceptedExpressionEvaluates) {
    std::string text = "x = 1";
    for (int k = 0; k < max_expression_depth - 2; ++k) text += "+1";
    ASSERT_TRUE(run(text + ";"));
    EXPECT_EQ(value("x"), double(max_expression_depth - 1));
}

// The factor is multiplied in while it is above 1: 5 * 4 * 3 * 2 is 120, and 2.5 * 1.5 is 3.75. A
// NaN is not above 1, so nothing is multiplied and the starting value 1 comes back.
TEST(Factorial, StepsTheFactorInDouble) {
    EXPECT_EQ(factorial(5.0), 120.0L);
    EXPECT_EQ(factorial(2.5), 3.75L);
    EXPECT_EQ(factorial(1.0), 1.0L);
    EXPECT_EQ(factorial(std::nan("")), 1.0L);
    EXPECT_TRUE(std::isinf(factorial(9007199254740992.0))); // 2^53: x - 1 == x
    // 1e300 - 1 rounds back to 1e300, so counting down alone would never reach 1. The call has to
    // return all the same, with infinity.
    EXPECT_TRUE(std::isinf(factorial(1e300)));
}

// The driver's parse step: messages, the temporary file, and what stays behind.
TEST_F(LanguageRun, NoTextIsReported) {
    EXPECT_EQ(definition.parse_matrix_text(nullptr, record, ui, editor), 1);
    EXPECT_EQ(definition.parse_matrix_text("", record, ui, editor), 1);
    EXPECT_EQ(protocol.texts(),
              (std::vector<std::string>{":-( no txt to parse", ":-( no txt to parse"}));
    // Missing text is found before the "parsing ..." status is set, so the message in the protocol
    // is the only trace.
    EXPECT_TRUE(ui.statuses.empty());
}

// The result is 0 for a good text, 1 for a syntax error and 2 when the nesting is too deep for the
// parser. After the syntax error there is no program root, and release_program() empties the
// symbol table, so one definition can parse text after text. The statuses are compared at the end
// and cover the three parses together.
TEST_F(LanguageRun, ParseResultsAndTheStatusOfErrors) {
    EXPECT_EQ(definition.parse_matrix_text("x = 1;\ny = ;", record, ui, editor), 1);
    EXPECT_EQ(definition.program_root(), nullptr);
    definition.release_program();
    EXPECT_EQ(definition.symbols().size(), 0u);
    std::string deep = "x = ";
    deep += std::string(10000, '(') + "1" + std::string(10000, ')') + ";";
    EXPECT_EQ(definition.parse_matrix_text(deep.c_str(), record, ui, editor), 2);
    definition.release_program();
    EXPECT_EQ(definition.parse_matrix_text("x = 1;", record, ui, editor), 0);
    EXPECT_NE(definition.program_root(), nullptr);
    EXPECT_EQ(ui.statuses,
              (std::vector<std::string>{"parsing ...", "parse error in line 2\n", "parsing ...",
                                        "parser stack overflow in line 1\n", "parsing ..."}));
    EXPECT_TRUE(protocol.lines().empty()); // the parser writes nothing to the protocol
}

// The matrix directory holds nothing else, so an empty directory shows that the file is gone. Both
// ways out of the parser are checked, success and syntax error.
TEST_F(LanguageRun, TemporaryFileIsRemovedAfterTheParse) {
    ASSERT_EQ(definition.parse_matrix_text("x = 1;", record, ui, editor), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    definition.release_program();
    ASSERT_EQ(definition.parse_matrix_text("x = (", record, ui, editor), 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(TemporaryTextFile, IsPrivateInTheMatrixDirectoryAndRemovedAtTheEnd) {
    test::temp_dir dir;
    std::string path;
    {
        // The inner block ends the object's life before the last check; path is copied out because
        // tmp can no longer be asked then.
        temporary_text_file tmp(dir.path().string());
        ASSERT_NE(tmp.file(), nullptr);
        path = tmp.path();
        EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path());
        // rfind with start position 0 can match only at the beginning, so this tests for the
        // prefix tmp.
        EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("tmp", 0), 0u);
        struct stat st {};
        // lstat looks at the name itself; stat would follow a symbolic link and report the file
        // behind it.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::fputs("abc", tmp.file());
        // Flush and rewind are needed between writing and reading on the same stream. buf has one
        // byte more than is read, and its zero ends the string for the comparison.
        std::fflush(tmp.file());
        std::rewind(tmp.file());
        char buf[4] = {};
        EXPECT_EQ(std::fread(buf, 1, 3, tmp.file()), 3u);
        EXPECT_STREQ(buf, "abc");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TemporaryTextFile, EmptyMatrixPathMeansTheCurrentDirectory) {
    test::temp_dir dir;
    // tmp has a relative path, so it depends on the working directory. Being declared last it is
    // destroyed first, while the working directory is still dir and the name still leads to the
    // file.
    test::working_directory here(dir.path());
    temporary_text_file tmp("");
    ASSERT_NE(tmp.file(), nullptr);
    EXPECT_EQ(std::filesystem::path(tmp.path()).parent_path(), ".");
    EXPECT_FALSE(std::filesystem::is_empty(dir.path()));
}

// The temporary file used to have a guessable name (a random number below 32768) and was
// opened with "w+b", which follows a link planted under that name.
TEST_F(LanguageRun, TemporaryFileDoesNotFollowLinksPlantedInTheMatrixDirectory) {
    test::temp_dir outside;
    const std::string victim = outside.file("victim");
    outside.write("victim", "precious");
    // The links take the names tmp0 to tmp32767, so the parse has to create its file under another
    // name. It must still succeed, and the file the links point to must keep its content.
    for (int k = 0; k <= 32767; ++k) {
        ASSERT_EQ(::symlink(victim.c_str(), dir.file("tmp" + std::to_string(k)).c_str()), 0);
    }
    ASSERT_EQ(definition.parse_matrix_text("x = 1;", record, ui, editor), 0);
    EXPECT_EQ(outside.read("victim"), "precious");
}

// The directory named missing is not there. The result is 1, as for a syntax error, so the
// protocol message is what tells the two apart. "parsing ..." is already shown by then, and no
// further status follows.
TEST_F(LanguageRun, TemporaryFileThatCannotBeCreatedIsReported) {
    set_matrix_path(record, dir.file("missing"));
    EXPECT_EQ(definition.parse_matrix_text("x = 1;", record, ui, editor), 1);
    EXPECT_EQ(protocol.texts(),
              (std::vector<std::string>{":-(( can't open temporary file - check paths"}));
    EXPECT_EQ(ui.statuses, (std::vector<std::string>{"parsing ..."}));
}

TEST_F(LanguageRun, TemporaryFileThatCannotBeWrittenIsReportedAndRemoved) {
    // The file-size limit makes the write fail (SIGXFSZ ignored, the write gets EFBIG).
    const std::string text = "x = 1;" + std::string(100000, ' ');
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // The signal is ignored before the limit is lowered, because its default action ends the
    // process. Only the soft limit changes, which may be raised again up to the hard one. 1000
    // bytes are far below the 100006 of the text.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, so that limit and handler are restored first; a
    // failing ASSERT here would leave the test with the limit still in force.
    const int result = definition.parse_matrix_text(text.c_str(), record, ui, editor);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(protocol.texts(),
              (std::vector<std::string>{":-(( can't write temporary file - check paths"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A program with an endless loop used to hold the worker for ever. A stop request (made while
// the program runs; before, it is dropped) or closing ends it, and the previous response matrix
// stays with its inverse: a partly filled matrix never becomes the response matrix.
TEST_F(LanguageRun, StopRequestOrClosingInterruptsTheProgramAndKeepsThePreviousMatrix) {
    for (const bool closing : {false, true}) {
        matrix_ptr previous = new_matrix(2, 2);
        // The raw pointer serves for the identity check at the end: the very same object has to be
        // in the workspace, not an equal copy.
        const matrix_inf* kept = previous.get();
        ws.modify([&](workspace_items& it) {
            it.response_matrix = std::move(previous);
            it.inverse_valid = true;
        });
        control.cancel = false;
        ui.statuses.clear();
        record.matrix_dimension = 4;
        // The condition 1 never becomes false, so the loop ends only from outside. Once i passes 4
        // the writes go to element (4, 4) through the clamp, and packmatrix merely sets the factor
        // again on each pass.
        ASSERT_EQ(
            definition.parse_matrix_text("for (i = 1; 1; i++) { matrix(i, i) = i; packmatrix(2); }",
                                         record, ui, editor),
            0);
        bool generated = true;
        std::thread worker([&] {
            test::captured_protocol quiet;
            generated = definition.generate_matrix(ws, record, ui, editor, control);
            EXPECT_EQ(quiet.texts().back(),
                      ":-( generate matrix interrupted - response matrix unchanged");
        });
        // The pause gives the worker time to get into the program before cancel is set. A stop
        // request needs no such guess: request_stop() returns false while requests are dropped, so
        // it is repeated until one is accepted.
        if (closing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            control.cancel = true;
        } else {
            test::captured_protocol dropped; // the requests that came before the program ran
            while (!control.request_stop())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // generated and the statuses are written by the worker, so they may be read only after the
        // join.
        worker.join();
        definition.release_program();
        EXPECT_FALSE(generated);
        EXPECT_EQ(matrix().get(), kept);
        EXPECT_TRUE(ws.items().inverse_valid);
        // The request must be used up by the run it ended, or it would still be pending for the
        // next one.
        EXPECT_EQ(control.stop_sand.load(), 0);
        EXPECT_EQ(ui.statuses.back(),
                  ":-( generate matrix interrupted - response matrix unchanged");
    }
}

// The worker commands 4121 and 4122.
TEST(LanguageCommands, TestCommandReportsAndLeavesTheMatrix) {
    test::temp_dir dir;
    test::captured_protocol protocol;
    test::scripted_ui ui;
    to_do_list record;
    set_matrix_path(record, dir.path().string());
    workspace ws;
    ws.modify([](workspace_items& items) { items.response_matrix = new_matrix(2, 2); });
    const matrix_handle before = ws.response_matrix();

    // The test command parses and does not generate: the workspace is not even passed to it.
    // Success gives a status and no beep.
    EXPECT_TRUE(test_definition_command(record, ui, "matrix(i, j) = 1;", editor));
    EXPECT_EQ(ui.statuses, (std::vector<std::string>{"parsing ...", "expression is actually OK"}));
    EXPECT_TRUE(ui.beeps.empty());
    EXPECT_EQ(ui.translations_ended, 1);

    ui.statuses.clear();
    // A number as matrix index is a syntax error, which is why the programs in these tests assign
    // i and j before they write an element. The beep comes with the failure, and the translation
    // is ended in this case too.
    EXPECT_FALSE(test_definition_command(record, ui, "matrix(1, j) = 1;", editor));
    EXPECT_EQ(ui.statuses, (std::vector<std::string>{"parsing ...", "parse error in line 1\n"}));
    EXPECT_EQ(ui.beeps, (std::vector<std::pair<int, int>>{{440, 200}}));
    EXPECT_EQ(ui.translations_ended, 2);

    EXPECT_FALSE(test_definition_command(record, ui, "", editor));
    EXPECT_EQ(ui.beeps.size(), 2u);
    EXPECT_EQ(ws.response_matrix(), before);
}

TEST(LanguageCommands, GenerateCommandRunsTheTextAndEndsTheTranslation) {
    test::temp_dir dir;
    test::captured_protocol protocol;
    test::scripted_ui ui;
    to_do_list record;
    set_matrix_path(record, dir.path().string());
    record.matrix_dimension = 3;
    workspace ws;
    run_control control;

    // The loop fills the diagonal with 2, 4 and 6. Elements that the program does not write are 0,
    // as (1, 2) shows.
    EXPECT_TRUE(generate_command(ws, record, ui, control,
                                 "for (i = 1; i <= DIM; i++) matrix(i, i) = i * 2;", editor));
    ASSERT_TRUE(ws.response_matrix());
    EXPECT_EQ(ws.response_matrix()->matrix[3][3], 6.0);
    EXPECT_EQ(ws.response_matrix()->matrix[1][2], 0.0);
    EXPECT_EQ(ui.translations_ended, 1);

    // A wrong text generates nothing and leaves the matrix.
    const matrix_handle before = ws.response_matrix();
    EXPECT_FALSE(generate_command(ws, record, ui, control, "x = ;", editor));
    EXPECT_EQ(ws.response_matrix(), before);
    EXPECT_EQ(ui.translations_ended, 2);
    EXPECT_EQ(ui.statuses.back(), "parse error in line 1\n");
}

// Closing (or Quit) during the inversion of a generated matrix: the generation does not report
// success, and the new matrix has no inverse.
TEST(LanguageCommands, CancelledInversionIsNoGeneratedMatrix) {
    test::captured_protocol protocol;
    test::scripted_ui ui;
    to_do_list record;
    record.inversion_method = 1;
    workspace ws;
    matrix_ptr m = new_matrix(3, 3);
    // A diagonal of 1, 2, 3 can be inverted, so the false result comes from the cancellation and
    // not from a singular matrix.
    for (int i = 1; i <= 3; ++i) m->matrix[i][i] = i;
    // Already true before the call, so no second thread is needed. The hooks hold just a pointer
    // to it, and it has to outlive the call.
    std::atomic<bool> cancel{true};
    numerics_hooks hooks;
    hooks.cancel = &cancel;
    EXPECT_FALSE(finish_generated_matrix(std::move(m), ws, record, ui, 400, hooks));
    EXPECT_FALSE(ws.items().inverse_valid);
    for (const auto& t : protocol.texts()) EXPECT_NE(t, ":-) matrix generated");
    EXPECT_NE(ui.statuses.back(), ":-) matrix generated");
}

} // namespace
} // namespace qv
