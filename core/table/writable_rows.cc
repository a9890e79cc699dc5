// Rows of a WritableTable: cells put at a list of rows, rows dropped.
#include "base/internal_error.h"
#include "table/writable_table.h"

#include <algorithm>

namespace orvala {

// Everything is checked before anything is buffered: the column and first row through check_cell,
// then the row order, the upper bound, the cell shape and the element count. The rows are then
// split into runs of consecutive rows. Example: rows 4, 5, 6, 9 with two elements per cell give a
// run at 4 of 3 cells (elements 0..5) and a run at 9 of 1 cell (elements 6..7).
WriteResult<void> WritableTable::put_rows(size_t col, std::span<const uint64_t> rows, const ArrayData& elements,
                                          const std::vector<uint32_t>& cell_shape) {
    if (rows.empty()) return {};
    if (auto ok = check_cell(col, rows.front()); !ok) return std::unexpected(std::move(ok.error()));
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i] <= rows[i - 1]) throw InternalError("put_rows: rows not ascending");
    // The rows ascend, so only the last one can exceed nrow_, and lower_bound finds the first row
    // at or beyond nrow_ for the error.
    if (rows.back() >= nrow_) {
        const uint64_t bad = *std::lower_bound(rows.begin(), rows.end(), nrow_);
        return std::unexpected(WriteTableError::RowOutOfRange{bad, nrow_});
    }
    const bool array_cells = desc_.columns[col].kind == ColumnKind::Array;
    if (!array_cells && !cell_shape.empty()) throw InternalError("put_rows: a cell shape for a column of scalar cells");
    // k is the number of elements per cell: 1 for scalar cells, otherwise the product of the cell
    // shape (an empty shape also gives 1, a zero extent gives 0).
    uint64_t k = 1;
    if (array_cells)
        for (uint32_t e : cell_shape) k *= e;
    if (elements.size() != rows.size() * k) throw InternalError("put_rows: element count does not match the cells");

    std::vector<DenseRun> runs;
    for (size_t i = 0; i < rows.size();) {
        // j moves past every row that directly follows the one before it, so rows i..j-1 form one
        // run.
        size_t j = i + 1;
        while (j < rows.size() && rows[j] == rows[j - 1] + 1) ++j;
        DenseRun run;
        run.first = rows[i];
        run.ncells = j - i;
        run.array_cells = array_cells;
        run.cell_shape = cell_shape;
        run.elements = slice_elements(elements, i * k, (j - i) * k);
        runs.push_back(std::move(run));
        i = j;
    }
    cells_[col].put_runs(std::move(runs));
    dirty_cols_[col] = true;
    return {};
}

// Rows at or beyond nrow_ are discarded, then the rest are sorted and made unique. Column edits
// and stored_rows_ both receive the same ascending list. Example: with nrow_ 10, the list {7, 3,
// 3, 12} becomes {3, 7} and nrow_ becomes 8.
void WritableTable::drop_rows(std::vector<uint64_t> rows) {
    std::erase_if(rows, [&](uint64_t r) { return r >= nrow_; });
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty()) return;
    for (auto& column : cells_) column.drop_rows(rows);
    stored_rows_.drop(rows);
    nrow_ -= rows.size();
}

}  // namespace orvala
