// A matrix record read from any bytes is whole, and writing it back gives the same bytes (but
// for the word without meaning at offset 8).
#include <cstring>

#include "files/binary_records.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    byte_source in(std::span<const std::uint8_t>(data, size));
    matrix_ptr m = read_matrix_record(&in);
    if (!m) return 0;
    fuzz::check(m->zeilen >= 1 && m->spalten >= 1, "counts");
    fuzz::check(m->matrix.element_count() == std::size_t(m->zeilen) * std::size_t(m->spalten),
                "block");
    string_sink out;
    fuzz::check(write_matrix_record(m.get(), &out), "write");
    fuzz::check(out.bytes.size() <= size, "size");
    fuzz::check(std::memcmp(out.bytes.data(), data, 8) == 0, "header");
    fuzz::check(std::memcmp(out.bytes.data() + 12, data + 12, out.bytes.size() - 12) == 0,
                "elements");
    return 0;
}
