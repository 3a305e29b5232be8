#include "respmat/matrix_definition.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "core/force_condition.h"
#include "core/protocol.h"
#include "files/spectrum_ascii.h"
#include "respmat/language_parser.h"
#include "respmat/program_evaluator.h"
#include "respmat/transmission.h"
#include "unfold/inversion.h"

namespace qv {

temporary_text_file::temporary_text_file(std::string_view directory) {
    std::string name = directory.empty() ? std::string(".") : std::string(directory);
    name += "/tmpXXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return;
    file_ = ::fdopen(fd, "w+b");
    if (file_ == nullptr) {
        ::close(fd);
        std::remove(name.c_str());
        return;
    }
    path_ = std::move(name);
}

temporary_text_file::~temporary_text_file() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    std::remove(path_.c_str());
}

matrix_definition::matrix_definition() : scanner_(symbols_) {}

int matrix_definition::parse_matrix_text(const char* text, const to_do_list& record,
                                         ui_services& ui, editor_handle editor) {
    scanner_.line_number = 1;
    packing_factor_ = 0;
    if (text == nullptr || *text == '\0') {
        write_protocol(":-( no txt to parse");
        return parse_failed;
    }
    set_editor_status(ui, editor, "parsing ...");

    temporary_text_file temporary(field_text(record.matrix_path));
    std::FILE* file = temporary.file();
    if (file == nullptr) {
        write_protocol(":-(( can't open temporary file - check paths");
        return parse_failed;
    }
    const std::size_t length = std::strlen(text);
    if (std::fwrite(text, 1, length, file) != length || std::fflush(file) != 0) {
        write_protocol(":-(( can't write temporary file - check paths");
        return parse_failed;
    }
    std::rewind(file);
    scanner_.set_input(file);
    const int result = parse_program(scanner_, tree_, ui, editor);
    scanner_.set_input(nullptr); // the file ends here; the scanner must not keep it
    return result;
}

namespace {

void publish_response_matrix(workspace& ws, matrix_ptr matrix, const to_do_list& record) {
    matrix_handle handle(std::move(matrix));
    ws.modify([&](workspace_items& items) {
        items.matrix_grid = stated_grid(record, handle->zeilen, items.input_spectrum.get());
        items.response_matrix = std::move(handle);
        items.inverse_valid = false;
    });
}

} // namespace

bool matrix_definition::generate_matrix(workspace& ws, const to_do_list& record, ui_services& ui,
                                        editor_handle editor, run_control& control) {
    set_editor_status(ui, editor, "generating matrix ...");
    write_protocol(":-O generate matrix started");

    // The current response matrix stays until the new one is complete, so that an interrupted
    // program leaves it in place (all or nothing). A generation that cannot make its matrix
    // leaves none.
    const int n = record.matrix_dimension;
    matrix_ptr matrix = new_matrix(n, n);
    if (!matrix) {
        ws.modify([](workspace_items& items) {
            items.response_matrix.reset();
            items.matrix_grid.reset();
            items.inverse_valid = false;
        });
        write_protocol(":-(( no Mem");
        return false;
    }

    symbol_entry* dim = nullptr;
    try {
        dim = symbols_.lookup_symbol("DIM");
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no Mem");
        return false;
    }
    dim->is_set = 1;
    dim->value = n;

    program_evaluator evaluator(*matrix, ui, editor, control);
    evaluator.set_warning_stream(warnings_);
    bool completed;
    {
        const iteration_scope running(control); // a stop request may end the program
        completed = evaluator.exec_statements(tree_.program_root);
    }
    packing_factor_ = evaluator.packing_factor();
    if (!completed) {
        // Stopped by the user or by closing: the partly filled matrix is dropped.
        const char* text = ":-( generate matrix interrupted - response matrix unchanged";
        write_protocol(text);
        set_editor_status(ui, editor, text);
        return false;
    }

    if (packing_factor_ != 0) {
        set_editor_status(ui, editor, "packing matrix ...");
        matrix_ptr packed = pack_matrix(matrix.get(), packing_factor_);
        if (packed) {
            matrix = std::move(packed);
        } else {
            set_editor_status(ui, editor, "sorry, matrix NOT packed");
        }
    }

    if (!finish_generated_matrix(std::move(matrix), ws, record, ui, editor, control.hooks()))
        return false;

    set_editor_status(ui, editor, ":-) matrix generated");
    write_protocol(":-) matrix generated");
    return true;
}

bool finish_generated_matrix(matrix_ptr matrix, workspace& ws, const to_do_list& record,
                             ui_services& ui, editor_handle editor, const numerics_hooks& hooks) {
    // 1. The transmission file: column j times the j-th coefficient of the two-column file. A
    //    file that cannot be read or does not fit is reported and leaves the matrix unchanged.
    if (record.use_transmission) {
        spectrum_ptr t =
            read_spectrum_ascii(field_text(record.transmission_file).c_str(), record.comment_char);
        apply_transmission(*matrix, t.get());
    }
    // 2. Conditioning.
    if (record.force_condition_on) force_condition(matrix.get(), record.condition_exponent);
    // 3. The matrix becomes the response matrix, when it is made of finite numbers (a program
    //    that divides by zero or overflows would otherwise invert and unfold into numbers that
    //    look like results).
    if (const std::size_t bad = count_not_finite(matrix.get())) {
        const std::string text = format_text(
            ":-( generate matrix: %d elements are not finite - response matrix unchanged",
            int(bad));
        write_protocol(text);
        set_editor_status(ui, editor, text);
        return false;
    }
    publish_response_matrix(ws, std::move(matrix), record);
    // 4. Inversion, which replaces matrix_u, matrix_v and diagonal_w.
    if (record.inversion_method != 0) {
        set_editor_status(ui, editor, "starting now matrix inversion");
        write_protocol(":-O starting now matrix inversion");
        calc_inverse(ws, record, hooks);
        // Closing or Quit cancelled the inversion: the generation did not end as asked.
        if (hooks.cancelled()) return false;
    }
    return true;
}

void matrix_definition::release_program() {
    symbols_.free_symbols();
    scanner_.reset_scanner();
    tree_.clear();
}

bool generate_command(workspace& ws, const to_do_list& record, ui_services& ui,
                      run_control& control, const char* text, editor_handle editor) {
    matrix_definition definition;
    bool generated = false;
    if (definition.parse_matrix_text(text, record, ui, editor) == parse_ok) {
        generated = definition.generate_matrix(ws, record, ui, editor, control);
    }
    definition.release_program();
    ui.translation_ended(editor);
    return generated;
}

bool test_definition_command(const to_do_list& record, ui_services& ui, const char* text,
                             editor_handle editor) {
    matrix_definition definition;
    const bool parsed = definition.parse_matrix_text(text, record, ui, editor) == parse_ok;
    if (parsed) {
        set_editor_status(ui, editor, "expression is actually OK");
    } else {
        ui.beep(440, 200);
    }
    definition.release_program();
    ui.translation_ended(editor);
    return parsed;
}

} // namespace qv
