/*
 * Reads one column of a WritableTable from three sources: buffered edits, the stored table's
 * column (through a reader opened once in the constructor), and fill values for rows that no file
 * holds. Each row maps to a stored row through wt.stored_rows(), and a mapped row at or beyond the
 * stored table's nrow has no stored cell. cell() reads one row. cells() walks runs of consecutive
 * stored rows, reads each run in one call, fills the rest, and then overlays edits. raw() copies
 * stored bytes straight into the caller's buffer when the column qualifies, zeroes rows without a
 * stored cell, and then overlays edits.
 */
#include "table/merged_column.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "storage/fixed_cells.h"
#include "table/default_cell.h"

namespace orvala {

// A column matches on name, data type and kind together; the first match is used.
std::optional<size_t> stored_column(const Table& stored, const ColumnDesc& d) {
    const auto& columns = stored.desc().columns;
    for (size_t s = 0; s < columns.size(); ++s)
        if (columns[s].name == d.name && columns[s].data_type == d.data_type && columns[s].kind == d.kind) return s;
    return std::nullopt;
}

MergedColumn::MergedColumn(const WritableTable& wt, const Table* stored, size_t col)
    : wt_(&wt), stored_(stored), col_(col) {
    if (!stored_) return;
    stored_col_ = orvala::stored_column(*stored_, desc());
    // reader_ holds either the reader or the error from opening it; the error surfaces only when a
    // stored row is actually read (stored_reader).
    if (stored_col_) reader_ = ColumnReader::open(*stored_, *stored_col_);
}

std::optional<uint64_t> MergedColumn::stored_row(uint64_t row) const {
    if (!stored_col_) return std::nullopt;
    const uint64_t s = wt_->stored_rows().stored_row(row);
    // A row added since the last read maps past the stored rows, so it has no stored cell.
    if (s >= stored_->nrow()) return std::nullopt;
    return s;
}

TableReadResult<const ColumnReader*> MergedColumn::stored_reader() const {
    if (!*reader_) return std::unexpected(reader_->error());
    return &**reader_;
}

TableReadResult<RecordValue> MergedColumn::fill_cell(uint64_t row, const Fill& fill,
                                                     std::optional<RecordValue>& fallback) const {
    // The order is a cached copy, then fill.fallback, then the column's default. The default is
    // computed at most once per call, held in the caller's `fallback`, and reused for every later
    // filled row.
    if (fill.cached)
        if (auto cached = wt_->cached_cell(col_, row)) return std::move(*cached);
    if (fill.fallback) return *fill.fallback;
    if (!fallback) {
        fallback = default_cell_value(desc());
        if (!fallback) return std::unexpected(TableReadError::NoDefault{desc().name});
    }
    return *fallback;
}

TableReadResult<RecordValue> MergedColumn::cell(uint64_t row) const {
    if (row >= wt_->nrow()) return std::unexpected(TableReadError::RowOutOfRange{row, desc().name});
    // An edited cell wins over the stored one.
    if (auto e = wt_->edited_cell(col_, row)) return std::move(*e);
    if (auto s = stored_row(row)) {
        auto reader = stored_reader();
        if (!reader) return std::unexpected(std::move(reader.error()));
        return (*reader)->cell(*s);
    }
    std::optional<RecordValue> fallback;
    return fill_cell(row, Fill{}, fallback);
}

TableReadResult<std::vector<RecordValue>> MergedColumn::cells(uint64_t first, uint64_t count,
                                                              const Fill& fill) const {
    const uint64_t nrow = wt_->nrow();
    // The check is written to avoid overflowing first + count. With nrow 10, first 8 and count 3,
    // it tests 3 > 2 and fails.
    if (first > nrow || count > nrow - first)
        return std::unexpected(TableReadError::RowOutOfRange{std::max(first, nrow), desc().name});
    std::vector<RecordValue> values;
    std::optional<RecordValue> fallback;
    // skip only moves forward across runs, since runs ascend.
    auto skip = std::lower_bound(fill.skip.begin(), fill.skip.end(), first);
    // Stored rows [s, s + n) for rows [row, row + n), skipped rows excepted.
    auto read = [&](uint64_t row, uint64_t s, uint64_t n) -> TableReadResult<void> {
        auto reader = stored_reader();
        if (!reader) return std::unexpected(std::move(reader.error()));
        const uint64_t end = row + n;
        while (row < end) {
            while (skip != fill.skip.end() && *skip < row) ++skip;
            // Stored cells are read in spans that end at the next skipped row. With rows 5 to 9
            // and skip {7}, it reads 5 and 6, appends an empty value for 7, then reads 8 and 9; s
            // also advances past 7, so later rows stay aligned.
            const uint64_t stop = skip != fill.skip.end() && *skip < end ? *skip : end;
            if (stop > row) {
                auto cells = (*reader)->cells(s, stop - row);
                if (!cells) return std::unexpected(std::move(cells.error()));
                // The first span is moved in whole rather than copied element by element.
                if (values.empty()) values = std::move(*cells);
                else std::move(cells->begin(), cells->end(), std::back_inserter(values));
                s += stop - row;
                row = stop;
            }
            if (row < end) {  // a skipped row
                values.emplace_back();
                ++s;
                ++row;
            }
        }
        return {};
    };
    const uint64_t stored_nrow = stored_col_ ? stored_->nrow() : 0;
    TableReadResult<void> ok;
    wt_->stored_rows().for_each_run(first, count, [&](uint64_t row, uint64_t s, uint64_t n) {
        // After an error the remaining runs are skipped one by one, because the callback cannot
        // stop the iteration.
        if (!ok) return;
        // held is the part of the run that stored rows back. A run with s 8 and n 5 over 10 stored
        // rows gives held 2, and the other 3 rows are filled. Without a stored column stored_nrow
        // is 0, so every row is filled.
        const uint64_t held = s < stored_nrow ? std::min(n, stored_nrow - s) : 0;
        if (held > 0) ok = read(row, s, held);
        for (uint64_t r = row + held; ok && r < row + n; ++r) {
            auto v = fill_cell(r, fill, fallback);
            if (!v) ok = std::unexpected(std::move(v.error()));
            else values.push_back(std::move(*v));
        }
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    // Edits are laid over only once every value is in place.
    if (fill.overlay) wt_->overlay(col_, first, values);
    return values;
}

// ---- the raw path ----

bool MergedColumn::raw_served() const {
    // Raw serving needs an opened reader with a raw form, a matching shape, and (below) a safe
    // Bool form and zero default.
    if (!reader_ || !*reader_ || (*reader_)->raw_form() == RawForm::None) return false;
    const ColumnDesc& d = desc();
    // Booleans only from bits: a stored byte need not be 0 or 1.
    if (d.data_type == DataType::Bool && (*reader_)->raw_form() != RawForm::Bits) return false;
    // Rows without a stored cell read zeros: the column's default must be.
    if (d.kind == ColumnKind::Scalar && !(d.default_value == zero_value(d.data_type))) return false;
    return (*reader_)->desc().shape == d.shape;
}

uint64_t MergedColumn::raw_cell_bytes() const {
    if (!raw_served()) return 0;
    const ColumnReader& r = **reader_;
    // Cell bytes are the reader's elements per cell times the element size of the column type's
    // raw kind.
    return r.raw_cell_elements() * raw_element_size(*raw_kind(desc().data_type));
}

std::vector<uint32_t> MergedColumn::raw_cell_shape() const {
    if (!raw_served()) return {};
    return (*reader_)->raw_cell_shape();
}

TableReadResult<bool> MergedColumn::raw(uint64_t first, uint64_t count, uint8_t* dst, size_t capacity) const {
    const uint64_t nrow = wt_->nrow();
    if (first > nrow || count > nrow - first)
        return std::unexpected(TableReadError::RowOutOfRange{std::max(first, nrow), desc().name});
    if (!raw_served()) return false;
    const ColumnReader& r = **reader_;
    const uint64_t cell_bytes = raw_cell_bytes();
    uint64_t need;
    if (__builtin_mul_overflow(count, cell_bytes, &need) || need > capacity)
        return std::unexpected(TableReadError::RawUnsupported{desc().name, "the buffer is too small"});
    // Edits that cannot be laid over as raw bytes turn this into false before any byte is written.
    if (!wt_->overlay_raw_fits(col_, first, count, cell_bytes)) return false;
    const uint64_t stored_nrow = stored_->nrow();
    TableReadResult<bool> served = true;
    wt_->stored_rows().for_each_run(first, count, [&](uint64_t row, uint64_t s, uint64_t n) {
        if (!served || !*served) return;
        uint8_t* at = dst + (row - first) * cell_bytes;
        const uint64_t held = s < stored_nrow ? std::min(n, stored_nrow - s) : 0;
        // Rows without a stored cell read zeros; raw_served required a zero default for scalars.
        std::memset(at + held * cell_bytes, 0, (n - held) * cell_bytes);
        if (held == 0) return;
        TableReadResult<void> ok;
        size_t written = held * cell_bytes;
        if (r.raw_form() == RawForm::Bits) {
            ok = r.raw_bools(s, held, at, held * cell_bytes);
        } else {
            // The sink splits bytes into cells of cell_bytes, swapping them by the reader's unit,
            // and counts what it wrote.
            BufferSink sink(at, held * cell_bytes, cell_bytes, r.raw_swap_unit());
            ok = r.raw(s, held, sink);
            written = sink.written();
        }
        if (!ok) {
            // A reader that cannot serve the range raw turns the result into false, so the caller
            // reads cells(); any other error is returned.
            if (ok.error().is<TableReadError::RawUnsupported>()) served = false;
            else served = std::unexpected(std::move(ok.error()));
            return;
        }
        // Whatever a reader left (none should) reads as zeros.
        std::memset(at + written, 0, held * cell_bytes - written);
    });
    if (!served || !*served) return served;
    // Edits come last, over the stored and zeroed bytes; their result is the final answer.
    return wt_->overlay_raw(col_, first, count, dst, cell_bytes);
}

}  // namespace orvala
