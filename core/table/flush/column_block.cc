// A column of fixed-width cells gathered as one block for the full
// rewrite: stored cells copied by the raw column path, defaults, and the
// edited cells laid over them as bytes. No value object is made per cell.
#include <algorithm>
#include <cstring>

#include "table/flush/flush_internal.h"
#include "base/internal_error.h"
#include "table/merged_column.h"
#include "table/table_internal.h"

namespace orvala {

namespace {

// Fills cells [lo, hi) of `dst` (cells of `n` bytes) with copies of one
// cell; no cell bytes mean zeros.
void fill_cells(uint8_t* dst, uint64_t lo, uint64_t hi, const std::vector<uint8_t>& cell, uint64_t n) {
    if (n == 0 || lo >= hi) return;
    uint8_t* at = dst + lo * n;
    if (std::all_of(cell.begin(), cell.end(), [](uint8_t b) { return b == 0; })) {
        std::memset(at, 0, (hi - lo) * n);
        return;
    }
    for (uint64_t r = lo; r < hi; ++r, at += n) std::memcpy(at, cell.data(), n);
}

}  // namespace

WriteResult<std::optional<FixedCells>> materialize_block(const WritableTable& wt, size_t col, uint64_t n,
                                                         const Table* stored, const RecordValue& fallback) {
    const ColumnDesc& d = wt.desc().columns[col];
    auto kind = raw_kind(d.data_type);
    if (!kind || d.data_type == DataType::Char || d.kind == ColumnKind::Record) return std::nullopt;
    std::vector<uint32_t> shape;
    uint64_t per_cell = 1;
    if (d.kind == ColumnKind::Array) {
        auto elements = fixed_shape_elements(d);
        if (!elements) return std::nullopt;
        per_cell = *elements;
        shape = c_order_shape(*d.shape);
    }
    uint64_t cell_bytes, total;
    if (__builtin_mul_overflow(per_cell, raw_element_size(*kind), &cell_bytes) ||
        __builtin_mul_overflow(cell_bytes, n, &total))
        return std::nullopt;
    if (!wt.overlay_raw_fits(col, 0, n, cell_bytes)) return std::nullopt;

    // The cell of a row that neither the stored table nor an edit gives: a
    // scalar column's default; zeros (no bytes here) for an array column.
    std::vector<uint8_t> default_cell;
    if (d.kind == ColumnKind::Scalar) {
        if (scalar_kind(fallback) != kind) return std::nullopt;
        default_cell.assign(cell_bytes, 0);
        write_raw_scalar(fallback, default_cell.data());
    }

    // One run over every row and no other edit: the run's own elements are
    // the block.
    const ColumnEdits& edits = wt.edits(col);
    bool sparse_edits = false;
    for (const auto& [row, cell] : edits.sparse())
        if (cell.edited && row < n) sparse_edits = true;
    if (edits.runs().size() == 1 && !sparse_edits) {
        const DenseRun& run = edits.runs().front();
        if (run.first == 0 && run.ncells == n)
            if (const uint8_t* bytes = raw_bytes_of(run.elements))
                return FixedCells::borrowed(*kind, n, std::move(shape), bytes);
    }

    // Rows that no run covers come from the stored column or the default.
    std::vector<std::pair<uint64_t, uint64_t>> gaps;
    uint64_t at = 0;
    for (const auto& run : edits.runs()) {
        if (run.first >= n) break;
        if (run.first > at) gaps.emplace_back(at, run.first);
        at = std::max(at, run.end());
    }
    if (at < n) gaps.emplace_back(at, n);

    std::optional<size_t> source;
    uint64_t stored_rows = 0;
    bool reads = false;
    if (stored) source = stored_column(*stored, d);
    if (source) {
        // Stored rows renumbered by dropped rows: read as values.
        if (!wt.stored_rows().identity()) return std::nullopt;
        stored_rows = std::min(n, stored->nrow());
        for (const auto& [lo, hi] : gaps) reads |= lo < stored_rows;
        // The stored cells must be the same bytes: a raw-readable column of
        // the same cell shape (Bool cells are stored as bits).
        std::vector<uint64_t> want(shape.begin(), shape.end());
        if (reads && (*kind == ArrayData::Kind::Bool || !stored->raw_column_supported(*source) ||
                      stored->raw_cell_shape(*source) != want))
            return std::nullopt;
    }

    // Nothing but defaults of zero bytes (a new table): no memory at all.
    const bool zero_default =
        std::all_of(default_cell.begin(), default_cell.end(), [](uint8_t b) { return b == 0; });
    if (edits.runs().empty() && !sparse_edits && !reads && zero_default)
        return FixedCells::zeros(*kind, n, std::move(shape));

    FixedCells block = FixedCells::owned(*kind, n, std::move(shape));
    uint8_t* dst = block.mutable_data();
    for (const auto& [lo, hi] : gaps) {
        const uint64_t split = source ? std::clamp(stored_rows, lo, hi) : lo;
        if (split > lo) {
            BufferSink sink(dst + lo * cell_bytes, (split - lo) * cell_bytes, cell_bytes,
                            stored->raw_swap_unit(*source));
            if (auto ok = stored->getcol_raw(*source, lo, split - lo, sink); !ok) {
                // Cells that the raw path cannot give (another shape in a
                // row, say) are read as values instead.
                if (ok.error().get<TableReadError::RawUnsupported>()) return std::nullopt;
                return std::unexpected(WriteTableError::storage(wt.dir() + ": " + ok.error().message()));
            }
        }
        fill_cells(dst, split, hi, default_cell, cell_bytes);
    }
    if (!wt.overlay_raw(col, 0, n, dst, cell_bytes))
        throw InternalError("materialize_block: an edit that fitted does not fit");
    return block;
}

}  // namespace orvala
