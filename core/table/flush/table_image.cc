/*
 * Builds every file of a table in memory from its description and a source of column cells. It
 * first checks that every data manager of the plan is of a known kind and that the row count fits
 * table.dat, and only then asks for values. Then, for each data manager in plan order, it takes
 * the cells of its columns, hands them to the writer of its kind, and collects the file bytes in
 * three groups along with the blob that table.dat records. Cells whose bytes the files may borrow
 * move into the image so that they outlive the writing; all others are dropped after their data
 * manager. table.dat is built last, from every blob, but placed first.
 */
#include "table/flush/table_image.h"

#include <optional>

#include "base/internal_error.h"
#include "storage/ism.h"
#include "storage/ssm_writer.h"
#include "storage/storage_write.h"
#include "meta/table_dat.h"
#include "storage/tsm.h"
#include "format/table_files.h"

namespace orvala {

namespace {

// Only a writer's NotScalar failure keeps its kind, carrying its text; every other writer failure
// becomes an Io error with the writer's message.
TableCreateError writer_error(const StorageWriteError& e) {
    if (e.kind == StorageWriteError::Kind::NotScalar) return TableCreateError(TableCreateError::NotScalar{e.text});
    return TableCreateError::io(e.message());
}

}  // namespace

WriteResult<TableImage> build_table_image(const TableDesc& desc, uint64_t nrow, ColumnValueSource& values) {
    // A table without columns records no rows, so any nrow passed is treated as 0.
    if (desc.columns.empty()) nrow = 0;
    DataManagerPlan plan = plan_data_managers(desc);
    // Checked for every data manager before any value is taken, so an unsupported type fails
    // without the source having produced cells.
    for (const auto& dm : plan.data_managers)
        if (!is_known(dm.kind()))
            return std::unexpected(TableCreateError::io("unsupported data-manager type " + dm.type_name));
    // table.dat records the row count as a u32: 4294967295 passes, and 4294967296 fails here.
    if (nrow > UINT32_MAX)
        return std::unexpected(
            TableCreateError::io("row count " + std::to_string(nrow) + " exceeds the u32 range of table.dat"));

    // Three separate groups put all "table.fN" files first, then all "fNi", then all "fN_TSMk",
    // whatever order the data managers produce them in.
    std::vector<std::pair<std::string, FileBytes>> main_files, array_files, tile_files;
    std::vector<FixedCells> blocks;
    std::vector<ColumnCells> kept;
    std::vector<DmBlob> blobs;
    for (const auto& dm : plan.data_managers) {
        // The IncrementalStMan writer takes only values, so it asks for no block; a block handed
        // out anyway is an internal error.
        const bool ism = dm.kind() == DmKind::Incremental;
        std::vector<ColumnCells> cells;
        cells.reserve(dm.columns.size());
        for (size_t c : dm.columns) {
            auto taken = values.take(c, !ism);
            if (!taken) return std::unexpected(taken.error());
            // size() counts the block's rows, the row pointers, or the values, whichever the cells
            // hold; each must equal nrow.
            if (taken->size() != nrow)
                return std::unexpected(TableCreateError(
                    TableCreateError::RowCountMismatch{desc.columns[c].name, taken->size(), nrow}));
            if (ism && taken->block) throw InternalError("build_table_image: a block for an IncrementalStMan column");
            cells.push_back(std::move(*taken));
        }
        DmBlob blob{dm.type_name, dm.sequence, {}};
        bool borrows = false;  // the files borrow from the values
        if (dm.kind() == DmKind::Standard) {
            std::vector<SsmWriteColumn> columns;
            for (size_t i = 0; i < dm.columns.size(); ++i) {
                const auto& cc = cells[i];
                columns.push_back(ssm_write_column(desc.columns[dm.columns[i]], cc.view(), cc.block ? &*cc.block : nullptr));
            }
            // Failures here always become Io errors; only the incremental and tiled writers go
            // through writer_error.
            auto data = build_ssm_files(desc.name, columns, nrow, dm.name);
            if (!data) return std::unexpected(TableCreateError::io(data.error().message()));
            borrows = data->borrows_values;
            blob.bytes = build_standard_stman_blob(StandardStMan{dm.name, data->column_offsets, data->column_index_map});
            main_files.emplace_back(data_file_name(dm.sequence), std::move(data->bucket_file));
            if (data->array_file) array_files.emplace_back(data_file_name(dm.sequence, "i"), std::move(*data->array_file));
        } else {
            std::vector<uint32_t> positions(dm.columns.begin(), dm.columns.end());
            std::vector<CellsView> lists;
            lists.reserve(cells.size());
            for (const auto& cc : cells) lists.push_back(cc.view());
            if (ism) {
                auto data = build_ism_files(desc, positions, lists, nrow);
                if (!data) return std::unexpected(writer_error(data.error()));
                borrows = data->borrows_values;
                blob.bytes = build_ism_blob(dm.name);
                main_files.emplace_back(data_file_name(dm.sequence), std::move(data->file));
                if (data->array_file) array_files.emplace_back(data_file_name(dm.sequence, "i"), std::move(*data->array_file));
            } else {
                // The block path serves a tiled manager of exactly one column whose cells came as
                // a block; several columns, or values, go through build_tsm_value_files.
                if (positions.size() == 1 && cells[0].block) {
                    auto built = build_tsm_files(dm.type_name, dm.sequence, dm.name, desc, positions[0],
                                                 *cells[0].block, nrow);
                    if (!built) return std::unexpected(writer_error(built.error()));
                    main_files.emplace_back(data_file_name(dm.sequence), FileBytes(std::move(built->header)));
                    tile_files.emplace_back(data_file_name(dm.sequence, "_TSM" + std::to_string(built->file_number)),
                                            std::move(built->tile_data));
                } else {
                    auto image = build_tsm_value_files(dm.type_name, dm.sequence, dm.name, desc, positions, lists, nrow);
                    if (!image) return std::unexpected(writer_error(image.error()));
                    borrows = image->borrows_values;
                    main_files.emplace_back(data_file_name(dm.sequence), FileBytes(std::move(image->header)));
                    for (auto& [k, bytes] : image->tile_files)
                        tile_files.emplace_back(data_file_name(dm.sequence, "_TSM" + std::to_string(k)), std::move(bytes));
                }
            }
        }
        // Blocks are always kept, because the files may borrow their bytes; values are kept only
        // when this manager's writer reported borrowing them.
        blobs.push_back(std::move(blob));
        // The files may borrow the blocks' bytes, and the elements of large
        // cells among the values; other values are dropped now.
        for (auto& cc : cells) {
            if (cc.block) blocks.push_back(std::move(*cc.block));
            else if (borrows) kept.push_back(std::move(cc));
        }
    }

    TableImage image;
    image.nrow = nrow;
    image.files.reserve(1 + main_files.size() + array_files.size() + tile_files.size());
    // table.dat needs every data manager's blob, so it is built after the loop, and it is put
    // first because it is written first.
    image.files.emplace_back("table.dat", FileBytes(build_table_dat(nrow, desc, blobs, plan.column_sequence)));
    image.blocks = std::move(blocks);
    image.kept = std::move(kept);
    // Appended group by group, which keeps the order described for the three groups.
    for (auto* group : {&main_files, &array_files, &tile_files})
        for (auto& f : *group) image.files.push_back(std::move(f));
    return image;
}

}  // namespace orvala
