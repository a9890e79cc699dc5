// Queries: SELECT over one table, the row selection shared with UPDATE and
// DELETE, and the resolution of table references.
//
// Rows stay row numbers until the projection: WHERE keeps the rows whose
// condition is true (a row whose evaluation fails is dropped, but a name
// that is no column is the statement's error), ORDERBY sorts them, OFFSET
// then LIMIT cut the list, and only then are cells read. Without ORDERBY
// the scan stops once OFFSET + LIMIT rows are kept.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "taql/eval/eval_row.h"
#include "taql/exec/result.h"
#include "taql/parse/ast.h"

namespace orvala::taql {

// $N: the N-th caller table ("table $N references an out-of-range table
// (got N)" beyond them); a path: opened afresh ("cannot open table P: E").
TaqlExpected<std::shared_ptr<const Table>> resolve_table(const TableRef& ref, CallerTables tables);

// The SELECT's result, ignoring its INTO. Result names: the alias, else a
// plain name's text, else col0, col1, ... counting the unnamed expressions.
// A plain column name gives the stored cells themselves (type and shape
// kept); other expressions their values as cells.
TaqlExpected<TaqlTable> run_select(const Select& select, CallerTables tables);

// The rows of ctx's table that the tail selects (WHERE, ORDERBY, OFFSET,
// LIMIT), in their final order.
TaqlExpected<std::vector<uint64_t>> selected_rows(EvalCtx& ctx, const Tail& tail);

// The evaluation environment of a statement over `source`: subqueries run
// as SELECTs over the same caller tables.
EvalEnv statement_env(const ColumnInput* source, CallerTables tables);

// Rows [0, nrow) whose condition is true, in order, stopping once `stop_at`
// are kept; `cond` null keeps every row.
TaqlExpected<std::vector<uint64_t>> filter_rows(const EvalEnv& env, const Expr* cond, uint64_t nrow,
                                                uint64_t stop_at = UINT64_MAX);

}  // namespace orvala::taql
