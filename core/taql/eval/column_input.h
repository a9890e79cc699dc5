// Where the evaluator gets its columns: a small interface handing out the
// cells of a list of rows as typed vectors, so that numeric, boolean and
// string columns never become one TqValue per cell. TableColumns serves it
// from an opened Table; a typed batch reader can serve it the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/record.h"
#include "table/column_batch.h"
#include "table/column_reader.h"
#include "table/table.h"
#include "taql/eval/value.h"
#include "taql/taql_error.h"

namespace orvala::taql {

// What every cell of a column becomes as a TaQL value: scalar Bool columns
// Bool, integer columns Int, Float and Double columns Float, String columns
// Str; everything else (complex, arrays, records, table references) is
// Other and read as TqValues.
enum class ColType { Bool, Int, Float, Str, Other };

class ColumnInput {
public:
    virtual ~ColumnInput() = default;
    virtual uint64_t nrow() const = 0;
    virtual size_t ncol() const = 0;
    // The column of exactly that name.
    virtual std::optional<size_t> find(std::string_view name) const = 0;
    virtual const std::string& column_name(size_t col) const = 0;
    virtual ColType type(size_t col) const = 0;
    // The cells of `rows` (each below nrow()), one output element per row,
    // in the order given. The reader for a column's type only, except that
    // read_float also serves Int columns, each integer converted to double
    // (for operands that arithmetic or a comparison with a Float converts
    // anyway: one pass instead of an int64 lane and then a double one).
    virtual TaqlExpected<void> read_bool(size_t col, std::span<const uint64_t> rows, uint8_t* out) const = 0;
    virtual TaqlExpected<void> read_int(size_t col, std::span<const uint64_t> rows, int64_t* out) const = 0;
    virtual TaqlExpected<void> read_float(size_t col, std::span<const uint64_t> rows, double* out) const = 0;
    virtual TaqlExpected<void> read_str(size_t col, std::span<const uint64_t> rows, std::string* out) const = 0;
    // Any column, each cell through cell_value.
    virtual TaqlExpected<void> read_values(size_t col, std::span<const uint64_t> rows, TqValue* out) const = 0;
    // One stored cell as it is.
    virtual TaqlExpected<RecordValue> cell(size_t col, uint64_t row) const = 0;
    // The table's keyword set.
    virtual const TableRecord& keywords() const = 0;
};

// Columns of an opened table, each through a ColumnReader resolved once.
// Integer and floating columns: rows that form one ascending run are
// converted straight out of the stored bytes; other row lists, and Bool and
// String columns, go through typed column batches (read_batch); only the
// other columns (arrays, complex numbers, records) are read cell by cell.
class TableColumns final : public ColumnInput {
public:
    explicit TableColumns(std::shared_ptr<const Table> table);
    const Table& table() const { return *table_; }

    uint64_t nrow() const override { return table_->nrow(); }
    size_t ncol() const override { return table_->desc().columns.size(); }
    std::optional<size_t> find(std::string_view name) const override { return table_->column_index(name); }
    const std::string& column_name(size_t col) const override { return table_->desc().columns[col].name; }
    ColType type(size_t col) const override { return types_[col]; }
    TaqlExpected<void> read_bool(size_t col, std::span<const uint64_t> rows, uint8_t* out) const override;
    TaqlExpected<void> read_int(size_t col, std::span<const uint64_t> rows, int64_t* out) const override;
    TaqlExpected<void> read_float(size_t col, std::span<const uint64_t> rows, double* out) const override;
    TaqlExpected<void> read_str(size_t col, std::span<const uint64_t> rows, std::string* out) const override;
    TaqlExpected<void> read_values(size_t col, std::span<const uint64_t> rows, TqValue* out) const override;
    TaqlExpected<RecordValue> cell(size_t col, uint64_t row) const override;
    const TableRecord& keywords() const override { return table_->desc().keywords; }

    // The reader of an integer or floating column whose stored bytes can be
    // read run by run (raw()), else null.
    const ColumnReader* raw_reader(size_t col) const { return raw_[col] ? &*readers_[col] : nullptr; }
    // Counts rows read with the pages kept; releases the table's mapped
    // pages every so many.
    void pages_read(uint64_t rows) const;

private:
    // The stored elements of an ascending run of rows converted into `out`,
    // or false when the raw path cannot serve the column.
    template <class Out>
    TaqlExpected<bool> read_raw(size_t col, std::span<const uint64_t> rows, Out* out) const;
    // The column's batch for `rows` (scratch, reused), or the read's error.
    TaqlExpected<const ColumnBatch*> batch(size_t col, std::span<const uint64_t> rows) const;
    std::shared_ptr<const Table> table_;
    std::vector<ColType> types_;
    std::vector<bool> raw_;
    // Per column: its reader (pages kept), or the error opening it gave.
    std::vector<TableReadResult<ColumnReader>> readers_;
    mutable std::vector<std::optional<ColumnBatch>> batches_;
    mutable uint64_t since_drop_ = 0;
};

// Columns held in memory as cells (a result table, or a test's table).
class MemoryColumns final : public ColumnInput {
public:
    struct Column {
        std::string name;
        ColType type = ColType::Other;
        std::vector<RecordValue> cells;
    };
    MemoryColumns(std::vector<Column> columns, uint64_t nrow, TableRecord keywords = {});

    uint64_t nrow() const override { return nrow_; }
    size_t ncol() const override { return columns_.size(); }
    std::optional<size_t> find(std::string_view name) const override;
    const std::string& column_name(size_t col) const override { return columns_[col].name; }
    ColType type(size_t col) const override { return columns_[col].type; }
    TaqlExpected<void> read_bool(size_t col, std::span<const uint64_t> rows, uint8_t* out) const override;
    TaqlExpected<void> read_int(size_t col, std::span<const uint64_t> rows, int64_t* out) const override;
    TaqlExpected<void> read_float(size_t col, std::span<const uint64_t> rows, double* out) const override;
    TaqlExpected<void> read_str(size_t col, std::span<const uint64_t> rows, std::string* out) const override;
    TaqlExpected<void> read_values(size_t col, std::span<const uint64_t> rows, TqValue* out) const override;
    TaqlExpected<RecordValue> cell(size_t col, uint64_t row) const override;
    const TableRecord& keywords() const override { return keywords_; }

private:
    std::vector<Column> columns_;
    uint64_t nrow_;
    TableRecord keywords_;
};

// The column type of a column description.
ColType column_type(const ColumnDesc& desc);

}  // namespace orvala::taql
