// Runs a matrix-definition program over a response matrix. Every expression is computed in
// extended precision (long double) and rounded to double where a variable or a matrix element
// stores it; the mathematical functions are the library's double-precision ones (argument and
// result in double, range errors at double range under the function's name: "exp", "pow").
// Truth is "not equal to 0.0" (a NaN is true); comparisons give 1.0 or 0.0.
#pragma once

#include <cstdio>

#include "core/containers.h"
#include "model/run_control.h"
#include "model/ui_services.h"
#include "respmat/program_tree.h"

namespace qv {

// The value of the postfix `!`: 1.0 * x * (x - 1) * ... while the factor is above 1.0, the
// factor rounded to double at each step (so 2.5! is 3.75). Any x not above 1, and a NaN, give
// 1.0. Once the product is infinite it stays so, which also ends the loop for arguments from
// 2^53 on, where subtracting 1 no longer changes the factor.
long double factorial(double x);

class program_evaluator {
public:
    // `matrix` is the n x n matrix the `matrix` statements write (n = its row count, the clamp
    // bound of the indices). Warnings of the increments also go to the editor's status line.
    program_evaluator(matrix_inf& matrix, ui_services& ui, editor_handle editor,
                      run_control& control);

    // Runs a statement list. False when the run was interrupted: the loops test the stop
    // request and the cancel flag as they go; the matrix keeps what was written so far.
    bool exec_statements(const stmt_node* list);
    long double eval_expr(const expr_node* node);

    // The factor of the last `packmatrix` statement executed; 0 when none ran.
    int packing_factor() const { return packing_factor_; }
    // True after exec_statements stopped on the cancel flag (closing), rather than on the stop
    // request.
    bool cancelled() const { return cancelled_; }

    // Where "warning: <name> uninitialized" goes (the standard error stream by default).
    void set_warning_stream(std::FILE* stream) { warnings_ = stream; }
    // Ends every loop, as a stop request does, after about polls * 1024 loop steps in all (for
    // the fuzz target, whose programs may loop for ever); negative: no limit, the default.
    void set_poll_limit(long polls) { polls_left_ = polls; }

private:
    // A variable's value; the warning when it was never assigned.
    long double read(const symbol_entry* symbol) {
        if (symbol->is_set == 0) [[unlikely]]
            warn_unset(symbol, false);
        return symbol->value;
    }
    // An operand: numbers and variables without a call, everything else by eval_expr.
    long double operand(const expr_node* node) {
        if (node->kind == tok::NUMBER) return node->number;
        if (node->kind == tok::IDENT) return read(node->symbol);
        return eval_expr(node);
    }
    // The step of a loop, whose value is dropped: a counter that counts up or down by one is
    // handled here, anything else by eval_expr.
    void step(const expr_node* node) {
        const int kind = node->kind;
        if ((kind == tok::INCPOST || kind == tok::INC) && node->symbol->is_set != 0) {
            node->symbol->value = static_cast<double>(node->symbol->value + 1.0L);
        } else if ((kind == tok::DECPOST || kind == tok::DEC) && node->symbol->is_set != 0) {
            node->symbol->value = static_cast<double>(node->symbol->value - 1.0L);
        } else {
            eval_expr(node);
        }
    }
    // Whether a condition holds; comparisons give their truth without the detour through 1.0.
    bool condition(const expr_node* node);
    void warn_unset(const symbol_entry* symbol, bool to_editor);
    bool interrupted();

    double* elements_;
    int dimension_;
    ui_services& ui_;
    editor_handle editor_;
    run_control& control_;
    std::FILE* warnings_ = stderr;
    int packing_factor_ = 0;
    int poll_countdown_;
    long polls_left_ = -1;
    bool cancelled_ = false;
};

} // namespace qv
