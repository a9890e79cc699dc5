// The edits of a WritableTable; reading and writing stored data is in the
// flush files.
#include "table/writable_table.h"

#include <algorithm>
#include <cstring>

#include "storage/fixed_cells.h"
#include "base/internal_error.h"
#include "table/relativize.h"
#include "table/table.h"

namespace orvala {

// cells_ and dirty_cols_ are sized to the column count and kept parallel to desc_.columns, indexed
// by column position; nrow_ starts at 0.
WritableTable WritableTable::create(std::string_view path, TableDesc desc) {
    WritableTable t;
    t.dir_ = absolute_dir(path);
    size_t n = desc.columns.size();
    t.desc_ = std::move(desc);
    t.cells_.resize(n);
    t.dirty_cols_.assign(n, false);
    return t;
}

// This is true as soon as any column has its flag set by a put that marks the column dirty.
bool WritableTable::any_dirty() const {
    return std::find(dirty_cols_.begin(), dirty_cols_.end(), true) != dirty_cols_.end();
}

const ColumnEdits& WritableTable::edits(size_t col) const {
    if (col >= cells_.size()) throw InternalError("WritableTable::edits: column index beyond the columns");
    return cells_[col];
}

WriteResult<void> WritableTable::check_cell(size_t col, uint64_t row) const {
    if (col >= cells_.size()) {
        // The name is empty unless the index is still within desc_.columns.
        std::string name = col < desc_.columns.size() ? desc_.columns[col].name : std::string();
        return std::unexpected(WriteTableError::NoSuchColumn{std::move(name)});
    }
    if (row >= nrow_) return std::unexpected(WriteTableError::RowOutOfRange{row, nrow_});
    return {};
}

WriteResult<void> WritableTable::putcell(size_t col, uint64_t row, RecordValue value) {
    if (auto ok = check_cell(col, row); !ok) return std::unexpected(std::move(ok.error()));
    cells_[col].put(row, std::move(value));
    dirty_cols_[col] = true;
    return {};
}

// The cell is stored with its edited flag cleared and the column's dirty flag is left alone, so a
// flush does not write it and cached_cell can return it.
WriteResult<void> WritableTable::put_cached(size_t col, uint64_t row, RecordValue value) {
    if (auto ok = check_cell(col, row); !ok) return std::unexpected(std::move(ok.error()));
    cells_[col].put(row, std::move(value), /*edited=*/false);
    return {};
}

WriteResult<void> WritableTable::putcol(size_t col, uint64_t first, std::vector<RecordValue> values) {
    for (size_t i = 0; i < values.size(); ++i) {
        // This stops first + i from wrapping around past UINT64_MAX, and the error reports
        // UINT64_MAX as the row.
        if (first + i < first) return std::unexpected(WriteTableError::RowOutOfRange{UINT64_MAX, nrow_});
        // Each cell goes through putcell, so a failure returns at once and leaves the earlier
        // cells buffered.
        if (auto ok = putcell(col, first + i, std::move(values[i])); !ok) return std::unexpected(std::move(ok.error()));
    }
    return {};
}

WriteResult<void> WritableTable::putcol_dense(size_t col, uint64_t first, uint64_t ncells, ArrayData elements,
                                              std::vector<uint32_t> cell_shape) {
    if (ncells == 0) return {};
    if (auto ok = check_cell(col, first); !ok) return std::unexpected(std::move(ok.error()));
    DenseRun run;
    run.first = first;
    run.ncells = ncells;
    run.array_cells = desc_.columns[col].kind == ColumnKind::Array;
    if (!run.array_cells && !cell_shape.empty())
        throw InternalError("putcol_dense: a cell shape for a column of scalar cells");
    run.cell_shape = std::move(cell_shape);
    uint64_t k = run.cell_elements();
    // A zero extent in the shape makes k 0, and then only an empty element list is accepted,
    // whatever ncells is. Otherwise the count must be exactly ncells times k. Example: k 3 and
    // ncells 4 need 12 elements.
    bool sized = k == 0 ? elements.size() == 0 : elements.size() % k == 0 && elements.size() / k == ncells;
    if (!sized) throw InternalError("putcol_dense: element count does not match the cells");
    run.elements = std::move(elements);
    // Cells at or beyond nrow are refused as putcol refuses them.
    uint64_t fit = std::min(ncells, nrow_ - first);
    if (fit < ncells) {
        run.elements = slice_elements(run.elements, 0, fit * k);
        run.ncells = fit;
    }
    cells_[col].put_run(std::move(run));
    dirty_cols_[col] = true;
    if (fit < ncells) return std::unexpected(WriteTableError::RowOutOfRange{first + fit, nrow_});
    return {};
}

// Keyword edits set only keywords_changed_; they never mark a column dirty.
void WritableTable::putkeyword(std::string_view name, RecordValue value) {
    desc_.keywords.set(name, relativize_subtables(std::move(value), &dir_));
    keywords_changed_ = true;
}

void WritableTable::removekeyword(std::string_view name) {
    desc_.keywords.remove(name);
    keywords_changed_ = true;
}

WriteResult<void> WritableTable::putcolkeyword(size_t col, std::string_view name, RecordValue value) {
    // This is checked against desc_.columns rather than cells_, and the error carries an empty
    // name.
    if (col >= desc_.columns.size()) return std::unexpected(WriteTableError::NoSuchColumn{""});
    desc_.columns[col].keywords.set(name, relativize_subtables(std::move(value), &dir_));
    keywords_changed_ = true;
    return {};
}

WriteResult<void> WritableTable::removecolkeyword(size_t col, std::string_view name) {
    if (col >= desc_.columns.size()) return std::unexpected(WriteTableError::NoSuchColumn{""});
    desc_.columns[col].keywords.remove(name);
    keywords_changed_ = true;
    return {};
}

// The parallel vectors grow together, and the new column starts clean with no cells.
void WritableTable::addcol(ColumnDesc column) {
    desc_.columns.push_back(std::move(column));
    cells_.emplace_back();
    dirty_cols_.push_back(false);
}

void WritableTable::removecol(size_t col) {
    if (col >= desc_.columns.size()) return;
    // The same position is erased from each parallel vector, so later columns keep their edits and
    // flags as they move down by one.
    desc_.columns.erase(desc_.columns.begin() + static_cast<ptrdiff_t>(col));
    if (col < cells_.size()) cells_.erase(cells_.begin() + static_cast<ptrdiff_t>(col));
    if (col < dirty_cols_.size()) dirty_cols_.erase(dirty_cols_.begin() + static_cast<ptrdiff_t>(col));
}

WriteResult<void> WritableTable::renamecol(std::string_view old_name, std::string_view new_name) {
    for (auto& column : desc_.columns) {
        // Only the first match changes. Cells are indexed by position, so they stay with the
        // column.
        if (column.name == old_name) {
            column.name = std::string(new_name);
            return {};
        }
    }
    return std::unexpected(WriteTableError::NoSuchColumn{std::string(old_name)});
}

// ---- merged reads ----

std::optional<RecordValue> WritableTable::edited_cell(size_t col, uint64_t row) const {
    if (col >= cells_.size()) return std::nullopt;
    // An index beyond cells_ gives nullopt rather than an error.
    return cells_[col].edited_cell(row);
}

std::optional<RecordValue> WritableTable::cached_cell(size_t col, uint64_t row) const {
    if (col >= cells_.size()) return std::nullopt;
    const BufferedCell* cell = cells_[col].sparse_cell(row);
    // Only an unedited sparse cell counts as cached. Run cells and edited sparse cells give
    // nullopt here.
    if (!cell || cell->edited) return std::nullopt;
    return cell->value;
}

void WritableTable::overlay(size_t col, uint64_t first, std::vector<RecordValue>& cells) const {
    if (col >= cells_.size() || cells.empty()) return;
    // Each edited cell in [first, first + cells.size()) overwrites cells[row - first]; cells
    // without edits keep what the caller put there.
    cells_[col].for_each_edited(first, first + cells.size(),
                                [&](const EditedCell& e) { cells[e.row - first] = e.get(); });
}

bool WritableTable::overlay_raw_fits(size_t col, uint64_t first, uint64_t count, size_t cell_bytes) const {
    if (col >= cells_.size() || count == 0) return true;
    const ColumnEdits& edits = cells_[col];
    uint64_t end = first + count;
    auto kind = raw_kind(desc_.columns[col].data_type);
    // Without a raw element kind, or when cell_bytes is not a whole number of elements, the range
    // fits only if no edited cell lies in it.
    if (!kind || cell_bytes % raw_element_size(*kind) != 0) {
        bool any = false;
        edits.for_each_edited(first, end, [&](const EditedCell&) { any = true; });
        return !any;
    }
    // per_cell is the number of elements per cell. Example: a column with 8-byte elements and
    // cell_bytes 24 gives 3.
    uint64_t per_cell = cell_bytes / raw_element_size(*kind);
    auto run_fits = [&](const DenseRun& run) {
        return run.elements.kind() == *kind && run.cell_elements() == per_cell;
    };
    auto sparse_fits = [&](const RecordValue& v) {
        if (auto* a = std::get_if<ArrayValue>(&v)) return a->data.kind() == *kind && a->data.size() == per_cell;
        return per_cell == 1 && scalar_kind(v) == kind;
    };
    // Every run that overlaps [first, end) must have the column's element kind and per_cell
    // elements per cell.
    for (const auto& run : edits.runs())
        if (run.first < end && run.end() > first && !run_fits(run)) return false;
    // Sparse cells are an ordered map from lower_bound(first) up to end. Unedited cached cells are
    // skipped; an edited cell must be an array of per_cell elements of the kind, or a scalar of
    // the kind when per_cell is 1.
    for (auto it = edits.sparse().lower_bound(first); it != edits.sparse().end() && it->first < end; ++it)
        if (it->second.edited && !sparse_fits(it->second.value)) return false;
    return true;
}

bool WritableTable::overlay_raw(size_t col, uint64_t first, uint64_t count, uint8_t* dst, size_t cell_bytes) const {
    // Every edited cell in range must fit as bytes before anything is written.
    if (!overlay_raw_fits(col, first, count, cell_bytes)) return false;
    // overlay_raw_fits returned true, so these early returns only skip work.
    if (col >= cells_.size() || count == 0) return true;
    auto kind = raw_kind(desc_.columns[col].data_type);
    if (!kind || cell_bytes % raw_element_size(*kind) != 0) return true;  // nothing edited in range
    const ColumnEdits& edits = cells_[col];
    const uint64_t end = first + count;
    const uint64_t per_cell = cell_bytes / raw_element_size(*kind);
    // Runs first, then sparse cells (which are newer than any run beneath).
    for (const auto& run : edits.runs()) {
        // The run is clipped to the requested range. Example: first 10, count 5 and a run over
        // rows 8..12 give lo 10 and hi 13, so elements start at 2 * per_cell, 3 cells are written,
        // and they land at dst.
        uint64_t lo = std::max(first, run.first), hi = std::min(end, run.end());
        if (lo >= hi) continue;
        write_raw(run.elements, (lo - run.first) * per_cell, (hi - lo) * per_cell, dst + (lo - first) * cell_bytes);
    }
    // Sparse cells are written after the runs, so for a row held by both, the sparse bytes
    // overwrite the run bytes.
    for (auto it = edits.sparse().lower_bound(first); it != edits.sparse().end() && it->first < end; ++it) {
        if (!it->second.edited) continue;
        uint8_t* at = dst + (it->first - first) * cell_bytes;
        if (auto* a = std::get_if<ArrayValue>(&it->second.value)) {
            write_raw(a->data, 0, per_cell, at);
        } else {
            write_raw_scalar(it->second.value, at);
        }
    }
    return true;
}

}  // namespace orvala
