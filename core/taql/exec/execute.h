// Running one TaQL statement: the text is tokenized, its first word picks
// the statement, and the statement runs start to finish on this thread.
//
// The touched-paths list tells the caller which table directories the
// statement created or rewrote, so that it can refresh what it keeps about
// them: the path of a SELECT INTO (as written, after the table was
// written); nothing for the statements that only read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "taql/exec/result.h"
#include "taql/parse/ast.h"
#include "taql/parse/token.h"

namespace orvala::taql {

TaqlExpected<TaqlResult> execute_into(std::string_view text, CallerTables tables, std::vector<std::string>& touched);

// Whether a statement would change or create tables on disk (every kind
// but a query without INTO, COUNT, CALC and SHOW), found without running
// it: what it would give instead of a query result (Created("path") for
// SELECT INTO and CREATE TABLE, else its first word upper-cased, such as
// UPDATE), or empty for a statement that only reads. A text that does not
// parse is left to the run to report.
std::string modifying_word(std::string_view text);

// A table a statement writes: `edited` for the target of UPDATE, DELETE,
// INSERT and ALTER TABLE (rewritten in place), clear for a path that CREATE
// TABLE or SELECT INTO makes or DROPTABLE removes.
struct StatementTarget {
    TableRef table;
    bool edited = false;
};
// The tables the statement would write, found by parsing it without running
// it (as far as it parses: the run reports what does not).
std::vector<StatementTarget> statement_targets(std::string_view text);

// SELECT INTO: the result stored as a new table at the INTO path, which is
// returned ("SELECT INTO P: E" when the table cannot be written).
TaqlExpected<std::string> run_select_into(const Select& select, CallerTables tables);

// COUNT [* | column-list] FROM table [WHERE expr]: one column "count", one
// Int64 row.
TaqlExpected<TaqlResult> run_count(std::vector<Tok> tokens, CallerTables tables);
// CALC expr {, expr} FROM table: one row, col0, col1, ... evaluated at row 0.
TaqlExpected<TaqlResult> run_calc(std::vector<Tok> tokens, CallerTables tables);
// SHOW TABLE table: one row per column (name, datatype, ndim, shape,
// comment); SHOW or HELP with anything else: the help text.
TaqlExpected<TaqlResult> run_show(std::vector<Tok> tokens, CallerTables tables);

}  // namespace orvala::taql
