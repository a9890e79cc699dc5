/*
 * Renders syntax trees as text for messages. expr_debug visits each node kind and recurses into
 * its children. binop_debug names an operator together with its flags, and select_debug prints
 * every clause of a SELECT. Strings and names go through quoted_form and floats through
 * float_debug. An optional part prints as None when absent and as Some(...) when present.
 */
#include "format/quoted.h"
#include "base/result.h"
#include "taql/parse/ast.h"
#include "taql/parse/token.h"

namespace orvala::taql {

namespace {

const char* bool_text(bool b) { return b ? "true" : "false"; }

// A null clause prints as None, and a present one prints its form wrapped in Some(...).
std::string opt_expr(const ExprPtr& e) { return e ? "Some(" + expr_debug(*e) + ")" : "None"; }

template <class T>
std::string opt_int(const std::optional<T>& v) {
    // T must be arithmetic for std::to_string; it is used here for LIMIT and OFFSET.
    return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

std::string list(const std::vector<ExprPtr>& v) {
    std::string s = "[";
    // A separator goes before every element but the first, giving for example [Int(1), Int(2)], or
    // [] for an empty list.
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + expr_debug(*v[i]);
    return s + "]";
}

std::string order_keys(const std::vector<OrderKey>& keys) {
    std::string s = "[";
    for (size_t i = 0; i < keys.size(); ++i)
        s += std::string(i ? ", " : "") + "OrderKey { expr: " + expr_debug(*keys[i].expr) +
             ", desc: " + bool_text(keys[i].desc) + " }";
    return s + "]";
}

}  // namespace

std::string binop_debug(const BinOp& op) {
    using K = BinOp::Kind;
    switch (op.kind) {
        case K::Or: return "Or";
        case K::And: return "And";
        case K::Eq: return "Eq";
        case K::Ne: return "Ne";
        case K::Lt: return "Lt";
        case K::Le: return "Le";
        case K::Gt: return "Gt";
        case K::Ge: return "Ge";
        case K::Add: return "Add";
        case K::Sub: return "Sub";
        case K::Mul: return "Mul";
        case K::Div: return "Div";
        case K::Mod: return "Mod";
        case K::Like:
            return std::string("Like { case_insensitive: ") + bool_text(op.case_insensitive) +
                   ", negated: " + bool_text(op.negated) + " }";
        case K::In: return std::string("In { negated: ") + bool_text(op.negated) + " }";
        case K::Regex: return std::string("Regex { negated: ") + bool_text(op.negated) + " }";
        case K::Between: return std::string("Between { negated: ") + bool_text(op.negated) + " }";
    }
    // This is reached only for a kind value outside the enumeration, and it gives an empty string.
    return {};
}

std::string expr_debug(const Expr& e) {
    // Recursion goes one level per node, so its depth is bounded by the parser's nesting limit.
    return std::visit(
        Overload{
            [](const Expr::Int& x) { return "Int(" + std::to_string(x.value) + ")"; },
            [](const Expr::Float& x) { return "Float(" + float_debug(x.value) + ")"; },
            [](const Expr::Str& x) { return "Str(" + quoted_form(x.value) + ")"; },
            [](const Expr::Name& x) { return "Name(" + quoted_form(x.name) + ")"; },
            [](const Expr::Call& x) { return "Call(" + quoted_form(x.name) + ", " + list(x.args) + ")"; },
            [](const Expr::Unary& x) {
                // UnaryOp has only Neg and Not, so any operator that is not Neg prints as Not.
                return std::string("Unary(") + (x.op == UnaryOp::Neg ? "Neg" : "Not") + ", " +
                       expr_debug(*x.operand) + ")";
            },
            [](const Expr::Binary& x) {
                return "Binary(" + expr_debug(*x.left) + ", " + binop_debug(x.op) + ", " + expr_debug(*x.right) + ")";
            },
            [](const Expr::Index& x) { return "Index(" + expr_debug(*x.base) + ", " + expr_debug(*x.index) + ")"; },
            [](const Expr::Subquery& x) { return "Subquery(" + select_debug(*x.select) + ")"; },
            [](const Expr::Set& x) { return "Set(" + list(x.elements) + ")"; },
        },
        e.v);
}

std::string select_debug(const Select& s) {
    std::string cols = "None";
    // No column list means SELECT * and prints None. Otherwise each column prints as a pair of its
    // expression and either Some(alias) or None.
    if (s.columns) {
        cols = "Some([";
        for (size_t i = 0; i < s.columns->size(); ++i) {
            const auto& c = (*s.columns)[i];
            cols += std::string(i ? ", " : "") + "(" + expr_debug(*c.expr) + ", " +
                    (c.alias ? "Some(" + quoted_form(*c.alias) + ")" : std::string("None")) + ")";
        }
        cols += "])";
    }
    // FROM prints Path(...) for a directory or Table(n) for the n-th table handed in.
    std::string table = std::visit(Overload{[](const TableRef::Path& p) { return "Path(" + quoted_form(p.path) + ")"; },
                                            [](const TableRef::Table& t) { return "Table(" + std::to_string(t.n) + ")"; }},
                                   s.table.v);
    // Fields are printed in the order they are declared in Select.
    return std::string("Select { unique: ") + bool_text(s.unique) + ", columns: " + cols + ", table: " + table +
           ", where_: " + opt_expr(s.where_) + ", orderby: " + order_keys(s.orderby) + ", groupby: " + list(s.groupby) +
           ", having: " + opt_expr(s.having) + ", limit: " + opt_int(s.limit) + ", offset: " + opt_int(s.offset) +
           ", into: " + (s.into ? "Some(" + quoted_form(*s.into) + ")" : std::string("None")) + " }";
}

}  // namespace orvala::taql
