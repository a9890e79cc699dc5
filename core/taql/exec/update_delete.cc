// UPDATE table SET name = expr {, name = expr} tail
// DELETE FROM table tail
//
// Both pick their rows as a query does (WHERE, ORDERBY, OFFSET, LIMIT over
// the table as opened) and edit a writable table over the same directory
// that buffers only what they change: the flush takes every other cell from
// the stored files, so one changed cell does not cost a copy of the table.
#include "base/result.h"
#include "taql/eval/column_input.h"
#include "taql/exec/modify_internal.h"
#include "taql/exec/select.h"
#include "taql/interrupt.h"
#include "taql/parse/parser.h"

namespace orvala::taql {
namespace {

struct Assignment {
    std::string column;
    ExprPtr expr;
};

std::optional<size_t> column_named(const TableDesc& desc, std::string_view name) {
    for (size_t c = 0; c < desc.columns.size(); ++c)
        if (desc.columns[c].name == name) return c;
    return std::nullopt;
}

}  // namespace

TaqlExpected<TaqlResult> run_update(std::vector<Tok> tokens, CallerTables tables, std::vector<std::string>& touched) {
    Parser p(std::move(tokens));
    p.next();  // UPDATE
    ORVALA_TRY_ASSIGN(ref, parse_table_ref(p), TaqlError);
    if (!p.peek_word("SET")) return parse_fail("expected SET");
    p.next();
    std::vector<Assignment> assignments;
    for (;;) {
        ORVALA_TRY_ASSIGN(name, p.expect_ident(), TaqlError);
        ORVALA_TRY(p.expect_op("="), TaqlError);
        ORVALA_TRY_ASSIGN(expr, p.parse_or(), TaqlError);
        assignments.push_back({std::move(name), std::move(expr)});
        if (!p.peek_op(",")) break;
        p.next();
    }
    ORVALA_TRY_ASSIGN(tail, parse_tail(p), TaqlError);
    ORVALA_TRY(expect_end(p, "UPDATE"), TaqlError);

    ORVALA_TRY_ASSIGN(table, resolve_table(ref, tables), TaqlError);
    touched.push_back(table->name());
    TableColumns source(table);
    EvalCtx ctx(statement_env(&source, tables));
    ORVALA_TRY_ASSIGN(rows, selected_rows(ctx, tail), TaqlError);

    WritableTable wt = writable_over(*table);
    for (const Assignment& a : assignments) {
        const auto col = column_named(wt.desc(), a.column);
        if (!col) return eval_fail("UPDATE: no column " + a.column);
        const ColumnDesc& column = wt.desc().columns[*col];
        // A flat array gets the axes of the cell it replaces when the
        // column fixes none.
        const bool needs_old = column.kind == ColumnKind::Array && !column.has_fixed_shape();
        InterruptTicker ticker;
        for (uint64_t row : rows) {
            ORVALA_TRY(ticker.tick(), TaqlError);
            // Evaluated on the table as opened: every assignment sees the
            // cells from before the statement.
            ORVALA_TRY_ASSIGN(value, eval_row(ctx, *a.expr, row), TaqlError);
            std::optional<RecordValue> old;
            if (needs_old) {
                if (auto cell = table->read_cell(*col, row)) old = std::move(*cell);
            }
            ORVALA_TRY_ASSIGN(cell, cell_for_column(column, value, old ? &*old : nullptr), TaqlError);
            if (auto put = wt.putcell(*col, row, std::move(cell)); !put) return std::unexpected(TaqlError(put.error()));
        }
    }
    ORVALA_TRY(flush_edit(wt), TaqlError);
    return no_columns();
}

TaqlExpected<TaqlResult> run_delete(std::vector<Tok> tokens, CallerTables tables, std::vector<std::string>& touched) {
    Parser p(std::move(tokens));
    p.next();  // DELETE
    if (!p.peek_word("FROM")) return parse_fail("expected FROM after DELETE");
    p.next();
    ORVALA_TRY_ASSIGN(ref, parse_table_ref(p), TaqlError);
    ORVALA_TRY_ASSIGN(tail, parse_tail(p), TaqlError);
    ORVALA_TRY(expect_end(p, "DELETE"), TaqlError);

    ORVALA_TRY_ASSIGN(table, resolve_table(ref, tables), TaqlError);
    touched.push_back(table->name());
    TableColumns source(table);
    EvalCtx ctx(statement_env(&source, tables));
    ORVALA_TRY_ASSIGN(rows, selected_rows(ctx, tail), TaqlError);

    WritableTable wt = writable_over(*table);
    wt.drop_rows(std::move(rows));
    ORVALA_TRY(flush_edit(wt), TaqlError);
    return no_columns();
}

}  // namespace orvala::taql
