/*
 * Dispatches the modifying statements to their runners and holds the helpers they share.
 * writable_edit and writable_over are the two ways to open a writable copy of a stored table.
 * writable_edit buffers every stored cell, while writable_over copies only the description and row
 * count and leaves cells to the flush. fill_defaults and check_cell_size fill a column with its
 * default cell. flush_edit checks for an interrupt before writing, and no_columns is the empty
 * result the runners return.
 */
#include "taql/exec/modify.h"

#include "base/result.h"
#include "base/shape_text.h"
#include "table/default_cell.h"
#include "table/merged_column.h"
#include "table/table.h"
#include "taql/exec/modify_internal.h"
#include "taql/interrupt.h"

namespace orvala::taql {

TaqlExpected<TaqlResult> run_modifying(StatementKind kind, std::vector<Tok> tokens, CallerTables tables,
                                       std::vector<std::string>& touched) {
    switch (kind) {
        case StatementKind::Create: {
            ORVALA_TRY_ASSIGN(result, run_create_table(std::move(tokens)), TaqlError);
            // Like SELECT INTO: the path as written, once the table is there.
            if (const auto* created = std::get_if<TaqlResult::Created>(&result.v)) touched.push_back(created->path);
            return result;
        }
        case StatementKind::Update: return run_update(std::move(tokens), tables, touched);
        case StatementKind::Delete: return run_delete(std::move(tokens), tables, touched);
        case StatementKind::Insert: return run_insert(std::move(tokens), tables, touched);
        case StatementKind::Alter: return run_alter(std::move(tokens), tables, touched);
        case StatementKind::DropTable: return run_droptable(std::move(tokens), tables, touched);
        default: break;
    }
    // Reached for COUNT, CALC, SHOW and a query; the first token names the statement in the
    // message.
    return eval_fail(ascii_upper(tokens.front().text) + " does not change tables");
}

TaqlExpected<WritableTable> writable_edit(const Table& table) {
    WritableTable wt = WritableTable::create(table.dir(), table.desc());
    // Rows are added first, so the putcol calls below fill rows that already exist.
    wt.add_rows(table.nrow());
    auto fail = [&](const WriteTableError& cause) {
        return eval_fail("cannot edit table " + table.name() + ": " + cause.message());
    };
    for (size_t c = 0; c < table.ncolumns(); ++c) {
        auto cells = table.getcol(c, 0, table.nrow());
        // A read failure is wrapped as a storage error: "cannot edit table NAME: read column C:
        // E".
        if (!cells) return fail(WriteTableError::storage("read column " + std::to_string(c) + ": " + cells.error().message()));
        if (auto put = wt.putcol(c, 0, std::move(*cells)); !put) return fail(put.error());
    }
    return wt;
}

WritableTable writable_over(const Table& table) {
    WritableTable wt = WritableTable::create(table.dir(), table.desc());
    wt.add_rows(table.nrow());
    return wt;
}

TaqlExpected<void> check_cell_size(const ColumnDesc& column) {
    // Only a fixed-shape array column without a default cell fails; every other column passes.
    if (column.kind != ColumnKind::Array || !column.has_fixed_shape() || has_default_cell(column)) return {};
    // The stored shape is listed in reverse order for the message.
    std::vector<int64_t> shape(column.shape->rbegin(), column.shape->rend());
    return eval_fail("column " + clipped(column.name) + ": cells of shape " +
                     clipped(shape_text(shape)) + " are too large to allocate");
}

TaqlExpected<void> fill_defaults(WritableTable& wt, const Table& stored, size_t col) {
    const ColumnDesc& column = wt.desc().columns[col];
    // Nothing to overwrite when the table has no rows or stored_column finds no column with this
    // name, type and kind.
    if (wt.nrow() == 0 || !stored_column(stored, column)) return {};
    ORVALA_TRY(check_cell_size(column), TaqlError);
    auto cell = default_cell_value(column);
    if (!cell) return std::unexpected(TaqlError(WriteTableError(WriteTableError::NoDefault{column.name})));
    // The default is put in every row, so the flush never reads the stored column that shares this
    // column's name.
    for (uint64_t row = 0; row < wt.nrow(); ++row)
        if (auto put = wt.putcell(col, row, *cell); !put) return std::unexpected(TaqlError(put.error()));
    return {};
}

TaqlExpected<RecordValue> literal_value(const Expr& e) {
    if (const auto* i = e.get<Expr::Int>()) return RecordValue(i->value);
    if (const auto* f = e.get<Expr::Float>()) return RecordValue(f->value);
    if (const auto* s = e.get<Expr::Str>()) return RecordValue(s->value);
    // Only the Int, Float and Str nodes are taken; any other expression node fails.
    return eval_fail("expected a literal value in SET keyword");
}

TaqlExpected<void> flush_edit(WritableTable& wt) {
    // The check comes before the flush, so an interrupted statement writes nothing.
    ORVALA_TRY(check_interrupt(), TaqlError);
    auto flushed = wt.flush();
    if (!flushed) return std::unexpected(TaqlError(flushed.error()));
    return {};
}

TaqlResult no_columns() { return TaqlResult{TaqlResult::Query{TaqlTable{}}}; }

}  // namespace orvala::taql
