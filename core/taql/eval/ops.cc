/*
 * Applies the TaQL operator rules to values that are already evaluated: negation, arithmetic,
 * comparisons, LIKE and ~ matching, IN, BETWEEN, and indexing. apply_binary sends LIKE and ~ to
 * their matchers and all other operators to eval_binary. IN and BETWEEN take their right side as
 * separate values. Integer overflow wraps through unsigned casts.
 */
#include "taql/eval/ops.h"

#include <cmath>
#include <limits>

#include "base/result.h"
#include "taql/eval/regex.h"
#include "taql/parse/token.h"

namespace orvala::taql {

TaqlExpected<TqValue> negate(const TqValue& v) {
    // Negating through uint64_t avoids signed overflow and leaves INT64_MIN unchanged.
    if (const auto* i = v.get<int64_t>()) return TqValue(static_cast<int64_t>(0ULL - static_cast<uint64_t>(*i)));
    if (const auto* f = v.get<double>()) return TqValue(-*f);
    return eval_fail("cannot negate " + value_debug(v));
}

TaqlExpected<int64_t> int_arith(BinOp::Kind op, int64_t a, int64_t b) {
    using K = BinOp::Kind;
    // Doing + - * on unsigned copies makes overflow wrap modulo 2^64; for example, INT64_MAX + 1
    // gives INT64_MIN.
    const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    switch (op) {
        case K::Add: return static_cast<int64_t>(ua + ub);
        case K::Sub: return static_cast<int64_t>(ua - ub);
        case K::Mul: return static_cast<int64_t>(ua * ub);
        case K::Div: {
            if (b == 0) return eval_fail("division by zero");
            if (b == -1) return static_cast<int64_t>(0ULL - ua);  // MIN / -1 wraps to MIN
            int64_t q = a / b;
            const int64_t r = a % b;
            // Worked example: -7 / 2 truncates to -3 with remainder -1, so q becomes -4 (remainder
            // 1). -7 / -2 truncates to 3 with remainder -1, so q becomes 4.
            if (r < 0) q = b > 0 ? q - 1 : q + 1;  // Euclidean: the remainder is never negative
            return q;
        }
        case K::Mod:
            if (b == 0) return eval_fail("division by zero");
            // This returns early because INT64_MIN % -1 is undefined in C++.
            if (b == -1) return int64_t{0};
            // The remainder's sign follows a, so -7 % 2 is -1 while -7 / 2 above gives -4.
            return a % b;
        default: return int64_t{0};
    }
}

double float_arith(BinOp::Kind op, double a, double b) {
    using K = BinOp::Kind;
    switch (op) {
        case K::Add: return a + b;
        case K::Sub: return a - b;
        case K::Mul: return a * b;
        // This is plain IEEE division: 1.0 / 0.0 is infinity and 0.0 / 0.0 is NaN, with no
        // division-by-zero error as on the integer path.
        case K::Div: return a / b;
        case K::Mod: return std::fmod(a, b);
        default: return 0.0;
    }
}

TaqlExpected<TqValue> eval_binary(const BinOp& op, const TqValue& l, const TqValue& r) {
    using K = BinOp::Kind;
    switch (op.kind) {
        case K::Or: return TqValue(truthy(l) || truthy(r));
        case K::And: return TqValue(truthy(l) && truthy(r));
        case K::Eq:
        case K::Ne: {
            ORVALA_TRY_ASSIGN(eq, values_equal(l, r), TaqlError);
            return TqValue(op.kind == K::Eq ? eq : !eq);
        }
        case K::Lt: return TqValue(compare(l, r) < 0);
        case K::Le: return TqValue(compare(l, r) <= 0);
        case K::Gt: return TqValue(compare(l, r) > 0);
        case K::Ge: return TqValue(compare(l, r) >= 0);
        case K::Add:
        case K::Sub:
        case K::Mul:
        case K::Div:
        case K::Mod: {
            if (!l.is_number()) return eval_fail("not numeric: " + value_debug(l));
            if (!r.is_number()) return eval_fail("not numeric: " + value_debug(r));
            // The integer path is taken only when neither side is a Float. A Bool counts as 0 or
            // 1, so true + 2 gives Int 3 while true + 2.0 gives Float 3.0.
            if (!l.get<double>() && !r.get<double>()) {
                const int64_t a = l.get<bool>() ? *l.get<bool>() : *l.get<int64_t>();
                const int64_t b = r.get<bool>() ? *r.get<bool>() : *r.get<int64_t>();
                ORVALA_TRY_ASSIGN(x, int_arith(op.kind, a, b), TaqlError);
                return TqValue(x);
            }
            return TqValue(float_arith(op.kind, *as_f(l), *as_f(r)));
        }
        case K::Like:
        case K::In:
        case K::Between:
        case K::Regex: return eval_fail("LIKE/IN/~ must be evaluated in their expression context");
    }
    return eval_fail("LIKE/IN/~ must be evaluated in their expression context");
}

TaqlExpected<bool> like_value(const BinOp& op, const TqValue& left, const TqValue& pattern) {
    const auto* p = pattern.get<std::string>();
    if (!p) return eval_fail("LIKE pattern must be a string, got " + value_debug(pattern));
    // The left value is stringified, so a number is matched by its text. Comparing with negated
    // acts as exclusive-or, which flips the result for NOT LIKE.
    return sql_like(stringify(left), *p, op.case_insensitive) != op.negated;
}

TaqlExpected<TqValue> apply_binary(const BinOp& op, const TqValue& left, const TqValue& right) {
    if (op.kind == BinOp::Kind::Like) {
        ORVALA_TRY_ASSIGN(m, like_value(op, left, right), TaqlError);
        return TqValue(m);
    }
    if (op.kind == BinOp::Kind::Regex) {
        ORVALA_TRY_ASSIGN(m, regex_value(op.negated, left, right), TaqlError);
        return TqValue(m);
    }
    return eval_binary(op, left, right);
}

TaqlExpected<bool> regex_value(bool negated, const TqValue& left, const TqValue& right) {
    bool m = false;
    if (const auto* s = right.get<std::string>()) {
        m = regex_search(stringify(left), *s);
    } else if (const auto* r = right.get<RegexValue>()) {
        switch (r->kind) {
            case PatternKind::Regex: m = regex_search(stringify(left), r->text); break;
            case PatternKind::Pattern: m = wildcard_match(stringify(left), r->text); break;
            case PatternKind::SqlPattern: m = sql_like(stringify(left), r->text, false); break;
        }
    } else {
        return eval_fail("~ needs a regex/pattern/sqlpattern on the right, got " + value_debug(right));
    }
    return m != negated;
}

TaqlExpected<bool> in_values(bool negated, const TqValue& left, std::span<const TqValue> set) {
    for (const auto& e : set) {
        ORVALA_TRY_ASSIGN(eq, values_equal(e, left), TaqlError);
        // The loop stops at the first equal element, so later elements are never compared and
        // their comparison errors never surface.
        if (eq) return !negated;
    }
    return negated;
}

TaqlExpected<bool> between_values(bool negated, const TqValue& x, const TqValue& low, const TqValue& high) {
    // Both comparisons run even when the first is false. Each goes through eval_binary, so compare
    // decides the ordering between types.
    ORVALA_TRY_ASSIGN(ge, eval_binary(BinOp{BinOp::Kind::Ge}, x, low), TaqlError);
    ORVALA_TRY_ASSIGN(le, eval_binary(BinOp{BinOp::Kind::Le}, x, high), TaqlError);
    return (truthy(ge) && truthy(le)) != negated;
}

TaqlExpected<TqValue> index_value(const TqValue& base, const TqValue& index) {
    int64_t i = 0;
    if (const auto* x = index.get<int64_t>()) {
        i = *x;
    } else if (const auto* f = index.get<double>()) {
        // Truncated toward zero, saturating at the 64-bit limits; NaN is 0.
        if (std::isnan(*f)) i = 0;
        else if (*f >= 9223372036854775808.0) i = std::numeric_limits<int64_t>::max();
        else if (*f < -9223372036854775808.0) i = std::numeric_limits<int64_t>::min();
        else i = static_cast<int64_t>(*f);
    } else {
        return eval_fail("array index must be an integer, found " + value_debug(index));
    }
    if (const auto* a = base.get<std::vector<TqValue>>()) {
        const int64_t n = static_cast<int64_t>(a->size());
        // Negative indices count from the end. With n = 3, an index of -1 gives k = 2, while -4
        // lies below -n, becomes -1 and yields Int(0). A Float index is truncated first, so -1.5
        // also picks element 2.
        const int64_t k = i >= 0 ? i : (i < -n ? -1 : n + i);
        if (k < 0 || k >= n) return TqValue(int64_t{0});
        return (*a)[static_cast<size_t>(k)];
    }
    if (const auto* t = base.get<TqValue::Subtable>()) {
        const TaqlTable& tab = **t;
        if (tab.columns.empty()) return eval_fail("subquery has no column");
        // Subquery rows are indexed only from 0; a negative index gives Int(0) rather than
        // counting from the end.
        if (i < 0 || static_cast<uint64_t>(i) >= tab.columns[0].size()) return TqValue(int64_t{0});
        return cell_value(tab.columns[0][static_cast<size_t>(i)]);
    }
    return eval_fail("cannot index " + value_debug(base) + " with [" + std::to_string(i) + "]");
}

}  // namespace orvala::taql
