// The parser of the matrix-definition language: checks the scanner's tokens against the
// grammar (language_parser.y) and builds the program tree. It reports the first syntax error
// in the editor's status line and gives up; there is no error recovery.
#pragma once

#include "model/ui_services.h"
#include "respmat/language_scanner.h"
#include "respmat/program_tree.h"

namespace qv {

// Both parser stacks start with room for 200 entries and double up to 10000; a program that
// needs more is "parser stack overflow". Expression trees are bounded by the same figure, so
// evaluating one can never exhaust the thread's stack (a long chain such as 1+1+...+1 grows
// the tree, not the parser's stacks).
inline constexpr int parser_initial_depth = 200;
inline constexpr int parser_max_depth = 10000;
inline constexpr int max_expression_depth = parser_max_depth;

enum parse_result : int { parse_ok = 0, parse_failed = 1, parse_overflow = 2 };

// Parses the whole input of `scanner` into `tree`. 0: a complete program, tree.program_root
// set (null for an empty program); 1: a syntax error, a failure of the scanner or no memory
// for a node; 2: the parser stack overflowed (also an expression nested deeper than
// max_expression_depth). Errors of the grammar go to the editor's status line.
int parse_program(language_scanner& scanner, program_tree& tree, ui_services& ui,
                  editor_handle editor);

// Sets "<message> in line <line_number>\n" as the whole text of the editor's status line.
void report_parse_error(ui_services& ui, editor_handle editor, const char* message,
                        int line_number);

} // namespace qv
