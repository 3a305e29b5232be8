// The ASCII table reader on any bytes; the first byte is the comment character.
#include <string_view>

#include "files/ascii_table.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    if (size == 0) return 0;
    const char comment = char(data[0]);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    matrix_ptr m = read_ascii_matrix_text(text, comment);
    if (!m) return 0;
    fuzz::check(m->zeilen >= 1 && m->spalten >= 1, "counts");
    fuzz::check(m->matrix.element_count() == std::size_t(m->zeilen) * std::size_t(m->spalten),
                "block");
    // Every number needs at least one byte of its own.
    fuzz::check(m->matrix.element_count() <= text.size(), "more numbers than bytes");
    return 0;
}
