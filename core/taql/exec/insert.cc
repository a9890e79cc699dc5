// INSERT INTO table [( name {, name} )] select-statement
//
// The SELECT runs first, over the caller's tables; its rows are appended to
// the target, column i of the result going to the i-th listed name, or
// without a list to the target's column i. Columns that receive nothing
// hold their defaults in the new rows.
#include <algorithm>

#include "base/result.h"
#include "taql/exec/modify_internal.h"
#include "taql/exec/select.h"
#include "taql/parse/parser.h"

namespace orvala::taql {

TaqlExpected<TaqlResult> run_insert(std::vector<Tok> tokens, CallerTables tables, std::vector<std::string>& touched) {
    Parser p(std::move(tokens));
    p.next();  // INSERT
    if (!p.peek_word("INTO")) return parse_fail("expected INTO after INSERT");
    p.next();
    ORVALA_TRY_ASSIGN(ref, parse_table_ref(p), TaqlError);
    std::optional<std::vector<std::string>> names;
    if (p.peek_op("(")) {
        p.next();
        names.emplace();
        for (;;) {
            ORVALA_TRY_ASSIGN(name, p.expect_ident(), TaqlError);
            names->push_back(std::move(name));
            if (!p.peek_op(",")) break;
            p.next();
        }
        ORVALA_TRY(p.expect_op(")"), TaqlError);
    }
    ORVALA_TRY_ASSIGN(select, p.parse_select(), TaqlError);
    ORVALA_TRY(expect_end(p, "INSERT"), TaqlError);

    ORVALA_TRY_ASSIGN(result, run_select(*select, tables), TaqlError);
    ORVALA_TRY_ASSIGN(table, resolve_table(ref, tables), TaqlError);
    touched.push_back(table->name());
    if (result.columns.empty()) return no_columns();

    WritableTable wt = writable_over(*table);
    const uint64_t first = wt.nrow();
    wt.add_rows(result.columns[0].size());
    const auto& columns = wt.desc().columns;
    for (size_t i = 0; i < result.columns.size(); ++i) {
        size_t target = i;
        if (names) {
            if (i >= names->size()) return eval_fail("INSERT: result has more columns than names");
            const std::string& name = (*names)[i];
            auto it = std::find_if(columns.begin(), columns.end(), [&](const ColumnDesc& c) { return c.name == name; });
            if (it == columns.end()) return eval_fail("INSERT: no column " + name);
            target = static_cast<size_t>(it - columns.begin());
        } else if (i >= columns.size()) {
            return eval_fail("INSERT: result has more columns than the table");
        }
        std::vector<RecordValue> cells;
        cells.reserve(result.columns[i].size());
        for (const RecordValue& v : result.columns[i]) {
            ORVALA_TRY_ASSIGN(cell, cell_for_column(columns[target], v), TaqlError);
            cells.push_back(std::move(cell));
        }
        if (auto put = wt.putcol(target, first, std::move(cells)); !put) return std::unexpected(TaqlError(put.error()));
    }
    ORVALA_TRY(flush_edit(wt), TaqlError);
    return no_columns();
}

}  // namespace orvala::taql
