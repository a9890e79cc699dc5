// The runners of the modifying statements and what they share. Each runner
// parses its own statement from the tokens (the first is its word), and all
// but DROPTABLE edit a writable copy of their target and flush it once: an
// error before the flush drops the copy and leaves the table on disk as it
// was.
#pragma once

#include <string>
#include <vector>

#include "table/writable_table.h"
#include "taql/eval/value.h"
#include "taql/exec/result.h"
#include "taql/parse/ast.h"
#include "taql/parse/token.h"

namespace orvala::taql {

TaqlExpected<TaqlResult> run_create_table(std::vector<Tok> tokens);
TaqlExpected<TaqlResult> run_update(std::vector<Tok> tokens, CallerTables tables, std::vector<std::string>& touched);
TaqlExpected<TaqlResult> run_delete(std::vector<Tok> tokens, CallerTables tables, std::vector<std::string>& touched);
TaqlExpected<TaqlResult> run_insert(std::vector<Tok> tokens, CallerTables tables, std::vector<std::string>& touched);
TaqlExpected<TaqlResult> run_alter(std::vector<Tok> tokens, CallerTables tables, std::vector<std::string>& touched);
TaqlExpected<TaqlResult> run_droptable(std::vector<Tok> tokens, CallerTables tables,
                                       std::vector<std::string>& touched);

// A writable table over `table`'s directory holding every one of its cells
// as an edited cell, so that the flush writes nothing from the stored
// files. Needed wherever columns are added, dropped or renamed: a column
// without buffered cells reads the stored column of the same name, type
// and kind, which after a rename or a drop and re-add is not its own.
// "cannot edit table DIR: E" when a column cannot be read.
TaqlExpected<WritableTable> writable_edit(const Table& table);
// A writable table over `table`'s directory with its description and rows
// and no buffered cells: the flush takes every cell not put from the stored
// table, by column name, and follows dropped rows. The same table after the
// flush as writable_edit gives, for edits that keep the columns as they
// are (cell puts, appended rows, dropped rows, keywords).
WritableTable writable_over(const Table& table);

// A column under the name, type and kind of a column of `stored` (the
// table stored in wt's directory) reads that column's cells at the flush:
// column `col` gets its default as a buffered cell in every row instead.
// Nothing for a table without rows or without such a column.
TaqlExpected<void> fill_defaults(WritableTable& wt, const Table& stored, size_t col);
// A column whose cells cannot be made: an array column whose fixed shape
// holds more elements than a cell can be allocated with (its byte count
// may overflow). "column C: cells of shape [..] are too large to allocate".
TaqlExpected<void> check_cell_size(const ColumnDesc& column);

// The value of a literal SET keyword: an integer (TRUE, FALSE included)
// Int64, a float Double, a string String; anything else fails with
// "expected a literal value in SET keyword".
TaqlExpected<RecordValue> literal_value(const Expr& e);

// `value` made into a cell of `column` (coerce_to per element), refusing
// what the column cannot hold rather than storing something else: a value
// of another kind (an array for a scalar column, a string for a numeric
// one), a number out of the column type's range, NaN or an infinity for an
// integer column, a complex number for a real column, or an array whose
// shape differs from a fixed one. A one-dimensional array takes the
// column's fixed shape, else `like`'s shape (the cell it replaces), when
// the element count agrees. The message names the column.
TaqlExpected<RecordValue> cell_for_column(const ColumnDesc& column, const RecordValue& value,
                                          const RecordValue* like = nullptr);
// The same from an evaluated value: a complex column takes [re, im] pairs
// (how complex numbers evaluate); other nested arrays are refused.
TaqlExpected<RecordValue> cell_for_column(const ColumnDesc& column, const TqValue& value,
                                          const RecordValue* like = nullptr);

// wt.flush(), its failure as the Write error.
TaqlExpected<void> flush_edit(WritableTable& wt);
// What UPDATE, DELETE, INSERT, ALTER and DROPTABLE return: a table of no
// columns.
TaqlResult no_columns();

}  // namespace orvala::taql
