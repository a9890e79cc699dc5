// Filling a ColumnBatch (column_batch.h) from a column: for a range of rows
// or for a list of rows (read as runs of consecutive rows), from an opened
// table (ColumnReader) or from a writable table with its buffered edits
// (MergedColumn). Cells are appended to what the batch holds.
//
// Columns with a raw form (numbers and booleans of fixed shape, see
// column_reader.h) and String scalar columns are read without a value per
// cell; other columns (variable shapes, String arrays, tiled storage that
// keeps no raw form) through the cell values, a block of rows at a time. The
// batch equals the one that appending each cell's value would give.
//
// A record column (no batch form) gives RawUnsupported; a failed read leaves
// the batch holding the cells before the failure.
#pragma once

#include <cstdint>
#include <span>

#include "table/column_batch.h"
#include "table/column_reader.h"
#include "table/merged_column.h"

namespace orvala {

TableReadResult<void> read_batch(const ColumnReader& reader, uint64_t first, uint64_t count, ColumnBatch& out);
// Rows in any order, repeats allowed: cell i of the appended ones is rows[i].
TableReadResult<void> read_batch(const ColumnReader& reader, std::span<const uint64_t> rows, ColumnBatch& out);

TableReadResult<void> read_batch(const MergedColumn& column, uint64_t first, uint64_t count, ColumnBatch& out);
TableReadResult<void> read_batch(const MergedColumn& column, std::span<const uint64_t> rows, ColumnBatch& out);

}  // namespace orvala
