// The program tree of a matrix-definition program: statement and expression nodes, the
// token codes that double as node kinds, and the compact text form used to inspect a tree.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "respmat/symbol_table.h"

namespace qv {

// Token codes of the scanner; the parser's nodes reuse them as their kinds. Codes below 256
// are single characters; 0 is the end of input; 256 and 257 are the parser's error token and
// its code for an unacceptable character. EXPR to NEG are node kinds that no scanner returns.
namespace tok {
enum : int {
    NUMBER = 258,
    IDENT = 259,
    SQRT = 260,
    SQR = 261,
    SIN = 262,
    ASIN = 263,
    SINH = 264,
    COS = 265,
    ACOS = 266,
    COSH = 267,
    TAN = 268,
    ATAN = 269,
    TANH = 270,
    EXP = 271,
    LN = 272,
    POW = 273,
    LN10 = 274,
    FLOOR = 275,
    FABS = 276,
    MATRIX = 277,
    IF = 278,
    ELSE = 279,
    FOR = 280,
    PACKMATRIX = 281,
    ASSIGN = 282,
    MULASS = 283,
    DIVASS = 284,
    SUBASS = 285,
    ADDASS = 286,
    INC = 287,
    DEC = 288,
    NE = 289,
    EQ = 290,
    GE = 291,
    LE = 292,
    EXPR = 293,
    IFELSE = 294,
    INCPOST = 295,
    DECPOST = 296,
    NEG = 297,
};
inline constexpr int end_of_input = 0;
inline constexpr int error = 256;
} // namespace tok

struct expr_node {
    int kind = 0;                   // a token code, or the character of + - * / < > !
    symbol_entry* symbol = nullptr; // IDENT, the assignments, increments and decrements
    expr_node* left = nullptr;
    expr_node* right = nullptr;
    double number = 0.0; // NUMBER
    int depth = 1;       // nodes on the longest path down from here, this one included
};

struct stmt_node {
    stmt_node* next = nullptr; // the following statement of the same list
    int kind = 0;              // FOR, IFELSE, IF, MATRIX, PACKMATRIX or EXPR
    expr_node* expr1 = nullptr;
    expr_node* expr2 = nullptr;
    expr_node* expr3 = nullptr;
    stmt_node* body = nullptr;
    stmt_node* else_body = nullptr;
    symbol_entry* row_symbol = nullptr;    // MATRIX
    symbol_entry* column_symbol = nullptr; // MATRIX
};

// A statement list under construction: its first and its last statement (both null when empty).
struct stmt_list {
    stmt_node* first;
    stmt_node* last;
};

// The value of a token, or of a grammar symbol on the parser's value stack.
union token_value {
    double number;
    symbol_entry* symbol;
    expr_node* expr;
    stmt_list list;
};

// Owns every node of one program. Nodes keep their addresses until clear().
class program_tree {
public:
    program_tree() = default;
    program_tree(const program_tree&) = delete;
    program_tree& operator=(const program_tree&) = delete;

    // New nodes with every slot not named empty. Null after ":-(( no Mem" when memory ran out.
    expr_node* new_expr(int kind, expr_node* left = nullptr, expr_node* right = nullptr,
                        symbol_entry* symbol = nullptr);
    expr_node* new_number(double value);
    stmt_node* new_stmt(int kind);

    // Forgets the program and releases its nodes.
    void clear();

    stmt_node* program_root = nullptr; // the first statement; null for an empty program
    std::size_t expr_count() const { return exprs_.size(); }
    std::size_t stmt_count() const { return stmts_.size(); }

private:
    std::deque<expr_node> exprs_;
    std::deque<stmt_node> stmts_;
};

// Compact text of a tree, for inspection and tests: every operation in prefix form,
// "(+ a (* 2 3))", "(= x 1)", "(x++)", "(neg 2)", "(if c {...} {...})",
// "(for e1 e2 e3 {...})", "(matrix i j e)", "(packmatrix e)"; statements of a list joined by
// "; ". Numbers are printed with %g.
std::string format_expr(const expr_node* node);
std::string format_statements(const stmt_node* list);

} // namespace qv
