// The generation driver of the matrix-definition language: the text of the editor goes through
// a temporary file to the scanner and the parser; the program runs over a new square response
// matrix, which is then packed if the program asked for it, finished and put into the
// workspace. Each step is reported in the protocol and in the editor's status line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "core/containers.h"
#include "model/run_control.h"
#include "model/to_do_list.h"
#include "model/ui_services.h"
#include "model/workspace.h"
#include "respmat/language_scanner.h"
#include "respmat/program_tree.h"
#include "respmat/symbol_table.h"

namespace qv {

// The temporary file that carries the editor text to the scanner: made by mkstemp as
// "<directory>/tmpXXXXXX" (in the current directory when `directory` is empty), so the name
// cannot be guessed and nothing planted under it is followed. Closed and removed when the
// object ends.
class temporary_text_file {
public:
    explicit temporary_text_file(std::string_view directory);
    ~temporary_text_file();
    temporary_text_file(const temporary_text_file&) = delete;
    temporary_text_file& operator=(const temporary_text_file&) = delete;

    // Null when the file could not be created; the stream is open for reading and writing.
    std::FILE* file() const { return file_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

// One translation: its variables, its program tree and its packing factor.
class matrix_definition {
public:
    matrix_definition();
    matrix_definition(const matrix_definition&) = delete;
    matrix_definition& operator=(const matrix_definition&) = delete;

    // Parses the zero-terminated editor text. 0: a complete program (program_root() set; null
    // for an empty one); 1: no text, a problem with the temporary file, a syntax error; 2: the
    // parser stack overflowed. The temporary file goes into matrix_path of `record`.
    int parse_matrix_text(const char* text, const to_do_list& record, ui_services& ui,
                          editor_handle editor);

    // Runs the parsed program over a new matrix_dimension x matrix_dimension matrix and makes
    // it the workspace's response matrix. False when no matrix could be made (then there is no
    // response matrix) or the run was interrupted by a stop request or by closing (then the
    // previous response matrix stays, with its inverse).
    bool generate_matrix(workspace& ws, const to_do_list& record, ui_services& ui,
                         editor_handle editor, run_control& control);

    // Frees the variables, re-arms the scanner and forgets the program tree.
    void release_program();

    const stmt_node* program_root() const { return tree_.program_root; }
    symbol_table& symbols() { return symbols_; }
    language_scanner& scanner() { return scanner_; }
    int packing_factor() const { return packing_factor_; }
    // Where the evaluator's "uninitialized" warnings go (the standard error stream by default).
    void set_warning_stream(std::FILE* stream) { warnings_ = stream; }

private:
    symbol_table symbols_;
    program_tree tree_;
    language_scanner scanner_;
    int packing_factor_ = 0;
    std::FILE* warnings_ = stderr;
};

// The steps after the program has filled the matrix and the packing is done: the
// transmission file and the conditioning on the matrix, then the matrix becomes the
// workspace's response matrix, then the inversion (which hooks may cancel). A matrix with NaN
// or infinite elements is not published: false after the message, the workspace unchanged.
// False also when the hooks cancelled the inversion (the matrix is published, without inverse).
bool finish_generated_matrix(matrix_ptr matrix, workspace& ws, const to_do_list& record,
                             ui_services& ui, editor_handle editor,
                             const numerics_hooks& hooks = {});

// Worker command 4121 "generate": parse, run if the text is a program, release, and tell the
// editor that the translation has ended. True when a matrix was generated.
bool generate_command(workspace& ws, const to_do_list& record, ui_services& ui,
                      run_control& control, const char* text, editor_handle editor);

// Worker command 4122 "test": parse only; "expression is actually OK" in the status line, or a
// beep of 440 Hz for 200 ms. Then release and tell the editor. True when the text parsed.
bool test_definition_command(const to_do_list& record, ui_services& ui, const char* text,
                             editor_handle editor);

} // namespace qv
