/*
 * Runs SELECT over one resolved table and shares its row selection with UPDATE and DELETE.
 * run_select resolves the table and wraps it in TableColumns and an EvalCtx whose subquery
 * callback calls run_select again. It then takes plain_select when there is no GROUPBY and
 * grouped_select otherwise. Both reduce the table to row numbers, or to groups of them, through
 * WHERE, ordering, OFFSET and LIMIT before any projected cell is read. filter_rows is the common
 * WHERE scan: it tries a fast path for stored tables, else evaluates a compiled expression batch
 * by batch.
 */
#include "taql/exec/select.h"

#include <algorithm>
#include <unordered_set>

#include "base/result.h"
#include "base/stack_room.h"
#include "table/table_path.h"
#include "taql/agg/group_eval.h"
#include "taql/agg/grouping.h"
#include "taql/agg/order.h"
#include "taql/eval/vector_eval.h"
#include "taql/exec/fast_filter.h"
#include "taql/parse/token.h"

namespace orvala::taql {
namespace {

// OFFSET and LIMIT as a window over `count` items: negative values count
// as 0, no LIMIT takes everything.
struct Window {
    // Index of the first kept item; end is one past the last, with first <= end <= count.
    uint64_t first = 0;
    uint64_t end = 0;
};

// e.g. count 10, OFFSET 8, LIMIT 5 gives off 8 and end 8 + min(5, 2) = 10; OFFSET 20 clamps off to
// 10 and leaves an empty window. Bounding the limit by count - off keeps off + limit within count.
Window window(uint64_t count, std::optional<int64_t> offset, std::optional<int64_t> limit) {
    const uint64_t off = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(offset.value_or(0), 0)), count);
    uint64_t end = count;
    if (limit) end = off + std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(*limit, 0)), count - off);
    return {off, end};
}

// The tail is erased before the head, so w.end still indexes the original positions.
template <class T>
void cut(std::vector<T>& items, std::optional<int64_t> offset, std::optional<int64_t> limit) {
    const Window w = window(items.size(), offset, limit);
    items.erase(items.begin() + static_cast<ptrdiff_t>(w.end), items.end());
    items.erase(items.begin(), items.begin() + static_cast<ptrdiff_t>(w.first));
}

// How many rows a scan in row order must keep for OFFSET + LIMIT.
uint64_t rows_needed(std::optional<int64_t> offset, std::optional<int64_t> limit) {
    // No LIMIT: the scan may not stop early.
    if (!limit) return UINT64_MAX;
    const uint64_t off = static_cast<uint64_t>(std::max<int64_t>(offset.value_or(0), 0));
    const uint64_t lim = static_cast<uint64_t>(std::max<int64_t>(*limit, 0));
    // OFFSET plus LIMIT, saturating at UINT64_MAX, e.g. OFFSET 5, LIMIT 10 gives 15.
    return lim > UINT64_MAX - off ? UINT64_MAX : off + lim;
}

// The rows of the plain path (and of UPDATE and DELETE) after WHERE,
// ORDERBY, OFFSET and LIMIT.
TaqlExpected<std::vector<uint64_t>> plain_rows(EvalCtx& ctx, const Expr* where, std::span<const OrderKey> orderby,
                                               std::optional<int64_t> offset, std::optional<int64_t> limit) {
    const uint64_t n = ctx.env().source->nrow();
    std::vector<uint64_t> rows;
    if (orderby.empty()) {
        const uint64_t need = rows_needed(offset, limit);
        // No WHERE and no ORDERBY: the window's row numbers are listed without a scan, e.g. 100
        // rows with OFFSET 10 and LIMIT 5 give rows 10 to 14.
        if (!where) {
            const Window w = window(n, offset, limit);
            rows.resize(w.end - w.first);
            for (uint64_t k = 0; k < rows.size(); ++k) rows[k] = w.first + k;
            return rows;
        }
        // need is 0 only for a LIMIT of 0 or less with no positive OFFSET; the condition is then
        // never evaluated, so none of its errors can surface.
        if (need == 0) return rows;
        // The scan stops after need matches; cut below then drops the OFFSET prefix.
        ORVALA_TRY_ASSIGN(kept, filter_rows(ctx.env(), where, n, need), TaqlError);
        rows = std::move(kept);
    } else {
        // Sorting needs every matching row, so no stop bound is passed; a null WHERE keeps all
        // rows.
        ORVALA_TRY_ASSIGN(kept, filter_rows(ctx.env(), where, n), TaqlError);
        ORVALA_TRY_ASSIGN(sorted, sort_rows(ctx, kept, orderby), TaqlError);
        rows = std::move(sorted);
    }
    cut(rows, offset, limit);
    return rows;
}

// One projected column: a stored column copied cell by cell, or an
// expression evaluated.
struct Projection {
    // Null for the implicit all-columns projection of a SELECT without a column list.
    const Expr* expr = nullptr;
    std::string name;
    std::optional<size_t> column;  // set for a plain column name
};

// ROWID and GROWID are no columns: in a grouped projection the evaluator
// says how to write them.
bool is_plain_name(const Expr& e) {
    const auto* n = e.get<Expr::Name>();
    return n && !iequals(n->name, "ROWID") && !iequals(n->name, "GROWID");
}

// Without a column list, every source column is taken in order and copied as stored. A plain name
// missing from the source fails the statement with no_column.
TaqlExpected<std::vector<Projection>> projections(const Select& s, const ColumnInput& source) {
    std::vector<Projection> out;
    if (!s.columns) {
        for (size_t c = 0; c < source.ncol(); ++c) out.push_back({nullptr, source.column_name(c), c});
        return out;
    }
    int unnamed = 0;
    for (const auto& col : *s.columns) {
        Projection p{col.expr.get(), {}, std::nullopt};
        const bool plain = is_plain_name(*col.expr);
        if (plain) {
            const std::string& name = col.expr->get<Expr::Name>()->name;
            p.column = source.find(name);
            if (!p.column) return std::unexpected(no_column(name));
        }
        // e.g. SELECT a, b+1, c AS x, 2*a gives names a, col0, x, col1. ROWID keeps its own name,
        // because it is still a Name expression.
        if (col.alias) p.name = *col.alias;
        else if (const auto* n = col.expr->get<Expr::Name>()) p.name = n->name;
        else p.name = "col" + std::to_string(unnamed++);
        out.push_back(std::move(p));
    }
    return out;
}

// A failed read becomes "getcell COL[ROW]: message".
TaqlExpected<RecordValue> stored_cell(const ColumnInput& source, size_t col, uint64_t row) {
    auto cell = source.cell(col, row);
    if (!cell)
        return eval_fail("getcell " + source.column_name(col) + "[" + std::to_string(row) + "]: " + cell.error().message());
    return std::move(*cell);
}

TaqlExpected<std::vector<RecordValue>> stored_cells(const ColumnInput& source, size_t col,
                                                    std::span<const uint64_t> rows) {
    std::vector<RecordValue> cells;
    cells.reserve(rows.size());
    for (uint64_t r : rows) {
        ORVALA_TRY_ASSIGN(c, stored_cell(source, col, r), TaqlError);
        cells.push_back(std::move(c));
    }
    return cells;
}

// UNIQUE: a row goes when its cells' JSON texts equal an earlier kept row's.
void drop_repeated_rows(TaqlTable& t) {
    // No columns means no rows to compare.
    if (t.columns.empty()) return;
    const size_t n = t.columns.front().size();
    std::unordered_set<std::string> seen;
    std::vector<size_t> keep;
    for (size_t r = 0; r < n; ++r) {
        // Each JSON text is prefixed by its length, so cell boundaries cannot blur: texts ab|c
        // give "2:ab1:c" and a|bc give "1:a2:bc".
        std::string key;
        for (const auto& col : t.columns) {
            const std::string json = col[r].to_json_string_ctx();
            key += std::to_string(json.size()) + ":" + json;
        }
        // The first occurrence is kept and the row order is preserved.
        if (seen.insert(std::move(key)).second) keep.push_back(r);
    }
    // Nothing was repeated: the columns are left untouched.
    if (keep.size() == n) return;
    for (auto& col : t.columns) {
        std::vector<RecordValue> kept;
        kept.reserve(keep.size());
        for (size_t r : keep) kept.push_back(std::move(col[r]));
        col = std::move(kept);
    }
}

TaqlExpected<TaqlTable> plain_select(const Select& s, EvalCtx& ctx) {
    const ColumnInput& source = *ctx.env().source;
    ORVALA_TRY_ASSIGN(rows, plain_rows(ctx, s.where_.get(), s.orderby, s.offset, s.limit), TaqlError);
    ORVALA_TRY_ASSIGN(projs, projections(s, source), TaqlError);
    TaqlTable out;
    for (auto& p : projs) {
        out.colnames.push_back(p.name);
        if (p.column) {
            ORVALA_TRY_ASSIGN(cells, stored_cells(source, *p.column, rows), TaqlError);
            out.columns.push_back(std::move(cells));
            continue;
        }
        // Compiled per projection and evaluated over the final row list only, so rows cut by
        // OFFSET or LIMIT are never evaluated.
        ORVALA_TRY_ASSIGN(compiled, CompiledExpr::compile(*p.expr, ctx.env()), TaqlError);
        ORVALA_TRY_ASSIGN(values, compiled.values(rows), TaqlError);
        std::vector<RecordValue> cells;
        cells.reserve(values.size());
        for (const auto& v : values) cells.push_back(to_record(v));
        out.columns.push_back(std::move(cells));
    }
    // UNIQUE comes after OFFSET and LIMIT, so it can return fewer than LIMIT rows.
    if (s.unique) drop_repeated_rows(out);
    return out;
}

TaqlExpected<TaqlTable> grouped_select(const Select& s, EvalCtx& ctx) {
    const ColumnInput& source = *ctx.env().source;
    std::vector<std::vector<uint64_t>> groups;
    // With WHERE, grouping sees only the kept rows; without it, group_all_rows groups every row.
    if (s.where_) {
        ORVALA_TRY_ASSIGN(kept, filter_rows(ctx.env(), s.where_.get(), source.nrow()), TaqlError);
        ORVALA_TRY_ASSIGN(g, group_rows(ctx.env(), s.groupby, kept), TaqlError);
        groups = std::move(g);
    } else {
        ORVALA_TRY_ASSIGN(g, group_all_rows(ctx.env(), s.groupby, source.nrow()), TaqlError);
        groups = std::move(g);
    }
    GroupEval g(ctx);
    if (s.having) {
        std::vector<std::vector<uint64_t>> passed;
        for (auto& group : groups) {
            auto v = eval_group(g, *s.having, group);
            // As in WHERE: a failing group is dropped, a name that is no
            // column or function is the statement's error.
            if (!v && names_nothing(v.error())) return std::unexpected(v.error());
            // A group whose HAVING fails for another reason, or is not truthy, is dropped;
            // surviving groups keep their order.
            if (v && truthy(*v)) passed.push_back(std::move(group));
        }
        groups = std::move(passed);
    }
    if (!s.orderby.empty()) {
        ORVALA_TRY_ASSIGN(sorted, sort_groups(g, std::move(groups), s.orderby), TaqlError);
        groups = std::move(sorted);
    }
    // OFFSET and LIMIT count groups, not rows.
    cut(groups, s.offset, s.limit);
    ORVALA_TRY_ASSIGN(projs, projections(s, source), TaqlError);
    TaqlTable out;
    for (auto& p : projs) {
        out.colnames.push_back(p.name);
        std::vector<RecordValue> cells;
        cells.reserve(groups.size());
        for (const auto& group : groups) {
            if (p.column) {
                // The stored cell of the group's first row: its type and
                // shape kept, whatever the group's size.
                ORVALA_TRY_ASSIGN(c, stored_cell(source, *p.column, group.front()), TaqlError);
                cells.push_back(std::move(c));
            } else {
                // Aggregates and other expressions are evaluated over the group's whole row list.
                ORVALA_TRY_ASSIGN(v, eval_group(g, *p.expr, group), TaqlError);
                cells.push_back(to_record(v));
            }
        }
        out.columns.push_back(std::move(cells));
    }
    return out;
}

}  // namespace

// The callback captures the caller-table span by value. A span only views the caller's storage, so
// the environment must not outlive it. Each subquery result is shared as an immutable TaqlTable.
EvalEnv statement_env(const ColumnInput* source, CallerTables tables) {
    EvalEnv env;
    env.source = source;
    env.subquery = [tables](const Select& sub) -> TaqlExpected<TqValue::Subtable> {
        ORVALA_TRY_ASSIGN(t, run_select(sub, tables), TaqlError);
        return std::make_shared<const TaqlTable>(std::move(t));
    };
    return env;
}

TaqlExpected<std::vector<uint64_t>> filter_rows(const EvalEnv& env, const Expr* cond, uint64_t nrow,
                                                uint64_t stop_at) {
    std::vector<uint64_t> kept;
    if (!cond) {
        // No condition: the first min(nrow, stop_at) rows, e.g. nrow 10 and stop_at 3 give 0, 1,
        // 2.
        const uint64_t n = std::min(nrow, stop_at);
        kept.resize(n);
        for (uint64_t r = 0; r < n; ++r) kept[r] = r;
        return kept;
    }
    // The fast path is tried only for a TableColumns source. When it returns a value, that result,
    // error included, is final; otherwise the general scan runs.
    if (const auto* table = dynamic_cast<const TableColumns*>(env.source))
        if (auto fast = fast_filter(*table, *cond, stop_at)) return std::move(*fast);
    ORVALA_TRY_ASSIGN(compiled, CompiledExpr::compile(*cond, env), TaqlError);
    // One buffer of row numbers is refilled for each batch.
    std::vector<uint64_t> batch(kBatchRows);
    // stop_at is checked between batches and also handed to select_into.
    for (uint64_t first = 0; first < nrow && kept.size() < stop_at; first += kBatchRows) {
        const uint64_t n = std::min<uint64_t>(kBatchRows, nrow - first);
        for (uint64_t k = 0; k < n; ++k) batch[k] = first + k;
        ORVALA_TRY(compiled.select_into(std::span(batch).first(n), kept, stop_at), TaqlError);
    }
    return kept;
}

TaqlExpected<std::shared_ptr<const Table>> resolve_table(const TableRef& ref, CallerTables tables) {
    if (const auto* t = std::get_if<TableRef::Table>(&ref.v)) {
        // $N counts from 1: $0, or N beyond the caller tables, gives a TableIndex error; with two
        // tables, $2 is tables[1].
        if (t->n == 0 || t->n > tables.size()) return std::unexpected(TaqlError(TaqlError::TableIndex{t->n}));
        return tables[t->n - 1];
    }
    const std::string& path = std::get<TableRef::Path>(ref.v).path;
    // path_refusal is checked before any attempt to open the path.
    if (auto why = path_refusal(path)) return eval_fail(*why);
    auto opened = Table::open(path);
    if (!opened) {
        // That error names the path itself.
        if (std::holds_alternative<TableDatError::NotTable>(opened.error().v)) return eval_fail(opened.error().message());
        return eval_fail("cannot open table " + clipped(path) + ": " + opened.error().message());
    }
    return std::move(*opened);
}

TaqlExpected<TaqlTable> run_select(const Select& select, CallerTables tables) {
    // Subqueries nest run_select inside evaluation; the parser bounds how
    // deep, this how much stack that may take.
    if (stack_low()) return eval_fail("expression nested too deeply");
    ORVALA_TRY_ASSIGN(table, resolve_table(select.table, tables), TaqlError);
    // ctx's environment holds a pointer to source, so both must live in this frame while the
    // select runs.
    TableColumns source(table);
    EvalCtx ctx(statement_env(&source, tables));
    // No GROUPBY takes the plain path; any GROUPBY key takes the grouped path.
    if (select.groupby.empty()) return plain_select(select, ctx);
    return grouped_select(select, ctx);
}

// UPDATE and DELETE get the same row list as a plain SELECT, including the early stop without
// ORDERBY.
TaqlExpected<std::vector<uint64_t>> selected_rows(EvalCtx& ctx, const Tail& tail) {
    return plain_rows(ctx, tail.where_.get(), tail.orderby, tail.offset, tail.limit);
}

}  // namespace orvala::taql
