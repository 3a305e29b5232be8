#include "respmat/program_tree.h"

#include <algorithm>
#include <new>

#include "core/protocol.h"

namespace qv {

expr_node* program_tree::new_expr(int kind, expr_node* left, expr_node* right,
                                  symbol_entry* symbol) {
    try {
        expr_node& n = exprs_.emplace_back();
        n.kind = kind;
        n.left = left;
        n.right = right;
        n.symbol = symbol;
        n.depth = 1 + std::max(left ? left->depth : 0, right ? right->depth : 0);
        return &n;
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
}

expr_node* program_tree::new_number(double value) {
    expr_node* n = new_expr(tok::NUMBER);
    if (n) n->number = value;
    return n;
}

stmt_node* program_tree::new_stmt(int kind) {
    try {
        stmt_node& s = stmts_.emplace_back();
        s.kind = kind;
        return &s;
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
}

void program_tree::clear() {
    program_root = nullptr;
    exprs_.clear();
    stmts_.clear();
}

namespace {

const char* operator_text(int kind) {
    switch (kind) {
    case '+':
        return "+";
    case '-':
        return "-";
    case '*':
        return "*";
    case '/':
        return "/";
    case '<':
        return "<";
    case '>':
        return ">";
    case '!':
        return "!";
    case tok::LE:
        return "<=";
    case tok::GE:
        return ">=";
    case tok::NE:
        return "!=";
    case tok::EQ:
        return "==";
    case tok::ASSIGN:
        return "=";
    case tok::ADDASS:
        return "+=";
    case tok::SUBASS:
        return "-=";
    case tok::MULASS:
        return "*=";
    case tok::DIVASS:
        return "/=";
    case tok::NEG:
        return "neg";
    case tok::SQRT:
        return "sqrt";
    case tok::SQR:
        return "sqr";
    case tok::SIN:
        return "sin";
    case tok::ASIN:
        return "asin";
    case tok::SINH:
        return "sinh";
    case tok::COS:
        return "cos";
    case tok::ACOS:
        return "acos";
    case tok::COSH:
        return "cosh";
    case tok::TAN:
        return "tan";
    case tok::ATAN:
        return "atan";
    case tok::TANH:
        return "tanh";
    case tok::EXP:
        return "exp";
    case tok::LN:
        return "log";
    case tok::LN10:
        return "log10";
    case tok::POW:
        return "pow";
    case tok::FLOOR:
        return "floor";
    case tok::FABS:
        return "fabs";
    default:
        return "?";
    }
}

void append_expr(std::string& out, const expr_node* n) {
    if (n == nullptr) {
        out += "<none>";
        return;
    }
    switch (n->kind) {
    case tok::NUMBER:
        out += format_text("%g", n->number);
        return;
    case tok::IDENT:
        out += n->symbol->name;
        return;
    case tok::INC:
        out += "(++" + n->symbol->name + ")";
        return;
    case tok::DEC:
        out += "(--" + n->symbol->name + ")";
        return;
    case tok::INCPOST:
        out += "(" + n->symbol->name + "++)";
        return;
    case tok::DECPOST:
        out += "(" + n->symbol->name + "--)";
        return;
    case tok::ASSIGN:
    case tok::ADDASS:
    case tok::SUBASS:
    case tok::MULASS:
    case tok::DIVASS:
        out += "(";
        out += operator_text(n->kind);
        out += " " + n->symbol->name + " ";
        append_expr(out, n->right);
        out += ")";
        return;
    default:
        out += "(";
        out += operator_text(n->kind);
        out += " ";
        append_expr(out, n->left);
        if (n->right) {
            out += " ";
            append_expr(out, n->right);
        }
        out += ")";
        return;
    }
}

void append_statements(std::string& out, const stmt_node* list);

void append_body(std::string& out, const stmt_node* list) {
    out += "{";
    append_statements(out, list);
    out += "}";
}

void append_statement(std::string& out, const stmt_node* s) {
    switch (s->kind) {
    case tok::EXPR:
        append_expr(out, s->expr1);
        return;
    case tok::IF:
        out += "(if ";
        append_expr(out, s->expr1);
        out += " ";
        append_body(out, s->body);
        out += ")";
        return;
    case tok::IFELSE:
        out += "(if ";
        append_expr(out, s->expr1);
        out += " ";
        append_body(out, s->body);
        out += " ";
        append_body(out, s->else_body);
        out += ")";
        return;
    case tok::FOR:
        out += "(for ";
        append_expr(out, s->expr1);
        out += " ";
        append_expr(out, s->expr2);
        out += " ";
        append_expr(out, s->expr3);
        out += " ";
        append_body(out, s->body);
        out += ")";
        return;
    case tok::MATRIX:
        out += "(matrix " + s->row_symbol->name + " " + s->column_symbol->name + " ";
        append_expr(out, s->expr1);
        out += ")";
        return;
    case tok::PACKMATRIX:
        out += "(packmatrix ";
        append_expr(out, s->expr1);
        out += ")";
        return;
    default:
        out += "<?>";
        return;
    }
}

void append_statements(std::string& out, const stmt_node* list) {
    for (const stmt_node* s = list; s != nullptr; s = s->next) {
        if (s != list) out += "; ";
        append_statement(out, s);
    }
}

} // namespace

std::string format_expr(const expr_node* node) {
    std::string out;
    append_expr(out, node);
    return out;
}

std::string format_statements(const stmt_node* list) {
    std::string out;
    append_statements(out, list);
    return out;
}

} // namespace qv
