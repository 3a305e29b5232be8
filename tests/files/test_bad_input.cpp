// Every reader meets broken and hostile input with a defined result: a whole record, or none
// after its message. Never a crash, a hang or a half-filled record.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "files/ascii_table.h"
#include "files/binary_records.h"
#include "files/response_file.h"
#include "files/target_spectrum.h"
#include "support/protocol_lines.h"

namespace qv {
namespace {

bool whole(const matrix_inf& m) {
    return m.zeilen >= 1 && m.spalten >= 1 &&
           m.matrix.element_count() == std::size_t(m.zeilen) * std::size_t(m.spalten);
}
bool whole(const SPECTRUM& s) {
    return s.channels >= 1 && s.vect_x && s.vect_y && s.vect_x->count == s.channels &&
           s.vect_y->count == s.channels;
}

// Feeds the bytes to every reader and checks what comes back.
void feed_all_readers(const std::string& bytes, const std::string& name) {
    test::captured_protocol log;
    for (char comment : {'\0', '#', ';'}) {
        log.clear();
        matrix_ptr table = read_ascii_matrix_text(bytes, comment);
        if (table) {
            EXPECT_TRUE(whole(*table)) << name;
        } else {
            EXPECT_FALSE(log.texts().empty()) << name;
        }
    }
    if (spectrum_ptr t = read_target_spectrum_text(bytes)) {
        EXPECT_TRUE(whole(*t)) << name;
    }

    log.clear();
    byte_source matrix_in(bytes);
    if (matrix_ptr m = read_matrix_record(&matrix_in)) {
        EXPECT_TRUE(whole(*m)) << name;
    } else {
        EXPECT_EQ(log.texts().size(), 1u) << name;
    }
    log.clear();
    byte_source spectrum_in(bytes);
    if (spectrum_ptr s = read_spectrum_record(&spectrum_in)) {
        EXPECT_TRUE(whole(*s)) << name;
    } else {
        EXPECT_EQ(log.texts().size(), 1u) << name;
    }
    log.clear();
    byte_source response_in(bytes);
    if (auto c = read_response_file(response_in)) {
        EXPECT_TRUE(whole(*c->response_matrix)) << name;
        EXPECT_EQ(c->matrix_u != nullptr, c->inversion_method() != 0) << name;
        if (c->matrix_u) {
            EXPECT_TRUE(whole(*c->matrix_u) && whole(*c->matrix_v) && whole(*c->diagonal_w))
                << name;
        }
    } else {
        EXPECT_EQ(log.texts().size(), 1u) << name;
    }
}

TEST(bad_input, HostileTextAndBytes) {
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"empty", ""},
        {"line feeds", "\n\n\n"},
        {"carriage returns", "\r\r\r\n\r\n"},
        {"tabs", "\t1\t2\t\n\t3\t4\t\n"},
        {"a line of 200 000 letters", std::string(200000, 'x') + "\n"},
        {"a line of 200 000 digits", std::string(200000, '7') + "\n"},
        {"a line of 200 000 blanks and one number", std::string(200000, ' ') + "5\n"},
        {"odd numbers", "1e999 nan 0x10 -0\n1e999,nan,0x10,-0\n"},
        {"a million commas", std::string(1000000, ',')},
        {"zero bytes", std::string(4096, '\0')},
        {"all bytes",
         [] {
             std::string s;
             for (int k = 0; k < 256; ++k) s += char(k);
             return s;
         }()},
        {"huge binary counts",
         std::string("\xff\xff\xff\x7f\xff\xff\xff\x7f\0\0\0\0\xff\xff\xff\x7f", 16)},
        {"negative binary counts",
         std::string("\xfe\xff\xff\xff\x02\0\0\0\0\0\0\0\xfe\xff\xff\xff", 16)},
    };
    for (const auto& [name, bytes] : inputs) feed_all_readers(bytes, name);
}

TEST(bad_input, EveryPrefixOfAValidResponseFile) {
    workspace_items items;
    const auto square = [](int n) {
        matrix_ptr m = new_matrix(n, n);
        for (int k = 0; k < n * n; ++k) m->matrix.data()[k] = k + 0.5;
        return matrix_handle(std::move(m));
    };
    items.response_matrix = square(2);
    items.matrix_u = square(2);
    items.matrix_v = square(2);
    items.diagonal_w = spectrum_handle(new_spectrum(2));
    to_do_list record;
    record.inversion_method = 1;
    string_sink out;
    test::captured_protocol log;
    ASSERT_TRUE(write_response_file(record, items, out));
    for (std::size_t n = 0; n < out.bytes.size(); ++n) {
        const std::string prefix = out.bytes.substr(0, n);
        byte_source in(prefix);
        EXPECT_FALSE(read_response_file(in)) << n;
        feed_all_readers(prefix, "prefix " + std::to_string(n));
    }
    byte_source in(out.bytes);
    EXPECT_TRUE(read_response_file(in));
}

TEST(bad_input, RandomBytes) {
    std::mt19937 rng(1234);
    const char letters[] = "0123456789+-.eExX,; \t\r\n#infa";
    const std::string alphabet(letters, sizeof letters); // with the terminating zero byte
    for (int k = 0; k < 400; ++k) {
        std::string bytes(std::uniform_int_distribution<int>(0, 3000)(rng), '\0');
        const bool text = k % 2 == 0;
        for (char& c : bytes)
            c = text ? alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() -
                                                                                  1)(rng)]
                     : char(rng());
        feed_all_readers(bytes, "random " + std::to_string(k));
    }
}

} // namespace
} // namespace qv
