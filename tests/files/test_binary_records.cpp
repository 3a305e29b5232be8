// The binary matrix and spectrum records: layout, exact round trips, and headers that cannot be
// trusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "files/binary_records.h"
#include "support/protocol_lines.h"

// The size of the largest allocation while a probe runs on this thread: a reader must not
// allocate for the counts a header claims before the data have shown that they are there.
namespace {
thread_local bool probing = false;
thread_local std::size_t largest_allocation = 0;
} // namespace

void* operator new(std::size_t n) {
    if (probing && n > largest_allocation) largest_allocation = n;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
// The replacement operator new above allocates with malloc, so free is the matching release;
// GCC cannot see that through the replacement and warns.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace qv {
namespace {

struct allocation_probe {
    allocation_probe() {
        largest_allocation = 0;
        probing = true;
    }
    ~allocation_probe() { probing = false; }
    std::size_t largest() const { return largest_allocation; }
};

std::string le32(std::int32_t v) {
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k) s[k] = char(std::uint32_t(v) >> (8 * k));
    return s;
}
std::string le64(double d) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    std::string s(8, '\0');
    for (int k = 0; k < 8; ++k) s[k] = char(bits >> (8 * k));
    return s;
}

// Values whose bits a careless writer or reader would change.
const double awkward[] = {-0.0,
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::infinity(),
                          std::bit_cast<double>(0x7ff8000000abcdefULL), // a NaN with a payload
                          1.0 / 3.0};

bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(matrix_record, LayoutAndExactRoundTrip) {
    matrix_ptr m = new_matrix(3, 2);
    for (int k = 0; k < 6; ++k) m->matrix.data()[k] = awkward[k];
    string_sink out;
    ASSERT_TRUE(write_matrix_record(m.get(), &out));
    ASSERT_EQ(out.bytes.size(), 12u + 8 * 6);
    EXPECT_EQ(out.bytes.substr(0, 4), le32(3));
    EXPECT_EQ(out.bytes.substr(4, 4), le32(2));
    // element (i, j) at 12 + 8·((i − 1)·c + (j − 1))
    EXPECT_EQ(out.bytes.substr(12 + 8 * ((2 - 1) * 2 + (1 - 1)), 8), le64(awkward[2]));
    EXPECT_EQ(out.bytes.substr(12 + 8 * ((3 - 1) * 2 + (2 - 1)), 8), le64(awkward[5]));

    byte_source in(out.bytes);
    matrix_ptr back = read_matrix_record(&in);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->zeilen, 3);
    EXPECT_EQ(back->spalten, 2);
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(same_bits(back->matrix.data()[k], awkward[k])) << k;
}

// The block coding (the doubles moved as they are where the machine allows) against the
// explicit encoder and decoder, over random bit patterns and the awkward values, in blocks
// longer than the decoder's pieces.
TEST(double_blocks, SameBytesAndBitsAsTheExplicitCoding) {
    std::vector<double> values(10000);
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (double& v : values) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        v = std::bit_cast<double>(x);
    }
    std::copy(std::begin(awkward), std::end(awkward), values.begin() + 4095);
    string_sink fast, explicit_coding;
    ASSERT_TRUE(write_doubles(fast, values.data(), values.size()));
    ASSERT_TRUE(write_doubles_encoded(explicit_coding, values.data(), values.size()));
    EXPECT_EQ(fast.bytes, explicit_coding.bytes);
    std::vector<double> back(values.size()), oracle(values.size());
    byte_source in(fast.bytes), in_oracle(fast.bytes);
    ASSERT_TRUE(read_doubles(in, back.data(), back.size()));
    ASSERT_TRUE(read_doubles_decoded(in_oracle, oracle.data(), oracle.size()));
    int mismatches = 0;
    for (std::size_t k = 0; k < values.size(); ++k)
        if (!same_bits(back[k], oracle[k]) || !same_bits(back[k], values[k])) ++mismatches;
    EXPECT_EQ(mismatches, 0);
    byte_source short_source(std::string_view(fast.bytes).substr(0, 8 * 9999 + 3));
    EXPECT_FALSE(read_doubles(short_source, back.data(), back.size()));
}

TEST(spectrum_record, LayoutAndExactRoundTrip) {
    spectrum_ptr s = new_spectrum(3);
    for (int i = 1; i <= 3; ++i) {
        s->vect_x->vector[i] = awkward[i - 1];
        s->vect_y->vector[i] = awkward[i + 2];
    }
    string_sink out;
    ASSERT_TRUE(write_spectrum_record(s.get(), &out));
    ASSERT_EQ(out.bytes.size(), 12u + 16 * 3);
    EXPECT_EQ(out.bytes.substr(8, 4), le32(3));
    EXPECT_EQ(out.bytes.substr(12, 8), le64(awkward[0]));      // x[1]
    EXPECT_EQ(out.bytes.substr(12 + 24, 8), le64(awkward[3])); // y[1]

    // The words in the places of the vectors mean nothing when read.
    std::string bytes = out.bytes;
    bytes.replace(0, 8, "\x12\x34\x56\x78\x9a\xbc\xde\xf0");
    byte_source in(bytes);
    spectrum_ptr back = read_spectrum_record(&in);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->channels, 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(same_bits(back->vect_x->vector[i], awkward[i - 1]));
        EXPECT_TRUE(same_bits(back->vect_y->vector[i], awkward[i + 2]));
    }
}

// Header counts below 1, or more elements than the rest of the file holds, are structure errors
// of either record; nothing is allocated for what the header claims.
TEST(binary_records, UntrustworthyHeadersAreStructureErrors) {
    const std::string matrix_header = ":-( Strukturfehler in zu ladender Matrix!\n";
    const std::string matrix_data = ":-(( Srukturfehler in Matrixdaten!\n";
    const std::string spectrum_header = ":-( structure error in SPECTRUM!";
    const std::string spectrum_data = ":-( error structure in data!";
    const std::int32_t most = std::numeric_limits<std::int32_t>::max();
    const std::string words = le32(0) + le32(0); // a spectrum's two words before its count
    enum record { matrix, spectrum };
    struct bad {
        record what;
        const char* name;
        std::string bytes;
        std::string message;
    };
    const bad cases[] = {
        {matrix, "empty", "", matrix_header},
        {matrix, "short header", std::string(11, '\0'), matrix_header},
        {matrix, "zero rows", le32(0) + le32(2) + le32(0), matrix_header},
        {matrix, "negative rows", le32(-1) + le32(2) + le32(0) + le64(1) + le64(2), matrix_header},
        {matrix, "negative columns", le32(2) + le32(-7) + le32(0), matrix_header},
        {matrix, "one element short", le32(2) + le32(2) + le32(0) + le64(1) + le64(2) + le64(3),
         matrix_data},
        {matrix, "a thousand squared in 60 bytes",
         le32(1000) + le32(1000) + le32(0) + std::string(48, 'x'), matrix_data},
        {matrix, "largest counts", le32(most) + le32(most) + le32(0) + le64(1), matrix_data},
        {spectrum, "empty", "", spectrum_header},
        {spectrum, "short header", words + "\1\0", spectrum_header},
        {spectrum, "no channels", words + le32(0) + le64(1), spectrum_header},
        {spectrum, "negative channels", words + le32(-3) + le64(1), spectrum_header},
        {spectrum, "y missing", words + le32(2) + le64(1) + le64(2), spectrum_data},
        {spectrum, "one y short", words + le32(2) + le64(1) + le64(2) + le64(3), spectrum_data},
        {spectrum, "largest count", words + le32(most) + le64(1) + le64(2), spectrum_data},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.what == matrix ? "matrix: " : "spectrum: ") + c.name;
        test::captured_protocol log;
        allocation_probe probe;
        byte_source in(c.bytes);
        const bool read =
            c.what == matrix ? bool(read_matrix_record(&in)) : bool(read_spectrum_record(&in));
        EXPECT_FALSE(read) << name;
        EXPECT_LT(probe.largest(), 4096u) << name;
        EXPECT_EQ(log.texts(), std::vector<std::string>{c.message}) << name;
    }
    test::captured_protocol log;
    EXPECT_FALSE(read_matrix_record(nullptr));
    EXPECT_FALSE(read_spectrum_record(nullptr));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{":-( matrix not openable",
                                                     ":-( Filename nicht zulässig!"}));
}

// A stream whose size is unknown (a pipe) shows its data before the record is allocated.
TEST(matrix_record, StreamsOfUnknownSize) {
    matrix_ptr m = new_matrix(40, 30);
    for (int k = 0; k < 1200; ++k) m->matrix.data()[k] = k * 0.25;
    string_sink out;
    ASSERT_TRUE(write_matrix_record(m.get(), &out));
    std::FILE* f = fmemopen(out.bytes.data(), out.bytes.size(), "rb");
    ASSERT_TRUE(f);
    {
        byte_source in(f);
        ASSERT_FALSE(in.remaining());
        matrix_ptr back = read_matrix_record(&in);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->matrix[40][30], 1199 * 0.25);
    }
    std::fclose(f);

    std::string claim = le32(5000) + le32(5000) + le32(0) + le64(1);
    f = fmemopen(claim.data(), claim.size(), "rb");
    ASSERT_TRUE(f);
    {
        test::captured_protocol log;
        allocation_probe probe;
        byte_source in(f);
        EXPECT_FALSE(read_matrix_record(&in));
        EXPECT_LT(probe.largest(), 1u << 20); // 5000² doubles would be 200 MB
        EXPECT_EQ(log.texts(), std::vector<std::string>{":-(( Srukturfehler in Matrixdaten!\n"});
    }
    std::fclose(f);
}

// A sink that takes `room` bytes and then fails.
class full_sink : public byte_sink {
public:
    explicit full_sink(std::size_t room) : room_(room) {}
    bool write(const void*, std::size_t n) override {
        if (n > room_) return false;
        room_ -= n;
        return true;
    }

private:
    std::size_t room_;
};

TEST(matrix_record, WriterFailures) {
    matrix_ptr m = new_matrix(2, 2);
    string_sink ok;
    full_sink no_room(0), header_only(12);
    struct failure {
        const matrix_inf* matrix;
        byte_sink* sink;
        std::string message;
    };
    const failure cases[] = {
        {nullptr, &ok, ":-(( no *pmatrix"},
        {m.get(), nullptr, ":-(( no FILE *"},
        {m.get(), &no_room, ":-(( Konnte Matrix-Inf nicht beschreiben!\n"},
        {m.get(), &header_only, ":-(( Konnte Matrix nicht schreiben!\n"},
    };
    for (const auto& c : cases) {
        test::captured_protocol log;
        EXPECT_FALSE(write_matrix_record(c.matrix, c.sink));
        EXPECT_EQ(log.texts(), std::vector<std::string>{c.message});
    }
}

TEST(spectrum_record, WriterFailures) {
    spectrum_ptr s = new_spectrum(2);
    spectrum_ptr short_y = new_spectrum(2);
    short_y->vect_y = new_vector_inf(1);
    spectrum_ptr no_x = new_spectrum(2);
    no_x->vect_x.reset();
    string_sink ok;
    full_sink some_room(20);
    struct failure {
        const SPECTRUM* spectrum;
        byte_sink* sink;
        std::string message;
    };
    const failure cases[] = {
        {nullptr, &ok, ":-( pspec=NULL!"},
        {short_y.get(), &ok, ":-(( dimension or data error!"},
        {no_x.get(), &ok, ":-(( dimension or data error!"},
        {s.get(), nullptr, ":-(( File not opened!"},
        {s.get(), &some_room, ":-(( error writing!"},
    };
    for (const auto& c : cases) {
        test::captured_protocol log;
        EXPECT_FALSE(write_spectrum_record(c.spectrum, c.sink));
        EXPECT_EQ(log.texts(), std::vector<std::string>{c.message});
    }
}

} // namespace
} // namespace qv
