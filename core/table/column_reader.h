// One column of an opened Table with its reader resolved once: the data
// manager that serves it (Table::column_source) and, for a StandardStMan
// column, where its cells lie in the data buckets. Every read after that
// goes straight to the storage reader, so a reader kept for a column (a
// query over many batches, a flush over many runs) finds neither again.
//
//   auto r = ColumnReader::open(*table, *table->column_index("TIME"));
//   auto v = r->cell(7);                                // one RecordValue
//   auto vs = r->cells(0, 1000);                        // rows 0 .. 999
//   BufferSink sink(out, bytes, r->raw_cell_bytes(), r->raw_swap_unit());
//   auto ok = r->raw(0, 1000, sink);                    // stored bytes, run by run
//
// The Table's own readers (read_cell, getcol, getcellslice, getcol_raw,
// getcol_raw_bits) are made of this one: results, errors and the release of
// mapped pages are theirs (table.h). A reader borrows the Table and the
// description it was made with; it must not outlive them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "table/raw_sink.h"
#include "table/table.h"

namespace orvala {

struct SsmPlan;

// How the cells of a column can be read without a value per cell.
enum class RawForm : uint8_t {
    None,   // only as values
    Bytes,  // raw(): each cell's stored bytes, raw_cell_bytes() long, in the file's order
    Bits,   // raw_bools(): each cell's booleans, one byte 0 or 1 per element
};

// Receives the texts of a String scalar column in row order: `text` holds
// for `rows` consecutive rows (an IncrementalStMan value shared by a run).
class StringSink {
public:
    virtual ~StringSink() = default;
    virtual TableReadResult<void> put(std::string_view text, uint64_t rows) = 0;
};

class ColumnReader {
public:
    // NotReadable when no reader serves the column, as Table::column_source.
    static TableReadResult<ColumnReader> open(const Table& table, size_t column);
    // Over a source already found for the column described by `desc`.
    ColumnReader(const Table& table, const ColumnSource& source, const ColumnDesc& desc);

    const Table& table() const { return *table_; }
    const ColumnDesc& desc() const { return *desc_; }
    const ColumnSource& source() const { return source_; }

    // One stored cell (Table::read_cell_from).
    TableReadResult<RecordValue> cell(uint64_t row) const;
    // Rows first .. first + count - 1 (Table::getcol).
    TableReadResult<std::vector<RecordValue>> cells(uint64_t first, uint64_t count) const;
    // A part of one cell, reading only its elements (Table::getcellslice).
    TableReadResult<RecordValue> cell_slice(uint64_t row, std::span<const int64_t> start,
                                            std::span<const int64_t> end) const;

    // Which raw form serves the column: Bytes exactly when
    // Table::raw_column_supported holds and the column is not a tiled Bool
    // column; Bits for a tiled Bool array column of a fixed shape and for
    // Bool scalars and fixed-shape Bool arrays of a StandardStMan.
    RawForm raw_form() const;
    // The C-order cell shape of a column with a raw form ({} for scalars),
    // its elements per cell, and the bytes of one cell in that form.
    const std::vector<uint32_t>& raw_cell_shape() const { return raw_shape_; }
    uint64_t raw_cell_elements() const { return raw_elements_; }
    uint64_t raw_cell_bytes() const;
    // The swap unit of a BufferSink that brings raw() bytes to this machine.
    size_t raw_swap_unit() const;

    // Table::getcol_raw over this column.
    TableReadResult<void> raw(uint64_t first, uint64_t count, RawSink& sink) const;
    // The booleans of rows first .. first + count - 1 into `out`, count x
    // raw_cell_elements() bytes of 0 or 1 (checked against `capacity`).
    // Columns whose raw form is not Bits give RawUnsupported; an array cell
    // stored with another shape than the column's too (nothing says which
    // of its bytes were written).
    TableReadResult<void> raw_bools(uint64_t first, uint64_t count, uint8_t* out, size_t capacity) const;
    // Whether raw() and raw_bools() release the mapped pages they read when
    // they end (they do unless told otherwise). A caller that reads many
    // short runs keeps them and calls Table::drop_pages itself now and then:
    // releasing them after every run would read them from the mapping anew
    // each time. Long reads release pages as they go either way.
    void keep_pages(bool keep) { keep_pages_ = keep; }

    // The texts of a String scalar column, run by run (other columns:
    // RawUnsupported). The same texts as cells() gives.
    TableReadResult<void> strings(uint64_t first, uint64_t count, StringSink& sink) const;

private:
    void init_raw_form();
    void release_pages() const {
        if (!keep_pages_) table_->drop_pages();
    }
    TableReadResult<void> check_rows(uint64_t first, uint64_t count) const;
    TableReadResult<const SsmPlan*> plan() const;
    TableReadResult<void> raw_standard(const ColumnSource::Standard& src, uint64_t first, uint64_t count,
                                       RawSink& sink) const;
    TableReadResult<void> raw_incremental(const ColumnSource::Incremental& src, uint64_t first, uint64_t count,
                                          RawSink& sink) const;
    TableReadResult<void> raw_tiled(const ColumnSource::Tiled& src, uint64_t first, uint64_t count,
                                    RawSink& sink) const;
    TableReadResult<void> bits_standard(const ColumnSource::Standard& src, uint64_t first, uint64_t count,
                                        uint8_t* out) const;

    const Table* table_;
    const ColumnDesc* desc_;
    ColumnSource source_;
    // A StandardStMan column's plan (table_internal.h); its failure is
    // reported by the first read that needs it, after the row checks.
    std::shared_ptr<const std::expected<SsmPlan, SsmError>> plan_;
    RawForm raw_form_ = RawForm::None;
    std::vector<uint32_t> raw_shape_;
    uint64_t raw_elements_ = 0;
    bool keep_pages_ = false;
};

}  // namespace orvala
