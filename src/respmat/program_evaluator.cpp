/*
 * Runs a parsed matrix-definition program by walking its tree. exec_statements follows a statement
 * list and calls itself for nested bodies; condition and eval_expr compute the expressions,
 * fetching operands through operand, which returns to eval_expr for anything but a number or a
 * variable. Variables live in the symbol entries the nodes point to, so an assignment inside an
 * expression is seen by whatever is evaluated after it, and operand order matters. Matrix
 * statements write straight into the caller's matrix. Loop steps count down to a poll for
 * interruption, and a false from there passes up through the enclosing lists.
 */
#include "respmat/program_evaluator.h"

#include <climits>
#include <cmath>
#include <string>

#include "core/math_error.h"
#include "core/protocol.h"

namespace qv {

namespace {

// Loops test the stop request and the cancel flag once per this many iterations.
constexpr int poll_interval = 1024;

bool is_true(long double v) {
    return v != 0.0L;
}

// A matrix index: truncated toward zero, then clamped into 1..n (a NaN gives 1).
int clamp_index(double v, int n) {
    // The negated test also catches a NaN, for which v < 1.0 would be false. The cast below
    // therefore only sees values from 1 up to just under n, where it is defined: 3.9 gives 3.
    if (!(v >= 1.0)) return 1;
    if (v >= double(n)) return n;
    return static_cast<int>(v);
}

// The packing factor: truncated toward zero, held in the int range; a NaN asks for none.
int truncate_factor(long double v) {
    if (std::isnan(v)) return 0;
    // Both bounds are tested before the cast, because converting an out-of-range value to int is
    // undefined.
    if (v <= static_cast<long double>(INT_MIN)) return INT_MIN;
    if (v >= static_cast<long double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

// x raised to 2.0 by the power function. Its result for an exponent of 2 is the rounded
// square, so that is computed directly; only when the square leaves the normal range is the
// power function itself called, so that it reports its overflow or underflow as it would.
double square(double x) {
    const double y = x * x;
    // Zero is let through by name, since isnormal rejects it although its square is exact. 1e200
    // squares to infinity and 1e-200 to zero, so both go on to checked_pow.
    if (std::isnormal(y) || std::isnan(y) || x == 0.0) return y;
    return checked_pow(x, 2.0);
}

// The mathematical functions are the library's double-precision ones: the argument is rounded
// to double on the way in, range errors are those of double and carry the function's own name.
template <double (*f)(double)>
long double call(long double x) {
    return f(static_cast<double>(x));
}

// std::floor is overloaded; a plain double function gives the call template one definite address.
double floor_of(double x) {
    return std::floor(x);
}
double fabs_of(double x) {
    return std::fabs(x);
}

} // namespace

long double factorial(double x) {
    long double result = 1.0L;
    while (x > 1.0) {
        result *= x;
        if (std::isinf(result)) break;
        x = x - 1.0;
    }
    return result;
}

// Only a pointer to the elements is kept, so the matrix must outlive the evaluator and its storage
// must not be reallocated during a run.
program_evaluator::program_evaluator(matrix_inf& matrix, ui_services& ui, editor_handle editor,
                                     run_control& control)
    : elements_(matrix.matrix.data()), dimension_(matrix.zeilen), ui_(ui), editor_(editor),
      control_(control), poll_countdown_(poll_interval) {}

// Reading does not mark a variable as set, so an unset variable read in a loop warns at each read.
// A null stream silences only the stream output.
void program_evaluator::warn_unset(const symbol_entry* symbol, bool to_editor) {
    const std::string text = format_text("warning: %s uninitialized\n", symbol->name.c_str());
    if (warnings_) {
        std::fputs(text.c_str(), warnings_);
        std::fflush(warnings_);
    }
    if (to_editor) set_editor_status(ui_, editor_, text);
}

// Called when the countdown reaches zero, which it reloads first. With a poll limit of 2 the third
// call ends the run, at loop step 3072. The cancel flag is tested before the stop request, so that
// cancelled_ records which of them ended the run.
bool program_evaluator::interrupted() {
    poll_countdown_ = poll_interval;
    if (polls_left_ >= 0 && polls_left_-- == 0) return true;
    if (control_.cancelled()) {
        cancelled_ = true;
        return true;
    }
    return control_.take_stop_request();
}

// Repeats the comparisons of eval_expr with the same right-before-left order; the two must stay
// alike, or an operand with a side effect would give different results in a condition and in a
// value.
[[gnu::always_inline]] inline bool program_evaluator::condition(const expr_node* n) {
    switch (n->kind) {
    case '<': {
        const long double r = operand(n->right);
        return operand(n->left) < r;
    }
    case '>': {
        const long double r = operand(n->right);
        return operand(n->left) > r;
    }
    case tok::LE: {
        const long double r = operand(n->right);
        return operand(n->left) <= r;
    }
    case tok::GE: {
        const long double r = operand(n->right);
        return operand(n->left) >= r;
    }
    case tok::NE: {
        const long double r = operand(n->right);
        return operand(n->left) != r;
    }
    case tok::EQ: {
        const long double r = operand(n->right);
        return operand(n->left) == r;
    }
    default:
        return is_true(operand(n));
    }
}

bool program_evaluator::exec_statements(const stmt_node* list) {
    for (const stmt_node* s = list; s != nullptr; s = s->next) {
    again:
        switch (s->kind) {
        case tok::EXPR:
            eval_expr(s->expr1);
            break;
        case tok::IF:
        case tok::IFELSE: {
            const stmt_node* branch = condition(s->expr1)  ? s->body
                                      : s->kind == tok::IF ? nullptr
                                                           : s->else_body;
            if (branch == nullptr) break;
            if (s->next == nullptr) {
                // The branch is all that is left of this list: run it here, without a call.
                s = branch;
                // The jump skips the loop's advance, which would otherwise step past the branch's
                // first statement. A long else-if chain at the end of a list thus uses no extra
                // stack.
                goto again;
            }
            if (!exec_statements(branch)) return false;
            break;
        }
        case tok::FOR:
            eval_expr(s->expr1);
            while (condition(s->expr2)) {
                if (!exec_statements(s->body)) return false;
                step(s->expr3);
                // The countdown is a member shared by all loops, so short inner loops also add up
                // to a poll. It is tested even after an empty body.
                if (--poll_countdown_ == 0 && interrupted()) return false;
            }
            break;
        case tok::MATRIX: {
            // The indices are read as they are, without the warning for unset variables.
            const int r = clamp_index(s->row_symbol->value, dimension_);
            const int c = clamp_index(s->column_symbol->value, dimension_);
            // Computed after both indices are taken, so an assignment to an index variable inside
            // the value does not move the target element.
            const double v = static_cast<double>(operand(s->expr1));
            // Elements lie row by row and indices start at 1: with n = 4, row 2 and column 3 give
            // offset 1 * 4 + 2 = 6.
            elements_[std::size_t(r - 1) * std::size_t(dimension_) + std::size_t(c - 1)] = v;
            break;
        }
        case tok::PACKMATRIX:
            packing_factor_ = truncate_factor(operand(s->expr1));
            break;
        default:
            break;
        }
    }
    return true;
}

// Recursion depth follows the depth of the tree, which the parser bounds with
// max_expression_depth.
long double program_evaluator::eval_expr(const expr_node* n) {
    switch (n->kind) {
    case tok::NUMBER:
        return n->number;
    case tok::IDENT:
        return read(n->symbol);
    case tok::ASSIGN: {
        symbol_entry* v = n->symbol;
        // Marked before the right side runs, so x = x + 1 on a fresh x gives no warning.
        v->is_set = 1;
        v->value = static_cast<double>(operand(n->right));
        // Yields the stored double, so a chained assignment passes on the rounded value.
        return v->value;
    }
    case tok::ADDASS:
    case tok::SUBASS:
    case tok::MULASS:
    case tok::DIVASS: {
        symbol_entry* v = n->symbol;
        // As in a plain assignment, the mark comes first. If the right side of x += sets x to 5
        // and yields 5, the result is 10, whatever x held before.
        v->is_set = 1;
        const long double r = operand(n->right);
        const long double old = v->value; // read after the right side, which may change it
        long double result;
        switch (n->kind) {
        case tok::ADDASS:
            result = old + r;
            break;
        case tok::SUBASS:
            result = old - r;
            break;
        case tok::MULASS:
            result = old * r;
            break;
        default:
            result = old / r;
            break;
        }
        v->value = static_cast<double>(result);
        return v->value;
    }
    case tok::INC:
    case tok::DEC:
    case tok::INCPOST:
    case tok::DECPOST: {
        symbol_entry* v = n->symbol;
        // An increment leaves is_set at 0, so the next one warns again, and step keeps sending
        // such a counter here.
        if (v->is_set == 0) warn_unset(v, true);
        const double before = v->value;
        const long double step = (n->kind == tok::INC || n->kind == tok::INCPOST) ? 1.0L : -1.0L;
        v->value = static_cast<double>(static_cast<long double>(before) + step);
        // With x at 5, both increment forms store 6; the prefix form yields 6, the postfix form 5.
        return (n->kind == tok::INC || n->kind == tok::DEC) ? v->value : before;
    }
    case '+': {
        // The named local forces the left operand to run first; C++ leaves the order within l + r
        // open.
        const long double l = operand(n->left);
        return l + operand(n->right);
    }
    case '-': {
        const long double l = operand(n->left);
        return l - operand(n->right);
    }
    case '*': {
        const long double l = operand(n->left);
        return l * operand(n->right);
    }
    case '/': {
        // A zero divisor is not trapped; an infinity or NaN that reaches the matrix makes
        // finish_generated_matrix refuse to publish it.
        const long double l = operand(n->left);
        return l / operand(n->right);
    }
    case tok::NEG:
        return -operand(n->left);
    // Comparisons take their right operand first.
    case '<': {
        const long double r = operand(n->right);
        return operand(n->left) < r ? 1.0L : 0.0L;
    }
    case '>': {
        const long double r = operand(n->right);
        return operand(n->left) > r ? 1.0L : 0.0L;
    }
    case tok::LE: {
        const long double r = operand(n->right);
        return operand(n->left) <= r ? 1.0L : 0.0L;
    }
    case tok::GE: {
        const long double r = operand(n->right);
        return operand(n->left) >= r ? 1.0L : 0.0L;
    }
    case tok::NE: {
        const long double r = operand(n->right);
        return operand(n->left) != r ? 1.0L : 0.0L;
    }
    case tok::EQ: {
        const long double r = operand(n->right);
        return operand(n->left) == r ? 1.0L : 0.0L;
    }
    case '!':
        // The product stays in long double, so where that type is wider than double, 200!/199! is
        // still finite although neither factorial fits a double.
        return factorial(static_cast<double>(operand(n->left)));
    case tok::SQRT:
        return call<checked_sqrt>(operand(n->left));
    case tok::SQR:
        return call<square>(operand(n->left));
    case tok::SIN:
        return call<checked_sin>(operand(n->left));
    case tok::ASIN:
        return call<checked_asin>(operand(n->left));
    case tok::SINH:
        return call<checked_sinh>(operand(n->left));
    case tok::COS:
        return call<checked_cos>(operand(n->left));
    case tok::ACOS:
        return call<checked_acos>(operand(n->left));
    case tok::COSH:
        return call<checked_cosh>(operand(n->left));
    case tok::TAN:
        return call<checked_tan>(operand(n->left));
    case tok::ATAN:
        return call<checked_atan>(operand(n->left));
    case tok::TANH:
        return call<checked_tanh>(operand(n->left));
    case tok::EXP:
        return call<checked_exp>(operand(n->left));
    case tok::LN:
        return call<checked_log>(operand(n->left));
    case tok::LN10:
        return call<checked_log10>(operand(n->left));
    case tok::FLOOR:
        return call<floor_of>(operand(n->left));
    case tok::FABS:
        return call<fabs_of>(operand(n->left));
    case tok::POW: {
        const double exponent = static_cast<double>(operand(n->right)); // the exponent first
        return checked_pow(static_cast<double>(operand(n->left)), exponent);
    }
    default:
        return 0.0L;
    }
}

} // namespace qv
