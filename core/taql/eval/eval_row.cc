/*
 * Evaluates a parsed expression for one row by walking the Expr variant recursively. EvalCtx holds
 * the table source and a cache of whole columns converted to TqValues. Names read through
 * EvalCtx::column, calls go through call_row, and operators use the single-value rules of ops.
 * Reusing one EvalCtx across rows reads each column from the source only once.
 */
#include "taql/eval/eval_row.h"

#include "base/stack_room.h"
#include "format/json.h"
#include "base/result.h"
#include "taql/eval/functions.h"
#include "taql/eval/ops.h"
#include "taql/parse/token.h"

namespace orvala::taql {

TaqlError no_column(std::string_view name) { return TaqlError(TaqlError::NoAttribute{std::string(name), "table"}); }

bool names_nothing(const TaqlError& e) { return e.is<TaqlError::NoAttribute>() || e.is<TaqlError::UnknownName>(); }

TaqlError row_past_end(std::string_view name, uint64_t row) {
    return TaqlError::eval("column " + std::string(name) + " has no row " + std::to_string(row));
}

// The first use of a column reads rows 0 to nrow-1 in one read_values call and caches them under
// the column index that find returns. The returned pointer stays usable after later insertions,
// because unordered_map does not move its elements on rehash. A failed read caches nothing, so the
// next call reads again.
TaqlExpected<const std::vector<TqValue>*> EvalCtx::column(std::string_view name) {
    const auto col = env_.source ? env_.source->find(name) : std::nullopt;
    if (!col) return std::unexpected(no_column(name));
    auto it = cache_.find(*col);
    if (it != cache_.end()) return &it->second;
    const uint64_t n = env_.source->nrow();
    std::vector<uint64_t> rows(n);
    for (uint64_t r = 0; r < n; ++r) rows[r] = r;
    std::vector<TqValue> values(n);
    ORVALA_TRY(env_.source->read_values(*col, rows, values.data()), TaqlError);
    return &cache_.emplace(*col, std::move(values)).first->second;
}

// Unlike column, this reads one cell on every call, caches nothing, and passes the row on without
// a bounds check.
TaqlExpected<RecordValue> EvalCtx::cell(std::string_view name, uint64_t row) const {
    const auto col = env_.source ? env_.source->find(name) : std::nullopt;
    if (!col) return std::unexpected(no_column(name));
    return env_.source->cell(*col, row);
}

RowFunction row_function(std::string_view upper) {
    if (upper == "ROWNUMBER" || upper == "ROWID" || upper == "ROWNR") return RowFunction::RowNumber;
    if (upper == "ISCOLUMN") return RowFunction::IsColumn;
    if (upper == "ISKEYWORD") return RowFunction::IsKeyword;
    return RowFunction::None;
}

// Only the first argument is used, and only when it is written as a bare name or a string literal,
// so ISCOLUMN(c) and ISCOLUMN('c') give the same name. Any other expression is rejected and never
// evaluated.
TaqlExpected<std::string> name_argument(const Expr::Call& call) {
    if (!call.args.empty()) {
        if (const auto* n = call.args[0]->get<Expr::Name>()) return n->name;
        if (const auto* s = call.args[0]->get<Expr::Str>()) return s->value;
    }
    return eval_fail(call.name + " expects a name argument");
}

bool has_column(const ColumnInput* source, std::string_view name) { return source && source->find(name); }

// Serialises the keyword set to JSON, parses it back as a record and looks the name up at its top
// level. A null source means there is no table, which gives false rather than an error.
TaqlExpected<bool> has_keyword(const ColumnInput* source, std::string_view name) {
    if (!source) return false;
    auto rec = parse_json_record(source->keywords().to_json_string_ctx());
    if (!rec) return eval_fail("iskeyword: " + rec.error().message());
    return rec->get(name) != nullptr;
}

TaqlExpected<TqValue::Subtable> run_subquery(const EvalEnv& env, const Select& select) {
    if (!env.subquery) return eval_fail("subqueries are not available here");
    return env.subquery(select);
}

TaqlExpected<TqValue> call_row(EvalCtx& ctx, const Expr::Call& call, uint64_t row) {
    // The name is upper-cased once and used for both the row-function lookup and scalar_func, so a
    // function name matches in any case. ROWNUMBER returns the row index itself, which is 0 for
    // the first row.
    const std::string upper = ascii_upper(call.name);
    switch (row_function(upper)) {
        case RowFunction::RowNumber: return TqValue(static_cast<int64_t>(row));
        case RowFunction::IsColumn: {
            ORVALA_TRY_ASSIGN(name, name_argument(call), TaqlError);
            return TqValue(has_column(ctx.env().source, name));
        }
        case RowFunction::IsKeyword: {
            ORVALA_TRY_ASSIGN(name, name_argument(call), TaqlError);
            ORVALA_TRY_ASSIGN(has, has_keyword(ctx.env().source, name), TaqlError);
            return TqValue(has);
        }
        case RowFunction::None: break;
    }
    // Arguments are evaluated left to right against the same row, and the first failure ends the
    // call before scalar_func is reached.
    std::vector<TqValue> args;
    args.reserve(call.args.size());
    for (const auto& a : call.args) {
        ORVALA_TRY_ASSIGN(v, eval_row(ctx, *a, row), TaqlError);
        args.push_back(std::move(v));
    }
    return scalar_func(upper, args);
}

TaqlExpected<TqValue> eval_row(EvalCtx& ctx, const Expr& e, uint64_t row) {
    using K = BinOp::Kind;
    // The parser bounds the depth; this bounds the stack a deep tree takes
    // in a build or thread with less room.
    if (stack_low()) return std::unexpected(TaqlError::eval("expression nested too deeply"));
    return std::visit(
        Overload{
            [](const Expr::Int& x) -> TaqlExpected<TqValue> { return TqValue(x.value); },
            [](const Expr::Float& x) -> TaqlExpected<TqValue> { return TqValue(x.value); },
            [](const Expr::Str& x) -> TaqlExpected<TqValue> { return TqValue(x.value); },
            [&](const Expr::Name& x) -> TaqlExpected<TqValue> {
                // ROWID is checked in any case before any column lookup, so this path never reads
                // a column with that name.
                if (iequals(x.name, "ROWID")) return TqValue(static_cast<int64_t>(row));
                ORVALA_TRY_ASSIGN(col, ctx.column(x.name), TaqlError);
                // The cached column holds nrow values, so a row at or past that count is reported
                // as an error instead of being indexed.
                if (row >= col->size()) return std::unexpected(row_past_end(x.name, row));
                return (*col)[row];
            },
            [&](const Expr::Call& x) -> TaqlExpected<TqValue> { return call_row(ctx, x, row); },
            [&](const Expr::Unary& x) -> TaqlExpected<TqValue> {
                ORVALA_TRY_ASSIGN(v, eval_row(ctx, *x.operand, row), TaqlError);
                if (x.op == UnaryOp::Not) return TqValue(!truthy(v));
                return negate(v);
            },
            [&](const Expr::Binary& x) -> TaqlExpected<TqValue> {
                // The right operand of BETWEEN is read as a Set whose first two elements are the
                // low and high bounds. Left, low and high are evaluated in that order.
                if (x.op.kind == K::Between) {
                    ORVALA_TRY_ASSIGN(left, eval_row(ctx, *x.left, row), TaqlError);
                    const auto& bounds = x.right->get<Expr::Set>()->elements;
                    ORVALA_TRY_ASSIGN(low, eval_row(ctx, *bounds[0], row), TaqlError);
                    ORVALA_TRY_ASSIGN(high, eval_row(ctx, *bounds[1], row), TaqlError);
                    ORVALA_TRY_ASSIGN(in, between_values(x.op.negated, left, low, high), TaqlError);
                    return TqValue(in);
                }
                if (x.op.kind == K::In) {
                    ORVALA_TRY_ASSIGN(left, eval_row(ctx, *x.left, row), TaqlError);
                    const auto* set = x.right->get<Expr::Set>();
                    if (!set) return eval_fail("IN needs a set of values, got " + expr_debug(*x.right));
                    // Every element of the set is evaluated before any comparison. An error in a
                    // later element therefore fails the expression even when an earlier element
                    // would have matched.
                    std::vector<TqValue> values;
                    for (const auto& el : set->elements) {
                        ORVALA_TRY_ASSIGN(v, eval_row(ctx, *el, row), TaqlError);
                        values.push_back(std::move(v));
                    }
                    ORVALA_TRY_ASSIGN(in, in_values(x.op.negated, left, values), TaqlError);
                    return TqValue(in);
                }
                ORVALA_TRY_ASSIGN(left, eval_row(ctx, *x.left, row), TaqlError);
                ORVALA_TRY_ASSIGN(right, eval_row(ctx, *x.right, row), TaqlError);
                return apply_binary(x.op, left, right);
            },
            [&](const Expr::Index& x) -> TaqlExpected<TqValue> {
                ORVALA_TRY_ASSIGN(base, eval_row(ctx, *x.base, row), TaqlError);
                ORVALA_TRY_ASSIGN(index, eval_row(ctx, *x.index, row), TaqlError);
                return index_value(base, index);
            },
            [&](const Expr::Subquery& x) -> TaqlExpected<TqValue> {
                // Nothing caches the result, so the subquery runs again for each row that reaches
                // this node.
                ORVALA_TRY_ASSIGN(t, run_subquery(ctx.env(), *x.select), TaqlError);
                return TqValue(std::move(t));
            },
            [&](const Expr::Set& x) -> TaqlExpected<TqValue> {
                std::vector<TqValue> values;
                for (const auto& el : x.elements) {
                    ORVALA_TRY_ASSIGN(v, eval_row(ctx, *el, row), TaqlError);
                    values.push_back(std::move(v));
                }
                return TqValue(std::move(values));
            },
        },
        e.v);
}

}  // namespace orvala::taql
