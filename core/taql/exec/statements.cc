// COUNT, CALC and SHOW / HELP.
#include "base/result.h"
#include "meta/tabledesc_dict.h"
#include "taql/eval/vector_eval.h"
#include "taql/exec/execute.h"
#include "taql/exec/fast_filter.h"
#include "taql/exec/select.h"
#include "taql/parse/parser.h"

namespace orvala::taql {
namespace {

// Each cell becomes a one-row column paired with the name at the same position, so names and cells
// must have equal length.
TaqlResult one_row(std::vector<std::string> names, std::vector<RecordValue> cells) {
    TaqlTable t;
    t.colnames = std::move(names);
    for (auto& c : cells) t.columns.push_back({std::move(c)});
    return TaqlResult{TaqlResult::Query{std::move(t)}};
}

// "scalar"; an array column's fixed shape "[3, 2]", else its dimensions
// "ndim 1", or "array" when the description fixes neither.
std::string shape_text(const ColumnDesc& c) {
    if (c.kind != ColumnKind::Array) return "scalar";
    // e.g. ndim 2 without a fixed shape gives "ndim 2"; ndim 0 or -1 gives "array".
    if (!c.has_fixed_shape()) return c.ndim > 0 ? "ndim " + std::to_string(c.ndim) : "array";
    std::string s = "[";
    for (size_t i = 0; i < c.shape->size(); ++i) s += (i ? ", " : "") + std::to_string((*c.shape)[i]);
    return s + "]";
}

constexpr const char* kHelp =
    "TaQL statements: SELECT [INTO], CREATE TABLE, COUNT, UPDATE, DELETE, INSERT INTO, DROPTABLE, "
    "ALTER TABLE (ADD/DROP/RENAME COLUMN, SET/REMOVE keyword), SHOW TABLE, CALC";

}  // namespace

// Parses COUNT [* | column list] FROM table [WHERE cond]. The column list is only parsed, and the
// result is a single "count" cell.
TaqlExpected<TaqlResult> run_count(std::vector<Tok> tokens, CallerTables tables) {
    Parser p(std::move(tokens));
    p.next();  // COUNT
    // A bare COUNT fails before anything else is peeked.
    if (p.at_end()) return parse_fail("expected FROM after COUNT");
    if (!p.peek_word("FROM")) {
        if (p.peek_op("*")) p.next();
        else ORVALA_TRY(p.parse_column_list(), TaqlError);
    }
    if (!p.peek_word("FROM")) return parse_fail("expected FROM, found " + token_text(p.peek()));
    p.next();
    ORVALA_TRY_ASSIGN(ref, parse_table_ref(p), TaqlError);
    ExprPtr where;
    if (p.peek_word("WHERE")) {
        p.next();
        ORVALA_TRY_ASSIGN(w, p.parse_or(), TaqlError);
        where = std::move(w);
    }
    ORVALA_TRY(expect_end(p, "COUNT"), TaqlError);
    ORVALA_TRY_ASSIGN(table, resolve_table(ref, tables), TaqlError);
    // Without WHERE, the count is the table's row count and no row is read.
    uint64_t count = table->nrow();
    if (where) {
        TableColumns source(table);
        // When the fast path accepts the condition, the first element of its result is taken as
        // the count.
        if (auto fast = fast_filter(source, *where, UINT64_MAX, true)) {
            ORVALA_TRY_ASSIGN(n, std::move(*fast), TaqlError);
            return one_row({"count"}, {RecordValue(static_cast<int64_t>(n.front()))});
        }
        const EvalEnv env = statement_env(&source, tables);
        ORVALA_TRY_ASSIGN(compiled, CompiledExpr::compile(*where, env), TaqlError);
        // Counted batch by batch: the kept rows are never all held.
        count = 0;
        std::vector<uint64_t> batch(kBatchRows), kept;
        // Same batching as filter_rows, but without a stop bound, since every match is counted.
        for (uint64_t first = 0; first < table->nrow(); first += kBatchRows) {
            const uint64_t n = std::min<uint64_t>(kBatchRows, table->nrow() - first);
            for (uint64_t k = 0; k < n; ++k) batch[k] = first + k;
            kept.clear();
            ORVALA_TRY(compiled.select_into(std::span(batch).first(n), kept), TaqlError);
            count += kept.size();
        }
    }
    return one_row({"count"}, {RecordValue(static_cast<int64_t>(count))});
}

// Parses CALC expr, expr, ... FROM table and evaluates every expression at row 0 of that table.
// Results are named col0, col1, ... by position.
TaqlExpected<TaqlResult> run_calc(std::vector<Tok> tokens, CallerTables tables) {
    Parser p(std::move(tokens));
    p.next();  // CALC
    std::vector<ExprPtr> exprs;
    do {
        // From the second expression on, the comma that kept the loop going is consumed first.
        if (!exprs.empty()) p.next();  // ,
        ORVALA_TRY_ASSIGN(e, p.parse_or(), TaqlError);
        exprs.push_back(std::move(e));
    } while (p.peek_op(","));
    // FROM is required even though only row 0 is read.
    if (!p.peek_word("FROM")) return eval_fail("CALC requires FROM <table> to evaluate in a row context");
    p.next();
    ORVALA_TRY_ASSIGN(ref, parse_table_ref(p), TaqlError);
    ORVALA_TRY(expect_end(p, "CALC"), TaqlError);
    ORVALA_TRY_ASSIGN(table, resolve_table(ref, tables), TaqlError);
    TableColumns source(table);
    EvalCtx ctx(statement_env(&source, tables));
    std::vector<std::string> names;
    std::vector<RecordValue> cells;
    for (size_t i = 0; i < exprs.size(); ++i) {
        ORVALA_TRY_ASSIGN(v, eval_row(ctx, *exprs[i], 0), TaqlError);
        names.push_back("col" + std::to_string(i));
        cells.push_back(to_record(v));
    }
    return one_row(std::move(names), std::move(cells));
}

TaqlExpected<TaqlResult> run_show(std::vector<Tok> tokens, CallerTables tables) {
    Parser p(std::move(tokens));
    p.next();  // SHOW or HELP
    // Anything but TABLE after SHOW or HELP, including nothing, returns the one-cell help text.
    if (!p.peek_word("TABLE")) return one_row({"help"}, {RecordValue(std::string(kHelp))});
    p.next();
    ORVALA_TRY_ASSIGN(ref, parse_table_ref(p), TaqlError);
    ORVALA_TRY_ASSIGN(table, resolve_table(ref, tables), TaqlError);
    TaqlTable t;
    t.colnames = {"name", "datatype", "ndim", "shape", "comment"};
    t.columns.resize(5);
    // One row per column of the table's description, in description order.
    for (const auto& c : table->desc().columns) {
        t.columns[0].push_back(RecordValue(c.name));
        t.columns[1].push_back(RecordValue(std::string(desc_type_name(c.data_type))));
        // ndim is the declared ndim when positive, else the fixed shape's length, else -1, as for
        // every scalar column.
        int64_t ndim = -1;
        if (c.kind == ColumnKind::Array && c.ndim > 0) ndim = c.ndim;
        else if (c.kind == ColumnKind::Array && c.has_fixed_shape()) ndim = static_cast<int64_t>(c.shape->size());
        t.columns[2].push_back(RecordValue(ndim));
        t.columns[3].push_back(RecordValue(shape_text(c)));
        t.columns[4].push_back(RecordValue(c.comment));
    }
    return TaqlResult{TaqlResult::Query{std::move(t)}};
}

}  // namespace orvala::taql
