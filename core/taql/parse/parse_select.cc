// SELECT, its column list and the clauses shared with UPDATE and DELETE.
#include "taql/parse/parser.h"

namespace orvala::taql {

namespace {

std::string found(const Tok* t) { return token_text(t); }

}  // namespace

// Each column is a full expression from parse_or, so an alias follows the whole expression, as in
// a+b AS s. The list ends at the first element that is not followed by a comma.
TaqlExpected<std::vector<SelectColumn>> Parser::parse_column_list() {
    std::vector<SelectColumn> cols;
    for (;;) {
        ORVALA_TRY_ASSIGN(e, parse_or(), TaqlError);
        SelectColumn c{std::move(e), std::nullopt};
        if (peek_word("AS")) {
            // Once AS has been consumed, an identifier must follow.
            ++pos_;
            ORVALA_TRY_ASSIGN(alias, expect_ident(), TaqlError);
            c.alias = std::move(alias);
        }
        cols.push_back(std::move(c));
        if (!peek_op(",")) return cols;
        ++pos_;
    }
}

// Keys default to ascending. ASC is consumed but changes nothing.
TaqlExpected<std::vector<OrderKey>> Parser::parse_order_keys() {
    std::vector<OrderKey> keys;
    for (;;) {
        ORVALA_TRY_ASSIGN(e, parse_or(), TaqlError);
        OrderKey k{std::move(e), false};
        if (peek_word("DESC")) {
            ++pos_;
            k.desc = true;
        } else if (peek_word("ASC")) {
            ++pos_;
        }
        keys.push_back(std::move(k));
        if (!peek_op(",")) return keys;
        ++pos_;
    }
}

// The value of LIMIT or OFFSET: an integer, with an optional leading minus.
TaqlExpected<int64_t> Parser::parse_count(const char* what) {
    // The minus must be its own operator token before the Int. It is applied after the read, so
    // LIMIT -3 gives -3.
    bool minus = false;
    if (peek_op("-")) {
        minus = true;
        ++pos_;
    }
    const Tok* t = next();
    if (!t || t->kind != Tok::Kind::Int)
        return parse_fail(std::string("expected integer ") + what + ", found " + found(t));
    // The value is returned as read; any range check is left to the caller.
    return minus ? -t->int_value : t->int_value;
}

// The keyword is read as an identifier, so a first token that is no identifier fails with
// "expected identifier" before the SELECT test.
TaqlExpected<std::unique_ptr<Select>> Parser::parse_select() {
    ORVALA_TRY_ASSIGN(word, expect_ident(), TaqlError);
    // tokens_[pos_ - 1] is the token that expect_ident has just consumed.
    if (!iequals(word, "SELECT")) return parse_fail("expected SELECT, found " + found(&tokens_[pos_ - 1]));
    auto sel = std::make_unique<Select>();
    if (peek_word("UNIQUE")) {
        ++pos_;
        sel->unique = true;
    }
    // * leaves columns unset, and set_depth in parser.cc tests for that.
    if (peek_op("*")) {
        ++pos_;
    } else {
        ORVALA_TRY_ASSIGN(cols, parse_column_list(), TaqlError);
        sel->columns = std::move(cols);
    }
    // INTO is accepted only between the column list and FROM.
    if (peek_word("INTO")) {
        ++pos_;
        ORVALA_TRY_ASSIGN(path, parse_table_path(*this), TaqlError);
        sel->into = std::move(path);
    }
    ORVALA_TRY_ASSIGN(from, expect_ident(), TaqlError);
    if (!iequals(from, "FROM")) return parse_fail("expected FROM, found " + found(&tokens_[pos_ - 1]));
    ORVALA_TRY_ASSIGN(table, parse_table_ref(*this), TaqlError);
    sel->table = std::move(table);
    // The loop ends at the first token that starts no clause. That token is left for expect_end
    // or, in a subquery, for the closing ].
    for (;;) {
        if (peek_word("WHERE")) {
            ++pos_;
            ORVALA_TRY_ASSIGN(e, parse_or(), TaqlError);
            sel->where_ = std::move(e);
        } else if (peek_word("GROUPBY")) {
            ++pos_;
            for (;;) {
                ORVALA_TRY_ASSIGN(e, parse_or(), TaqlError);
                sel->groupby.push_back(std::move(e));
                if (!peek_op(",")) break;
                ++pos_;
            }
        } else if (peek_word("HAVING")) {
            ++pos_;
            ORVALA_TRY_ASSIGN(e, parse_or(), TaqlError);
            sel->having = std::move(e);
        } else if (peek_word("ORDERBY") || peek_word("ORDER")) {
            // ORDER may be followed by an optional BY. ORDERBY takes its keys directly.
            const bool order = peek_word("ORDER");
            ++pos_;
            if (order && peek_word("BY")) ++pos_;
            ORVALA_TRY_ASSIGN(keys, parse_order_keys(), TaqlError);
            // Keys from repeated ORDER clauses are appended, so ORDERBY a ORDERBY b sorts by a and
            // then by b.
            for (auto& k : keys) sel->orderby.push_back(std::move(k));
        } else if (peek_word("LIMIT")) {
            ++pos_;
            ORVALA_TRY_ASSIGN(n, parse_count("LIMIT"), TaqlError);
            sel->limit = n;
        } else if (peek_word("OFFSET")) {
            ++pos_;
            ORVALA_TRY_ASSIGN(n, parse_count("OFFSET"), TaqlError);
            sel->offset = n;
        } else {
            break;
        }
    }
    // A HAVING that no grouping can apply to would be dropped unseen.
    if (sel->having && sel->groupby.empty()) return parse_fail("HAVING needs GROUPBY");
    return sel;
}

// Handles the same clauses as parse_select except GROUPBY and HAVING. It is a friend of Parser so
// that it can reuse the private parse_order_keys and parse_count.
TaqlExpected<Tail> parse_tail(Parser& p) {
    Tail tail;
    for (;;) {
        if (p.peek_word("WHERE")) {
            p.next();
            ORVALA_TRY_ASSIGN(e, p.parse_or(), TaqlError);
            tail.where_ = std::move(e);
        } else if (p.peek_word("ORDERBY") || p.peek_word("ORDER")) {
            const bool order = p.peek_word("ORDER");
            p.next();
            if (order && p.peek_word("BY")) p.next();
            ORVALA_TRY_ASSIGN(keys, p.parse_order_keys(), TaqlError);
            for (auto& k : keys) tail.orderby.push_back(std::move(k));
        } else if (p.peek_word("LIMIT")) {
            p.next();
            ORVALA_TRY_ASSIGN(n, p.parse_count("LIMIT"), TaqlError);
            tail.limit = n;
        } else if (p.peek_word("OFFSET")) {
            p.next();
            ORVALA_TRY_ASSIGN(n, p.parse_count("OFFSET"), TaqlError);
            tail.offset = n;
        } else {
            // Returns at the first other token without checking it; the caller must still call
            // expect_end.
            return tail;
        }
    }
}

}  // namespace orvala::taql
