// Reading stored cells as values: one cell, a run of rows, a slice of a cell.
#include "format/byteorder.h"
#include "base/internal_error.h"
#include "table/column_reader.h"
#include "table/table.h"
#include "table/table_internal.h"
#include "storage/ism_values.h"

namespace orvala {

namespace {

// The value of an IncrementalStMan column that is not a fixed-width scalar.
TableReadResult<RecordValue> decode_ism_value(const ColumnSource::Incremental& src, const ColumnDesc& d,
                                              std::span<const uint8_t> value, uint64_t row) {
    const bool be = src.file->big_endian();
    if (d.kind == ColumnKind::Scalar && d.data_type == DataType::String) {
        auto text = ism_string_value(value, be);
        if (!text) return std::unexpected(TableReadError(std::move(text.error())));
        return RecordValue(std::move(*text));
    }
    auto region = ism_array_region(src, d, value);
    if (!region) return std::unexpected(std::move(region.error()));
    if (!*region) {
        if (auto v = undefined_array_cell(d)) return std::move(*v);
        return std::unexpected(TableReadError(SsmError{SsmError::EmptyArrayRef{row, d.name}}));
    }
    // A direct cell lies in its bucket; any other in the array file.
    const bool direct = (*region)->bytes.data() >= value.data() && (*region)->bytes.data() < value.data() + value.size();
    // The region is direct exactly when its bytes point inside `value`, which happens only when
    // ism_array_region took a prefix of `value` itself. Such a region is decoded with no array
    // file. Any other region is decoded against src.array_file.
    auto a = decode_array_region(**region, d.data_type, be, direct ? nullptr : src.array_file);
    if (!a) return std::unexpected(TableReadError(std::move(a.error())));
    return RecordValue(std::move(*a));
}

// Scalars other than String have a fixed width. Only these are read through the file's read_cell
// and read_column. Strings and every array go through IsmValueWalker and decode_ism_value. For
// example, a Scalar Int32 gives true, while a Scalar String or any Array gives false.
bool ism_fixed_width(const ColumnDesc& d) { return d.kind == ColumnKind::Scalar && d.data_type != DataType::String; }

// A never-stored tiled cell.
TableReadResult<RecordValue> zero_tiled_cell(const ColumnDesc& d) {
    // The element type is checked before the shape. An unsupported type reports UnsupportedType
    // even when a cell could also be built.
    if (!tsm_element_bits(d.data_type))
        return std::unexpected(TableReadError(TsmError{TsmError::UnsupportedType{d.data_type}}));
    if (auto v = undefined_array_cell(d)) return std::move(*v);
    return std::unexpected(TableReadError(TsmError{TsmError::Message{
        "column " + d.name + ": a never-stored cell of its shape is too large to build"}}));
}

}  // namespace

// A reader's "row not covered" as RowOutOfRange of the column.
TableReadError reader_row_error(TableReadError e, const std::string& column) {
    // Both the Ssm and the Ism "row not covered" errors become RowOutOfRange, keeping their row
    // and taking the caller's column name. Tsm errors and all other errors are returned unchanged.
    if (const auto* s = e.get<TableReadError::Ssm>())
        if (const auto* r = s->error.get<SsmError::RowNotCovered>())
            return TableReadError::RowOutOfRange{r->row, column};
    if (const auto* i = e.get<TableReadError::Ism>())
        if (const auto* r = std::get_if<IsmError::RowNotCovered>(&i->error.v))
            return TableReadError::RowOutOfRange{r->row, column};
    return e;
}

// There are three outcomes: a region to decode, an empty optional when the stored reference is 0
// (no array stored), or an error.
TableReadResult<std::optional<SsmArrayRegion>> ism_array_region(const ColumnSource::Incremental& src,
                                                                const ColumnDesc& d, std::span<const uint8_t> value) {
    const bool be = src.file->big_endian();
    if (d.kind != ColumnKind::Array || d.data_type == DataType::String)
        return std::unexpected(TableReadError(IsmError{IsmError::NotScalar{d.name}}));
    // Direct cells hold the elements inline. `value` must be at least cell_bytes long, and only
    // that prefix is kept. The region therefore points into `value`, which is what the direct test
    // in decode_ism_value relies on.
    if (auto direct = direct_cells(d); direct && direct->elements > 0) {
        // The elements themselves, in storage order.
        if (value.size() < direct->cell_bytes())
            return std::unexpected(TableReadError(IsmError{IsmError::Corrupt{
                "IncrementalStMan column " + d.name + ": a value of " + std::to_string(direct->cell_bytes()) +
                " bytes runs past its bucket"}}));
        return SsmArrayRegion{direct->shape, direct->elements, value.first(direct->cell_bytes())};
    }
    // This check follows the direct_cells test, so it applies only when direct_cells gave nothing
    // or zero elements.
    if ((d.option & 1) && d.has_fixed_shape() && d.data_type == DataType::Bool)
        // How such values are laid out is not known here: refuse rather
        // than read the elements as an array-file reference.
        return std::unexpected(TableReadError(IsmError{IsmError::Corrupt{
            "IncrementalStMan column " + d.name + ": direct Bool arrays cannot be read"}}));
    auto ref = ism_array_ref(value, be);
    if (!ref) return std::unexpected(TableReadError(std::move(ref.error())));
    // A reference of 0 means no array was stored. This is not an error: the caller decides what an
    // empty cell becomes.
    if (*ref == 0) return std::optional<SsmArrayRegion>{};
    if (!src.array_file)
        return std::unexpected(TableReadError(IsmError{IsmError::Corrupt{
            "array column " + d.name + " of the IncrementalStMan has no array file"}}));
    auto region = array_file_region(src.array_file->bytes(), be, *ref, d.data_type);
    if (!region) return std::unexpected(TableReadError(std::move(region.error())));
    return std::move(*region);
}

// column_source is asked first, so a column without a readable source fails before its description
// is taken.
TableReadResult<ColumnReader> ColumnReader::open(const Table& table, size_t column) {
    auto src = table.column_source(column);
    if (!src) return std::unexpected(std::move(src.error()));
    return ColumnReader(table, *src, table.desc().columns[column]);
}

// The reader keeps pointers to the table and the column description, so the table must outlive it.
// A plan is built only for StandardStMan sources. The whole result, failure included, is kept, so
// a bad plan does not stop construction but is reported by every plan() call.
ColumnReader::ColumnReader(const Table& table, const ColumnSource& source, const ColumnDesc& desc)
    : table_(&table), desc_(&desc), source_(source) {
    if (const auto* s = std::get_if<ColumnSource::Standard>(&source_.v))
        plan_ = std::make_shared<const SsmResult<SsmPlan>>(ssm_plan(*s->file, *s->settings, s->index, desc));
    init_raw_form();
}

TableReadResult<const SsmPlan*> ColumnReader::plan() const {
    // Calling plan() for a non-Standard column is a programming error, not a data error, so it
    // throws.
    if (!plan_) throw InternalError("ColumnReader: a StandardStMan plan for another kind of column");
    if (!*plan_) return std::unexpected(TableReadError(plan_->error()));
    return &**plan_;
}

TableReadResult<void> ColumnReader::check_rows(uint64_t first, uint64_t count) const {
    const uint64_t n = table_->nrow();
    // The test is written as `count > n - first` after `first > n`, so the sum never overflows.
    // For example, with n=10, first=8 and count=5, 5 > 2 fails with row max(8,10)=10. With
    // first=10 and count=0 the empty range passes.
    if (first > n || count > n - first)
        return std::unexpected(TableReadError{TableReadError::RowOutOfRange{std::max(first, n), desc_->name}});
    return {};
}

TableReadResult<RecordValue> ColumnReader::cell(uint64_t row) const {
    const ColumnDesc& d = *desc_;
    // This is the table-wide check. Each storage kind below can still refuse a row its own files
    // do not cover.
    if (row >= table_->nrow()) return std::unexpected(TableReadError{TableReadError::RowOutOfRange{row, d.name}});
    if (const auto* s = std::get_if<ColumnSource::Standard>(&source_.v)) {
        auto plan = this->plan();
        if (!plan) return std::unexpected(std::move(plan.error()));
        // The cell's position is given as bytes plus a bit offset. Both are passed through to
        // ssm_cell_value.
        auto cell = s->file->cell((*plan)->layout, row);
        if (!cell) return std::unexpected(TableReadError(std::move(cell.error())));
        return ssm_cell_value(*s->file, **plan, d, cell->bytes, cell->bit, row);
    }
    if (const auto* s = std::get_if<ColumnSource::Incremental>(&source_.v)) {
        if (ism_fixed_width(d)) {
            auto v = s->file->read_cell(ism_column(d, s->index), row);
            if (!v) return std::unexpected(TableReadError(std::move(v.error())));
            return std::move(*v);
        }
        // This walks a single row. Since `row < nrow`, the walker must yield a run, so an empty
        // result is treated as an internal fault.
        IsmValueWalker walker(*s->file, static_cast<uint32_t>(s->index), d.name, row, 1);
        auto run = walker.next();
        if (!run) return std::unexpected(TableReadError(std::move(run.error())));
        if (!*run) throw InternalError("IsmValueWalker gave no run for a row in range");
        return decode_ism_value(*s, d, (*run)->value, row);
    }
    // Any source that is neither Standard nor Incremental must be Tiled. std::get throws
    // bad_variant_access otherwise.
    const auto& t = std::get<ColumnSource::Tiled>(source_.v);
    if (d.kind != ColumnKind::Array)
        return std::unexpected(TableReadError(TsmError{TsmError::Message{
            "column " + d.name + " is not an array column; tiled storage holds array columns only"}}));
    if (auto ok = check_tiled_rows(*t.file, d.name, row, 1); !ok) return std::unexpected(std::move(ok.error()));
    auto cell = t.file->read_cell(row, d.data_type, static_cast<uint32_t>(t.index));
    if (!cell) return std::unexpected(TableReadError(std::move(cell.error())));
    // An empty optional marks a cell that was never stored. It is replaced by the column's
    // undefined cell.
    if (!*cell) return zero_tiled_cell(d);
    return RecordValue(std::move(**cell));
}

// The range is checked up front. All reading happens in one lambda, so every error passes through
// reader_row_error once. Afterwards the result must hold exactly `count` cells.
TableReadResult<std::vector<RecordValue>> ColumnReader::cells(uint64_t first, uint64_t count) const {
    if (auto ok = check_rows(first, count); !ok) return std::unexpected(std::move(ok.error()));
    const ColumnDesc& d = *desc_;
    std::vector<RecordValue> out;
    // Grown as cells arrive: the row count comes from files, so a run that
    // the data does not hold fails before it is allocated.
    auto read = [&]() -> TableReadResult<void> {
        if (const auto* s = std::get_if<ColumnSource::Standard>(&source_.v)) {
            auto plan = this->plan();
            if (!plan) return std::unexpected(std::move(plan.error()));
            // The cursor yields runs of consecutive rows. ssm_run_cell finds the i-th cell inside
            // a run, and the absolute row `run.first_row + i` is passed on for error reporting.
            auto cursor = s->file->runs((*plan)->layout, first, count);
            if (!cursor) return std::unexpected(TableReadError(std::move(cursor.error())));
            SsmRun run;
            for (;;) {
                auto more = cursor->next(run);
                if (!more) return std::unexpected(TableReadError(std::move(more.error())));
                if (!*more) return {};
                for (uint64_t i = 0; i < run.rows; ++i) {
                    auto [cell, bit] = ssm_run_cell(run, (*plan)->layout, i);
                    auto v = ssm_cell_value(*s->file, **plan, d, cell, bit, run.first_row + i);
                    if (!v) return std::unexpected(std::move(v.error()));
                    out.push_back(std::move(*v));
                }
            }
        }
        if (const auto* s = std::get_if<ColumnSource::Incremental>(&source_.v)) {
            if (ism_fixed_width(d)) {
                // Fixed-width cells come back as a whole vector that replaces `out`.
                auto cells = s->file->read_column(ism_column(d, s->index), first, count);
                if (!cells) return std::unexpected(TableReadError(std::move(cells.error())));
                out = std::move(*cells);
                return {};
            }
            IsmValueWalker walker(*s->file, static_cast<uint32_t>(s->index), d.name, first, count);
            for (;;) {
                auto run = walker.next();
                if (!run) return std::unexpected(TableReadError(std::move(run.error())));
                if (!*run) return {};
                // The value is decoded before the zero-row check below, so a bad value fails even
                // in a run of no rows. For example, a run of 3 rows yields 2 copies plus the moved
                // value.
                auto v = decode_ism_value(*s, d, (*run)->value, (*run)->first_row);
                if (!v) return std::unexpected(std::move(v.error()));
                // Rows that repeat a value share it as stored; each gets a
                // copy here, the last one the value itself.
                if ((*run)->rows == 0) continue;
                out.insert(out.end(), (*run)->rows - 1, *v);
                out.push_back(std::move(*v));
            }
        }
        const auto& t = std::get<ColumnSource::Tiled>(source_.v);
        // For a non-array column, cell(first) is called only to produce the same error cell()
        // gives. Because check_rows passed with count > 0, first is below nrow, so that error is
        // the non-array one. With count 0 the empty `out` already matches.
        if (d.kind != ColumnKind::Array) {
            if (count == 0) return {};
            auto v = cell(first);  // gives the error
            return std::unexpected(std::move(v.error()));
        }
        // `ok` is already a TableReadResult<void> error, so it is returned as is.
        if (auto ok = check_tiled_rows(*t.file, d.name, first, count); !ok) return ok;
        auto cells = t.file->read_column(d.data_type, first, count, static_cast<uint32_t>(t.index));
        if (!cells) return std::unexpected(TableReadError(std::move(cells.error())));
        out.reserve(cells->size());
        // The undefined cell is built at most once, at the first missing cell, and copied for each
        // later one. For example, 4 cells with 2 missing mean one build and two copies. If no cell
        // is missing, zero_tiled_cell is never called, and neither are its errors.
        std::optional<RecordValue> zero;
        for (auto& c : *cells) {
            if (c) {
                out.emplace_back(std::move(*c));
                continue;
            }
            if (!zero) {
                auto z = zero_tiled_cell(d);
                if (!z) return std::unexpected(std::move(z.error()));
                zero = std::move(*z);
            }
            out.push_back(*zero);
        }
        return {};
    };
    auto ok = read();
    if (!ok) return std::unexpected(reader_row_error(std::move(ok.error()), d.name));
    if (out.size() != count)
        throw InternalError("ColumnReader::cells: " + std::to_string(out.size()) + " cells for " +
                            std::to_string(count) + " rows");
    // Reads of at least kGetcolDropRows rows end by calling drop_pages on the table. Smaller reads
    // leave it alone.
    if (count >= kGetcolDropRows) table_->drop_pages();
    return out;
}

// ---- the Table's readers, one reader each ----

TableReadResult<RecordValue> Table::read_cell_from(const ColumnSource& source, const ColumnDesc& d,
                                                   uint64_t row) const {
    // This builds a temporary reader for each call, so a StandardStMan plan is rebuilt every time.
    return ColumnReader(*this, source, d).cell(row);
}

TableReadResult<RecordValue> Table::read_cell(size_t column, uint64_t row) const {
    auto reader = ColumnReader::open(*this, column);
    if (!reader) return std::unexpected(std::move(reader.error()));
    return reader->cell(row);
}

// This opens a fresh reader per call, like read_cell, and returns whatever cells() gives, errors
// included.
TableReadResult<std::vector<RecordValue>> Table::getcol(size_t column, uint64_t first, uint64_t count) const {
    auto reader = ColumnReader::open(*this, column);
    if (!reader) return std::unexpected(std::move(reader.error()));
    return reader->cells(first, count);
}

}  // namespace orvala
