#include "taql/exec/modify.h"

#include "base/result.h"
#include "taql/exec/modify_internal.h"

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
    return eval_fail(ascii_upper(tokens.front().text) + " does not change tables");
}

TaqlExpected<WritableTable> writable_edit(const Table& table) {
    WritableTable wt = WritableTable::create(table.dir(), table.desc());
    wt.add_rows(table.nrow());
    auto fail = [&](const WriteTableError& cause) {
        return eval_fail("cannot edit table " + table.name() + ": " + cause.message());
    };
    for (size_t c = 0; c < table.ncolumns(); ++c) {
        auto cells = table.getcol(c, 0, table.nrow());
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

TaqlExpected<RecordValue> literal_value(const Expr& e) {
    if (const auto* i = e.get<Expr::Int>()) return RecordValue(i->value);
    if (const auto* f = e.get<Expr::Float>()) return RecordValue(f->value);
    if (const auto* s = e.get<Expr::Str>()) return RecordValue(s->value);
    return eval_fail("expected a literal value in SET keyword");
}

TaqlExpected<void> flush_edit(WritableTable& wt) {
    auto flushed = wt.flush();
    if (!flushed) return std::unexpected(TaqlError(flushed.error()));
    return {};
}

TaqlResult no_columns() { return TaqlResult{TaqlResult::Query{TaqlTable{}}}; }

}  // namespace orvala::taql
