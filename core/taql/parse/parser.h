// Recursive-descent parser over a token list, one token of lookahead.
//
// Expression levels, lowest binding first:
//   parse_or      OR || |                  left-assoc   Binary(Or)
//   parse_and     AND && &                 left-assoc   Binary(And)
//   parse_cmp     = == != <> < <= > >= ~ !~ [NOT] IN / LIKE / ILIKE /
//                 BETWEEN a AND b; at most one
//   parse_add     + -                      left-assoc
//   parse_mul     * / %                    left-assoc
//   parse_unary   prefix - (Neg), ! ~ NOT (Not), nesting
//   parse_postfix primary followed by any number of [ expr ]
// Primaries: Int, Float, Str literals (a word glued to a number, as in
// 10s, fails: units are not understood); name(args) calls; TRUE / FALSE (the
// integers 1 and 0); other names; ( expr ); [ SELECT ... ] subqueries.
//
// x [NOT] BETWEEN a AND b is Binary(x, Between, Set([a, b])).
//
// Messages show tokens as written (token_text): "expected `)`, found
// `from`", "... found end of statement".
//
// Nesting is bounded: more than kMaxExprDepth levels of parentheses, prefix
// operators or subqueries, or a tree deeper than that (a chain of 1001 ORs),
// fail with "expression nested too deeply". Every failure is a TaqlError
// (Parse, except "unknown DDL type: T", which is Eval); the parser never
// recovers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/record.h"
#include "meta/tabledesc.h"
#include "taql/parse/ast.h"
#include "taql/parse/token.h"

namespace orvala::taql {

class Parser {
public:
    explicit Parser(std::vector<Tok> tokens) : tokens_(std::move(tokens)) {}

    const std::vector<Tok>& tokens() const { return tokens_; }
    size_t pos() const { return pos_; }
    void set_pos(size_t p) { pos_ = p; }
    bool at_end() const { return pos_ >= tokens_.size(); }
    // The next token without consuming it (null at the end).
    const Tok* peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
    // The next token (null at the end), consumed.
    const Tok* next() { return pos_ < tokens_.size() ? &tokens_[pos_++] : nullptr; }
    bool peek_op(std::string_view op) const { return peek() && peek()->is_op(op); }
    bool peek_word(std::string_view word) const { return peek() && peek()->is_word(word); }

    // Consume the next token whatever it is. "expected identifier, found T";
    // "expected `C`, found T".
    TaqlExpected<std::string> expect_ident();
    TaqlExpected<void> expect_op(std::string_view op);

    TaqlExpected<ExprPtr> parse_or();
    TaqlExpected<ExprPtr> parse_and();
    TaqlExpected<ExprPtr> parse_cmp();
    TaqlExpected<ExprPtr> parse_add();
    TaqlExpected<ExprPtr> parse_mul();
    TaqlExpected<ExprPtr> parse_unary();
    TaqlExpected<ExprPtr> parse_postfix();

    // SELECT [UNIQUE] (* | column-list) [INTO path] FROM table-ref, then
    // WHERE, GROUPBY, HAVING, ORDERBY / ORDER [BY], LIMIT, OFFSET in any
    // order (later WHERE, HAVING, LIMIT, OFFSET replace earlier ones; keys
    // accumulate). LIMIT and OFFSET take an integer with an optional minus.
    // HAVING without GROUPBY fails ("HAVING needs GROUPBY").
    TaqlExpected<std::unique_ptr<Select>> parse_select();
    // expr [AS name] {, expr [AS name]}
    TaqlExpected<std::vector<SelectColumn>> parse_column_list();

private:
    TaqlExpected<ExprPtr> parse_primary();
    TaqlExpected<ExprPtr> parse_set();
    TaqlExpected<std::vector<OrderKey>> parse_order_keys();
    TaqlExpected<int64_t> parse_count(const char* what);
    // Wraps a new node, failing when it would nest too deeply.
    TaqlExpected<ExprPtr> node(Expr e);
    friend TaqlExpected<Tail> parse_tail(Parser& p);

    std::vector<Tok> tokens_;
    size_t pos_ = 0;
    int nesting_ = 0;
};

// $N (N >= 1, decimal) or a table path.
// "invalid table reference $X", "table references are 1-based".
TaqlExpected<TableRef> parse_table_ref(Parser& p);
// One Str token, or an unquoted path: the tokens from an identifier or one
// of / . - : ~ up to the next white space (or ; , ( ) [ ]), glued as
// written (007 stays 007), words such as WHERE or VALUES inside it
// included. A quoted string glued to it fails ("table path P: quote the
// whole path"). Trailing '/' removed. "expected table path, found T".
TaqlExpected<std::string> parse_table_path(Parser& p);
// The path of CREATE TABLE: the same, except that a number may start it and
// trailing '/' stay.
TaqlExpected<std::string> parse_create_path(Parser& p);
// After a whole statement: one optional ';', then the end of the text, else
// "trailing tokens after WHAT: `TEXT`" with the rest as written.
TaqlExpected<void> expect_end(Parser& p, std::string_view what);
// WHERE / ORDERBY / ORDER [BY] / LIMIT / OFFSET in any order, until another
// token.
TaqlExpected<Tail> parse_tail(Parser& p);
// name type [options], options optionally in [ ]: SHAPE=[int, ...] (stored
// reversed), NDIM=int, OPTION=int, MAXLEN=int, COMMENT=token (ignored).
// An array column exactly when NDIM is given; NDIM must equal the number of
// SHAPE extents when both are given.
TaqlExpected<ColumnDesc> parse_column_spec(Parser& p);
// TRUE / FALSE, an integer (Int, or Int64 when it needs 64 bits), a float
// (Double) or a string. "expected literal, found T".
TaqlExpected<RecordValue> parse_ddl_literal(Parser& p);

}  // namespace orvala::taql
