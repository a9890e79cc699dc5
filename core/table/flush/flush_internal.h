// The steps of WritableTable::flush (not part of its interface).
//
// Every flush is planned whole before anything is written: the preserving
// flush collects the patches and rebuilt files of every data manager it
// touches into one FileCommit, so a failure while planning (a cell that
// cannot be encoded, a patch outside its bucket, a data manager that cannot
// be rebuilt) leaves the disk and the buffered cells as they were.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "table/flush/file_commit.h"
#include "storage/fixed_cells.h"
#include "table/table.h"
#include "meta/table_dat.h"
#include "table/flush/table_image.h"
#include "table/writable_table.h"
#include "format/table_files.h"

namespace orvala {

// Opens the stored table once, the first time a rebuild needs its cells.
class StoredTable {
public:
    explicit StoredTable(std::string dir) : dir_(std::move(dir)) {}
    WriteResult<const Table*> get();

private:
    std::string dir_;
    std::shared_ptr<const Table> table_;
};

// The rows 0 .. n-1 (n <= wt.nrow()) of column `col` as MergedColumn reads
// them over `stored`, with `fallback` for rows no file holds (cached copies
// are not taken) and the edited cells laid over (unless `overlay_edits` is
// false). Rows listed in `skip` (ascending) are not read from the files:
// they hold a default-constructed value.
WriteResult<std::vector<RecordValue>> materialize_column(const WritableTable& wt, size_t col, uint64_t n,
                                                         const Table* stored, const RecordValue& fallback,
                                                         bool overlay_edits = true,
                                                         std::span<const uint64_t> skip = {});

// The same as the writers take them (table_image.h): the edited cells that
// are single values are not copied but pointed at (`rows`), so `wt` must
// outlive the files built from the result.
WriteResult<ColumnCells> materialize_cells(const WritableTable& wt, size_t col, uint64_t n, const Table* stored,
                                           const RecordValue& fallback);

// The same as one block of fixed-width cells (fixed_cells.h), without a
// value per cell (`fallback` is used for scalar columns only: an array
// column's default is zeros); none when the column is not of fixed-width
// cells, when an edit or the default is not of the column's element type, or when the
// stored cells cannot be read as such bytes (the caller then takes
// materialize_column). The block may borrow the elements of a run of `wt`.
WriteResult<std::optional<FixedCells>> materialize_block(const WritableTable& wt, size_t col, uint64_t n,
                                                         const Table* stored, const RecordValue& fallback);

// The changes of a preserving flush, and the columns whose buffered cells
// they write (dropped once committed).
struct PreservingPlan {
    FileCommit commit;
    std::vector<bool> written;  // per column
    // Cells whose elements the files of the commit borrow.
    std::vector<ColumnCells> kept;
};
// table.dat cannot stay as it is: the full rewrite is needed instead.
struct NeedsRewrite {
    std::string reason;
};
using PreservingOutcome = std::variant<PreservingPlan, NeedsRewrite>;

// Whether the stored table lets a preserving flush keep its table.dat
// (same columns, same row count, something dirty and something not).
bool preserving_flush_applies(const WritableTable& wt, const TableDat& stored);

WriteResult<PreservingOutcome> plan_preserving_flush(const WritableTable& wt, const TableDat& stored);

// One data manager's part of a preserving flush. `columns` are the
// description indexes of its columns, in order. Each adds to `plan` or
// returns NeedsRewrite.
struct DmTarget {
    const WritableTable& wt;
    const TableDat& stored;
    const DataManager& dm;
    std::vector<size_t> columns;
    StoredTable& table;
};
WriteResult<std::optional<NeedsRewrite>> plan_ssm_patch(const DmTarget& t, const StandardStMan& settings,
                                                        PreservingPlan& plan);
WriteResult<std::optional<NeedsRewrite>> plan_ssm_rebuild(const DmTarget& t, PreservingPlan& plan);
WriteResult<std::optional<NeedsRewrite>> plan_ism_rebuild(const DmTarget& t, PreservingPlan& plan);
// patch_tsm_column for every column of the data manager that holds edited
// cells, falling back to the tiled rebuild (one column only) when a cell
// cannot be written in place.
WriteResult<std::optional<NeedsRewrite>> plan_tsm_patch(const DmTarget& t, PreservingPlan& plan);

// Names in `dir` that begin with `prefix`.
std::vector<std::string> dir_entries_with_prefix(const std::string& dir, std::string_view prefix);

}  // namespace orvala
