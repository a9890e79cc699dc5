// CREATE TABLE path [ '[' column-spec {, column-spec} ']' ]
//              {KEYWORDS name = literal {, name = literal} | LIMIT int}
//
// A new table of LIMIT rows (0 without one). Every cell holds its column's
// default: scalars their default value, arrays of a fixed shape zeros of
// that shape, other arrays empty ones; the flush writes them so without
// a cell being buffered. Over an existing table the result is the same:
// nothing of the old table's cells is kept.
#include <algorithm>

#include "base/result.h"
#include "table/column_check.h"
#include "table/table.h"
#include "table/table_path.h"
#include "taql/exec/modify_internal.h"
#include "taql/interrupt.h"
#include "taql/parse/parser.h"

namespace orvala::taql {

TaqlExpected<TaqlResult> run_create_table(std::vector<Tok> tokens) {
    Parser p(std::move(tokens));
    p.next();  // CREATE
    if (!p.peek_word("TABLE")) return parse_fail("expected TABLE");
    p.next();
    ORVALA_TRY_ASSIGN(path, parse_create_path(p), TaqlError);
    if (auto why = target_refusal(path)) return eval_fail("CREATE TABLE: " + *why);

    TableDesc desc;
    if (p.peek_op("[")) {
        p.next();
        for (;;) {
            ORVALA_TRY_ASSIGN(column, parse_column_spec(p), TaqlError);
            desc.columns.push_back(std::move(column));
            if (!p.peek_op(",")) break;
            p.next();
        }
        ORVALA_TRY(p.expect_op("]"), TaqlError);
    }
    uint64_t nrow = 0;
    for (;;) {
        if (p.peek_word("KEYWORDS")) {
            p.next();
            TableRecord keywords;
            for (;;) {
                ORVALA_TRY_ASSIGN(name, p.expect_ident(), TaqlError);
                ORVALA_TRY(p.expect_op("="), TaqlError);
                ORVALA_TRY_ASSIGN(value, parse_ddl_literal(p), TaqlError);
                keywords.set(name, std::move(value));
                if (!p.peek_op(",")) break;
                p.next();
            }
            desc.keywords = std::move(keywords);
        } else if (p.peek_word("LIMIT")) {
            p.next();
            const Tok* t = p.next();
            if (!t || t->kind != Tok::Kind::Int)
                return parse_fail("expected integer LIMIT, found " + token_text(t));
            nrow = static_cast<uint64_t>(std::max<int64_t>(t->int_value, 0));
        } else {
            break;
        }
    }
    ORVALA_TRY(expect_end(p, "CREATE TABLE"), TaqlError);

    for (size_t c = 0; c < desc.columns.size(); ++c) {
        const ColumnDesc& column = desc.columns[c];
        if (auto problem = column_problem(column)) return eval_fail("CREATE TABLE: " + *problem);
        // Rows need cells; an empty table only describes them.
        if (nrow > 0)
            if (auto size = check_cell_size(column); !size) return eval_fail("CREATE TABLE: " + size.error().detail());
        // Two columns of one name would leave one of them unreachable.
        for (size_t k = 0; k < c; ++k)
            if (desc.columns[k].name == column.name)
                return eval_fail("CREATE TABLE: column " + column.name + " appears twice");
    }

    WritableTable wt = WritableTable::create(path, std::move(desc));
    wt.add_rows(nrow);
    // Over an existing table the flush would read the stored cells of a
    // column of the same name, type and kind: the new table holds none of
    // them, every cell its default.
    if (auto old = Table::open(wt.dir()))
        for (size_t c = 0; c < wt.desc().columns.size(); ++c) ORVALA_TRY(fill_defaults(wt, **old, c), TaqlError);
    ORVALA_TRY(check_interrupt(), TaqlError);
    auto flushed = wt.flush();
    if (!flushed) return std::unexpected(TaqlError(flushed.error()));
    return TaqlResult{TaqlResult::Created{std::move(path)}};
}

}  // namespace orvala::taql
