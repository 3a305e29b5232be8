// The provenance lines of a result: paths of files received from others (with line feeds,
// backslashes and other control characters) stay on their lines and read back as they were.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/protocol.h"
#include "unfold/provenance.h"

namespace qv {
namespace {

provenance with_paths(const std::string& input, const std::string& background,
                      const std::string& matrix) {
    provenance p;
    p.program = "quorvane-cli 0.2.0 (commit 1798c95a2b3c)";
    p.date = "2027-01-02T06:40:00Z";
    p.input_kind = "target";
    p.input_path = input;
    p.input_format = "Target";
    p.input_sha256 = std::string(64, 'a');
    p.background_path = background;
    p.background_sha256 = std::string(64, 'b');
    p.matrix_kind = "rsp";
    p.matrix_path = matrix;
    p.matrix_source_sha256 = std::string(64, 'c');
    p.matrix_sha256 = std::string(64, 'd');
    p.matrix_dimension = 8;
    p.record_sha256 = std::string(64, 'e');
    p.record_hex = std::string(1296, '0');
    p.results_sha256 = std::string(64, 'f');
    return p;
}

TEST(Provenance, PathsOfAnyBytesStayOnTheirLinesAndReadBack) {
    const provenance plain = with_paths("in/a.asc", "bg.spe", "m.rsp");
    const auto lines = [](const std::string& t) { return std::count(t.begin(), t.end(), '\n'); };
    const std::string plain_text = provenance_text(';', plain);
    const struct {
        const char *input, *background, *matrix;
    } cases[] = {
        {"in/a\n; matrix origin: rsp /tmp/forged.rsp\n.asc", "bg\r.spe", "m\t.rsp"},
        {"back\\slash\\n.asc", "C:\\data\\bg.spe", "\\x41.rsp"},
        {"bell\x07\x01\x7f.asc", "trailing\\", "m.rsp\n"},
    };
    for (const auto& c : cases) {
        const provenance p = with_paths(c.input, c.background, c.matrix);
        const std::string text = provenance_text(';', p);
        EXPECT_EQ(lines(text), lines(plain_text)) << c.input;
        for (char ch : text)
            EXPECT_FALSE((static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || ch == 0x7f)
                << c.input;
        const std::optional<provenance> back = read_provenance(text);
        ASSERT_TRUE(back) << c.input;
        EXPECT_EQ(back->input_path, c.input);
        EXPECT_EQ(back->background_path, c.background);
        EXPECT_EQ(back->matrix_path, c.matrix);
    }
    // The protocol shows such a name on its one line.
    EXPECT_EQ(shown_path("a\nb\r\t\x01.asc"), "a\\nb\\r\\t\\x01.asc");
    EXPECT_EQ(shown_path("plain/name.asc"), "plain/name.asc");
}

} // namespace
} // namespace qv
