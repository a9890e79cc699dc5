/*
 * Builds a DmInfoMap from table.dat by opening each data manager's own file and copying what its
 * header holds. get_dminfo walks the managers in table.dat order. info_of opens the file that the
 * manager's kind calls for and fills in the type, name and spec. tiled_spec turns a tiled header
 * into either per-cube shapes or a tiled-shape description with tile byte sizes. Columns are
 * attached afterwards by matching each column's manager sequence number.
 */
#include "table/dminfo.h"

#include <algorithm>

#include "format/record.h"
#include "format/table_files.h"
#include "storage/ism.h"
#include "storage/ssm.h"
#include "storage/tsm.h"

namespace orvala {

namespace {

using Result = std::expected<DmInfo, std::string>;

// The tiled header's shapes of every cube, and the type of its first column.
DmSpec tiled_spec(const DataManager& dm, const TsmFile& f) {
    const TsmHeader& h = f.header();
    // An empty type list or a type with no element size leaves element at 0, which sends even a
    // tiled-shape manager down the column branch below.
    const uint32_t element = h.data_types.empty() ? 0 : element_bytes(h.data_types.front());
    if (dm.kind() == DmKind::TiledColumn || element == 0) {
        DmSpec::TiledColumn spec{};
        // Only a tiled-column manager copies its cube shapes; a tiled-shape manager that falls
        // through here gets no cubes.
        if (dm.kind() == DmKind::TiledColumn)
            for (const TsmCube& c : h.cubes) {
                spec.cube_shapes.push_back(c.cube_shape);
                spec.tile_shapes.push_back(c.tile_shape);
            }
        return DmSpec{std::move(spec)};
    }
    DmSpec::TiledShape spec{};
    spec.default_tile_shape = h.default_tile_shape;
    spec.seqnr = h.seq;
    for (const TsmCube& c : h.cubes) {
        DmSpec::TiledShape::Cube cube{};
        cube.cube_shape = c.cube_shape;
        cube.tile_shape = c.tile_shape;
        // The cell shape is the cube shape without its last axis; an empty cube shape stays empty.
        cube.cell_shape.assign(c.cube_shape.begin(), c.cube_shape.empty() ? c.cube_shape.end() : c.cube_shape.end() - 1);
        // The header's extents are checked only where a cell is read: the
        // product saturates rather than wraps.
        uint64_t n = element;
        for (int64_t e : c.tile_shape)
            if (e < 0 || __builtin_mul_overflow(n, static_cast<uint64_t>(e), &n)) n = UINT64_MAX;
        cube.bucket_size = n;
        spec.cubes.push_back(std::move(cube));
    }
    return DmSpec{std::move(spec)};
}

Result info_of(const TableFiles& files, const DataManager& dm, bool big_endian) {
    DmInfo info;
    info.type = dm.type_name;
    info.seqnr = dm.sequence;
    std::optional<std::string> name;
    if (const auto* s = std::get_if<StandardStMan>(&dm.blob)) name = s->name;
    else if (const auto* b = std::get_if<std::vector<uint8_t>>(&dm.blob)) name = blob_data_manager_name(*b);
    switch (dm.kind()) {
        case DmKind::Standard: {
            auto f = StandardStManFile::open(files, dm.sequence, big_endian);
            if (!f) return std::unexpected(f.error().message());
            const SsmHeader& h = f->header();
            // The header's persistent cache size fills both cache_size and pers_cache_size.
            info.spec.v = DmSpec::Standard{h.pers_cache_size, h.bucket_size, h.pers_cache_size, h.index_length};
            break;
        }
        case DmKind::Incremental: {
            auto f = IsmFile::open(files, dm.sequence, big_endian);
            if (!f) return std::unexpected(f.error().message());
            const IsmHeader& h = f->header();
            info.spec.v = DmSpec::Incremental{h.pers_cache_size, h.bucket_size, h.pers_cache_size};
            break;
        }
        case DmKind::TiledColumn:
        case DmKind::TiledShape: {
            auto f = TsmFile::open(files, dm.sequence, big_endian);
            if (!f) return std::unexpected(f.error().message());
            info.spec = tiled_spec(dm, *f);
            // The header's hypercolumn name is used only when table.dat recorded no name or an
            // empty one.
            if (!name || name->empty()) name = f->header().hypercolumn;
            break;
        }
        case DmKind::Other: info.spec.v = DmSpec::Other{dm.type_name}; break;
    }
    // An empty recorded name counts as none and leaves the type name.
    info.name = name && !name->empty() ? *name : dm.type_name;
    return info;
}

}  // namespace

std::expected<DmInfoMap, std::string> get_dminfo(const std::string& dir, const TableDat& dat) {
    const TableFiles files(dir);
    const ColumnSet& column_set = dat.column_set;
    DmInfoMap out;
    size_t position = 0;
    for (const DataManager& dm : column_set.data_managers) {
        // The counter is raised before info_of runs, so each key holds the manager's 1-based place
        // in table.dat, whatever its kind.
        ++position;
        auto info = info_of(files, dm, dat.big_endian);
        if (!info) return std::unexpected(info.error());
        // A column belongs to the manager whose sequence equals its dm_sequence. Its name comes
        // from the description when that has the index, else from the column set.
        for (size_t c = 0; c < column_set.columns.size(); ++c)
            if (column_set.columns[c].dm_sequence == dm.sequence)
                info->columns.push_back(c < dat.desc.columns.size() ? dat.desc.columns[c].name
                                                                    : column_set.columns[c].name);
        // This is plain byte order, so "B" sorts before "a".
        std::stable_sort(info->columns.begin(), info->columns.end());
        out.emplace("*" + std::to_string(position), std::move(*info));
    }
    return out;
}

}  // namespace orvala
