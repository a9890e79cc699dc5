// The complete file images of a table: table.dat and the files of every
// data manager of its plan (dm_plan.h), built in memory before anything is
// written, each in one pass by its storage manager's writer.
//
// File order (the order in which they are written): "table.dat"; "table.fN"
// for every data manager in plan order (StandardStMan bucket file,
// IncrementalStMan file, tiled header); "table.fNi" for every StandardStMan
// or IncrementalStMan with an array file; "table.fN_TSMk" for every tile
// data file of the tiled data managers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/cells_view.h"
#include "table/flush/dm_plan.h"
#include "base/file_bytes.h"
#include "storage/fixed_cells.h"
#include "format/record.h"
#include "meta/tabledesc.h"
#include "table/write_table_error.h"

namespace orvala {

// The cells of one column as a writer takes them: one value per row, or a
// block of fixed-width cells (fixed_cells.h) in place of the values. With
// `rows` set, row i's value is *rows[i] (into `values`, or a value kept
// elsewhere, such as a buffered edit, which must outlive the writing).
struct ColumnCells {
    std::vector<RecordValue> values;
    std::vector<const RecordValue*> rows;
    std::optional<FixedCells> block;

    uint64_t size() const { return block ? block->rows() : rows.empty() ? values.size() : rows.size(); }
    CellsView view() const { return rows.empty() ? CellsView(values) : CellsView(std::span(rows)); }
};

// Hands out the cells of one column (nrow of them) when the files of its
// data manager are built; they are dropped once those files are built, so a
// caller that produces cells on demand holds one data manager's cells at a
// time. `block_ok`: the writer of the column's data manager takes a block
// (StandardStMan and the tiled managers do); a source may hand out values
// all the same.
class ColumnValueSource {
public:
    virtual ~ColumnValueSource() = default;
    virtual WriteResult<ColumnCells> take(size_t column, bool block_ok) = 0;
};

struct TableImage {
    std::vector<std::pair<std::string, FileBytes>> files;  // in the order written
    uint64_t nrow = 0;
    // Blocks and values whose bytes the files borrow.
    std::vector<FixedCells> blocks;
    std::vector<ColumnCells> kept;
};

// Builds every file. `nrow` is the row count (0 for a table without
// columns). Errors: the source's own; Create with "unsupported data-manager
// type T" (checked for every data manager before any value is asked for),
// with a row count beyond what table.dat records, or with the writer's
// failure (NotScalar for an IncrementalStMan array column, else Io with the
// writer's message).
WriteResult<TableImage> build_table_image(const TableDesc& desc, uint64_t nrow, ColumnValueSource& values);

}  // namespace orvala
