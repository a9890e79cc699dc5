// Rebuilding one data manager's files in a preserving flush: its columns
// are materialised (stored cells with the edits over them) and written anew
// by the storage manager's writer, under temporary names renamed in place
// by the commit. table.dat stays as it is, so a rebuild is only planned
// when the rebuilt files fit it exactly; otherwise the flush becomes a full
// rewrite.
#include <sys/stat.h>

#include "table/flush/flush_internal.h"
#include "storage/ism.h"
#include "storage/ssm_writer.h"
#include "storage/storage_write.h"

namespace orvala {

namespace {

// The writers write little-endian data files, which a big-endian table's
// table.dat does not describe.
std::optional<NeedsRewrite> needs_little_endian(const DmTarget& t) {
    if (t.stored.big_endian)
        return NeedsRewrite{"data manager " + std::to_string(t.dm.sequence) + " of a big-endian table needs rebuilding"};
    return std::nullopt;
}

WriteResult<std::vector<ColumnCells>> materialize(const DmTarget& t) {
    auto table = t.table.get();
    if (!table) return std::unexpected(table.error());
    std::vector<ColumnCells> lists;
    lists.reserve(t.columns.size());
    for (size_t c : t.columns) {
        auto list = materialize_cells(t.wt, c, t.wt.nrow(), *table, RecordValue());
        if (!list) return std::unexpected(list.error());
        lists.push_back(std::move(*list));
    }
    return lists;
}

// Files that borrow from the cells keep them until the commit is run.
void keep_if(bool borrows, std::vector<ColumnCells>& lists, PreservingPlan& plan) {
    if (!borrows) return;
    for (auto& cells : lists) plan.kept.push_back(std::move(cells));
}

// The rebuilt array file "table.fNi", or the removal of the old one when no
// cell refers to an array any more.
template <class Bytes>
void add_array_file(const DmTarget& t, PreservingPlan& plan, std::optional<Bytes> array_file) {
    std::string array_name = data_file_name(t.dm.sequence, "i");
    if (array_file) {
        plan.commit.add_file(array_name, std::move(*array_file));
    } else if (struct stat st; ::stat((t.wt.dir() + "/" + array_name).c_str(), &st) == 0) {
        plan.commit.add_removal(array_name);
    }
}

}  // namespace

WriteResult<std::optional<NeedsRewrite>> plan_ssm_rebuild(const DmTarget& t, PreservingPlan& plan) {
    if (auto le = needs_little_endian(t)) return le;
    const auto* settings = std::get_if<StandardStMan>(&t.dm.blob);
    if (!settings) return NeedsRewrite{"StandardStMan " + std::to_string(t.dm.sequence) + " has no settings"};
    auto lists = materialize(t);
    if (!lists) return std::unexpected(lists.error());
    std::vector<SsmWriteColumn> columns;
    for (size_t i = 0; i < t.columns.size(); ++i)
        columns.push_back(ssm_write_column(t.wt.desc().columns[t.columns[i]], (*lists)[i].view()));
    auto data = build_ssm_files(t.wt.desc().name, columns, t.wt.nrow(), settings->name);
    if (!data) return std::unexpected(WriteTableError::storage(data.error().message()));
    // table.dat keeps the stored settings: the new file must match them.
    if (data->column_offsets != settings->column_offsets || data->column_index_map != settings->column_index_map)
        return NeedsRewrite{"the rebuilt StandardStMan " + std::to_string(t.dm.sequence) +
                            " lays out its columns differently from table.dat"};
    plan.commit.add_file(data_file_name(t.dm.sequence), std::move(data->bucket_file));
    add_array_file(t, plan, std::move(data->array_file));
    keep_if(data->borrows_values, *lists, plan);
    return std::nullopt;
}

WriteResult<std::optional<NeedsRewrite>> plan_ism_rebuild(const DmTarget& t, PreservingPlan& plan) {
    if (auto le = needs_little_endian(t)) return le;
    auto lists = materialize(t);
    if (!lists) return std::unexpected(lists.error());
    std::vector<uint32_t> positions(t.columns.begin(), t.columns.end());
    std::vector<CellsView> views;
    for (const auto& cells : *lists) views.push_back(cells.view());
    auto data = build_ism_files(t.wt.desc(), positions, views, t.wt.nrow());
    if (!data) return std::unexpected(WriteTableError::storage(data.error().message()));
    plan.commit.add_file(data_file_name(t.dm.sequence), std::move(data->file));
    add_array_file(t, plan, std::move(data->array_file));
    keep_if(data->borrows_values, *lists, plan);
    return std::nullopt;
}

}  // namespace orvala
