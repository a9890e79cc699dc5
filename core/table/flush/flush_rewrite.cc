// The full rewrite: every column materialised (stored cells, defaults, the
// edits over them) one data manager at a time, the files built in memory,
// then committed whole.
#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "table/flush/create_table.h"
#include "table/default_cell.h"
#include "table/flush/flush_internal.h"
#include "table/flush/table_image.h"
#include "table/merged_column.h"

namespace orvala {

WriteResult<std::vector<RecordValue>> materialize_column(const WritableTable& wt, size_t col, uint64_t n,
                                                         const Table* stored, const RecordValue& fallback,
                                                         bool overlay_edits, std::span<const uint64_t> skip) {
    MergedColumn merged(wt, stored, col);
    MergedColumn::Fill fill;
    fill.fallback = &fallback;
    fill.cached = false;  // cached copies are never written
    fill.overlay = overlay_edits;
    fill.skip = skip;
    auto values = merged.cells(0, n, fill);
    if (!values) return std::unexpected(WriteTableError::storage(wt.dir() + ": " + values.error().message()));
    return std::move(*values);
}

WriteResult<ColumnCells> materialize_cells(const WritableTable& wt, size_t col, uint64_t n, const Table* stored,
                                           const RecordValue& fallback) {
    // The rows whose single edited value replaces the stored cell. A few of
    // them are not read from disk (a large stored cell would be decoded only
    // to be dropped); many would cost a read call each.
    constexpr size_t kMaxSkipped = 64;
    std::vector<uint64_t> single;
    std::vector<const RecordValue*> single_values;
    wt.edits(col).for_each_edited(0, n, [&](const EditedCell& e) {
        if (!e.value) return;
        single.push_back(e.row);
        single_values.push_back(e.value);
    });
    auto values = materialize_column(wt, col, n, stored, fallback, /*overlay_edits=*/false,
                                     single.size() <= kMaxSkipped ? std::span<const uint64_t>(single)
                                                                  : std::span<const uint64_t>());
    if (!values) return std::unexpected(values.error());
    // Then the edits: run cells as values, single edited values pointed at
    // where they are buffered.
    ColumnCells cells;
    cells.values = std::move(*values);
    wt.edits(col).for_each_edited(0, n, [&](const EditedCell& e) {
        if (e.value) cells.values[e.row] = RecordValue();  // the stored cell is not needed
        else cells.values[e.row] = e.run->cell(e.row);
    });
    if (!single.empty()) {
        cells.rows.reserve(n);
        for (const RecordValue& v : cells.values) cells.rows.push_back(&v);
        for (size_t i = 0; i < single.size(); ++i) cells.rows[single[i]] = single_values[i];
    }
    return cells;
}

WriteResult<std::vector<RecordValue>> WritableTable::materialize_col_from_disk(size_t col, uint64_t n) const {
    StoredTable stored(dir_);
    auto table = stored.get();
    if (!table) return std::unexpected(table.error());
    // The caller's stored column has the same position, name and type.
    return materialize_column(*this, col, n, *table, RecordValue());
}

namespace {

// The stored table of `dir`, or null when there is none (no table.dat).
WriteResult<std::shared_ptr<const Table>> open_stored(const std::string& dir) {
    struct stat st;
    if (::stat((dir + "/table.dat").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    auto t = Table::open(dir);
    if (!t) return std::unexpected(WriteTableError::storage(dir + ": " + t.error().message()));
    return std::move(*t);
}

// Materialises each column when its data manager's files are built. A
// column's default is built then too, and only when the cells may need it:
// an array column's default (zeros of its fixed shape) can be as large as a
// cell, and a block takes zeros without one.
class MaterializingSource final : public ColumnValueSource {
public:
    MaterializingSource(const WritableTable& wt, const Table* stored) : wt_(wt), stored_(stored) {}
    WriteResult<ColumnCells> take(size_t col, bool block_ok) override {
        const ColumnDesc& d = wt_.desc().columns[col];
        auto fallback = [&]() -> WriteResult<RecordValue> {
            // No row, no cell: a table without rows needs no default.
            if (wt_.nrow() == 0) return RecordValue();
            auto v = default_cell_value(d);
            if (!v) return std::unexpected(WriteTableError::NoDefault{d.name});
            return std::move(*v);
        };
        if (block_ok) {
            auto scalar_default = d.kind == ColumnKind::Scalar ? fallback() : WriteResult<RecordValue>(RecordValue());
            if (!scalar_default) return std::unexpected(scalar_default.error());
            auto block = materialize_block(wt_, col, wt_.nrow(), stored_, *scalar_default);
            if (!block) return std::unexpected(block.error());
            if (*block) {
                ColumnCells cells;
                cells.block = std::move(**block);
                return cells;
            }
        }
        auto value = fallback();
        if (!value) return std::unexpected(value.error());
        return materialize_cells(wt_, col, wt_.nrow(), stored_, *value);
    }

private:
    const WritableTable& wt_;
    const Table* stored_;
};

// Every column's default, or NoDefault for the first that has none.
WriteResult<std::vector<RecordValue>> column_defaults(const TableDesc& desc) {
    std::vector<RecordValue> defaults;
    defaults.reserve(desc.columns.size());
    for (const auto& column : desc.columns) {
        auto d = default_cell_value(column);
        if (!d) return std::unexpected(WriteTableError::NoDefault{column.name});
        defaults.push_back(std::move(*d));
    }
    return defaults;
}

// NoDefault for the first column that has no default, before anything is
// read or written.
WriteResult<void> check_defaults(const TableDesc& desc) {
    for (const auto& column : desc.columns)
        if (!has_default_cell(column)) return std::unexpected(WriteTableError::NoDefault{column.name});
    return {};
}

}  // namespace

WriteResult<std::vector<std::vector<RecordValue>>> WritableTable::materialize_all() const {
    auto defaults = column_defaults(desc_);
    if (!defaults) return std::unexpected(defaults.error());
    auto stored = open_stored(dir_);
    if (!stored) return std::unexpected(stored.error());
    std::vector<std::vector<RecordValue>> lists;
    lists.reserve(desc_.columns.size());
    for (size_t c = 0; c < desc_.columns.size(); ++c) {
        auto list = materialize_column(*this, c, nrow_, stored->get(), (*defaults)[c]);
        if (!list) return std::unexpected(list.error());
        lists.push_back(std::move(*list));
    }
    return lists;
}

WriteResult<std::string> WritableTable::flush_rewrite() {
    if (nrow_ > 0)
        if (auto ok = check_defaults(desc_); !ok) return std::unexpected(ok.error());
    auto stored = open_stored(dir_);
    if (!stored) return std::unexpected(stored.error());
    WriteResult<TableImage> image;
    {
        MaterializingSource source(*this, stored->get());
        image = build_table_image(desc_, nrow_, source);
    }
    // The stored table's mappings are not needed past this point.
    stored->reset();
    if (!image) return std::unexpected(image.error());
    auto written = write_table_image(dir_, std::move(*image));
    if (!written) return std::unexpected(WriteTableError(written.error()));
    for (auto& column : cells_) column.clear();
    dirty_cols_.assign(dirty_cols_.size(), false);
    stored_rows_.clear();
    keywords_changed_ = false;  // table.dat holds them now
    return dir_;
}

}  // namespace orvala
