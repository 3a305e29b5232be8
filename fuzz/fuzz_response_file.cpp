// A response-matrix file read from any bytes is complete (a decomposition exactly when the
// inversion method asks for one, an energy grid only a usable one), and writing it back gives the
// same bytes but for the words without meaning (the grid's trailer included).
#include <cstring>

#include "files/response_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    byte_source in(std::span<const std::uint8_t>(data, size));
    std::optional<response_file_contents> c = read_response_file(in);
    if (!c) return 0;
    const bool decomposed = c->inversion_method() != 0;
    fuzz::check(c->response_matrix != nullptr, "matrix");
    fuzz::check((c->matrix_u && c->matrix_v && c->diagonal_w) == decomposed, "decomposition");
    fuzz::check(!decomposed == (!c->matrix_u && !c->matrix_v && !c->diagonal_w),
                "no decomposition");

    to_do_list record;
    overlay_to_do_list(record, c->header.data(), c->header.size());
    workspace_items items;
    const std::size_t r_size = 12 + 8 * c->response_matrix->matrix.element_count();
    std::size_t u_size = 0, v_size = 0;
    if (decomposed) {
        u_size = 12 + 8 * c->matrix_u->matrix.element_count();
        v_size = 12 + 8 * c->matrix_v->matrix.element_count();
    }
    items.response_matrix = std::move(c->response_matrix);
    items.matrix_u = std::move(c->matrix_u);
    items.matrix_v = std::move(c->matrix_v);
    items.diagonal_w = std::move(c->diagonal_w);
    fuzz::check(!c->grid || c->grid->usable(), "grid");
    items.matrix_grid = c->grid;
    string_sink out;
    fuzz::check(write_response_file(record, items, out), "write");
    fuzz::check(out.bytes.size() <= size, "size");
    // Compare everything but the third word of each matrix record and the vector words of W.
    std::string expected(reinterpret_cast<const char*>(data), out.bytes.size());
    const auto blank = [&](std::size_t at, std::size_t n) {
        std::memset(expected.data() + at, 0, n);
        std::memset(out.bytes.data() + at, 0, n);
    };
    blank(16 + 8, 4);
    if (decomposed) {
        blank(16 + r_size + 8, 4);
        blank(16 + r_size + u_size + 8, 4);
        blank(16 + r_size + u_size + v_size, 8);
    }
    fuzz::check(out.bytes == expected, "round trip");
    return 0;
}
