// One column of a WritableTable as its readers see it: the cells of the
// table stored in its directory, renumbered past dropped rows, with the
// buffered edits laid over them. A row that no file holds reads a cached
// copy, else the column's default cell. The Python binding's reads of a
// writable table and the flush's rewrite both read through this.
//
//   MergedColumn m(wt, stored.get(), col);
//   auto v = m.cell(7);
//   auto vs = m.cells(0, wt.nrow());
//   auto served = m.raw(0, n, dst, n * cell_bytes);  // false: use cells()
//
// The stored column is the one of the same name, data type and kind (a
// column dropped and added again as another kind reads no stored cells, as
// the flush writes none for it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "table/column_reader.h"
#include "table/writable_table.h"

namespace orvala {

// The column of `stored` that holds the stored cells of column `d`.
std::optional<size_t> stored_column(const Table& stored, const ColumnDesc& d);

class MergedColumn {
public:
    // `stored` is the table as last read from wt.dir() (null when there is
    // none); it and `wt` must outlive the reader.
    MergedColumn(const WritableTable& wt, const Table* stored, size_t col);

    const ColumnDesc& desc() const { return wt_->desc().columns[col_]; }
    const WritableTable& writable() const { return *wt_; }
    size_t column() const { return col_; }
    const Table* stored_table() const { return stored_; }
    // The column of the stored table read, if any.
    std::optional<size_t> stored_column() const { return stored_col_; }
    // The stored row that row `row` reads: none when no file holds it (a
    // row added since, or no stored column).
    std::optional<uint64_t> stored_row(uint64_t row) const;
    // The reader of the stored column; an error when it cannot be read
    // (null when there is no stored column).
    const TableReadResult<ColumnReader>* reader() const { return reader_ ? &*reader_ : nullptr; }

    // What rows without a stored cell read, and whether edits are laid over.
    struct Fill {
        // Rows without a stored cell: a cached copy first (when `cached`),
        // else `fallback`, or when that is null the column's default cell
        // (NoDefault when it has none).
        const RecordValue* fallback = nullptr;
        bool cached = true;
        bool overlay = true;
        // Rows (ascending) not read from the files: they hold RecordValue().
        std::span<const uint64_t> skip;
    };

    // RowOutOfRange beyond the table's rows.
    TableReadResult<RecordValue> cell(uint64_t row) const;
    TableReadResult<std::vector<RecordValue>> cells(uint64_t first, uint64_t count, const Fill& fill) const;
    TableReadResult<std::vector<RecordValue>> cells(uint64_t first, uint64_t count) const {
        return cells(first, count, Fill{});
    }

    // The cells of rows first .. first + count - 1 as bytes in the machine's
    // order (Bool one byte 0 or 1), raw_cell_bytes() each, into `dst` of
    // `capacity` bytes; every byte of count cells is written. False, with
    // `dst` in no useful state, when this path does not serve the column or
    // an edit in range (a stored column without a raw form or of another
    // shape, a scalar default other than zero, an edited cell of another
    // type or size): the caller reads cells() instead.
    TableReadResult<bool> raw(uint64_t first, uint64_t count, uint8_t* dst, size_t capacity) const;
    // Bytes of one cell in raw(); 0 when raw() serves nothing.
    uint64_t raw_cell_bytes() const;
    // The C-order cell shape of raw() cells ({} for scalars).
    std::vector<uint32_t> raw_cell_shape() const;

private:
    TableReadResult<RecordValue> fill_cell(uint64_t row, const Fill& fill, std::optional<RecordValue>& fallback) const;
    // The reader, or the error for a stored row that cannot be read.
    TableReadResult<const ColumnReader*> stored_reader() const;
    bool raw_served() const;

    const WritableTable* wt_;
    const Table* stored_;
    size_t col_;
    std::optional<size_t> stored_col_;
    std::optional<TableReadResult<ColumnReader>> reader_;
};

}  // namespace orvala
