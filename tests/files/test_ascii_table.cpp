// The ASCII table reader: what counts as a row and a number, its messages, and the tables the
// program writes itself.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "files/ascii_table.h"
#include "files/matrix_ascii.h"
#include "support/protocol_lines.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

std::vector<std::vector<double>> rows_of(const matrix_inf& m) {
    std::vector<std::vector<double>> out;
    for (int i = 1; i <= m.zeilen; ++i)
        out.emplace_back(m.matrix.row(i), m.matrix.row(i) + m.spalten);
    return out;
}

using table = std::vector<std::vector<double>>;

TEST(read_ascii_matrix, ReadsRowsOfBlankSeparatedNumbers) {
    struct row_case {
        const char* name;
        std::string text;
        char comment;
        table expected;
    };
    const row_case cases[] = {
        {"plain", "1 2 3\n4 5 6\n", 0, {{1, 2, 3}, {4, 5, 6}}},
        {"comment, empty and text lines are absent",
         "# header 1 2\n1 2\n\nenergy counts\n3 4\n",
         '#',
         {{1, 2}, {3, 4}}},
        {"a tab does not separate", "1\t2\t3\n4\t5\t6\n", 0, {{1}, {4}}},
        {"carriage returns and trailing blanks", "1 2 \r\n3 4\r\n", 0, {{1, 2}, {3, 4}}},
        {"several blanks, no final line feed", "  1   2\n3 4", 0, {{1, 2}, {3, 4}}},
        {"text after a number in a token", "1.5abc 2,5\n3 4\n", 0, {{1.5, 2}, {3, 4}}},
        {"tokens that are not numbers are skipped", "x 1 - 2 .\n3 e5 4\n", 0, {{1, 2}, {3, 4}}},
        {"the comment character only at the start", "1 #2\n#3 4\n", '#', {{1}}},
        {"without it a comment line is text", "#3 4\n5\n", 0, {{4}, {5}}},
        {"a zero byte ends its line", std::string("1 2\0 9 9\n3 4\n", 13), 0, {{1, 2}, {3, 4}}},
        {"a line beginning with the zero comment character",
         std::string("\0 7 8\n3 4\n", 10),
         0,
         {{3, 4}}},
        {"hexadecimal and signed zero", "0x10 -0\n", 0, {{16, -0.0}}},
    };
    for (const auto& c : cases) {
        test::captured_protocol log;
        matrix_ptr m = read_ascii_matrix_text(c.text, c.comment);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(rows_of(*m), c.expected) << c.name;
        EXPECT_EQ(log.texts(),
                  (std::vector<std::string>{format_text(":-) recognized format %zu * %zu",
                                                        c.expected.size(), c.expected[0].size())}))
            << c.name;
    }
}

TEST(read_ascii_matrix, SpecialNumbersAreTheLibrarysValues) {
    test::captured_protocol log;
    matrix_ptr m = read_ascii_matrix_text("1e999 -inf nan 1e-999 -0 0x1p-2\n", 0);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->spalten, 6);
    const double* r = m->matrix.row(1);
    EXPECT_EQ(r[0], HUGE_VAL);
    EXPECT_EQ(r[1], -HUGE_VAL);
    EXPECT_TRUE(std::isnan(r[2]));
    EXPECT_EQ(r[3], 0.0);
    EXPECT_TRUE(std::signbit(r[4]));
    EXPECT_EQ(r[5], 0.25);
}

TEST(read_ascii_matrix, RefusesTablesWithoutRowsOrWithUnequalRows) {
    struct refusal {
        const char* name;
        std::string text;
        std::vector<std::string> messages;
    };
    const refusal cases[] = {
        {"unequal rows",
         "1 2\n3 4\n5\n6 7\n",
         {":-( number of elements in several lines not equal", ":-( error line: 2",
          ":-( recognized columns: 2"}},
        {"second row longer",
         "1\n2 3\n",
         {":-( number of elements in several lines not equal", ":-( error line: 1",
          ":-( recognized columns: 1"}},
        {"empty file",
         "",
         {":-) recognized format -1 * -1", ":-( number of columns not always equal"}},
        {"text only",
         "no numbers here\n\n\n",
         {":-) recognized format -1 * -1", ":-( number of columns not always equal"}},
        {"a million commas",
         std::string(1000000, ','),
         {":-) recognized format -1 * -1", ":-( number of columns not always equal"}},
    };
    for (const auto& c : cases) {
        test::captured_protocol log;
        EXPECT_FALSE(read_ascii_matrix_text(c.text, 0)) << c.name;
        EXPECT_EQ(log.texts(), c.messages) << c.name;
    }
}

TEST(read_ascii_matrix, FileErrors) {
    test::captured_protocol log;
    EXPECT_FALSE(read_ascii_matrix(nullptr, 0));
    EXPECT_TRUE(log.texts().empty());
    test::temp_dir dir;
    EXPECT_FALSE(read_ascii_matrix(dir.file("missing.asc").c_str(), 0));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{":-( Where is my file?",
                                                     ":-O " + dir.file("missing.asc") +
                                                         ": No such file or directory"}));
}

// A line is read whole, however long: a wide table that the export writes reads back (read in
// pieces of 99 999 characters, its rows would break apart).
TEST(read_ascii_matrix, ReadsLinesOfAnyLength) {
    const int columns = 20000;
    std::string text;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < columns; ++j) text += format_text("%le ", 1.0 + i + j * 1e-6);
        text += '\n';
    }
    ASSERT_GT(text.size(), 2 * 200000u);
    test::captured_protocol log;
    matrix_ptr m = read_ascii_matrix_text(text, 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->zeilen, 2);
    EXPECT_EQ(m->spalten, columns);
    EXPECT_EQ(m->matrix[2][columns], 2.0 + (columns - 1) * 1e-6);
}

// The export's header lines begin with ';' whatever the comment character; they are no rows,
// so every exported matrix reads back, also with the fresh record's comment character 0.
TEST(read_ascii_matrix, AnExportedMatrixReadsBackWithAnyCommentCharacter) {
    test::temp_dir dir;
    matrix_ptr m = new_matrix(3, 3);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) m->matrix[i][j] = 1.0 / (i + 2.0 * j);
    test::captured_protocol log;
    ASSERT_TRUE(write_matrix_ascii(m.get(), dir.file("m.asc").c_str()));
    for (char comment : {'\0', '#', ';'}) {
        matrix_ptr back = read_ascii_matrix(dir.file("m.asc").c_str(), comment);
        ASSERT_TRUE(back) << int(comment);
        ASSERT_EQ(back->zeilen, 3);
        ASSERT_EQ(back->spalten, 3);
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j)
                EXPECT_EQ(back->matrix[i][j],
                          std::strtod(format_text("%le", m->matrix[i][j]).c_str(), nullptr));
    }
}

} // namespace
} // namespace qv
