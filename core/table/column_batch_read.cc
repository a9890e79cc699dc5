/*
 * Fills a ColumnBatch from a column reader or a merged column, choosing per column the cheapest
 * way in. read_batch first tries raw_batch, which copies raw cell bytes straight into the batch or
 * widens them through a scratch buffer. When the raw path reports RawUnsupported, a Mark taken
 * beforehand truncates the batch back, and values_batch appends decoded cell values instead. Row
 * lists are split into runs of consecutive rows, each read as a range. merged_batch interleaves
 * stored-cell reads with edited and unstored rows given as values.
 */
#include "table/column_batch_read.h"

#include <algorithm>
#include <complex>
#include <cstring>

#include "table/table_internal.h"

namespace orvala {
namespace {

// Rows read as values at a time, and bytes of raw cells converted at a time.
constexpr uint64_t kValueRows = 4096;
constexpr uint64_t kScratchBytes = uint64_t{1} << 20;
// Rows of a row list read between two releases of the mapped pages.
constexpr uint64_t kListDropRows = uint64_t{1} << 20;

// The same error marks columns without a batch form and cells the batch refuses; read_batch takes
// it as the signal to abandon the raw attempt.
TableReadError no_batch(const ColumnDesc& d, std::string why) {
    return TableReadError::RawUnsupported{d.name, std::move(why)};
}

// What the batch held before a read, to take back a raw read that the raw
// path gave up on half-way.
struct Mark {
    // Sizes only, not contents. Restoring truncates, which is enough because the read paths here
    // only append to the batch.
    uint64_t rows, bools, ints, floats, strings, string_bytes, cells, dims, shapes;
    explicit Mark(const ColumnBatch& b)
        : rows(b.rows), bools(b.bools.size()), ints(b.ints.size()), floats(b.floats.size()),
          strings(b.string_offsets.size()), string_bytes(b.string_bytes.size()), cells(b.cell_offsets.size()),
          dims(b.shape_dims.size()), shapes(b.shape_offsets.size()) {}
    void restore(ColumnBatch& b) const {
        b.rows = rows;
        b.bools.resize(bools);
        b.ints.resize(ints);
        b.floats.resize(floats);
        b.string_offsets.resize(strings);
        b.string_bytes.resize(string_bytes);
        b.cell_offsets.resize(cells);
        b.shape_dims.resize(dims);
        b.shape_offsets.resize(shapes);
    }
};

// Stops at the first cell that append refuses and names its row as first_row + i. The cells before
// it stay in the batch.
TableReadResult<void> append_values(const ColumnDesc& d, const std::vector<RecordValue>& values, uint64_t first_row,
                                    ColumnBatch& out) {
    for (size_t i = 0; i < values.size(); ++i)
        if (!out.append(values[i]))
            return std::unexpected(no_batch(d, "row " + std::to_string(first_row + i) + " holds a " +
                                                   data_type_name(values[i].data_type()) + " value"));
    return {};
}

// Asks the reader for at most kValueRows cells per call, so count 10000 is read as 4096, 4096,
// then 1808 rows.
TableReadResult<void> values_batch(const ColumnReader& r, uint64_t first, uint64_t count, ColumnBatch& out) {
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(kValueRows, count - done);
        auto cells = r.cells(first + done, n);
        if (!cells) return std::unexpected(std::move(cells.error()));
        if (auto ok = append_values(r.desc(), *cells, first + done, out); !ok) return ok;
        done += n;
    }
    return {};
}

// `n` elements of type T from machine-order bytes into the batch's family.
template <class T>
void widen(const uint8_t* bytes, uint64_t n, ColumnBatch& out) {
    for (uint64_t i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, bytes + i * sizeof(T), sizeof(T));
        if constexpr (std::is_same_v<T, std::complex<float>>) {
            out.floats.push_back(v.real());
            out.floats.push_back(v.imag());
        } else if constexpr (std::is_same_v<T, float>) {
            out.floats.push_back(v);
        } else {
            out.ints.push_back(static_cast<int64_t>(v));
        }
    }
}

// n counts elements, not cells. A boolean becomes 1 for any nonzero byte.
void widen_elements(DataType t, const uint8_t* bytes, uint64_t n, ColumnBatch& out) {
    switch (t) {
        case DataType::Bool:
            for (uint64_t i = 0; i < n; ++i) out.bools.push_back(bytes[i] != 0);
            return;
        case DataType::Char:
        case DataType::UChar: widen<uint8_t>(bytes, n, out); return;
        case DataType::Short: widen<int16_t>(bytes, n, out); return;
        case DataType::UShort: widen<uint16_t>(bytes, n, out); return;
        case DataType::Int: widen<int32_t>(bytes, n, out); return;
        case DataType::UInt: widen<uint32_t>(bytes, n, out); return;
        case DataType::Float: widen<float>(bytes, n, out); return;
        case DataType::Complex: widen<std::complex<float>>(bytes, n, out); return;
        default: return;  // Double, DComplex, Int64 go straight in (raw_batch)
    }
}

// The raw path into the batch; RawUnsupported when it gives up (the caller
// then takes back what was appended and reads values).
TableReadResult<void> raw_batch(const ColumnReader& r, uint64_t first, uint64_t count, ColumnBatch& out) {
    const DataType t = element_type(r.desc().data_type);
    const uint64_t per_cell = r.raw_cell_elements();
    const uint64_t cell_bytes = r.raw_cell_bytes();
    // Total elements in the range: count cells of per_cell elements each. For example, 50 cells of
    // a [3, 4] column give 600.
    const uint64_t elements = count * per_cell;
    // A bit-packed boolean column is unpacked by the reader directly into the newly grown tail of
    // bools.
    if (r.raw_form() == RawForm::Bits) {
        const size_t at = out.bools.size();
        out.bools.resize(at + elements);
        if (auto ok = r.raw_bools(first, count, out.bools.data() + at, elements); !ok) return ok;
    } else if (t == DataType::Double || t == DataType::DComplex || t == DataType::Int64) {
        // Already the batch's element type: straight into its array.
        uint8_t* dst;
        if (t == DataType::Int64) {
            const size_t at = out.ints.size();
            out.ints.resize(at + elements);
            dst = reinterpret_cast<uint8_t*>(out.ints.data() + at);
        } else {
            const size_t at = out.floats.size();
            // A DComplex element takes two doubles, so the tail grows by twice the element count.
            out.floats.resize(at + elements * (t == DataType::DComplex ? 2 : 1));
            dst = reinterpret_cast<uint8_t*>(out.floats.data() + at);
        }
        BufferSink sink(dst, count * cell_bytes, cell_bytes, r.raw_swap_unit());
        if (auto ok = r.raw(first, count, sink); !ok) return ok;
        // A short write means some cells never arrived. It is reported as RawUnsupported, so
        // read_batch falls back to values.
        if (sink.written() != count * cell_bytes)
            return std::unexpected(no_batch(r.desc(), "the raw read left cells unwritten"));
    } else {
        // Cells per chunk, so that a chunk fits kScratchBytes: 4000-byte cells give 262. A chunk
        // holds at least one cell even when a cell exceeds the budget, and zero-byte cells use the
        // byte budget as a cell count.
        const uint64_t chunk = std::max<uint64_t>(1, cell_bytes ? kScratchBytes / cell_bytes : kScratchBytes);
        // The buffer is no larger than the range needs, so a short range does not allocate the
        // full budget.
        std::vector<uint8_t> scratch(std::min(chunk, std::max<uint64_t>(count, 1)) * cell_bytes);
        for (uint64_t done = 0; done < count;) {
            const uint64_t n = std::min(chunk, count - done);
            BufferSink sink(scratch.data(), n * cell_bytes, cell_bytes, r.raw_swap_unit());
            if (auto ok = r.raw(first + done, n, sink); !ok) return ok;
            if (sink.written() != n * cell_bytes)
                return std::unexpected(no_batch(r.desc(), "the raw read left cells unwritten"));
            widen_elements(t, scratch.data(), n * per_cell, out);
            done += n;
        }
    }
    // Reached only after every element was appended. It adds the row count and, for array columns,
    // per-cell offsets and the raw cell shape.
    out.close_cells(count, r.raw_cell_shape(), per_cell);
    return {};
}

class BatchStrings final : public StringSink {
public:
    explicit BatchStrings(ColumnBatch& out) : out_(out) {}
    // One call may stand for several rows that all hold the same text; the text is appended once
    // per row.
    TableReadResult<void> put(std::string_view text, uint64_t rows) override {
        for (uint64_t i = 0; i < rows; ++i) {
            out_.string_bytes += text;
            out_.string_offsets.push_back(out_.string_bytes.size());
        }
        out_.rows += rows;
        return {};
    }

private:
    ColumnBatch& out_;
};

// Runs of consecutive rows of a list: f(first, count) for each.
template <class F>
TableReadResult<void> for_each_row_run(std::span<const uint64_t> rows, F&& f) {
    // Example: rows [5, 6, 7, 2, 3, 3] give f(5, 3), f(2, 2), f(3, 1), since a repeat or a step
    // down starts a new run. The first failure stops the walk.
    for (size_t i = 0; i < rows.size();) {
        size_t j = i + 1;
        while (j < rows.size() && rows[j] == rows[j - 1] + 1) ++j;
        if (auto ok = f(rows[i], static_cast<uint64_t>(j - i)); !ok) return ok;
        i = j;
    }
    return {};
}

}  // namespace

TableReadResult<void> read_batch(const ColumnReader& r, uint64_t first, uint64_t count, ColumnBatch& out) {
    const ColumnDesc& d = r.desc();
    if (d.kind == ColumnKind::Record || !batch_elements(d.data_type))
        return std::unexpected(no_batch(d, "a record column or one without elements has no batch form"));
    if (count == 0) return {};
    // Any error other than RawUnsupported is returned after the batch is truncated back, so a
    // failed read keeps only earlier cells.
    if (r.raw_form() != RawForm::None) {
        const Mark mark(out);
        auto ok = raw_batch(r, first, count, out);
        if (ok || !ok.error().is<TableReadError::RawUnsupported>()) {
            if (!ok) mark.restore(out);
            return ok;
        }
        // The raw path gave up, so its partial cells are dropped and the whole range is read again
        // as values.
        mark.restore(out);
    } else if (d.kind == ColumnKind::Scalar && d.data_type == DataType::String) {
        BatchStrings sink(out);
        return r.strings(first, count, sink);
    }
    return values_batch(r, first, count, out);
}

TableReadResult<void> read_batch(const ColumnReader& r, std::span<const uint64_t> rows, ColumnBatch& out) {
    // Many short runs: the pages read stay mapped from one run to the next
    // and are released every kListDropRows rows and at the end.
    ColumnReader keep = r;
    // The copy keeps pages mapped without changing the caller's reader. Releasing goes through the
    // table both readers share.
    keep.keep_pages(true);
    uint64_t since_drop = 0;
    auto ok = for_each_row_run(rows, [&](uint64_t first, uint64_t count) {
        auto read = read_batch(keep, first, count, out);
        // Counts rows, not runs, so many one-row runs still release pages once kListDropRows rows
        // have been read.
        if ((since_drop += count) >= kListDropRows) {
            r.table().drop_pages();
            since_drop = 0;
        }
        return read;
    });
    r.table().drop_pages();
    return ok;
}

namespace {

// A range of rows of a merged column, the stored cells read with `stored`
// (a copy of the column's reader, or null when it has none or it failed).
TableReadResult<void> merged_batch(const MergedColumn& m, const ColumnReader* stored, uint64_t first, uint64_t count,
                                   ColumnBatch& out) {
    const ColumnDesc& d = m.desc();
    if (d.kind == ColumnKind::Record || !batch_elements(d.data_type))
        return std::unexpected(no_batch(d, "a record column or one without elements has no batch form"));
    const WritableTable& wt = m.writable();
    // Written so that first + count cannot overflow. first may equal nrow only when count is 0.
    if (first > wt.nrow() || count > wt.nrow() - first)
        return std::unexpected(TableReadError::RowOutOfRange{std::max(first, wt.nrow()), d.name});
    // The edited rows in range: their values replace the stored cells.
    std::vector<uint64_t> edited;
    // The edited rows are collected once; next_edit then moves forward through them as the stored
    // rows advance.
    wt.edits(m.column()).for_each_edited(first, first + count, [&](const EditedCell& e) { edited.push_back(e.row); });
    auto next_edit = edited.begin();
    auto append_edit = [&](uint64_t row) -> TableReadResult<void> {
        auto v = wt.edited_cell(m.column(), row);
        // A row reported as edited whose cell cannot be fetched, or does not fit the batch, fails
        // the whole read.
        if (!v || !out.append(*v))
            return std::unexpected(no_batch(d, "the edited cell of row " + std::to_string(row) + " is not of its type"));
        return {};
    };
    // With no stored column, the file holds none of the rows.
    const uint64_t stored_nrow = m.stored_column() ? m.stored_table()->nrow() : 0;
    TableReadResult<void> ok;
    wt.stored_rows().for_each_run(first, count, [&](uint64_t row, uint64_t s, uint64_t n) {
        if (!ok) return;
        // How many rows of this run the file holds from stored row s on: s = 90, n = 20 and 100
        // stored rows give 10.
        const uint64_t held = s < stored_nrow ? std::min(n, stored_nrow - s) : 0;
        // Stored cells between the edited rows.
        for (uint64_t r = row; ok && r < row + held;) {
            while (next_edit != edited.end() && *next_edit < r) ++next_edit;
            // Stored cells are read up to the next edited row inside the held part. An edited row
            // is appended as its value and stepped over.
            const uint64_t stop = next_edit != edited.end() && *next_edit < row + held ? *next_edit : row + held;
            if (stop > r) {
                if (!stored) {
                    ok = std::unexpected(m.reader()->error());
                    return;
                }
                // A row's stored index is s plus its distance from the run's first row.
                ok = read_batch(*stored, s + (r - row), stop - r, out);
                r = stop;
            } else {
                ok = append_edit(r);
                ++r;
            }
        }
        // Rows no file holds: cached copies, defaults and edits as values.
        for (uint64_t r = row + held; ok && r < row + n;) {
            const uint64_t k = std::min(kValueRows, row + n - r);
            auto values = m.cells(r, k);
            if (!values) ok = std::unexpected(std::move(values.error()));
            else ok = append_values(d, *values, r, out);
            r += k;
        }
    });
    return ok;
}

}  // namespace

TableReadResult<void> read_batch(const MergedColumn& m, uint64_t first, uint64_t count, ColumnBatch& out) {
    const auto* reader = m.reader();
    // A reader that exists but holds an error is passed as null, so merged_batch reports that
    // error only when a stored cell must be read.
    return merged_batch(m, reader && *reader ? &**reader : nullptr, first, count, out);
}

TableReadResult<void> read_batch(const MergedColumn& m, std::span<const uint64_t> rows, ColumnBatch& out) {
    // As for an opened table: pages stay mapped from one run to the next.
    const auto* reader = m.reader();
    std::optional<ColumnReader> keep;
    if (reader && *reader) {
        keep = **reader;
        keep->keep_pages(true);
    }
    uint64_t since_drop = 0;
    auto ok = for_each_row_run(rows, [&](uint64_t first, uint64_t count) {
        auto read = merged_batch(m, keep ? &*keep : nullptr, first, count, out);
        if (keep && (since_drop += count) >= kListDropRows) {
            keep->table().drop_pages();
            since_drop = 0;
        }
        return read;
    });
    if (keep) keep->table().drop_pages();
    return ok;
}

}  // namespace orvala
