/*
 * Builds expression trees by recursive descent, with one method per precedence level from parse_or
 * down to parse_primary. Each level parses its operands by calling the next tighter level and
 * loops over its own operators, so those operators associate to the left. Every composite node
 * goes through node(), which computes its height with set_depth and rejects trees taller than
 * kMaxExprDepth. Separately, parse_unary counts the live recursion in nesting_ and checks
 * stack_low, so both tall trees and deep call chains fail early. All methods share the cursor pos_
 * and advance it as they consume tokens. A failure returns a TaqlError at once and leaves pos_
 * wherever it stopped.
 */
#include "taql/parse/parser.h"

#include "base/stack_room.h"

#include <algorithm>

namespace orvala::taql {

namespace {

std::string found(const Tok* t) { return token_text(t); }

// The same message serves both the tree-height check and the recursion check.
const char* kTooDeep = "expression nested too deeply";

// Counts one level of parser recursion for as long as it lives.
struct Nesting {
    explicit Nesting(int& n) : n_(n) { ++n_; }
    ~Nesting() { --n_; }
    int& n_;
};

}  // namespace

// A node's depth is one more than the largest stored depth of its children, and null children
// count as 0. A Binary whose children have depths 1 and 3 gets depth 4. The children's depths must
// already be set when this runs.
void set_depth(Expr& e) {
    auto d = [](const ExprPtr& p) { return p ? p->depth : 0; };
    int m = 0;
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Expr::Call>) {
                for (const auto& a : x.args) m = std::max(m, d(a));
            } else if constexpr (std::is_same_v<T, Expr::Set>) {
                for (const auto& a : x.elements) m = std::max(m, d(a));
            } else if constexpr (std::is_same_v<T, Expr::Unary>) {
                m = d(x.operand);
            } else if constexpr (std::is_same_v<T, Expr::Binary>) {
                m = std::max(d(x.left), d(x.right));
            } else if constexpr (std::is_same_v<T, Expr::Index>) {
                m = std::max(d(x.base), d(x.index));
            } else if constexpr (std::is_same_v<T, Expr::Subquery>) {
                const Select& s = *x.select;
                if (s.columns)
                    for (const auto& c : *s.columns) m = std::max(m, d(c.expr));
                m = std::max({m, d(s.where_), d(s.having)});
                for (const auto& k : s.orderby) m = std::max(m, d(k.expr));
                for (const auto& g : s.groupby) m = std::max(m, d(g));
            }
        },
        e.v);
    // Variants not matched above, such as literals and names, keep m at 0 and so get depth 1.
    e.depth = m + 1;
}

// The token is consumed even when it is not an identifier.
TaqlExpected<std::string> Parser::expect_ident() {
    const Tok* t = next();
    if (!t || !t->is_ident()) return parse_fail("expected identifier, found " + found(t));
    return t->text;
}

TaqlExpected<void> Parser::expect_op(std::string_view op) {
    const Tok* t = next();
    if (!t || !t->is_op(op)) return parse_fail("expected `" + std::string(op) + "`, found " + found(t));
    return {};
}

// parse_or and the other binary levels loop instead of recursing, so a long chain never nests
// calls deeply. Yet the tree leans left and grows one level per operator, and only this check
// stops it.
TaqlExpected<ExprPtr> Parser::node(Expr e) {
    set_depth(e);
    if (e.depth > kMaxExprDepth) return parse_fail(kTooDeep);
    return std::make_unique<Expr>(std::move(e));
}

TaqlExpected<ExprPtr> Parser::parse_or() {
    ORVALA_TRY_ASSIGN(left, parse_and(), TaqlError);
    // OR is also written || or |. a OR b OR c gives Or(Or(a, b), c).
    while (peek_word("OR") || peek_op("||") || peek_op("|")) {
        ++pos_;
        ORVALA_TRY_ASSIGN(right, parse_and(), TaqlError);
        ORVALA_TRY_ASSIGN(n, node(Expr{Expr::Binary{std::move(left), BinOp{BinOp::Kind::Or}, std::move(right)}}),
                          TaqlError);
        left = std::move(n);
    }
    return left;
}

TaqlExpected<ExprPtr> Parser::parse_and() {
    ORVALA_TRY_ASSIGN(left, parse_cmp(), TaqlError);
    // AND is also written && or &, and binds tighter than OR: a OR b AND c gives Or(a, And(b, c)).
    while (peek_word("AND") || peek_op("&&") || peek_op("&")) {
        ++pos_;
        ORVALA_TRY_ASSIGN(right, parse_cmp(), TaqlError);
        ORVALA_TRY_ASSIGN(n, node(Expr{Expr::Binary{std::move(left), BinOp{BinOp::Kind::And}, std::move(right)}}),
                          TaqlError);
        left = std::move(n);
    }
    return left;
}

// The opening bracket decides the closing one: ( must close with ) and [ with ]. An empty set is
// allowed, and every element is a full expression.
TaqlExpected<ExprPtr> Parser::parse_set() {
    const Tok* t = next();
    if (!t || !(t->is_op("[") || t->is_op("("))) return parse_fail("IN expects a set, found " + found(t));
    const std::string close = t->is_op("[") ? "]" : ")";
    Expr::Set set;
    if (peek_op(close)) {
        ++pos_;
    } else {
        for (;;) {
            ORVALA_TRY_ASSIGN(e, parse_or(), TaqlError);
            set.elements.push_back(std::move(e));
            if (peek_op(",")) {
                ++pos_;
                continue;
            }
            ORVALA_TRY(expect_op(close), TaqlError);
            break;
        }
    }
    return node(Expr{std::move(set)});
}

// Parses at most one comparison. In a < b < c, only a < b is built, and the second < is left for
// the callers, where it starts nothing.
TaqlExpected<ExprPtr> Parser::parse_cmp() {
    using K = BinOp::Kind;
    ORVALA_TRY_ASSIGN(left, parse_add(), TaqlError);
    const Tok* t = peek();
    if (!t) return left;
    if (t->is_ident()) {
        bool negated = false;
        // If NOT is not followed by IN, BETWEEN or LIKE, the cursor is rewound here. Both words
        // are then left unconsumed for the caller.
        const size_t saved = pos_;
        if (t->is_word("NOT")) {
            negated = true;
            ++pos_;
            t = peek();
        }
        if (t && t->is_word("IN")) {
            ++pos_;
            ORVALA_TRY_ASSIGN(set, parse_set(), TaqlError);
            BinOp op{K::In, false, negated};
            return node(Expr{Expr::Binary{std::move(left), op, std::move(set)}});
        }
        if (t && t->is_word("BETWEEN")) {
            // x [NOT] BETWEEN low AND high: one operator, both ends
            // included; the bounds are sums, so the AND between them is
            // this operator's own.
            ++pos_;
            // The bounds are sums, so x BETWEEN 1 AND 5 AND y gives And(Between(x, [1, 5]), y).
            ORVALA_TRY_ASSIGN(low, parse_add(), TaqlError);
            if (!peek_word("AND")) return parse_fail("expected AND in BETWEEN, found " + found(peek()));
            ++pos_;
            ORVALA_TRY_ASSIGN(high, parse_add(), TaqlError);
            Expr::Set bounds;
            bounds.elements.push_back(std::move(low));
            bounds.elements.push_back(std::move(high));
            // The Set holding the bounds also goes through node(), so it counts toward the tree
            // depth.
            ORVALA_TRY_ASSIGN(range, node(Expr{std::move(bounds)}), TaqlError);
            BinOp op{K::Between, false, negated};
            return node(Expr{Expr::Binary{std::move(left), op, std::move(range)}});
        }
        if (t && (t->is_word("LIKE") || t->is_word("ILIKE"))) {
            const bool ci = t->is_word("ILIKE");
            ++pos_;
            // The pattern is a single unary operand rather than a sum, so an operator after it is
            // left unconsumed.
            ORVALA_TRY_ASSIGN(right, parse_unary(), TaqlError);
            BinOp op{K::Like, ci, negated};
            return node(Expr{Expr::Binary{std::move(left), op, std::move(right)}});
        }
        pos_ = saved;
        return left;
    }
    // Any token that is neither a word nor an operator, such as a literal, ends this level.
    if (t->kind != Tok::Kind::Op) return left;
    BinOp op;
    const std::string& s = t->text;
    if (s == "=" || s == "==") op.kind = K::Eq;
    else if (s == "!=" || s == "<>") op.kind = K::Ne;
    else if (s == "<") op.kind = K::Lt;
    else if (s == "<=") op.kind = K::Le;
    else if (s == ">") op.kind = K::Gt;
    else if (s == ">=") op.kind = K::Ge;
    else if (s == "~") op.kind = K::Regex;
    else if (s == "!~") op = BinOp{K::Regex, false, true};
    else return left;
    ++pos_;
    // The right side is a sum, so comparisons never chain.
    ORVALA_TRY_ASSIGN(right, parse_add(), TaqlError);
    return node(Expr{Expr::Binary{std::move(left), op, std::move(right)}});
}

TaqlExpected<ExprPtr> Parser::parse_add() {
    ORVALA_TRY_ASSIGN(left, parse_mul(), TaqlError);
    for (;;) {
        BinOp op;
        if (peek_op("+")) op.kind = BinOp::Kind::Add;
        else if (peek_op("-")) op.kind = BinOp::Kind::Sub;
        else return left;
        ++pos_;
        ORVALA_TRY_ASSIGN(right, parse_mul(), TaqlError);
        ORVALA_TRY_ASSIGN(n, node(Expr{Expr::Binary{std::move(left), op, std::move(right)}}), TaqlError);
        left = std::move(n);
    }
}

TaqlExpected<ExprPtr> Parser::parse_mul() {
    ORVALA_TRY_ASSIGN(left, parse_unary(), TaqlError);
    for (;;) {
        BinOp op;
        if (peek_op("*")) op.kind = BinOp::Kind::Mul;
        else if (peek_op("/")) op.kind = BinOp::Kind::Div;
        else if (peek_op("%")) op.kind = BinOp::Kind::Mod;
        else return left;
        ++pos_;
        ORVALA_TRY_ASSIGN(right, parse_unary(), TaqlError);
        ORVALA_TRY_ASSIGN(n, node(Expr{Expr::Binary{std::move(left), op, std::move(right)}}), TaqlError);
        left = std::move(n);
    }
}

// Parentheses, call arguments, sets, indexes and subqueries all come back here through parse_or.
// Counting at this point therefore measures every recursive re-entry, before any deeper call is
// made.
TaqlExpected<ExprPtr> Parser::parse_unary() {
    Nesting guard(nesting_);
    // The limit trips when kMaxExprDepth + 1 levels are live at once, or earlier if the stack runs
    // low.
    if (nesting_ > kMaxExprDepth || stack_low()) return parse_fail(kTooDeep);
    std::optional<UnaryOp> op;
    if (peek_op("-")) op = UnaryOp::Neg;
    else if (peek_op("!") || peek_op("~") || peek_word("NOT")) op = UnaryOp::Not;
    if (!op) return parse_postfix();
    ++pos_;
    // Prefix operators nest to the right, so - - x gives Neg(Neg(x)). NOT binds tighter than
    // comparisons: NOT a = b parses as (NOT a) = b.
    ORVALA_TRY_ASSIGN(operand, parse_unary(), TaqlError);
    return node(Expr{Expr::Unary{*op, std::move(operand)}});
}

TaqlExpected<ExprPtr> Parser::parse_postfix() {
    ORVALA_TRY_ASSIGN(base, parse_primary(), TaqlError);
    // Indexes chain to the left: a[1][2] gives Index(Index(a, 1), 2).
    while (peek_op("[")) {
        ++pos_;
        ORVALA_TRY_ASSIGN(index, parse_or(), TaqlError);
        ORVALA_TRY(expect_op("]"), TaqlError);
        ORVALA_TRY_ASSIGN(n, node(Expr{Expr::Index{std::move(base), std::move(index)}}), TaqlError);
        base = std::move(n);
    }
    return base;
}

TaqlExpected<ExprPtr> Parser::parse_primary() {
    const Tok* t = peek();
    if (!t) return parse_fail("unexpected end of statement in expression");
    switch (t->kind) {
        case Tok::Kind::Int:
        case Tok::Kind::Float: {
            ++pos_;
            // 4778968950s: a unit glued to a number is not understood, and
            // dropping it would change the value meant.
            if (const Tok* u = peek(); u && !u->spaced && u->is_ident())
                return parse_fail("units after a number are not supported: `" +
                                  clipped(t->raw + u->raw) + "`");
            // Literal leaves are built without node() and skip the depth check; their depth is
            // whatever the make_ helpers store.
            if (t->kind == Tok::Kind::Int) return Expr::make_int(t->int_value);
            return Expr::make_float(t->float_value);
        }
        case Tok::Kind::Str: ++pos_; return Expr::make_str(t->text);
        case Tok::Kind::Ident: {
            ++pos_;
            // peek_op ignores spacing, so an identifier with ( as the next token is a call even
            // when a space comes between them.
            if (peek_op("(")) {
                ++pos_;
                Expr::Call call{t->text, {}};
                if (peek_op(")")) {
                    ++pos_;
                } else {
                    for (;;) {
                        ORVALA_TRY_ASSIGN(a, parse_or(), TaqlError);
                        call.args.push_back(std::move(a));
                        if (peek_op(",")) {
                            ++pos_;
                            continue;
                        }
                        ORVALA_TRY(expect_op(")"), TaqlError);
                        break;
                    }
                }
                return node(Expr{std::move(call)});
            }
            // TRUE and FALSE are recognised only when no ( follows; TRUE() would be a call.
            if (t->is_word("TRUE")) return Expr::make_int(1);
            if (t->is_word("FALSE")) return Expr::make_int(0);
            return Expr::make_name(t->text);
        }
        case Tok::Kind::Op:
            if (t->is_op("(")) {
                ++pos_;
                ORVALA_TRY_ASSIGN(e, parse_or(), TaqlError);
                ORVALA_TRY(expect_op(")"), TaqlError);
                // Parentheses add no node, so (a) and a give the same tree. Their nesting is
                // bounded by nesting_ instead.
                return e;
            }
            if (t->is_op("[")) {
                ++pos_;
                // The bracket must hold a complete SELECT, starting with the word SELECT and
                // followed by ].
                ORVALA_TRY_ASSIGN(sel, parse_select(), TaqlError);
                ORVALA_TRY(expect_op("]"), TaqlError);
                return node(Expr{Expr::Subquery{std::move(sel)}});
            }
            break;
    }
    // Reached for operators other than ( and [, for example a stray ) or a comma.
    return parse_fail("unexpected token in expression: " + found(t));
}

}  // namespace orvala::taql
