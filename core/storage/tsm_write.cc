// The tiled storage writer: one hypercube per cell shape, tiles of whole
// cells in row order, 512 KiB of cell data per tile.
#include <bit>
#include <cstring>
#include <map>

#include "format/byteorder.h"
#include "storage/fixed_cells.h"
#include "base/internal_error.h"
#include "format/quoted.h"
#include "base/shape_text.h"
#include "storage/tsm.h"
#include "meta/dm_kind.h"

namespace orvala {

namespace {

// Bytes of cell data aimed at per tile: tile_layout fits floor(524288 / cell bytes) whole cells
// into a tile, at least one. A cell of 100 doubles (800 bytes) gives 655 cells and tiles of 524000
// bytes.
constexpr uint64_t kTileTarget = 524288;

// Says whether the in-memory element kind of a cell is the one the column's type is written from.
// Char and UChar both take UChar data, and any type without a case here, strings among them, never
// matches.
bool kind_matches(const ArrayData& data, DataType type) {
    using K = ArrayData::Kind;
    switch (type) {
        case DataType::Bool: return data.kind() == K::Bool;
        case DataType::Char:
        case DataType::UChar: return data.kind() == K::UChar;
        case DataType::Short: return data.kind() == K::Short;
        case DataType::UShort: return data.kind() == K::UShort;
        case DataType::Int: return data.kind() == K::Int;
        case DataType::UInt: return data.kind() == K::UInt;
        case DataType::Int64: return data.kind() == K::Int64;
        case DataType::Float: return data.kind() == K::Float;
        case DataType::Double: return data.kind() == K::Double;
        case DataType::Complex: return data.kind() == K::Complex;
        case DataType::DComplex: return data.kind() == K::DComplex;
        default: return false;
    }
}

// Writes the non-Bool elements of `data` at `out` in the stored widths.
void encode_elements(const ArrayData& data, bool le, uint8_t* out) {
    // Dispatches on the variant alternative. Bool and string vectors have no fixed width here and
    // throw, so Bool must be bit-packed by the caller. Single bytes are copied as they are, since
    // byte order does not touch them. Complex values are written real part then imaginary part,
    // each as the bit pattern of its width in the requested order. Every other type goes through
    // the unsigned integer of its size. `out` must have room for size × element width bytes.
    std::visit(
        [&](const auto& v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
                throw InternalError("encode_elements: no fixed-width encoding");
            } else if constexpr (std::is_same_v<T, uint8_t>) {
                if (!v.empty()) std::memcpy(out, v.data(), v.size());
            } else if constexpr (std::is_same_v<T, std::complex<float>> || std::is_same_v<T, std::complex<double>>) {
                using P = typename T::value_type;
                using U = std::conditional_t<sizeof(P) == 4, uint32_t, uint64_t>;
                for (const T& c : v) {
                    store_le_or_be(out, std::bit_cast<U>(c.real()), le);
                    store_le_or_be(out + sizeof(P), std::bit_cast<U>(c.imag()), le);
                    out += 2 * sizeof(P);
                }
            } else {
                using U = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
                for (const T& x : v) {
                    store_le_or_be(out, std::bit_cast<U>(x), le);
                    out += sizeof(T);
                }
            }
        },
        static_cast<const ArrayDataVariant&>(data));
}

}  // namespace

// ORs the first nbits bits of `bits` (least significant bit first in each byte) into `dst`,
// starting at bit bit_offset, so the destination bits must already be zero. Each whole source byte
// is split across two destination bytes: with a shift of 3, a source byte 0xFF adds 0xF8 to the
// first and 0x07 to the next. The bits past the last whole byte go one at a time, so source bits
// beyond nbits never reach dst. Sizes that do not fit throw before anything is written.
void or_bytes_at(std::span<uint8_t> dst, uint64_t bit_offset, std::span<const uint8_t> bits, uint64_t nbits) {
    if (nbits > bits.size() * 8 || bit_offset > dst.size() * 8 || nbits > dst.size() * 8 - bit_offset)
        throw InternalError("or_bytes_at: " + std::to_string(nbits) + " bits at bit " + std::to_string(bit_offset) +
                            " do not fit " + std::to_string(dst.size()) + " bytes");
    const uint32_t shift = bit_offset % 8;
    uint8_t* d = dst.data() + bit_offset / 8;
    const uint64_t whole = nbits / 8;
    for (uint64_t i = 0; i < whole; ++i) {
        d[i] |= static_cast<uint8_t>(bits[i] << shift);
        if (shift) d[i + 1] |= static_cast<uint8_t>(bits[i] >> (8 - shift));
    }
    for (uint64_t b = whole * 8; b < nbits; ++b)
        if ((bits[b >> 3] >> (b & 7)) & 1) dst[(bit_offset + b) >> 3] |= static_cast<uint8_t>(1u << ((bit_offset + b) & 7));
}

// Encodes one cell as the stored bytes of the column type. Bool puts element i into bit i % 8 of
// byte i / 8, so 10 elements take 2 bytes with the top 6 bits of the second byte zero. Other types
// take n × bits / 8 bytes. The kind is checked first, so the std::get and the visit below only see
// data of the matching kind.
TsmResult<std::vector<uint8_t>> tsm_encode_cell(const ArrayValue& value, DataType type, bool little_endian) {
    auto bits = tsm_element_bits(type);
    if (!bits) return std::unexpected(TsmError{TsmError::UnsupportedType{type}});
    if (!kind_matches(value.data, type))
        return std::unexpected(TsmError{TsmError::Message{std::string("cell holds ") +
                                                          data_type_name(value.data.element_type()) +
                                                          " elements, the column stores " + data_type_name(type)}});
    const uint64_t n = value.data.size();
    if (*bits == 1) {
        const auto& v = std::get<std::vector<bool>>(value.data);
        std::vector<uint8_t> out(n / 8 + (n % 8 != 0), 0);
        for (uint64_t i = 0; i < n; ++i)
            if (v[i]) out[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
        return out;
    }
    std::vector<uint8_t> out(n * (*bits / 8));
    encode_elements(value.data, little_endian, out.data());
    return out;
}

namespace {

using E = StorageWriteError;

// What every tiled write starts from: the column, its manager kind and the
// width of its elements.
struct TsmTarget {
    // Points into desc.columns, so it is valid only while the TableDesc given to tsm_target lives
    // and its columns are not reallocated.
    const ColumnDesc* col = nullptr;
    std::string where;  // "table.column", for messages
    TsmKind kind = TsmKind::TiledColumn;
    uint32_t bits = 0;  // per element
};

// Requires exactly one column in the group and derives its name, kind and element width. A
// position outside the description throws as an internal error. A group of several columns, a
// manager type that dm_kind classes as neither tiled kind, or an element type without a tiled
// width is instead returned as a StorageWriteError.
std::expected<TsmTarget, E> tsm_target(std::string_view type_name, std::string_view dm_name, const TableDesc& desc,
                                       std::span<const uint32_t> positions) {
    if (positions.size() != 1)
        return std::unexpected(E::msg(std::string(dm_name) + " with " + std::to_string(positions.size()) +
                                      " columns is not supported (one array column per group)"));
    if (positions[0] >= desc.columns.size()) throw InternalError("build_tsm_data: no column " + std::to_string(positions[0]));
    TsmTarget t;
    t.col = &desc.columns[positions[0]];
    t.where = desc.name + "." + t.col->name;
    if (dm_kind(type_name) == DmKind::TiledColumn) t.kind = TsmKind::TiledColumn;
    else if (dm_kind(type_name) == DmKind::TiledShape) t.kind = TsmKind::TiledShape;
    else
        return std::unexpected(E::msg("encode " + t.where + ": " +
                                      TsmError{TsmError::UnexpectedType{std::string(type_name), "TiledColumnStMan"}}
                                          .message()));
    auto bits = tsm_element_bits(t.col->data_type);
    if (!bits)
        return std::unexpected(
            E::msg("encode " + t.where + ": " + TsmError{TsmError::UnsupportedType{t.col->data_type}}.message()));
    t.bits = *bits;
    return t;
}

// Tiles of whole cells in row order: `per_tile` cells of `cell_bytes` each
// (Bool: `elements` bits each, the tile rounded up to whole bytes).
struct TileLayout {
    bool is_bool = false;
    uint64_t elements = 0;
    // At least 1, even for a cell without elements, so per_tile can always be derived by division.
    uint64_t cell_bytes = 0;
    // Cells per tile: cell i lies in tile i / per_tile, at slot i % per_tile.
    uint64_t per_tile = 0;
    // per_tile × cell_bytes, except for Bool, where it is per_tile × elements bits rounded up to
    // whole bytes.
    uint64_t tile_bytes = 0;
    // The number of tiles × tile_bytes: the whole tile data, including the zero padding of the
    // last tile.
    uint64_t data_bytes = 0;
};

// Example for Bool with 10 elements per cell: cell_bytes 2, per_tile 262144, tile bits 2621440 and
// tile_bytes 327680. Inside a Bool tile the cells are packed bit after bit, so they share bytes
// and only the tile as a whole is rounded up.
std::expected<TileLayout, E> tile_layout(const TsmTarget& t, std::span<const int64_t> shape, uint64_t elements,
                                         uint64_t rows) {
    TileLayout l;
    l.is_bool = t.bits == 1;
    l.elements = elements;
    uint64_t cell_bytes;
    if (l.is_bool) cell_bytes = elements / 8 + (elements % 8 != 0);
    else if (__builtin_mul_overflow(elements, uint64_t{t.bits / 8}, &cell_bytes))
        return std::unexpected(E::msg(t.where + ": cell shape " + shape_text(shape) + " is too large"));
    l.cell_bytes = std::max<uint64_t>(cell_bytes, 1);
    l.per_tile = std::max<uint64_t>(kTileTarget / l.cell_bytes, 1);
    // Zero rows still get one tile, so an empty column writes one tile of zeros and data_bytes is
    // never 0.
    const uint64_t tiles = std::max<uint64_t>((rows + l.per_tile - 1) / l.per_tile, 1);
    if (l.is_bool) {
        uint64_t tile_bits;
        if (__builtin_mul_overflow(elements, l.per_tile, &tile_bits))
            return std::unexpected(E::msg(t.where + ": cell shape " + shape_text(shape) + " is too large"));
        l.tile_bytes = tile_bits / 8 + (tile_bits % 8 != 0);
    } else {
        l.tile_bytes = l.per_tile * l.cell_bytes;
    }
    // The total tile data and the row count must fit 32 unsigned bits, and per_tile and every
    // extent must fit a signed 32-bit value. Any failure returns an error before any tile is
    // built.
    if (__builtin_mul_overflow(tiles, l.tile_bytes, &l.data_bytes) || l.data_bytes > UINT32_MAX || rows > UINT32_MAX ||
        l.per_tile > INT32_MAX)
        return std::unexpected(E::msg(t.where + ": " + std::to_string(rows) + " cells of shape " + shape_text(shape) +
                                      " do not fit a tiled file (at most 4 GiB of tile data)"));
    for (int64_t e : shape)
        if (e > INT32_MAX) return std::unexpected(E::msg(t.where + ": cell shape " + shape_text(shape) + " is too large"));
    return l;
}

// The product of the extents: 1 for an empty shape and 0 when any extent is 0. An overflowing
// product is returned as an error rather than wrapping.
std::expected<uint64_t, E> shape_elements(const TsmTarget& t, std::span<const int64_t> shape) {
    uint64_t elements = 1;
    for (int64_t e : shape)
        if (__builtin_mul_overflow(elements, static_cast<uint64_t>(e), &elements))
            return std::unexpected(E::msg(t.where + ": cell shape " + shape_text(shape) + " is too large"));
    return elements;
}

// The tile data of one cube: cell i of the cube (`cell(i)`, i < n) at
// position i, tiles of whole cells in order. Cells of other than Bool
// elements lie back to back (a tile is per_tile cells, nothing between
// tiles), so the data is their bytes in order, then zeros to the end of the
// last tile: a cell whose elements are those bytes already is borrowed
// (borrowable_elements), the others are encoded into owned pieces.
template <class CellAt>
FileBytes fill_tiles(const TileLayout& l, uint64_t n, DataType type, bool& borrows, CellAt cell) {
    // Since tiles follow each other with no gap, the tile data is just the cells in order, so this
    // path builds a chain of pieces instead of one buffer. Bool cells and cells without elements
    // take the zero-filled buffer path below.
    if (!l.is_bool && l.elements > 0) {
        FileBytes out;
        std::vector<uint8_t> buffer;
        // Pending encoded cells must be appended before a borrowed view so that the pieces stay in
        // row order. The moved-from buffer is reset so that it can start the next run.
        auto close = [&] {
            out.append(std::move(buffer));
            buffer = {};
        };
        for (uint64_t i = 0; i < n; ++i) {
            const ArrayData& d = cell(i);
            if (auto bytes = borrowable_elements(d, type)) {
                close();
                out.append_view(*bytes);
                borrows = true;
                continue;
            }
            // A new run of encoded cells reserves room for all the remaining cells, capped at 8
            // MiB, so a long run rarely reallocates without one huge allocation up front.
            if (buffer.empty()) buffer.reserve(std::min<uint64_t>((n - i) * l.cell_bytes, uint64_t{8} << 20));
            const size_t at = buffer.size();
            buffer.resize(at + l.cell_bytes);
            // Tiles are always written little-endian here, whatever the host's byte order.
            encode_elements(d, true, buffer.data() + at);
        }
        close();
        // Zeros from the end of the last cell to the end of the last tile. For example, 1000 cells
        // of 800 bytes at 655 per tile fill 2 tiles of 1048000 bytes in all, of which 248000 are
        // padding.
        out.append_zeros(l.data_bytes - n * l.cell_bytes);
        return out;
    }
    // Zeroed in full, because Bool cells are ORed in and cells without elements write nothing,
    // leaving their tiles all zeros.
    std::vector<uint8_t> data(l.data_bytes, 0);
    std::vector<uint8_t> packed;
    for (uint64_t i = 0; i < n; ++i) {
        const ArrayData& d = cell(i);
        uint8_t* tile = data.data() + (i / l.per_tile) * l.tile_bytes;
        const uint64_t at = i % l.per_tile;
        if (l.is_bool) {
            const auto& v = std::get<std::vector<bool>>(d);
            packed.assign(l.elements / 8 + (l.elements % 8 != 0), 0);
            for (uint64_t j = 0; j < l.elements; ++j)
                if (v[j]) packed[j >> 3] |= static_cast<uint8_t>(1u << (j & 7));
            // Cell i's bits start at bit (i % per_tile) × elements of its tile. With 10 elements
            // per cell, cell 3 covers bits 30 to 39 and shares byte 3 with cell 2.
            or_bytes_at({tile, l.tile_bytes}, at * l.elements, packed, l.elements);
        } else if (l.elements > 0) {
            encode_elements(d, true, tile + at * l.cell_bytes);
        }
    }
    return FileBytes(std::move(data));
}

// The element type of a cell: what every cell of the column must hold.
std::optional<E> check_elements(const TsmTarget& t, const ArrayValue& a) {
    if (t.col->data_type == DataType::Bool && a.data.kind() != ArrayData::Kind::Bool)
        return E::msg(t.where + ": expected a bool array value");
    if (!kind_matches(a.data, t.col->data_type))
        return E::msg("encode " + t.where + ": cell holds " + data_type_name(a.data.element_type()) +
                      " elements, the column stores " + data_type_name(t.col->data_type));
    return std::nullopt;
}

// How the cells of a TiledShapeStMan column without a fixed shape fall
// into cubes: cube 0 for cells without elements, then one cube per distinct
// shape in order of first use.
struct ShapeCubes {
    std::vector<std::vector<uint32_t>> shapes;  // C order, of cubes 1, 2, ...
    std::vector<std::vector<uint64_t>> rows;    // the rows of cubes 1, 2, ..., ascending
    // 0 for a row in the empty cube; otherwise one more than the index of its cube in shapes and
    // rows.
    std::vector<uint32_t> cube_of;              // per row
    // Rows whose cell has no elements, whatever shape they declare; they all belong to cube 0.
    uint64_t empty_rows = 0;
    int32_t cell_axes = -1;                     // -1 when no cell has elements
};

// Each row must hold an array. A row without elements goes to cube 0 without further checks. Any
// other row needs the column's element kind, a shape whose product is its element count, and as
// many axes as the first such row, or as the column's ndim when that is positive and no row has
// been seen yet. Example: C-order shapes [2,3], [], [2,3], [3,2] give cube_of 1, 0, 1, 2 and
// shapes [2,3], [3,2].
std::expected<ShapeCubes, E> group_by_shape(const TsmTarget& t, CellsView cells, uint64_t rows) {
    ShapeCubes g;
    g.cube_of.assign(rows, 0);
    std::map<std::vector<uint32_t>, uint32_t> cube_of_shape;
    for (uint64_t i = 0; i < rows; ++i) {
        const auto* a = std::get_if<ArrayValue>(&cells[i]);
        if (!a) return std::unexpected(E::msg(t.where + ": expected an array value"));
        if (a->data.size() == 0) {
            ++g.empty_rows;
            continue;
        }
        if (auto bad = check_elements(t, *a)) return std::unexpected(*bad);
        uint64_t n = 1;
        bool overflow = false;
        // Once a product overflows, the || skips further multiplications, so `overflow` stays set
        // and n is never used.
        for (uint32_t e : a->shape) overflow = overflow || __builtin_mul_overflow(n, uint64_t{e}, &n);
        if (overflow || n != a->data.size())
            return std::unexpected(E::msg(t.where + ": row " + std::to_string(i) + " has a cell of shape " +
                                          shape_text(a->shape) + " holding " + std::to_string(a->data.size()) +
                                          " elements"));
        const int32_t axes = static_cast<int32_t>(a->shape.size());
        const int32_t want = g.cell_axes >= 0 ? g.cell_axes : t.col->ndim;
        if (want > 0 && axes != want)
            return std::unexpected(E::msg(t.where + ": row " + std::to_string(i) + " has a cell of " +
                                          std::to_string(axes) + " axes, the column's cells have " +
                                          std::to_string(want)));
        g.cell_axes = axes;
        // try_emplace keeps the number first given to a shape, so rows of a repeated shape share
        // one cube, numbered in order of first use.
        auto [it, added] = cube_of_shape.try_emplace(a->shape, static_cast<uint32_t>(g.shapes.size() + 1));
        if (added) {
            g.shapes.push_back(a->shape);
            g.rows.emplace_back();
        }
        g.cube_of[i] = it->second;
        g.rows[it->second - 1].push_back(i);
    }
    return g;
}

// A TiledShapeStMan of several cubes (see build_tsm_data).
std::expected<TsmPieces, E> build_shape_cubes(const TsmTarget& t, uint32_t seq, std::string_view dm_name,
                                              CellsView cells, const ShapeCubes& g, uint64_t rows) {
    // One tile file per non-empty cube, numbered k + 1. The empty cube 0 has no tile data and
    // appears only in the row runs.
    TsmPieces image;
    std::vector<TsmCubeSpec> specs;
    for (size_t k = 0; k < g.shapes.size(); ++k) {
        std::vector<int64_t> shape(g.shapes[k].rbegin(), g.shapes[k].rend());  // storage order
        auto elements = shape_elements(t, shape);
        if (!elements) return std::unexpected(elements.error());
        const std::vector<uint64_t>& members = g.rows[k];
        auto layout = tile_layout(t, shape, *elements, members.size());
        if (!layout) return std::unexpected(layout.error());
        // All cubes share image.borrows_values, so it ends up true if any cube borrowed a cell.
        image.tile_files.emplace_back(static_cast<uint32_t>(k + 1),
                                      fill_tiles(*layout, members.size(), t.col->data_type, image.borrows_values,
                                                 [&](uint64_t i) -> const ArrayData& {
                                                     return std::get<ArrayValue>(cells[members[i]]).data;
                                                 }));
        specs.push_back({std::move(shape), members.size(), layout->per_tile, layout->data_bytes});
    }
    // Runs of consecutive rows in one cube; positions count the rows of each
    // cube (the empty cube's too) in row order.
    std::vector<TsmRowRun> runs;
    // Indexed by cube number, 0 included: the next position within that cube. With cube_of 1, 1,
    // 0, 1, rows 0 and 1 form one run of cube 1 at positions 0 and 1. Row 2 is a run of cube 0 at
    // position 0, and row 3 starts a new run of cube 1 at position 2.
    std::vector<uint32_t> next_position(g.shapes.size() + 1, 0);
    for (uint64_t i = 0; i < rows; ++i) {
        const uint32_t cube = g.cube_of[i];
        const uint32_t position = next_position[cube]++;
        // A row extends the last run only if it is in the same cube and directly follows that
        // run's last row.
        if (!runs.empty() && runs.back().cube == cube && runs.back().last_row + 1 == i) {
            runs.back().last_row = static_cast<uint32_t>(i);
            runs.back().last_position = position;
        } else {
            runs.push_back({static_cast<uint32_t>(i), cube, position});
        }
    }
    // If no cell had elements, the column's ndim sets the cell axes, clamped to 0 when negative.
    // The header counts one more axis for the rows.
    const int32_t axes = g.cell_axes >= 0 ? g.cell_axes : std::max(t.col->ndim, 0);
    image.header = tsm_shape_header(seq, dm_name, t.col->data_type, axes + 1, rows, specs, runs);
    return image;
}


}  // namespace

// Builds a column's tile data and header from one list of cells. A TiledShapeStMan column without
// a fixed shape whose cells have several shapes, or that include empty cells, goes to
// build_shape_cubes. Everything else becomes one cube whose shape every row must match. User
// errors are returned, while lists that do not match the columns or rows throw.
std::expected<TsmPieces, StorageWriteError> build_tsm_value_files(std::string_view type_name, uint32_t seq,
                                                                   std::string_view dm_name, const TableDesc& desc,
                                                                   std::span<const uint32_t> positions,
                                                                   std::span<const CellsView> values, uint64_t rows) {
    auto target = tsm_target(type_name, dm_name, desc, positions);
    if (!target) return std::unexpected(target.error());
    if (values.size() != 1 || values[0].size() != rows)
        throw InternalError("build_tsm_data: value lists do not match the columns and rows");
    const TsmTarget& t = *target;
    const ColumnDesc& col = *t.col;
    const std::string& where = t.where;
    const DataType type = col.data_type;
    const CellsView cells = values[0];

    // The cell shape in storage order: the fixed shape, else the first array
    // cell's (whose extents are in C order).
    std::vector<int64_t> shape;
    // col.shape is used in storage order as it stands. Negative extents are refused here, since
    // shape_elements would turn them into huge unsigned values.
    if (col.has_fixed_shape()) {
        shape = *col.shape;
        for (int64_t e : shape)
            if (e < 0) return std::unexpected(E::msg(where + ": invalid cell shape " + shape_text(shape)));
    } else {
        // With no array cell the shape stays empty and counts 1 element. The check below then
        // refuses any row, and zero rows give one zero-filled tile.
        for (size_t i = 0; i < cells.size(); ++i) {
            const RecordValue& v = cells[i];
            if (v.kind() != RecordValue::Kind::Array) continue;
            const auto& s = std::get<ArrayValue>(v).shape;
            shape.assign(s.rbegin(), s.rend());
            break;
        }
    }
    if (t.kind == TsmKind::TiledShape && !col.has_fixed_shape()) {
        auto groups = group_by_shape(t, cells, rows);
        if (!groups) return std::unexpected(groups.error());
        // A single shape with no empty rows falls through to the one-cube path below. That path
        // checks every cell again and writes the tile file under number 1.
        if (groups->shapes.size() > 1 || groups->empty_rows > 0)
            return build_shape_cubes(t, seq, dm_name, cells, *groups, rows);
    }
    auto elements = shape_elements(t, shape);
    if (!elements) return std::unexpected(elements.error());
    std::vector<int64_t> c_shape(shape.rbegin(), shape.rend());

    // Every cell is checked before anything is built: a cell of another
    // shape would overwrite its neighbour or leave part of its own cell.
    for (uint64_t i = 0; i < rows; ++i) {
        const RecordValue& v = cells[i];
        if (v.kind() != RecordValue::Kind::Array) return std::unexpected(E::msg(where + ": expected an array value"));
        const ArrayValue& a = std::get<ArrayValue>(v);
        if (type == DataType::Bool && a.data.kind() != ArrayData::Kind::Bool)
            return std::unexpected(E::msg(where + ": expected a bool array value"));
        bool same = a.shape.size() == shape.size();
        for (size_t j = 0; same && j < shape.size(); ++j)
            same = a.shape[j] == static_cast<uint64_t>(c_shape[j]);
        if (!same) {
            std::vector<int64_t> got(a.shape.begin(), a.shape.end());
            return std::unexpected(E::msg(where + ": row " + std::to_string(i) + " has cell shape " + shape_text(got) +
                                          ", the column's cells have shape " + shape_text(c_shape)));
        }
        if (a.data.size() != *elements)
            return std::unexpected(E::msg(where + (type == DataType::Bool ? ": bool cell length " : ": cell length ") +
                                          std::to_string(a.data.size()) + " does not match shape " +
                                          shape_text(shape)));
        if (!kind_matches(a.data, type))
            return std::unexpected(E::msg("encode " + where + ": cell holds " +
                                          data_type_name(a.data.element_type()) + " elements, the column stores " +
                                          data_type_name(type)));
    }

    auto layout = tile_layout(t, shape, *elements, rows);
    if (!layout) return std::unexpected(layout.error());
    const TileLayout& l = *layout;
    TsmPieces image;
    // File number 1 for a TiledShape column and 0 for a TiledColumn; in build_shape_cubes the
    // first non-empty cube is likewise file 1.
    image.tile_files.emplace_back(t.kind == TsmKind::TiledShape ? 1 : 0,
                                  fill_tiles(l, rows, type, image.borrows_values, [&](uint64_t i) -> const ArrayData& {
                                      return std::get<ArrayValue>(cells[i]).data;
                                  }));
    image.header = tsm_header(t.kind, seq, dm_name, type, shape, rows, l.per_tile, l.data_bytes);
    return image;
}

// Takes owned cell lists, runs build_tsm_value_files on views of them, and flattens each tile
// file's pieces into one byte buffer for the image. The borrows_values flag is not carried into
// the image.
std::expected<TsmImage, StorageWriteError> build_tsm_data(std::string_view type_name, uint32_t seq,
                                                          std::string_view dm_name, const TableDesc& desc,
                                                          std::span<const uint32_t> positions,
                                                          std::span<const std::vector<RecordValue>> values,
                                                          uint64_t rows) {
    std::vector<CellsView> views(values.begin(), values.end());
    auto pieces = build_tsm_value_files(type_name, seq, dm_name, desc, positions, views, rows);
    if (!pieces) return std::unexpected(pieces.error());
    TsmImage image;
    image.header = std::move(pieces->header);
    for (auto& [k, bytes] : pieces->tile_files) image.tile_files.emplace_back(k, bytes.flatten());
    return image;
}

// Builds single-cube tile data straight from a block of fixed-size cells. The block must match the
// column: an array column with a fixed shape, the same raw element kind, the same extents compared
// in reversed axis order, and at least `rows` rows, of which only the first `rows` are used. Any
// mismatch is an internal error and throws.
std::expected<TsmFiles, StorageWriteError> build_tsm_files(std::string_view type_name, uint32_t seq,
                                                           std::string_view dm_name, const TableDesc& desc,
                                                           uint32_t position, const FixedCells& block, uint64_t rows) {
    auto target = tsm_target(type_name, dm_name, desc, std::span(&position, 1));
    if (!target) return std::unexpected(target.error());
    const TsmTarget& t = *target;
    const ColumnDesc& col = *t.col;
    // The block's cells are the column's: its element type, its fixed shape.
    bool fits = block.rows() >= rows && col.kind == ColumnKind::Array && col.has_fixed_shape() &&
                raw_kind(col.data_type) == block.kind() && block.cell_shape().size() == col.shape->size();
    for (size_t i = 0; fits && i < col.shape->size(); ++i)
        fits = (*col.shape)[i] == int64_t{block.cell_shape()[col.shape->size() - 1 - i]};
    if (!fits) throw InternalError("build_tsm_files: a block that does not match its column");
    const std::vector<int64_t>& shape = *col.shape;
    auto elements = shape_elements(t, shape);
    if (!elements) return std::unexpected(elements.error());
    auto layout = tile_layout(t, shape, *elements, rows);
    if (!layout) return std::unexpected(layout.error());
    const TileLayout& l = *layout;

    TsmFiles files;
    files.file_number = t.kind == TsmKind::TiledShape ? 1 : 0;
    // Bool cells are packed bit by bit below, so the block's byte count matters only for other
    // types.
    const uint64_t used = l.is_bool ? 0 : rows * block.cell_bytes();
    if (used > l.data_bytes) throw InternalError("build_tsm_files: cells beyond the tiles");
    // An all-zero block needs only zeros. This holds for Bool too, since zero bytes pack to zero
    // bits.
    if (block.all_zero()) {
        files.tile_data.append_zeros(l.data_bytes);
    } else if (!l.is_bool && std::endian::native == std::endian::little) {
        // Whole cells, tile after tile with no gap between tiles: the block
        // as it stands, then zeros to the end of the last tile.
        files.tile_data.append_view({block.data(), static_cast<size_t>(used)});
        files.tile_data.append_zeros(l.data_bytes - used);
    } else {
        std::vector<uint8_t> tiles(l.data_bytes, 0);
        // A Bool block holds one byte per element. Any nonzero byte sets bit (row % per_tile) ×
        // elements + j of the row's tile, least significant bit first, the same packing fill_tiles
        // uses.
        if (l.is_bool) {
            for (uint64_t i = 0; i < rows; ++i) {
                uint8_t* tile = tiles.data() + (i / l.per_tile) * l.tile_bytes;
                const uint64_t bit0 = (i % l.per_tile) * l.elements;
                const uint8_t* src = block.data() + i * l.elements;
                for (uint64_t j = 0; j < l.elements; ++j)
                    if (src[j]) tile[(bit0 + j) >> 3] |= static_cast<uint8_t>(1u << ((bit0 + j) & 7));
            }
        } else {
            // Non-Bool cells on a big-endian host are converted to the little-endian bytes that
            // tiles hold.
            copy_block_le(tiles.data(), block.data(), used, block.kind());
        }
        files.tile_data.append(std::move(tiles));
    }
    files.header = tsm_header(t.kind, seq, dm_name, col.data_type, shape, rows, l.per_tile, l.data_bytes);
    return files;
}

}  // namespace orvala
