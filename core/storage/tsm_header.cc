// The header file of the tiled storage managers: parsing and writing.
#include <algorithm>

#include "format/quoted.h"
#include "base/shape_text.h"
#include "storage/tsm.h"
#include "base/result.h"

namespace orvala {

namespace {

// Build the two kinds of failure as TsmError: reader errors from AipsIO, and free-text messages
// for checks made in this file.
TsmError aipsio(AipsIoError e) { return TsmError{TsmError::AipsIo{std::move(e)}}; }
TsmError message(std::string text) { return TsmError{TsmError::Message{std::move(text)}}; }

// Uses aipsio as the error converter, so a failed read returns early with the reader's error
// wrapped as a TsmError and each read below stays one line.
#define TSM_TRY_ASSIGN(var, expr) ORVALA_TRY_ASSIGN(var, expr, aipsio)

// A count or length: u32 up to version 2 of "TiledStMan", u64 after.
AipsIoResult<uint64_t> read_wide(Reader& r, bool wide) {
    // A 32-bit value is widened, so callers get uint64_t in both layouts; a failed read passes its
    // error through unchanged.
    if (wide) return r.read_u64();
    auto v = r.read_u32();
    if (!v) return std::unexpected(v.error());
    return uint64_t{*v};
}

}  // namespace

// Builds the text for whichever alternative the error variant holds; wrapped reader and file
// errors supply their own message.
std::string TsmError::message() const {
    return std::visit(
        Overload{
            [](const AipsIo& e) { return e.error.message(); },
            [](const FileIo& e) { return e.error.message(); },
            [](const UnexpectedType& e) {
                return "unexpected object type " + quoted_form(e.found) + ", expected " + quoted_form(e.expected);
            },
            [](const UnknownDataType& e) { return "unknown DataType value " + std::to_string(e.code); },
            [](const RowOutside& e) {
                return "row " + std::to_string(e.row) + " outside the " + std::to_string(e.rows) +
                       " rows of the tiled data";
            },
            [](const TilesSmaller& e) {
                return "tiles smaller than the cell are not supported (cube " + shape_text(e.cube) + ", tile " +
                       shape_text(e.tile) + ")";
            },
            [](const MissingTileFile& e) { return "tile data file " + e.path + " does not exist"; },
            [](const UnsupportedType& e) {
                return std::string("unsupported tiled element type ") + data_type_name(e.type);
            },
            [](const SplitCell& e) {
                return "cell of row " + std::to_string(e.row) + " is not one contiguous piece of a tile";
            },
            [](const Message& e) { return e.text; },
        },
        v);
}

// Bits per element as stored in tiles: Bool is packed one bit per value, and other types take
// eight bits per byte of element_bytes; a type for which element_bytes gives 0 yields nullopt.
std::optional<uint32_t> tsm_element_bits(DataType type) {
    if (type == DataType::Bool) return 1;  // packed
    if (uint32_t n = element_bytes(type)) return 8 * n;
    return std::nullopt;
}

// Bytes per element once unpacked: 0 for a type without a width, 1 for Bool (copy_run unpacks each
// bit to a byte), otherwise bits / 8, so 32 bits gives 4.
uint32_t tsm_element_bytes(DataType type) {
    auto bits = tsm_element_bits(type);
    return !bits ? 0 : *bits == 1 ? 1 : *bits / 8;
}

// Reads an AipsIO Block of u32 entries and fails unless its stored length equals the count the
// caller read beforehand, which keeps the three row-map Blocks the same length.
TsmResult<std::vector<uint32_t>> read_block(Reader& r, uint32_t count) {
    TSM_TRY_ASSIGN(n, r.read_block_start(4));
    if (n != count)
        return std::unexpected(message("row map Block holds " + std::to_string(n) + " entries, expected " +
                                       std::to_string(count)));
    std::vector<uint32_t> out(n);
    for (auto& x : out) {
        TSM_TRY_ASSIGN(v, r.read_u32());
        x = v;
    }
    return out;
}

TsmResult<TsmHeader> parse_header(std::span<const uint8_t> bytes) {
    Reader r(bytes, false);  // headers are always big-endian
    TsmHeader h;
    // The outer object names the storage manager; only the two tiled kinds are accepted, and any
    // other name fails with UnexpectedType.
    TSM_TRY_ASSIGN(outer, r.read_object_start(true));
    h.type_name = outer.type_name;
    if (outer.type_name == "TiledColumnStMan") {
        h.kind = TsmKind::TiledColumn;
        // TiledColumnStMan stores its default tile shape before the nested TiledStMan object;
        // TiledShapeStMan stores it after the cube list, read further down.
        TSM_TRY_ASSIGN(shape, r.read_iposition());
        h.default_tile_shape = std::move(shape);
    } else if (outer.type_name == "TiledShapeStMan") {
        h.kind = TsmKind::TiledShape;
    } else {
        return std::unexpected(TsmError{TsmError::UnexpectedType{outer.type_name, "TiledColumnStMan"}});
    }

    // The nested TiledStMan holds the layout shared by both kinds; from version 2 it has a
    // big-endian flag, and from version 3 counts, rows and file lengths are u64 instead of u32.
    TSM_TRY_ASSIGN(inner, r.read_object_start(false));
    if (inner.type_name != "TiledStMan")
        return std::unexpected(TsmError{TsmError::UnexpectedType{inner.type_name, "TiledStMan"}});
    h.version = inner.version;
    const bool wide = inner.version >= 3;
    if (inner.version >= 2) {
        TSM_TRY_ASSIGN(flag, r.read_bool());
        h.big_endian_flag = flag;
    }
    TSM_TRY_ASSIGN(seq, r.read_u32());
    h.seq = seq;
    TSM_TRY_ASSIGN(rows, read_wide(r, wide));
    h.rows = rows;
    // One DataType code per column; an unknown code fails the whole parse rather than being
    // skipped.
    TSM_TRY_ASSIGN(ncols, r.read_count(4));
    h.data_types.reserve(ncols);
    for (uint32_t i = 0; i < ncols; ++i) {
        TSM_TRY_ASSIGN(code, r.read_i32());
        auto type = data_type_from_i32(code);
        if (!type) return std::unexpected(TsmError{TsmError::UnknownDataType{code}});
        h.data_types.push_back(*type);
    }
    TSM_TRY_ASSIGN(hyper, r.read_string());
    h.hypercolumn = std::move(hyper);
    TSM_TRY_ASSIGN(cache, r.read_u32());
    h.max_cache_size = cache;
    TSM_TRY_ASSIGN(ndim, r.read_i32());
    h.ndim = ndim;

    // Counts are not trusted for allocation: entries are appended as they
    // are read, and a count beyond the bytes fails at the first missing one.
    TSM_TRY_ASSIGN(nfiles, read_wide(r, wide));
    for (uint64_t i = 0; i < nfiles; ++i) {
        TSM_TRY_ASSIGN(present, r.read_bool());
        // An absent file still takes a slot, default-constructed, so positions in files stay
        // aligned with the file numbers that cubes store.
        if (!present) {
            h.files.emplace_back();
            continue;
        }
        TsmTileFile f;
        TSM_TRY_ASSIGN(version, r.read_u32());
        TSM_TRY_ASSIGN(k, r.read_u32());
        TSM_TRY_ASSIGN(length, read_wide(r, wide));
        f.version = version;
        f.seq = k;
        f.length = length;
        h.files.emplace_back(f);
    }

    TSM_TRY_ASSIGN(ncubes, read_wide(r, wide));
    for (uint64_t i = 0; i < ncubes; ++i) {
        TsmCube c;
        TSM_TRY_ASSIGN(version, r.read_u32());
        c.version = version;
        // The cube's values record is not used: skip it by its length, which
        // the object reader has checked to lie inside the header.
        TSM_TRY_ASSIGN(values, r.read_object_start(false));
        if (auto ok = r.skip_to_end(values); !ok) return std::unexpected(aipsio(ok.error()));
        TSM_TRY_ASSIGN(extensible, r.read_bool());
        c.extensible = extensible;
        TSM_TRY_ASSIGN(cndim, r.read_i32());
        c.ndim = cndim;
        TSM_TRY_ASSIGN(cube_shape, r.read_iposition());
        c.cube_shape = std::move(cube_shape);
        TSM_TRY_ASSIGN(tile_shape, r.read_iposition());
        c.tile_shape = std::move(tile_shape);
        TSM_TRY_ASSIGN(file, r.read_i32());
        c.file = file;
        // The offset width follows the cube's own version, not the TiledStMan version: cube
        // version 1 stores a u32, any other version a u64.
        TSM_TRY_ASSIGN(offset, read_wide(r, version != 1));
        c.offset = offset;
        h.cubes.push_back(std::move(c));
    }

    // Only TiledShapeStMan has this trailer: the default tile shape, a run count m, then three
    // Blocks of m entries holding each run's last row, cube index and position, as
    // tsm_shape_header writes them.
    if (h.kind == TsmKind::TiledShape) {
        TSM_TRY_ASSIGN(shape, r.read_iposition());
        h.default_tile_shape = std::move(shape);
        TSM_TRY_ASSIGN(m, r.read_u32());
        auto rows_block = read_block(r, m);
        if (!rows_block) return std::unexpected(rows_block.error());
        auto cubes_block = read_block(r, m);
        if (!cubes_block) return std::unexpected(cubes_block.error());
        auto pos_block = read_block(r, m);
        if (!pos_block) return std::unexpected(pos_block.error());
        h.row_map = std::move(*rows_block);
        h.cube_map = std::move(*cubes_block);
        h.pos_map = std::move(*pos_block);
        // Each cube index must be below the number of parsed cubes, and the row entries must
        // strictly increase: 9, 19, 99 passes, while 9, 9 fails at entry 1.
        for (uint32_t i = 0; i < m; ++i) {
            if (h.cube_map[i] >= h.cubes.size())
                return std::unexpected(message("row map entry " + std::to_string(i) + " names cube " +
                                               std::to_string(h.cube_map[i]) + " but the header has " +
                                               std::to_string(h.cubes.size()) + " cubes"));
            if (i > 0 && h.row_map[i] <= h.row_map[i - 1])
                return std::unexpected(message("row map is not ascending at entry " + std::to_string(i)));
        }
    }
    return h;
}

namespace {

// Writes one cube in the layout parse_header reads: version 1 so the offset is a u32, a minimal
// values Record that parse_header skips by its length, then extensibility, dimension count, cube
// and tile shapes, file number and a zero offset.
void put_cube(Writer& w, bool extensible, int32_t dims, std::span<const int64_t> cube_shape,
              std::span<const int64_t> tile_shape, int32_t file) {
    w.put_u32(1);  // cube version: 32-bit offset
    w.put_object_start("Record", 1);
    w.put_object_start("RecordDesc", 2);
    w.put_i32(0);
    w.put_object_end();
    w.put_i32(1);  // record type
    w.put_object_end();
    w.put_bool(extensible);
    w.put_i32(dims);
    w.put_iposition(cube_shape);
    w.put_iposition(tile_shape);
    w.put_i32(file);
    w.put_u32(0);  // offset
}

// The "TiledStMan" fields up to the file count.
void put_tiled_head(Writer& w, uint32_t seq, std::string_view dm_name, DataType element, int32_t ndim,
                    uint64_t rows) {
    // Version 2 makes parse_header expect the big-endian flag (written false) but read rows and
    // counts as u32, so rows is narrowed to 32 bits here.
    w.put_object_start("TiledStMan", 2);
    w.put_bool(false);
    w.put_u32(seq);
    w.put_u32(static_cast<uint32_t>(rows));
    // A single column, whose data type code follows; the data manager name fills the hypercolumn
    // field.
    w.put_u32(1);
    w.put_i32(data_type_code(element));
    w.put_string(dm_name);
    w.put_u32(0);  // maximum cache size
    w.put_i32(ndim);
}

// The layout read_block expects: a version-1 Block object whose u32 length precedes the values.
void put_u32_block(Writer& w, std::span<const uint32_t> values) {
    w.put_object_start("Block", 1);
    w.put_u32(static_cast<uint32_t>(values.size()));
    for (uint32_t v : values) w.put_u32(v);
    w.put_object_end();
}

}  // namespace

std::vector<uint8_t> tsm_shape_header(uint32_t seq, std::string_view dm_name, DataType element, int32_t ndim,
                                      uint64_t rows, std::span<const TsmCubeSpec> cubes,
                                      std::span<const TsmRowRun> runs) {
    // Initial capacity from the cube and run counts, with 12 bytes per run for its three u32
    // entries.
    Writer w(false, 512 + cubes.size() * (64 + 16 * static_cast<uint64_t>(ndim)) + 12 * runs.size());
    w.put_magic();
    // Unlike TiledColumnStMan, this kind has no tile shape before the nested TiledStMan.
    w.put_object_start("TiledShapeStMan", 1);
    put_tiled_head(w, seq, dm_name, element, ndim, rows);
    // Files and cubes each count one extra slot for the empty cube 0; cube k, counted from 1, uses
    // file k, whose entry records sequence k and the cube's file_bytes as a u32 length.
    w.put_u32(static_cast<uint32_t>(cubes.size() + 1));
    w.put_bool(false);  // file 0 unused: the empty cube has no data
    for (size_t k = 1; k <= cubes.size(); ++k) {
        w.put_bool(true);
        w.put_u32(1);
        w.put_u32(static_cast<uint32_t>(k));
        w.put_u32(static_cast<uint32_t>(cubes[k - 1].file_bytes));
    }
    w.put_u32(static_cast<uint32_t>(cubes.size() + 1));
    // Cube 0 is not extensible, has no dimensions and file -1, so the real cubes start at index 1.
    put_cube(w, false, 0, {}, {}, -1);
    std::vector<int64_t> first_tile;
    for (size_t k = 1; k <= cubes.size(); ++k) {
        const TsmCubeSpec& c = cubes[k - 1];
        // Each cube is its cell shape plus a row axis: cell {4, 5} with 100 rows and 10 rows per
        // tile gives cube {4, 5, 100} and tile {4, 5, 10}.
        std::vector<int64_t> cube(c.cell_shape), tile(c.cell_shape);
        cube.push_back(static_cast<int64_t>(c.rows));
        tile.push_back(static_cast<int64_t>(c.rows_per_tile));
        put_cube(w, true, ndim, cube, tile, static_cast<int32_t>(k));
        // The first real cube's tile becomes the default tile shape; with no cubes an empty shape
        // is written.
        if (k == 1) first_tile = tile;
    }
    w.put_object_end();  // TiledStMan
    w.put_iposition(first_tile);  // the default tile shape
    std::vector<uint32_t> last, cube, position;
    // Splits the runs into the three parallel Blocks that parse_header reads back as row_map,
    // cube_map and pos_map.
    for (const TsmRowRun& r : runs) {
        last.push_back(r.last_row);
        cube.push_back(r.cube);
        position.push_back(r.last_position);
    }
    w.put_u32(static_cast<uint32_t>(runs.size()));
    put_u32_block(w, last);
    put_u32_block(w, cube);
    put_u32_block(w, position);
    w.put_object_end();
    return w.take();
}

std::vector<uint8_t> tsm_header(TsmKind kind, uint32_t seq, std::string_view dm_name, DataType element,
                                std::span<const int64_t> cell_shape, uint64_t rows, uint64_t rows_per_tile,
                                uint64_t tile_bytes) {
    // The row axis is added to the cell's axes, so a 2-D cell gives ndim 3.
    const int32_t ndim = static_cast<int32_t>(cell_shape.size() + 1);
    if (kind == TsmKind::TiledShape) {
        TsmCubeSpec cube{std::vector<int64_t>(cell_shape.begin(), cell_shape.end()), rows, rows_per_tile, tile_bytes};
        std::vector<TsmRowRun> runs;
        // A shape header gets one cube and, when there are rows, one run covering them all: 100
        // rows give last row 99 in cube 1 at position 99; with no rows the run list is empty.
        if (rows > 0) runs.push_back({static_cast<uint32_t>(rows - 1), 1, static_cast<uint32_t>(rows - 1)});
        return tsm_shape_header(seq, dm_name, element, ndim, rows, std::span(&cube, 1), runs);
    }
    std::vector<int64_t> cube(cell_shape.begin(), cell_shape.end());
    std::vector<int64_t> tile = cube;
    cube.push_back(static_cast<int64_t>(rows));
    tile.push_back(static_cast<int64_t>(rows_per_tile));
    Writer w(false, 512 + 16 * cube.size());
    w.put_magic();
    w.put_object_start("TiledColumnStMan", 1);
    // An empty default tile shape, which parse_header reads before the nested TiledStMan.
    w.put_iposition({});
    put_tiled_head(w, seq, dm_name, element, ndim, rows);
    // One present file with version 1, sequence 0 and length tile_bytes, then one extensible cube
    // stored in file 0.
    w.put_u32(1);
    w.put_bool(true);
    w.put_u32(1);
    w.put_u32(0);
    w.put_u32(static_cast<uint32_t>(tile_bytes));
    w.put_u32(1);
    put_cube(w, true, ndim, cube, tile, 0);
    // Closes the TiledStMan object and then the outer TiledColumnStMan; this kind writes no
    // row-map trailer.
    w.put_object_end();  // TiledStMan
    w.put_object_end();
    return w.take();
}

}  // namespace orvala
