// The matrix-definition language on any text: the scanner and the parser accept it or refuse it
// with their messages, and a program they accept runs over a small matrix to its end or to the
// bound on its loop steps (a program may loop for ever).
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "respmat/matrix_definition.h"
#include "respmat/program_evaluator.h"

namespace {
qv::to_do_list record_for_fuzzing() {
    qv::to_do_list r;
    const char* dir = "/tmp";
    std::copy(dir, dir + 4, r.matrix_path.begin());
    r.matrix_dimension = 4;
    return r;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    static const to_do_list record = record_for_fuzzing();
    silent_ui ui;
    const std::string text(reinterpret_cast<const char*>(data), size); // cut at a zero byte
    matrix_definition definition;
    std::FILE* warnings = std::fopen("/dev/null", "w");
    definition.set_warning_stream(warnings);
    if (definition.parse_matrix_text(text.c_str(), record, ui, 0) == 0) {
        matrix_ptr m = new_matrix(record.matrix_dimension, record.matrix_dimension);
        fuzz::check(m != nullptr, "matrix");
        symbol_entry* dim = definition.symbols().lookup_symbol("DIM");
        dim->is_set = 1;
        dim->value = record.matrix_dimension;
        run_control control;
        program_evaluator evaluator(*m, ui, 0, control);
        evaluator.set_warning_stream(warnings);
        evaluator.set_poll_limit(64); // about 65 000 loop steps
        evaluator.exec_statements(definition.program_root());
        const int f = evaluator.packing_factor();
        if (f > 0) (void)pack_matrix(m.get(), f);
    }
    definition.release_program();
    std::fclose(warnings);
    return 0;
}
