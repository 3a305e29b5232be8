/* The grammar of the matrix-definition language, LALR(1), its conflicts resolved by the
   precedence table below. Each action builds the node of its rule from the values of the
   right side ($n: the n-th symbol); a block is no node, its statements join the list around
   it. */

%require "3.8"
%define api.pure full
%define api.prefix {mdl_}
%define api.token.prefix {TOK_}
%define api.value.type {qv::token_value}
%param {qv::parse_session& session}
%expect 0

%code top {
#include <cstring>

#include "core/protocol.h"
#include "respmat/language_parser.h"
}

%code requires {
namespace qv {
struct parse_session;
}
}

%code {
namespace qv {

// What one parse works on.
struct parse_session {
    language_scanner& scanner;
    program_tree& tree;
    ui_services& ui;
    editor_handle editor;
    stmt_node* root = nullptr; // the program, once the start rule has reduced
    bool too_deep = false;
};

} // namespace qv

namespace {

int mdl_lex(qv::token_value* value, qv::parse_session& session) {
    return session.scanner.next_token(*value);
}

// The generated parser knows two errors: a token with no action ("syntax error") and full
// stacks ("memory exhausted"); the program's own texts are "parse error" and "parser stack
// overflow". An expression too deep to evaluate counts as full stacks.
void mdl_error(qv::parse_session& session, const char* message) {
    const bool overflow = session.too_deep || std::strcmp(message, "memory exhausted") == 0;
    qv::report_parse_error(session.ui, session.editor,
                           overflow ? "parser stack overflow" : "parse error",
                           session.scanner.line_number);
}

// stmt_list: stmt_list stmt. The statements of `more` (one statement or a whole block) go after those of `list`.
qv::stmt_list append(qv::stmt_list list, qv::stmt_list more) {
    if (more.first == nullptr) return list;
    if (list.first == nullptr) return more;
    list.last->next = more.first;
    list.last = more.last;
    return list;
}

qv::stmt_list single(qv::stmt_node* s) { return qv::stmt_list{s, s}; }

} // namespace

#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
static_assert(YYINITDEPTH == qv::parser_initial_depth && YYMAXDEPTH == qv::parser_max_depth);

// A node that cannot be made ends the parse (its message is written); a tree deeper than the
// evaluator may walk ends it as a stack overflow.
#define NEW_STMT(var, kind)                                                                    \
    qv::stmt_node* var = session.tree.new_stmt(kind);                                          \
    if (var == nullptr) YYABORT
#define NEW_EXPR(result, kind, left, right, symbol)                                            \
    do {                                                                                       \
        (result) = session.tree.new_expr((kind), (left), (right), (symbol));                   \
        if ((result) == nullptr) YYABORT;                                                      \
        if ((result)->depth > qv::max_expression_depth) {                                      \
            session.too_deep = true;                                                           \
            YYNOMEM;                                                                           \
        }                                                                                      \
    } while (0)
}

/* Token codes are fixed: the tree's node kinds reuse them. */
%token <number> NUMBER 258
%token <symbol> IDENT 259
%token SQRT 260 SQR 261 SIN 262 ASIN 263 SINH 264 COS 265 ACOS 266 COSH 267 TAN 268 ATAN 269
%token TANH 270 EXP 271 LN 272 POW 273 LN10 274 FLOOR 275 FABS 276 MATRIX 277 IF 278
%token ELSE 279 FOR 280 PACKMATRIX 281 ASSIGN 282 MULASS 283 DIVASS 284 SUBASS 285 ADDASS 286
%token INC 287 DEC 288 NE 289 EQ 290 GE 291 LE 292
/* Node kinds only; never returned by the scanner. */
%token EXPR 293 IFELSE 294 INCPOST 295 DECPOST 296 NEG 297

%type <list> stmt_list stmt
%type <expr> expr

/* An else belongs to the nearest if that has none. */
%precedence THEN
%precedence ELSE
/* Operators, loosest first. */
/* Assignments are right-associative by the grammar itself: only an identifier stands left. */
%precedence ASSIGN SUBASS ADDASS MULASS DIVASS
%left '<' '>' LE GE NE EQ
%left '+' '-'
%left '*' '/'
%precedence NEG
%precedence '!'

%start input

%%

input
    : stmt_list                                  { session.root = $1.first; }
    ;

stmt_list
    : stmt_list stmt                             { $$ = append($1, $2); }
    | %empty                                     { $$ = qv::stmt_list{nullptr, nullptr}; }
    ;

stmt
    : '{' stmt_list '}'                          { $$ = $2; }
    | FOR '(' expr ';' expr ';' expr ')' stmt    { NEW_STMT(s, qv::tok::FOR);
                                                   s->expr1 = $3;
                                                   s->expr2 = $5;
                                                   s->expr3 = $7;
                                                   s->body = $9.first;
                                                   $$ = single(s); }
    | IF '(' expr ')' stmt ELSE stmt             { NEW_STMT(s, qv::tok::IFELSE);
                                                   s->expr1 = $3;
                                                   s->body = $5.first;
                                                   s->else_body = $7.first;
                                                   $$ = single(s); }
    | IF '(' expr ')' stmt %prec THEN            { NEW_STMT(s, qv::tok::IF);
                                                   s->expr1 = $3;
                                                   s->body = $5.first;
                                                   $$ = single(s); }
    | MATRIX '(' IDENT ',' IDENT ')' ASSIGN expr ';'
                                                 { NEW_STMT(s, qv::tok::MATRIX);
                                                   s->row_symbol = $3;
                                                   s->column_symbol = $5;
                                                   s->expr1 = $8;
                                                   $$ = single(s); }
    | PACKMATRIX '(' expr ')' ';'                { NEW_STMT(s, qv::tok::PACKMATRIX);
                                                   s->expr1 = $3;
                                                   $$ = single(s); }
    | expr ';'                                   { NEW_STMT(s, qv::tok::EXPR);
                                                   s->expr1 = $1;
                                                   $$ = single(s); }
    ;

expr
    : '(' expr ')'                 { $$ = $2; }
    | IDENT ASSIGN expr            { NEW_EXPR($$, qv::tok::ASSIGN, nullptr, $3, $1); }
    | IDENT SUBASS expr            { NEW_EXPR($$, qv::tok::SUBASS, nullptr, $3, $1); }
    | IDENT ADDASS expr            { NEW_EXPR($$, qv::tok::ADDASS, nullptr, $3, $1); }
    | IDENT MULASS expr            { NEW_EXPR($$, qv::tok::MULASS, nullptr, $3, $1); }
    | IDENT DIVASS expr            { NEW_EXPR($$, qv::tok::DIVASS, nullptr, $3, $1); }
    | expr '+' expr                { NEW_EXPR($$, '+', $1, $3, nullptr); }
    | expr '-' expr                { NEW_EXPR($$, '-', $1, $3, nullptr); }
    | expr '*' expr                { NEW_EXPR($$, '*', $1, $3, nullptr); }
    | expr '/' expr                { NEW_EXPR($$, '/', $1, $3, nullptr); }
    | '-' expr %prec NEG           { NEW_EXPR($$, qv::tok::NEG, $2, nullptr, nullptr); }
    | expr '<' expr                { NEW_EXPR($$, '<', $1, $3, nullptr); }
    | expr '>' expr                { NEW_EXPR($$, '>', $1, $3, nullptr); }
    | expr LE expr                 { NEW_EXPR($$, qv::tok::LE, $1, $3, nullptr); }
    | expr GE expr                 { NEW_EXPR($$, qv::tok::GE, $1, $3, nullptr); }
    | expr NE expr                 { NEW_EXPR($$, qv::tok::NE, $1, $3, nullptr); }
    | expr EQ expr                 { NEW_EXPR($$, qv::tok::EQ, $1, $3, nullptr); }
    | expr '!'                     { NEW_EXPR($$, '!', $1, nullptr, nullptr); }
    | SQRT '(' expr ')'            { NEW_EXPR($$, qv::tok::SQRT, $3, nullptr, nullptr); }
    | SQR '(' expr ')'             { NEW_EXPR($$, qv::tok::SQR, $3, nullptr, nullptr); }
    | SIN '(' expr ')'             { NEW_EXPR($$, qv::tok::SIN, $3, nullptr, nullptr); }
    | ASIN '(' expr ')'            { NEW_EXPR($$, qv::tok::ASIN, $3, nullptr, nullptr); }
    | SINH '(' expr ')'            { NEW_EXPR($$, qv::tok::SINH, $3, nullptr, nullptr); }
    | COS '(' expr ')'             { NEW_EXPR($$, qv::tok::COS, $3, nullptr, nullptr); }
    | ACOS '(' expr ')'            { NEW_EXPR($$, qv::tok::ACOS, $3, nullptr, nullptr); }
    | COSH '(' expr ')'            { NEW_EXPR($$, qv::tok::COSH, $3, nullptr, nullptr); }
    | TAN '(' expr ')'             { NEW_EXPR($$, qv::tok::TAN, $3, nullptr, nullptr); }
    | ATAN '(' expr ')'            { NEW_EXPR($$, qv::tok::ATAN, $3, nullptr, nullptr); }
    | TANH '(' expr ')'            { NEW_EXPR($$, qv::tok::TANH, $3, nullptr, nullptr); }
    | EXP '(' expr ')'             { NEW_EXPR($$, qv::tok::EXP, $3, nullptr, nullptr); }
    | LN '(' expr ')'              { NEW_EXPR($$, qv::tok::LN, $3, nullptr, nullptr); }
    | POW '(' expr ',' expr ')'    { NEW_EXPR($$, qv::tok::POW, $3, $5, nullptr); }
    | LN10 '(' expr ')'            { NEW_EXPR($$, qv::tok::LN10, $3, nullptr, nullptr); }
    | FABS '(' expr ')'            { NEW_EXPR($$, qv::tok::FABS, $3, nullptr, nullptr); }
    | FLOOR '(' expr ')'           { NEW_EXPR($$, qv::tok::FLOOR, $3, nullptr, nullptr); }
    | NUMBER                       { $$ = session.tree.new_number($1);
                                     if ($$ == nullptr) YYABORT; }
    | INC IDENT                    { NEW_EXPR($$, qv::tok::INC, nullptr, nullptr, $2); }
    | DEC IDENT                    { NEW_EXPR($$, qv::tok::DEC, nullptr, nullptr, $2); }
    | IDENT INC                    { NEW_EXPR($$, qv::tok::INCPOST, nullptr, nullptr, $1); }
    | IDENT DEC                    { NEW_EXPR($$, qv::tok::DECPOST, nullptr, nullptr, $1); }
    | IDENT                        { NEW_EXPR($$, qv::tok::IDENT, nullptr, nullptr, $1); }
    ;

%%

// The generated token codes are the node kinds of the tree.
namespace {
constexpr bool same_code(int generated, int kind) { return generated == kind; }
} // namespace
static_assert(same_code(TOK_MDL_error, qv::tok::error));
static_assert(same_code(TOK_YYEOF, qv::tok::end_of_input));
static_assert(same_code(TOK_NUMBER, qv::tok::NUMBER));
static_assert(same_code(TOK_IDENT, qv::tok::IDENT));
static_assert(same_code(TOK_SQRT, qv::tok::SQRT));
static_assert(same_code(TOK_SQR, qv::tok::SQR));
static_assert(same_code(TOK_SIN, qv::tok::SIN));
static_assert(same_code(TOK_ASIN, qv::tok::ASIN));
static_assert(same_code(TOK_SINH, qv::tok::SINH));
static_assert(same_code(TOK_COS, qv::tok::COS));
static_assert(same_code(TOK_ACOS, qv::tok::ACOS));
static_assert(same_code(TOK_COSH, qv::tok::COSH));
static_assert(same_code(TOK_TAN, qv::tok::TAN));
static_assert(same_code(TOK_ATAN, qv::tok::ATAN));
static_assert(same_code(TOK_TANH, qv::tok::TANH));
static_assert(same_code(TOK_EXP, qv::tok::EXP));
static_assert(same_code(TOK_LN, qv::tok::LN));
static_assert(same_code(TOK_POW, qv::tok::POW));
static_assert(same_code(TOK_LN10, qv::tok::LN10));
static_assert(same_code(TOK_FLOOR, qv::tok::FLOOR));
static_assert(same_code(TOK_FABS, qv::tok::FABS));
static_assert(same_code(TOK_MATRIX, qv::tok::MATRIX));
static_assert(same_code(TOK_IF, qv::tok::IF));
static_assert(same_code(TOK_ELSE, qv::tok::ELSE));
static_assert(same_code(TOK_FOR, qv::tok::FOR));
static_assert(same_code(TOK_PACKMATRIX, qv::tok::PACKMATRIX));
static_assert(same_code(TOK_ASSIGN, qv::tok::ASSIGN));
static_assert(same_code(TOK_MULASS, qv::tok::MULASS));
static_assert(same_code(TOK_DIVASS, qv::tok::DIVASS));
static_assert(same_code(TOK_SUBASS, qv::tok::SUBASS));
static_assert(same_code(TOK_ADDASS, qv::tok::ADDASS));
static_assert(same_code(TOK_INC, qv::tok::INC));
static_assert(same_code(TOK_DEC, qv::tok::DEC));
static_assert(same_code(TOK_NE, qv::tok::NE));
static_assert(same_code(TOK_EQ, qv::tok::EQ));
static_assert(same_code(TOK_GE, qv::tok::GE));
static_assert(same_code(TOK_LE, qv::tok::LE));
static_assert(same_code(TOK_EXPR, qv::tok::EXPR));
static_assert(same_code(TOK_IFELSE, qv::tok::IFELSE));
static_assert(same_code(TOK_INCPOST, qv::tok::INCPOST));
static_assert(same_code(TOK_DECPOST, qv::tok::DECPOST));
static_assert(same_code(TOK_NEG, qv::tok::NEG));

namespace qv {

void report_parse_error(ui_services& ui, editor_handle editor, const char* message,
                        int line_number) {
    set_editor_status(ui, editor, format_text("%s in line %i\n", message, line_number));
}

int parse_program(language_scanner& scanner, program_tree& tree, ui_services& ui,
                  editor_handle editor) {
    parse_session session{scanner, tree, ui, editor};
    const int result = mdl_parse(session);
    // The start rule may be reduced before an error behind the last statement is found (a
    // stray token at the end), so the root is taken only from a complete parse.
    if (result == parse_ok) tree.program_root = session.root;
    return result;
}

} // namespace qv
