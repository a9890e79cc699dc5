/*
 * Tests the tiled storage format by building images of one array column, opening them as TsmFile
 * from in-memory buffers and checking every read path against the cells that went in. The helpers
 * at the top make a fixed cell for each row and type and turn cells into images through
 * build_tsm_data. header_image and tile_data further down write headers and tile bytes by hand, so
 * the reader also meets layouts the writer never makes, such as tiles that split cells and row
 * maps with unstored rows. read_column, read_cell, read_cells_raw, read_cell_elements and
 * cell_location are checked against each other and against byte offsets worked out by hand. Fault
 * cases check the exact error text of parsing, access and writing.
 */
#include "storage/tsm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "format/byteorder.h"
#include "support/test_bytes.h"

namespace orvala {
namespace {

// Directory of a real table on disk; its files are read as kLwa/table.fN, as the error message for
// sequence 99 at the end shows.
const std::string kLwa = std::string(ORVALA_TEST_DATA) + "/lwa-downselected.ms";

// Wraps the header and each keyed tile file in buffers and opens them. A failed open throws with
// the reader's message, so the calling test stops with that text instead of getting a value to
// check. No caller here passes big_endian, so it stays false.
TsmFile open_image(const TsmImage& image, bool big_endian = false) {
    std::vector<std::pair<uint32_t, Buffer>> files;
    for (const auto& [k, bytes] : image.tile_files) files.emplace_back(k, Buffer::from_bytes(bytes));
    auto f = TsmFile::from_buffers(Buffer::from_bytes(image.header), std::move(files), big_endian);
    if (!f) throw std::runtime_error(f.error().message());
    return std::move(*f);
}

// An array column of a description "t" (fixed shape in storage order, if any).
ColumnDesc array_column(std::string name, DataType type, std::optional<std::vector<int64_t>> shape = std::nullopt) {
    ColumnDesc c;
    c.name = std::move(name);
    c.data_type = type;
    c.kind = ColumnKind::Array;
    c.shape = std::move(shape);
    return c;
}

// The columns go into table "t" in the given order, at positions 0..n-1. The row count comes from
// the first column's values and is 0 when there are none. Errors are returned unchanged so the
// write-fault test can compare their text.
std::expected<TsmImage, StorageWriteError> build_of(std::string_view kind, std::vector<ColumnDesc> cols,
                                                    std::vector<std::vector<RecordValue>> values) {
    TableDesc desc;
    desc.name = "t";
    desc.columns = std::move(cols);
    std::vector<uint32_t> positions;
    for (uint32_t i = 0; i < desc.columns.size(); ++i) positions.push_back(i);
    const uint64_t rows = values.empty() ? 0 : values[0].size();
    // The manager kind, the values 3 and "dm", the description, positions, values and row count
    // are passed straight through.
    return build_tsm_data(kind, 3, "dm", desc, positions, values, rows);
}

// Builds a one-column image and throws on a write error, so round-trip tests need no error
// handling.
TsmImage build(std::string_view kind, const ColumnDesc& col, const std::vector<RecordValue>& cells) {
    auto image = build_of(kind, {col}, {cells});
    if (!image) throw std::runtime_error(image.error().message());
    return std::move(*image);
}

// A cell of C-order shape `shape` whose element i is made from (row, i).
ArrayValue make_cell(DataType t, std::vector<uint32_t> shape, uint64_t row) {
    // n is the product of the C-order shape; for example, (3, 5) gives 15 elements.
    uint64_t n = 1;
    for (uint32_t e : shape) n *= e;
    ArrayValue a;
    a.shape = std::move(shape);
    // `fill` takes an empty vector by value, so its type picks the element type. It appends n
    // values f(k) with k = 100 row + i and moves the vector into a.data. For example, row 2,
    // element 3 of a Double cell is 203 / 3.0.
    auto fill = [&](auto v, auto f) {
        for (uint64_t i = 0; i < n; ++i) v.push_back(f(static_cast<int64_t>(row * 100 + i)));
        a.data = std::move(v);
    };
    switch (t) {
        // Bools depend on both k and row, so the true/false pattern shifts between rows.
        case DataType::Bool: fill(std::vector<bool>{}, [&](int64_t k) { return (k * 7 + row) % 3 == 0; }); break;
        case DataType::UChar: fill(std::vector<uint8_t>{}, [](int64_t k) { return static_cast<uint8_t>(k); }); break;
        case DataType::Short: fill(std::vector<int16_t>{}, [](int64_t k) { return static_cast<int16_t>(-k); }); break;
        case DataType::UShort: fill(std::vector<uint16_t>{}, [](int64_t k) { return static_cast<uint16_t>(k * 3); }); break;
        case DataType::Int: fill(std::vector<int32_t>{}, [](int64_t k) { return static_cast<int32_t>(-k * 70001); }); break;
        // UInt values start at 3000000000, above the signed 32-bit range. Int64 values shifted by
        // 35 bits use bits above bit 31.
        case DataType::UInt: fill(std::vector<uint32_t>{}, [](int64_t k) { return static_cast<uint32_t>(k + 3000000000u); }); break;
        case DataType::Int64: fill(std::vector<int64_t>{}, [](int64_t k) { return k << 35; }); break;
        case DataType::Float: fill(std::vector<float>{}, [](int64_t k) { return k * 0.25f; }); break;
        case DataType::Double: fill(std::vector<double>{}, [](int64_t k) { return k / 3.0; }); break;
        case DataType::Complex:
            fill(std::vector<std::complex<float>>{}, [](int64_t k) { return std::complex<float>(k, -k); });
            break;
        case DataType::DComplex:
            // The imaginary part is fixed at 1e300, and only the real part changes with k.
            fill(std::vector<std::complex<double>>{}, [](int64_t k) { return std::complex<double>(k / 7.0, 1e300); });
            break;
        default: break;
    }
    return a;
}

// These are the eleven types make_cell has a case for. Every round trip below walks all of them.
const DataType kTypes[] = {DataType::Bool,   DataType::UChar,   DataType::Short,   DataType::UShort,
                           DataType::Int,    DataType::UInt,    DataType::Int64,   DataType::Float,
                           DataType::Double, DataType::Complex, DataType::DComplex};

// Builds the expected bytes of read_cells_raw for cells laid end to end. A Bool element takes one
// byte holding 0 or 1, and every other type takes the bytes tsm_encode_cell gives with the flag
// true.
std::vector<uint8_t> raw_of(const std::vector<RecordValue>& cells, DataType t) {
    std::vector<uint8_t> out;
    for (const RecordValue& v : cells) {
        const ArrayValue& a = std::get<ArrayValue>(v);
        if (t == DataType::Bool) {
            for (bool b : std::get<std::vector<bool>>(a.data)) out.push_back(b);
        } else {
            auto bytes = tsm_encode_cell(a, t, true);
            out.insert(out.end(), bytes->begin(), bytes->end());
        }
    }
    return out;
}

// Both managers, fixed and free column shapes, and all eleven types are tested. Each time, seven
// rows of C-order (3, 5) cells must come back unchanged through every read path.
TEST(TsmRoundTrip, EveryTypeBothManagersFixedAndFreeShapes) {
    for (const char* kind : {"TiledColumnStMan", "TiledShapeStMan"}) {
        for (bool fixed : {true, false}) {
            for (DataType t : kTypes) {
                SCOPED_TRACE(std::string(kind) + " " + data_type_name(t) + (fixed ? " fixed" : " free"));
                ColumnDesc col = array_column("c", t);
                // With a free shape the writer takes the shape from the first cell, so both
                // branches should give the same cube.
                if (fixed) col.shape = std::vector<int64_t>{5, 3};  // C-order cells of shape (3, 5)
                std::vector<RecordValue> cells;
                for (uint64_t r = 0; r < 7; ++r) cells.push_back(make_cell(t, {3, 5}, r));
                TsmFile f = open_image(build(kind, col, cells));
                // The cube shape is the storage-order cell shape {5, 3} followed by the row axis
                // of 7.
                EXPECT_EQ(f.header().cubes.back().cube_shape, (std::vector<int64_t>{5, 3, 7}));
                auto all = f.read_column(t, 0, 7);
                ASSERT_TRUE(all.has_value()) << all.error().message();
                for (uint64_t r = 0; r < 7; ++r) {
                    ASSERT_TRUE((*all)[r].has_value());
                    EXPECT_EQ(RecordValue(*(*all)[r]), cells[r]) << r;
                    // read_cell must agree with read_column row by row, so the two paths are
                    // checked against the same cells.
                    EXPECT_EQ(RecordValue(**f.read_cell(r, t)), cells[r]) << r;
                }
                // The buffer holds 7 rows × 15 elements × element bytes, for example 840 bytes for
                // Double. The 15 passed to read_cells_raw is the element count of each cell.
                std::vector<uint8_t> raw(7 * 15 * tsm_element_bytes(t));
                ASSERT_TRUE(f.read_cells_raw(t, 0, 7, 15, raw).has_value());
                EXPECT_EQ(raw, raw_of(cells, t));
            }
        }
    }
}

TEST(TsmRoundTrip, BoolCellsAtOddBitOffsets) {
    // 10-element cells: 2 bytes per cell on the size rule, 262144 rows per
    // tile, cell r at bit 10 r of the tile.
    ColumnDesc col = array_column("b", DataType::Bool, std::vector<int64_t>{10});
    std::vector<RecordValue> cells;
    for (uint64_t r = 0; r < 9; ++r) cells.push_back(make_cell(DataType::Bool, {10}, r));
    TsmImage image = build("TiledColumnStMan", col, cells);
    EXPECT_EQ(image.tile_files.at(0).second.size(), 327680u);  // ceil(10 × 262144 / 8)
    TsmFile f = open_image(image);
    EXPECT_EQ(f.header().cubes[0].tile_shape, (std::vector<int64_t>{10, 262144}));
    // cell_location returns an expected of an optional. The outer part carries errors, and the
    // inner part is empty when the row has no cell, so both must hold before `**loc`.
    auto loc = f.cell_location(3);
    ASSERT_TRUE(loc.has_value() && loc->has_value());
    EXPECT_EQ(**loc, (CellLocation{0, 0, 3, 2, 6, 10}));  // bit 30: byte 3, bit 6, spans 2 bytes
    for (uint64_t r = 0; r < 9; ++r) {
        auto l = *f.cell_location(r);
        std::vector<bool> bits;
        // Decodes the cell straight from the tile bytes at the location's byte offset, byte length
        // and bit_offset. This checks the location against the stored bits, not only against
        // read_cell.
        decode_bits_into(std::span(image.tile_files.at(0).second).subspan(l->offset, l->length), l->bit_offset, 10, bits);
        EXPECT_EQ(ArrayData(bits), std::get<ArrayValue>(cells[r]).data) << r;
        EXPECT_EQ(RecordValue(**f.read_cell(r, DataType::Bool)), cells[r]) << r;
    }
    // or_bytes_at leaves the neighbours' bits alone.
    std::vector<uint8_t> tile(4, 0xff);
    tile[1] = 0;
    tile[2] = 0;
    // ORs 9 bits of the source into the tile starting at bit 11. Bits 11 to 19 cover byte 1 from
    // bit 3 (f8) and byte 2 up to bit 3 (0f), and bytes 0 and 3 stay ff.
    or_bytes_at(tile, 11, test::hex("ff 01"), 9);
    EXPECT_EQ(tile, test::hex("ff f8 0f ff"));
}

TEST(TsmRoundTrip, ManyTilesAndNoRows) {
    // [4, 3] doubles: 96 bytes a cell, 524288 div 96 = 5461 rows per tile.
    ColumnDesc col = array_column("d", DataType::Double, std::vector<int64_t>{4, 3});
    std::vector<RecordValue> cells;
    // 12000 rows at 5461 rows a tile fill two tiles and part of a third.
    for (uint64_t r = 0; r < 12000; ++r) cells.push_back(make_cell(DataType::Double, {3, 4}, r));
    TsmImage image = build("TiledShapeStMan", col, cells);
    // Only whole tiles are written, so the file holds three tiles of 5461 × 96 bytes even though
    // the third is partly used.
    EXPECT_EQ(image.tile_files.at(0).second.size(), 3u * 5461 * 96);
    TsmFile f = open_image(image);
    EXPECT_EQ(f.header().default_tile_shape, (std::vector<int64_t>{4, 3, 5461}));
    // Row 5461 is the first row of tile 1, so its offset is one whole tile, 5461 × 96. Row 5462 is
    // one 96-byte cell further on.
    EXPECT_EQ((*f.cell_location(5461))->offset, 5461u * 96);
    EXPECT_EQ((*f.cell_location(5462))->offset, 5461u * 96 + 96);
    std::vector<uint8_t> raw(12000 * 96);
    // The 12 passed is the element count of a [4, 3] cell.
    ASSERT_TRUE(f.read_cells_raw(DataType::Double, 0, 12000, 12, raw).has_value());
    EXPECT_EQ(raw, raw_of(cells, DataType::Double));
    // Rows 5000 to 5999 cross the boundary between tiles 0 and 1 at row 5461.
    auto part = f.read_column(DataType::Double, 5000, 1000);
    ASSERT_TRUE(part.has_value());
    for (uint64_t i = 0; i < 1000; ++i) EXPECT_EQ(RecordValue(*(*part)[i]), cells[5000 + i]);

    // With no rows, both managers keep the column's cube shape with a row extent of 0 and an empty
    // row map. A zero-row read gives an empty vector, and read_cell(0) gives no cell rather than
    // an error.
    for (const char* kind : {"TiledColumnStMan", "TiledShapeStMan"}) {
        TsmFile empty = open_image(build(kind, col, {}));
        EXPECT_EQ(empty.header().rows, 0u);
        EXPECT_EQ(empty.header().cubes.back().cube_shape, (std::vector<int64_t>{4, 3, 0}));
        EXPECT_TRUE(empty.header().row_map.empty());
        EXPECT_EQ(empty.read_column(DataType::Double, 0, 0)->size(), 0u);
        EXPECT_FALSE(empty.read_cell(0, DataType::Double)->has_value());
    }
}

TEST(TsmRoundTrip, CellsWithoutElements) {
    // Cells of C-order shape (3, 0): the cube has an empty axis and its
    // tiles a zero extent there; every cell reads back empty, and rows past
    // the cube read as no cell. (Zero-byte copies once met a null buffer.)
    ColumnDesc col = array_column("e", DataType::Float, std::vector<int64_t>{0, 3});
    // The ArrayValue is C-order (3, 0) with no data; the column's storage shape {0, 3} is its
    // reverse.
    ArrayValue empty{{3, 0}, ArrayData(std::vector<float>{})};
    std::vector<RecordValue> cells(4, RecordValue(empty));
    TsmFile f = open_image(build("TiledColumnStMan", col, cells));
    // The tile's row extent is 524288 even though each cell takes no bytes.
    EXPECT_EQ(f.header().cubes[0].tile_shape, (std::vector<int64_t>{0, 3, 524288}));
    // The read asks for six rows, two past the four stored. The two extra rows come back as empty
    // optionals, not as an error.
    auto all = f.read_column(DataType::Float, 0, 6);
    ASSERT_TRUE(all.has_value()) << all.error().message();
    for (uint64_t r = 0; r < 4; ++r) EXPECT_EQ(*(*all)[r], empty);
    EXPECT_FALSE((*all)[4].has_value());
    // A raw read of zero elements per cell into an empty span succeeds for the same six rows.
    EXPECT_TRUE(f.read_cells_raw(DataType::Float, 0, 6, 0, {}).has_value());
}

TEST(TsmLayout, TiledShapeHeaderBytes) {
    // Ten rows of Int cells of shape [2]: row map [9], cube map [1],
    // position map [9]; row 3 is at position 3 of cube 1.
    ColumnDesc col = array_column("i", DataType::Int, std::vector<int64_t>{2});
    std::vector<RecordValue> cells;
    for (uint64_t r = 0; r < 10; ++r) cells.push_back(make_cell(DataType::Int, {2}, r));
    TsmImage image = build("TiledShapeStMan", col, cells);
    // The file is keyed 1. In TiledShapeStMan images cube 0 is the empty cube with no file, as the
    // one-cube-per-shape test shows.
    EXPECT_EQ(image.tile_files.at(0).first, 1u);
    TsmFile f = open_image(image);
    // Each map has one entry per run of rows: the run's last row (9), its cube (1) and that row's
    // position in the cube (9).
    EXPECT_EQ(f.header().row_map, std::vector<uint32_t>{9});
    EXPECT_EQ(f.header().cube_map, std::vector<uint32_t>{1});
    EXPECT_EQ(f.header().pos_map, std::vector<uint32_t>{9});
    // Row 3 starts at byte 24 = 3 × 8, because a cell is two 4-byte Ints. The location is 8 bytes
    // long, with bit offset 0 and 2 elements.
    EXPECT_EQ(**f.cell_location(3), (CellLocation{1, 1, 24, 8, 0, 2}));
    // The trailer after the "TiledStMan" object: default tile shape
    // [2, 65536], the count 1 and three Blocks.
    auto tail = test::hex(
        "00000021 00000009 4950 6f73 6974 696f 6e 00000001 00000002 00000002 00010000"
        "00000001"
        "00000019 00000005 426c6f636b 00000001 00000001 00000009"
        "00000019 00000005 426c6f636b 00000001 00000001 00000001"
        "00000019 00000005 426c6f636b 00000001 00000001 00000009");
    // Only the trailing bytes are compared. The ASSERT keeps the iterator arithmetic inside the
    // header.
    ASSERT_GE(image.header.size(), tail.size());
    EXPECT_EQ(std::vector<uint8_t>(image.header.end() - tail.size(), image.header.end()), tail);

    // With no rows: the count 0 and three empty Blocks.
    TsmImage none = build("TiledShapeStMan", col, {});
    // Each Block here is one 4-byte entry shorter than in the ten-row trailer, and its count is 0.
    auto empty_tail = test::hex(
        "00000000"
        "00000015 00000005 426c6f636b 00000001 00000000"
        "00000015 00000005 426c6f636b 00000001 00000000"
        "00000015 00000005 426c6f636b 00000001 00000000");
    EXPECT_EQ(std::vector<uint8_t>(none.header.end() - empty_tail.size(), none.header.end()), empty_tail);
}

TEST(TsmLayout, HeadersMatchThoseOfAnotherWriter) {
    // Loads one whole file of the real table as bytes for an exact comparison.
    auto file = [](const char* name) {
        auto b = Buffer::open(kLwa + "/" + name);
        return std::vector<uint8_t>(b->bytes().begin(), b->bytes().end());
    };
    // UVW of the real table: 210 rows of 3 doubles in one tile of 10923 rows.
    EXPECT_EQ(tsm_header(TsmKind::TiledColumn, 0, "TiledUVW", DataType::Double, std::vector<int64_t>{3}, 210, 10923,
                         262152),
              file("table.f0"));
    // FLAG: 4 × 109 Bools in tiles of 75 rows. The other writer leaves the
    // default tile shape after the "TiledStMan" object empty, where this
    // one repeats the tile shape; every other byte is the same.
    auto ours = tsm_header(TsmKind::TiledShape, 1, "TiledFlag", DataType::Bool, std::vector<int64_t>{4, 109}, 210,
                           75, 12264);
    // The tile shape in ours is [4, 109, 75]. The other writer leaves the default tile shape empty
    // here, as the comment above says.
    auto theirs = file("table.f1");
    // A one-entry Block is 25 bytes, five 4-byte words plus a 5-byte name, as in the trailer of
    // the previous test. The count in front adds 4, which makes 79 bytes.
    const size_t blocks = 3 * 25 + 4;  // the count and three one-entry Blocks
    // The shape object takes 4 + 13 + 4 + 4 bytes before its values. Ours adds three 4-byte
    // extents and theirs adds none, so ours is 12 bytes longer.
    const size_t ours_shape = 4 + 13 + 4 + 4 + 3 * 4, theirs_shape = 4 + 13 + 4 + 4;
    // Without their shape objects the two headers must be the same length; otherwise the ranges
    // compared below would not line up.
    ASSERT_EQ(ours.size() - ours_shape, theirs.size() - theirs_shape);
    // `head` is where our shape object begins. The bytes from 8 up to it, and the final Blocks,
    // must match; the first 8 bytes are not compared.
    const size_t head = ours.size() - blocks - ours_shape;
    EXPECT_TRUE(std::equal(ours.begin() + 8, ours.begin() + head, theirs.begin() + 8));
    EXPECT_TRUE(std::equal(ours.end() - blocks, ours.end(), theirs.end() - blocks));
}

TEST(TsmLayout, OneCubePerCellShapeAndEmptyCellsInTheEmptyCube) {
    // A TiledShapeStMan column without a fixed shape: cells of two shapes
    // go to cubes 1 and 2 (files 1 and 2), a cell without elements to the
    // empty cube 0; the row map has a run per change of cube.
    ColumnDesc col = array_column("f", DataType::Float);
    // ndim 2 sets the number of cell axes when there is no fixed shape. The header's ndim of 3
    // adds the row axis.
    col.ndim = 2;
    const RecordValue empty(ArrayValue{{0, 0}, ArrayData(std::vector<float>{})});
    // Rows 0, 3 and 4 are (3, 2), rows 1 and 5 are (1, 4), and rows 2 and 6 have no elements.
    std::vector<RecordValue> cells{make_cell(DataType::Float, {3, 2}, 0), make_cell(DataType::Float, {1, 4}, 1),
                                   empty, make_cell(DataType::Float, {3, 2}, 3), make_cell(DataType::Float, {3, 2}, 4),
                                   make_cell(DataType::Float, {1, 4}, 5), empty};
    TsmImage image = build("TiledShapeStMan", col, cells);
    ASSERT_EQ(image.tile_files.size(), 2u);
    EXPECT_EQ(image.tile_files[0].first, 1u);
    EXPECT_EQ(image.tile_files[1].first, 2u);
    TsmFile f = open_image(image);
    const TsmHeader& h = f.header();
    ASSERT_EQ(h.cubes.size(), 3u);
    EXPECT_EQ(h.cubes[0].file, -1);
    // Cube 1 holds rows 0, 3 and 4: storage shape {2, 3} with 3 positions. Cube 2 holds rows 1 and
    // 5 with shape {4, 1} and 2 positions.
    EXPECT_EQ(h.cubes[1].cube_shape, (std::vector<int64_t>{2, 3, 3}));
    EXPECT_EQ(h.cubes[2].cube_shape, (std::vector<int64_t>{4, 1, 2}));
    EXPECT_EQ(h.ndim, 3);
    // Runs end at rows 0, 1, 2, 4, 5 and 6. Rows 3 and 4 share cube 1 at positions 1 and 2, so one
    // run covers both and pos_map records 2, the last row's position.
    EXPECT_EQ(h.row_map, (std::vector<uint32_t>{0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(h.cube_map, (std::vector<uint32_t>{1, 2, 0, 1, 2, 0}));
    EXPECT_EQ(h.pos_map, (std::vector<uint32_t>{0, 0, 0, 2, 1, 1}));
    auto all = f.read_column(DataType::Float, 0, cells.size());
    ASSERT_TRUE(all.has_value()) << all.error().message();
    for (size_t r = 0; r < cells.size(); ++r) {
        // Rows 2 and 6 read back as no cell, not as an empty array. This differs from
        // CellsWithoutElements, where a fixed shape gives empty cells.
        if (r == 2 || r == 6) EXPECT_FALSE((*all)[r].has_value()) << r;
        else EXPECT_EQ(RecordValue(*(*all)[r]), cells[r]) << r;
    }
    // Nothing but cells without elements: the empty cube alone.
    TsmImage none = build("TiledShapeStMan", col, {empty, empty});
    // The empty cube has no file, so an image of empty cells only has no tile files.
    EXPECT_TRUE(none.tile_files.empty());
    TsmFile g = open_image(none);
    EXPECT_EQ(g.header().cubes.size(), 1u);
    // Reading row 1 succeeds and holds no cell.
    EXPECT_FALSE(g.read_cell(1, DataType::Float).value().has_value());
}

// With a free shape TiledColumnStMan takes the cube shape from the first cell: C-order (3, 4)
// becomes storage {4, 3}, plus 2 rows. A cell is 48 bytes, and 524288 / 48 rounded down gives
// 10922 rows a tile.
TEST(TsmLayout, FreeShapeTakesTheFirstArrayCell) {
    ColumnDesc col = array_column("f", DataType::Float);
    std::vector<RecordValue> cells{make_cell(DataType::Float, {3, 4}, 0), make_cell(DataType::Float, {3, 4}, 1)};
    TsmFile f = open_image(build("TiledColumnStMan", col, cells));
    EXPECT_EQ(f.header().cubes[0].cube_shape, (std::vector<int64_t>{4, 3, 2}));
    EXPECT_EQ(f.header().cubes[0].tile_shape, (std::vector<int64_t>{4, 3, 10922}));
    // cell_shape reports the cell in C-order, the reverse of the cube's storage axes.
    EXPECT_EQ(**f.cell_shape(1), (std::vector<uint32_t>{3, 4}));
}

TEST(TsmRead, HandBuiltBigEndianTileData) {
    // Three rows of Short cells [2] and of Complex cells [1], stored big-endian.
    auto shorts = tsm_header(TsmKind::TiledColumn, 0, "s", DataType::Short, std::vector<int64_t>{2}, 3, 4, 16);
    // The tile holds 4 rows × 2 Shorts = 16 bytes. The last 4 bytes belong to the fourth row,
    // which is never read.
    std::vector<std::pair<uint32_t, Buffer>> files;
    files.emplace_back(0, Buffer::from_bytes(test::hex("0001 fffe  1234 8000  7fff 0000  0000 0000")));
    // The last argument true makes the reader decode the tile data as big-endian.
    auto f = TsmFile::from_buffers(Buffer::from_bytes(shorts), std::move(files), true);
    ASSERT_TRUE(f.has_value()) << f.error().message();
    auto col = f->read_column(DataType::Short, 0, 3);
    ASSERT_TRUE(col.has_value());
    // `want` gives the expected values of the three rows, in tile order.
    std::vector<std::vector<int16_t>> want{{1, -2}, {0x1234, -32768}, {32767, 0}};
    for (size_t r = 0; r < 3; ++r) EXPECT_EQ((*col)[r]->data, ArrayData(want[r])) << r;

    auto cx = tsm_header(TsmKind::TiledShape, 0, "c", DataType::Complex, std::vector<int64_t>{1}, 3, 3, 24);
    files.clear();
    // Three rows × one Complex of two 4-byte floats make 24 bytes. The file is keyed 1 for this
    // TiledShapeStMan header.
    files.emplace_back(1, Buffer::from_bytes(test::hex("3f800000 c0000000  00000000 3f000000  7f800000 80000000")));
    // `files` was cleared and refilled after the earlier move, so it is valid to move from again.
    f = TsmFile::from_buffers(Buffer::from_bytes(cx), std::move(files), true);
    ASSERT_TRUE(f.has_value()) << f.error().message();
    std::vector<std::complex<float>> got;
    for (uint64_t r = 0; r < 3; ++r)
        got.push_back(std::get<std::vector<std::complex<float>>>((*f->read_cell(r, DataType::Complex))->data)[0]);
    // The expected values include an infinity real part and a negative zero imaginary part.
    EXPECT_EQ(got, (std::vector<std::complex<float>>{{1, -2}, {0, 0.5f}, {INFINITY, -0.0f}}));
    // decode_tile_data works on the same bytes.
    auto d = decode_tile_data(test::hex("0001 fffe"), DataType::Short, 2, true);
    EXPECT_EQ(*d, ArrayData(std::vector<int16_t>{1, -2}));
}

// ---- cubes whose tiles split cells ----

struct CubeSpec {
    // The cube shape in storage order, with the row axis last.
    std::vector<int64_t> shape;
    // Tile extents per axis. The fault tests give other lengths or non-positive extents here.
    std::vector<int64_t> tile;
    // The tile file key; -1 marks a cube with no file.
    int32_t file = 0;
    // The byte offset of the cube's tiles within its file.
    uint64_t offset = 0;
    // Version 1 writes the offset as 32 bits; any other version writes 64 bits.
    uint32_t version = 1;
};

struct HeaderSpec {
    // Any type other than TiledShapeStMan gets an empty position before the inner object and no
    // maps.
    std::string type = "TiledColumnStMan";
    std::string inner = "TiledStMan";
    // Version 3 or more makes the row count and the cube counts 64-bit. Version 2 or more adds a
    // false bool after the inner object starts.
    uint32_t version = 2;
    // Raw data type codes, so a test can write an unknown one such as 99.
    std::vector<int32_t> types{data_type_code(DataType::Float)};
    uint64_t rows = 0;
    std::vector<CubeSpec> cubes;
    // The three maps are written only for TiledShapeStMan, each inside its own Block.
    std::vector<uint32_t> row_map, cube_map, pos_map;
    int64_t block_count = -1;  // the count written in the Blocks, if not the row map's length
};

// A header of any shape, in the layout that other writers use too.
std::vector<uint8_t> header_image(const HeaderSpec& s) {
    // Writer(false) writes the magic, the outer object, the inner object with rows, type codes,
    // the name "hyper" and three fixed entries, and then each cube. Each cube gets an empty
    // Record, a dimension count, its shape, tile, file and offset.
    Writer w(false);
    const bool wide = s.version >= 3;
    // Counts are 32-bit below version 3. The cast truncates wider values.
    auto put_wide = [&](uint64_t v) { wide ? w.put_u64(v) : w.put_u32(static_cast<uint32_t>(v)); };
    w.put_magic();
    w.put_object_start(s.type, 1);
    // Only managers other than TiledShapeStMan write the empty position here. TiledShapeStMan
    // writes its own after the inner object ends.
    if (s.type != "TiledShapeStMan") w.put_iposition({});
    w.put_object_start(s.inner, s.version);
    if (s.version >= 2) w.put_bool(false);
    w.put_u32(7);
    put_wide(s.rows);
    w.put_u32(static_cast<uint32_t>(s.types.size()));
    for (int32_t t : s.types) w.put_i32(t);
    w.put_string("hyper");
    w.put_u32(0);
    // The dimensionality comes from the first cube and is 0 when there are no cubes.
    w.put_i32(s.cubes.empty() ? 0 : static_cast<int32_t>(s.cubes[0].shape.size()));
    put_wide(3);
    for (uint32_t k = 0; k < 3; ++k) {
        w.put_bool(true);
        w.put_u32(1);
        w.put_u32(k);
        put_wide(0);
    }
    put_wide(s.cubes.size());
    for (const CubeSpec& c : s.cubes) {
        w.put_u32(c.version);
        w.put_object_start("Record", 1);
        w.put_object_start("RecordDesc", 2);
        w.put_i32(0);
        w.put_object_end();
        w.put_i32(1);
        w.put_object_end();
        w.put_bool(true);
        w.put_i32(static_cast<int32_t>(c.shape.size()));
        w.put_iposition(c.shape);
        w.put_iposition(c.tile);
        w.put_i32(c.file);
        // The offset width follows the cube's version, not the header's.
        c.version == 1 ? w.put_u32(static_cast<uint32_t>(c.offset)) : w.put_u64(c.offset);
    }
    w.put_object_end();
    if (s.type == "TiledShapeStMan") {
        w.put_iposition({});
        // m is the count written inside each Block. It comes from block_count when that is set and
        // otherwise from the row map's length.
        const uint32_t m = s.block_count >= 0 ? static_cast<uint32_t>(s.block_count) : s.row_map.size();
        // The map count before the Blocks is always the row map's length. Setting block_count
        // alone makes the two disagree, which is the case the parser must reject.
        w.put_u32(static_cast<uint32_t>(s.row_map.size()));
        for (const auto* block : {&s.row_map, &s.cube_map, &s.pos_map}) {
            w.put_object_start("Block", 1);
            w.put_u32(m);
            for (uint32_t v : *block) w.put_u32(v);
            w.put_object_end();
        }
    }
    w.put_object_end();
    return w.take();
}

// Tile data for a cube, placing every element by its own coordinates (an
// element-by-element statement of the tile order). `put` stores element
// `cell_index` of the cell at row position `pos` at `dst` (bit `bit` for
// Bool).
std::vector<uint8_t> tile_data(const CubeSpec& c, uint32_t bits,
                               const std::function<void(uint8_t* dst, uint64_t bit, uint64_t pos, uint64_t cell_index)>& put,
                               std::vector<uint8_t> prefix = {}) {
    // Each element is placed by its own coordinates, with the first axis fastest both for tile
    // numbers and for positions inside a tile. For cube {4, 64, 100} with tile {4, 16, 32},
    // element (1, 20, 40) lands in tile 0 + 1 × 1 + 1 × 4 = 5 at index 1 + 4 × 4 + 8 × 64 = 529.
    const size_t d = c.shape.size();
    std::vector<uint64_t> ntiles(d);
    uint64_t total = 1, tile_elements = 1, cell = 1;
    for (size_t i = 0; i < d; ++i) {
        // Tile counts are rounded up, so extent 11 with tile 5 gives 3 tiles, and the last tile
        // pokes out of the cube.
        ntiles[i] = (c.shape[i] + c.tile[i] - 1) / c.tile[i];
        total *= ntiles[i];
        tile_elements *= c.tile[i];
        // `cell` is the product of every axis but the row axis, that is, the elements of one cell.
        if (i + 1 < d) cell *= c.shape[i];
    }
    // Tile bytes are rounded up to whole bytes. A Bool tile of 3 × 5 × 7 = 105 elements takes 14
    // bytes.
    const uint64_t tile_bytes = (tile_elements * bits + 7) / 8;
    std::vector<uint8_t> out = prefix;
    const uint64_t base = out.size();
    // The output is zero-filled after the prefix, so tile parts outside the cube stay 0 and Bool
    // bits only need ORing in.
    out.resize(base + total * tile_bytes, 0);
    for (int64_t pos = 0; pos < c.shape[d - 1]; ++pos) {
        for (uint64_t ci = 0; ci < cell; ++ci) {
            std::vector<uint64_t> x(d);
            uint64_t rest = ci;
            // Cell index ci gives the coordinates of the cell axes with the first axis fastest,
            // which matches element ci of the cell in C-order, whose axes are the reverse.
            for (size_t i = 0; i + 1 < d; ++i) x[i] = rest % c.shape[i], rest /= c.shape[i];
            x[d - 1] = pos;
            uint64_t number = 0, index = 0, tstride = 1, estride = 1;
            for (size_t i = 0; i < d; ++i) {
                number += (x[i] / c.tile[i]) * tstride;
                index += (x[i] % c.tile[i]) * estride;
                tstride *= ntiles[i];
                estride *= c.tile[i];
            }
            uint64_t at = base + number * tile_bytes;
            // For Bool, put gets the tile start and the bit index. For other types it gets the
            // element's byte address, with bits / 8 bytes per element.
            if (bits == 1) put(out.data() + at, index, pos, ci);
            else put(out.data() + at + index * (bits / 8), 0, pos, ci);
        }
    }
    return out;
}

// pos × 1000 + ci stays a whole number below 2^24 for these sizes, so the float holds it exactly.
float float_at(uint64_t pos, uint64_t ci) { return static_cast<float>(pos * 1000 + ci); }
bool bool_at(uint64_t pos, uint64_t ci) { return (pos * 7 + ci * 3) % 5 == 0; }

void put_float(uint8_t* dst, uint64_t, uint64_t pos, uint64_t ci) {
    // Written with the flag true, the same flag the checks pass to load_f32.
    store_u32(dst, std::bit_cast<uint32_t>(float_at(pos, ci)), true);
}
void put_bool(uint8_t* dst, uint64_t bit, uint64_t pos, uint64_t ci) {
    // Bit `bit` of the tile goes into byte bit / 8 at position bit % 8, counted from the lowest
    // bit.
    if (bool_at(pos, ci)) dst[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

// Checks every way of reading a column of one cube (rows = positions)
// whose cell element i of row p is `want(p, i)`.
void expect_cube_reads(const TsmFile& f, DataType t, uint64_t rows, std::vector<uint32_t> c_shape,
                       uint64_t cell_elements) {
    // Builds the expected C-order cell of row p. Element i is float_at(p, i) or bool_at(p, i),
    // because tile_data stored element ci of position p.
    auto want = [&](uint64_t p) {
        ArrayValue a;
        a.shape = c_shape;
        if (t == DataType::Bool) {
            std::vector<bool> v;
            for (uint64_t i = 0; i < cell_elements; ++i) v.push_back(bool_at(p, i));
            a.data = v;
        } else {
            std::vector<float> v;
            for (uint64_t i = 0; i < cell_elements; ++i) v.push_back(float_at(p, i));
            a.data = v;
        }
        return a;
    };
    // Reads all rows at once and then each row alone.
    auto col = f.read_column(t, 0, rows);
    ASSERT_TRUE(col.has_value()) << col.error().message();
    for (uint64_t p = 0; p < rows; ++p) {
        EXPECT_EQ(*(*col)[p], want(p)) << "row " << p;
        auto cell = f.read_cell(p, t);
        ASSERT_TRUE(cell.has_value()) << cell.error().message();
        EXPECT_EQ(**cell, want(p)) << "row " << p;
    }
    // A range that starts and ends inside tiles.
    auto part = f.read_column(t, 3, rows - 5);
    ASSERT_TRUE(part.has_value());
    for (uint64_t i = 0; i < rows - 5; ++i) EXPECT_EQ(*(*part)[i], want(3 + i)) << "row " << 3 + i;
    const uint32_t ew = tsm_element_bytes(t);
    std::vector<uint8_t> raw(rows * cell_elements * ew);
    // A raw read lays cells end to end. A Bool element is one byte of 0 or 1, and a Float is 4
    // bytes read back with the flag true.
    ASSERT_TRUE(f.read_cells_raw(t, 0, rows, cell_elements, raw).has_value());
    for (uint64_t p = 0; p < rows; ++p)
        for (uint64_t i = 0; i < cell_elements; ++i) {
            const uint8_t* e = raw.data() + (p * cell_elements + i) * ew;
            if (t == DataType::Bool) ASSERT_EQ(*e, bool_at(p, i) ? 1 : 0);
            else ASSERT_EQ(load_f32(e, true), float_at(p, i));
        }
    // Row 0's cell spans several tiles in both callers, so it has no single location and gives
    // this error.
    EXPECT_EQ(f.cell_location(0).error().message(), "cell of row 0 is not one contiguous piece of a tile");
    // Parts of cells read from the tiles that hold them: the whole cell, its
    // two end elements, a box that crosses tile edges, one row, one column.
    const uint32_t a = c_shape[0], b = c_shape[1];
    // The boxes are inclusive C-order corners. With a = 64 and b = 4, the box from (1, 1) to (62,
    // 2) crosses the tile edges of the 64-long axis.
    const std::vector<std::pair<std::vector<int64_t>, std::vector<int64_t>>> boxes = {
        {{0, 0}, {a - 1, b - 1}}, {{0, 0}, {0, 0}}, {{a - 1, b - 1}, {a - 1, b - 1}},
        {{1, 1}, {a - 2, b - 2}}, {{2, 0}, {2, b - 1}}, {{0, 1}, {a - 1, 1}}};
    for (const auto& [start, end] : boxes) {
        // The box's runs along the last (fastest) C-order axis, and the
        // elements they hold, counted here by hand.
        std::vector<std::pair<uint64_t, uint64_t>> runs;
        std::vector<uint64_t> indexes;
        for (int64_t i = start[0]; i <= end[0]; ++i) {
            // A run starts at element i × b + start[1] and covers the box's width. For example,
            // the row box at i = 2 with b = 4 is the run (8, 4).
            const uint64_t first = static_cast<uint64_t>(i) * b + static_cast<uint64_t>(start[1]);
            const uint64_t n = static_cast<uint64_t>(end[1] - start[1] + 1);
            runs.emplace_back(first, n);
            for (uint64_t j = 0; j < n; ++j) indexes.push_back(first + j);
        }
        // The first, middle and last rows each sit in a different tile along the row axis.
        for (uint64_t p : {uint64_t{0}, rows / 2, rows - 1}) {
            auto part = f.read_cell_elements(p, t, 0, runs);
            ASSERT_TRUE(part.has_value()) << part.error().message();
            const std::vector<RecordValue> whole = want(p).elements();
            // The decoded data is wrapped in an ArrayValue with an empty shape only to list its
            // elements in order.
            const std::vector<RecordValue> got = ArrayValue{{}, **part}.elements();
            ASSERT_EQ(got.size(), indexes.size());
            for (size_t k = 0; k < indexes.size(); ++k)
                EXPECT_EQ(got[k], whole[indexes[k]])
                    << "row " << p << " box " << start[0] << "," << start[1] << " element " << k;
        }
    }
}

TEST(TsmSplitTiles, TilesOfAQuarterOfTheChannels) {
    // Cells of 4 correlations × 64 channels in tiles of 4 × 16 × 32 rows.
    CubeSpec cube{{4, 64, 100}, {4, 16, 32}};
    for (DataType t : {DataType::Float, DataType::Bool}) {
        HeaderSpec h;
        h.types = {data_type_code(t)};
        h.rows = 100;
        h.cubes = {cube};
        // Bool cells are stored at 1 bit an element with put_bool, and Float cells at 32 bits with
        // put_float.
        auto data = tile_data(cube, t == DataType::Bool ? 1 : 32, t == DataType::Bool ? put_bool : put_float);
        std::vector<std::pair<uint32_t, Buffer>> files;
        files.emplace_back(0, Buffer::from_bytes(data));
        auto f = TsmFile::from_buffers(Buffer::from_bytes(header_image(h)), std::move(files), false);
        ASSERT_TRUE(f.has_value()) << f.error().message();
        // The storage shape {4, 64} is C-order {64, 4}, 256 elements a cell.
        expect_cube_reads(*f, t, 100, {64, 4}, 256);
    }
}

TEST(TsmSplitTiles, TilesThatDoNotDivideTheCell) {
    // Cells of 4 × 11 in tiles of 3 × 5 × 7 rows: every axis has an edge
    // tile that pokes out of the cube. The cube starts at offset 10 of a
    // file of version 2 cubes (64-bit offset).
    CubeSpec cube{{4, 11, 20}, {3, 5, 7}, 0, 10, 2};
    // The Float and Bool runs differ only in element width and put function.
    for (DataType t : {DataType::Float, DataType::Bool}) {
        HeaderSpec h;
        // Version 3 makes the header counts 64-bit, which this cube's version 2 pairs with.
        h.version = 3;
        h.types = {data_type_code(t)};
        h.rows = 20;
        h.cubes = {cube};
        // The ten 0xee bytes sit in front of the cube, matching its offset 10, so the reader must
        // skip them to find the tiles.
        auto data = tile_data(cube, t == DataType::Bool ? 1 : 32, t == DataType::Bool ? put_bool : put_float,
                              std::vector<uint8_t>(10, 0xee));
        std::vector<std::pair<uint32_t, Buffer>> files;
        files.emplace_back(0, Buffer::from_bytes(data));
        auto f = TsmFile::from_buffers(Buffer::from_bytes(header_image(h)), std::move(files), false);
        ASSERT_TRUE(f.has_value()) << f.error().message();
        // The storage shape {4, 11} is C-order {11, 4}, 44 elements a cell.
        expect_cube_reads(*f, t, 20, {11, 4}, 44);
    }
}

TEST(TsmSplitTiles, RowMapOverCubesOfDifferentShapes) {
    // TiledShapeStMan: rows 0-5 in split cube 1 (cells 3 × 4, tiles 2 × 3 ×
    // 4), rows 6-7 unstored (positions -2, -1 of cube 2), rows 8-9 in cube 2
    // (cells of 2 elements), rows 10-11 past the row map.
    CubeSpec c1{{3, 4, 6}, {2, 3, 4}, 1, 0};
    // Cube 2 has one tile whose row extent 5 is larger than its 2 positions.
    CubeSpec c2{{2, 2}, {2, 5}, 2, 0};
    HeaderSpec h;
    h.type = "TiledShapeStMan";
    h.rows = 12;
    // Cube 0 has no shape and file -1, like the empty cube that TiledShapeStMan writes.
    h.cubes = {CubeSpec{{}, {}, -1, 0}, c1, c2};
    h.row_map = {5, 9};
    h.cube_map = {1, 2};
    // Position 1 at row 9 puts row 8 at position 0 and rows 6 and 7 at -2 and -1, which read as no
    // cell.
    h.pos_map = {5, 1};
    std::vector<std::pair<uint32_t, Buffer>> files;
    files.emplace_back(1, Buffer::from_bytes(tile_data(c1, 32, put_float)));
    files.emplace_back(2, Buffer::from_bytes(tile_data(c2, 32, put_float)));
    auto f = TsmFile::from_buffers(Buffer::from_bytes(header_image(h)), std::move(files), false);
    ASSERT_TRUE(f.has_value()) << f.error().message();
    auto col = f->read_column(DataType::Float, 0, 12);
    ASSERT_TRUE(col.has_value()) << col.error().message();
    for (uint64_t r = 0; r < 12; ++r) {
        SCOPED_TRACE(r);
        const auto& cell = (*col)[r];
        // Rows 6, 7, 10 and 11 have no cell in both read_column and read_cell.
        if (r >= 6 && r != 8 && r != 9) {
            EXPECT_FALSE(cell.has_value());
            EXPECT_FALSE(f->read_cell(r, DataType::Float)->has_value());
            continue;
        }
        ASSERT_TRUE(cell.has_value());
        // Rows 0 to 5 are positions 0 to 5 of cube 1, and rows 8 and 9 are positions 0 and 1 of
        // cube 2.
        const uint64_t pos = r < 6 ? r : r - 8;
        EXPECT_EQ(cell->shape, r < 6 ? (std::vector<uint32_t>{4, 3}) : (std::vector<uint32_t>{2}));
        const auto& v = std::get<std::vector<float>>(cell->data);
        for (uint64_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], float_at(pos, i));
    }
    // Whole cells of cube 2 have a location; the raw path wants one cell size.
    EXPECT_EQ(**f->cell_location(9), (CellLocation{2, 2, 8, 8, 0, 2}));
    std::vector<uint8_t> raw(12 * 2 * 4);
    // Row 0's cube 1 cell has 3 × 4 = 12 elements, so a raw read that asks for 2 elements a cell
    // fails at once.
    EXPECT_EQ(f->read_cells_raw(DataType::Float, 0, 12, 2, raw).error().message(),
              "row 0 holds a cell of 12 elements, expected 2");
    // Rows 6 to 11 × 2 elements × 4 bytes = 48 bytes.
    ASSERT_TRUE(f->read_cells_raw(DataType::Float, 6, 6, 2, std::span(raw).subspan(0, 48)).has_value());
    // Row 8 is third in the range, so it starts at 2 × 8 bytes, and element 1 is 4 bytes further
    // on.
    EXPECT_EQ(load_f32(raw.data() + 2 * 8 + 4, true), float_at(0, 1));  // row 8, element 1
    // The bytes of rows 6 and 7, which are unstored, are zero after the read.
    EXPECT_TRUE(std::all_of(raw.begin(), raw.begin() + 16, [](uint8_t b) { return b == 0; }));
}

TEST(TsmRead, RealTable) {
    // UVW: TiledColumnStMan, cells of 3 doubles in one tile of 10923 rows.
    auto uvw = TsmFile::open(kLwa, 0, false);
    // Sequence 0 is the UVW file.
    ASSERT_TRUE(uvw.has_value()) << uvw.error().message();
    EXPECT_EQ(uvw->header().hypercolumn, "TiledUVW");
    EXPECT_EQ(uvw->header().cubes[0].tile_shape, (std::vector<int64_t>{3, 10923}));
    auto all = uvw->read_column(DataType::Double, 0, 210);
    ASSERT_TRUE(all.has_value()) << all.error().message();
    // tile_file gives the raw file, so decoded doubles can be compared with the stored bytes at
    // each cell's offset.
    const Buffer* data = uvw->tile_file(0);
    for (uint64_t r = 0; r < 210; ++r) {
        auto loc = **uvw->cell_location(r);
        // There is one tile at the start of the file, so row r starts at r × 24, three 8-byte
        // doubles.
        EXPECT_EQ(loc.offset, r * 24);
        const auto& v = std::get<std::vector<double>>((*all)[r]->data);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], load_f64(data->bytes().data() + r * 24 + 8 * i, true));
    }
    // A baseline is at most a few km long.
    EXPECT_LT(std::abs(std::get<std::vector<double>>((*all)[5]->data)[0]), 1e4);

    // FLAG, DATA, WEIGHT_SPECTRUM: TiledShapeStMan cells of 4 × 109 in tiles
    // of 75 rows; FLAG_CATEGORY has no stored cells.
    struct Case {
        uint32_t seq;
        DataType type;
        uint64_t elements;
    };
    // Each case gives a sequence number, element type and elements per cell. A count of 0 means
    // the column has no stored cells.
    for (Case c : {Case{1, DataType::Bool, 436}, Case{21, DataType::Complex, 436}, Case{22, DataType::Float, 436},
                   Case{3, DataType::Float, 4}, Case{2, DataType::Bool, 0}}) {
        SCOPED_TRACE(c.seq);
        auto f = TsmFile::open(kLwa, c.seq, false);
        ASSERT_TRUE(f.has_value()) << f.error().message();
        auto col = f->read_column(c.type, 0, 210);
        ASSERT_TRUE(col.has_value()) << col.error().message();
        ASSERT_EQ(col->size(), 210u);
        // A column with no stored cells still gives 210 entries, all empty.
        if (c.elements == 0) {
            EXPECT_TRUE(std::none_of(col->begin(), col->end(), [](const auto& x) { return x.has_value(); }));
            continue;
        }
        std::vector<uint8_t> raw(210 * c.elements * tsm_element_bytes(c.type));
        // The raw read must equal the decoded cells laid end to end.
        ASSERT_TRUE(f->read_cells_raw(c.type, 0, 210, c.elements, raw).has_value());
        std::vector<RecordValue> cells;
        for (const auto& x : *col) cells.push_back(*x);
        EXPECT_EQ(raw, raw_of(cells, c.type));
        // Row 150 is read alone to compare read_cell with read_column on the same file.
        EXPECT_EQ(*(*col)[150], **f->read_cell(150, c.type));
    }
    auto weights = TsmFile::open(kLwa, 3, false);
    EXPECT_EQ((*weights->read_cell(7, DataType::Float))->data, ArrayData(std::vector<float>{1, 1, 1, 1}));
    // Asking for a type other than the stored one is an error that names both types.
    EXPECT_EQ(weights->read_cell(7, DataType::Double).error().message(), "tiled column holds Float elements, not Double");
}

TEST(TsmRead, HeaderFaults) {
    // A valid cube: cells of 2 elements, 10 rows, in tiles of 4 rows.
    CubeSpec good{{2, 10}, {2, 4}, 0, 0};
    struct Case {
        const char* what;
        std::function<void(HeaderSpec&)> change;
        std::string message;
    };
    // Each case changes one field of an otherwise valid header and expects parse_header to fail
    // with exactly this message.
    const Case cases[] = {
        {"another manager", [](HeaderSpec& h) { h.type = "TiledCellStMan"; },
         "unexpected object type \"TiledCellStMan\", expected \"TiledColumnStMan\""},
        {"inner object", [](HeaderSpec& h) { h.inner = "TiledXStMan"; },
         "unexpected object type \"TiledXStMan\", expected \"TiledStMan\""},
        {"data type", [](HeaderSpec& h) { h.types = {99}; }, "unknown DataType value 99"},
        {"cube map", [](HeaderSpec& h) {
             // The cube map names cube 3, but the header has only one cube.
             h.type = "TiledShapeStMan", h.row_map = {4, 9}, h.cube_map = {0, 3}, h.pos_map = {4, 9};
         }, "row map entry 1 names cube 3 but the header has 1 cubes"},
        {"row map order", [](HeaderSpec& h) {
             // Row map entries must rise strictly; {4, 4} fails at entry 1.
             h.type = "TiledShapeStMan", h.row_map = {4, 4}, h.cube_map = {0, 0}, h.pos_map = {4, 9};
         }, "row map is not ascending at entry 1"},
        {"Block length", [](HeaderSpec& h) {
             // The Blocks say 2 entries while the map count says 1, because block_count affects
             // only the Blocks.
             h.type = "TiledShapeStMan", h.row_map = {9}, h.cube_map = {0}, h.pos_map = {9}, h.block_count = 2;
         }, "row map Block holds 2 entries, expected 1"},
    };
    for (const Case& c : cases) {
        HeaderSpec h;
        h.rows = 10;
        h.cubes = {good};
        c.change(h);
        auto parsed = parse_header(header_image(h));
        ASSERT_FALSE(parsed.has_value()) << c.what;
        EXPECT_EQ(parsed.error().message(), c.message) << c.what;
    }
    // The values object is skipped by its length only inside the header.
    HeaderSpec h;
    h.rows = 10;
    h.cubes = {good};
    auto image = header_image(h);
    const uint8_t record[] = {'R', 'e', 'c', 'o', 'r', 'd'};
    // `at` is 8 bytes before the name "Record". The error below shows that the parser reads the
    // word there as the length of the object it skips.
    auto at = std::search(image.begin(), image.end(), std::begin(record), std::end(record)) - image.begin() - 8;
    // The value is written with flag false, the same flag as the Writer(false) that made the
    // header.
    store_u32(image.data() + at, 0x7fffff00, false);
    // The huge length is caught as a short buffer, with the offset and header size in the message,
    // instead of being skipped.
    EXPECT_EQ(parse_header(image).error().message(),
              "buffer too short: need 2147483392 bytes at offset " + std::to_string(at) + ", have " +
                  std::to_string(image.size()));
}

// These cubes all open. Each fault shows only when rows are read, and the raw path must fail as
// well.
TEST(TsmRead, CubeFaultsAtAccess) {
    struct Case {
        const char* what;
        CubeSpec cube;
        // The size of the zero-filled tile file given to the cube.
        uint64_t data_bytes;
        std::string message;
    };
    // For cube {2, 10} with tile {2, 4}, three tiles of 8 floats make 96 bytes. A 70-byte file
    // holds only tiles 0 and 1, so row 8, the first row of tile 2, is out of range.
    const Case cases[] = {
        {"tile of another dimensionality", {{2, 10}, {2, 4, 1}}, 80,
         "tiles smaller than the cell are not supported (cube [2, 10], tile [2, 4, 1])"},
        {"tile extent 0", {{2, 10}, {0, 4}}, 80, "tiles smaller than the cell are not supported (cube [2, 10], tile [0, 4])"},
        {"negative tile extent", {{2, 10}, {2, -4}}, 80,
         "tiles smaller than the cell are not supported (cube [2, 10], tile [2, -4])"},
        {"negative cube extent", {{-2, 10}, {2, 4}}, 80, "cube 0 has an invalid shape (a negative extent)"},
        {"overflowing cube", {{1 << 30, 1 << 30, 1 << 30, 10}, {1 << 30, 1 << 30, 1 << 30, 1}}, 80,
         "cube 0 has an invalid shape (too many elements)"},
        {"tiles past the file", {{2, 10}, {2, 4}}, 70, "row 8 outside the 10 rows of the tiled data"},
        {"offset past the file", {{2, 10}, {2, 4}, 0, 1ull << 62, 2}, 96, "row 0 outside the 10 rows of the tiled data"},
    };
    for (const Case& c : cases) {
        HeaderSpec h;
        h.rows = 10;
        h.cubes = {c.cube};
        std::vector<std::pair<uint32_t, Buffer>> files;
        files.emplace_back(0, Buffer::from_bytes(std::vector<uint8_t>(c.data_bytes, 0)));
        // Opening must succeed in every case, since the faults show only when rows are read.
        auto f = TsmFile::from_buffers(Buffer::from_bytes(header_image(h)), std::move(files), false);
        ASSERT_TRUE(f.has_value()) << c.what << ": " << f.error().message();
        auto col = f->read_column(DataType::Float, 0, 10);
        ASSERT_FALSE(col.has_value()) << c.what;
        EXPECT_EQ(col.error().message(), c.message) << c.what;
        // Room for 10 rows × 2 elements × 4 bytes, enough for the raw read to reach the faulty
        // cube.
        std::vector<uint8_t> raw(10 * 2 * 4);
        auto r = f->read_cells_raw(DataType::Float, 0, 10, 2, raw);
        EXPECT_FALSE(r.has_value()) << c.what;
    }
    // A cube naming a tile data file that is not there.
    HeaderSpec h;
    h.rows = 10;
    // The cube names tile file 5, but no files are given, so opening fails at once.
    h.cubes = {CubeSpec{{2, 10}, {2, 4}, 5, 0}};
    auto f = TsmFile::from_buffers(Buffer::from_bytes(header_image(h)), {}, false);
    EXPECT_EQ(f.error().message(), "tile data file table.f_TSM5 does not exist");
    // Sequence 99 names table.f99, which the real table lacks, and the open fails with the
    // system's message.
    EXPECT_EQ(TsmFile::open(kLwa, 99, false).error().message(),
              kLwa + "/table.f99: No such file or directory (os error 2)");
}

TEST(TsmWrite, EveryCellMustFitTheColumnShape) {
    ColumnDesc fixed = array_column("c", DataType::Int, std::vector<int64_t>{2, 3});  // C-order (3, 2)
    ColumnDesc free = array_column("c", DataType::Int);
    ColumnDesc bools = array_column("b", DataType::Bool, std::vector<int64_t>{4});
    // Returns the error text of a one-column write. The kind defaults to TiledShapeStMan.
    auto err = [](const ColumnDesc& col, std::vector<RecordValue> cells, std::string_view kind = "TiledShapeStMan") {
        return build_of(kind, {col}, {cells}).error().message();
    };
    // A fixed shape rejects a row whose cell shape differs. Both shapes in the message are
    // C-order.
    EXPECT_EQ(err(fixed, {make_cell(DataType::Int, {3, 2}, 0), make_cell(DataType::Int, {3, 3}, 1)}),
              "t.c: row 1 has cell shape [3, 3], the column's cells have shape [3, 2]");
    // A free column under TiledColumnStMan takes its shape from row 0 and rejects later rows of
    // any other shape.
    EXPECT_EQ(err(free, {make_cell(DataType::Int, {3, 2}, 0), make_cell(DataType::Int, {2, 2}, 1)}, "TiledColumnStMan"),
              "t.c: row 1 has cell shape [2, 2], the column's cells have shape [3, 2]");
    // Under TiledShapeStMan a free column allows other shapes, but not another number of axes.
    EXPECT_EQ(err(free, {make_cell(DataType::Int, {3, 2}, 0), make_cell(DataType::Int, {2}, 1)}),
              "t.c: row 1 has a cell of 1 axes, the column's cells have 2");
    ArrayValue short_cell = make_cell(DataType::Int, {3, 2}, 0);
    std::get<std::vector<int32_t>>(short_cell.data).pop_back();
    // One element is removed from a 6-element cell, leaving 5. This message gives the shape in
    // storage order.
    EXPECT_EQ(err(fixed, {short_cell}), "t.c: cell length 5 does not match shape [2, 3]");
    ArrayValue short_bools = make_cell(DataType::Bool, {4}, 0);
    std::get<std::vector<bool>>(short_bools.data).pop_back();
    EXPECT_EQ(err(bools, {short_bools}), "t.b: bool cell length 3 does not match shape [4]");
    // A Bool column needs Bool data; a cell of Ints fails before any encoding.
    EXPECT_EQ(err(bools, {make_cell(DataType::Int, {4}, 0)}), "t.b: expected a bool array value");
    EXPECT_EQ(err(fixed, {RecordValue(int32_t{1})}), "t.c: expected an array value");
    // The element type must match the column, and the message says which is which.
    EXPECT_EQ(err(fixed, {make_cell(DataType::Double, {3, 2}, 0)}),
              "encode t.c: cell holds Double elements, the column stores Int");
    // Only the two tiled kinds tested above are accepted; other kinds fail even with no rows.
    EXPECT_EQ(err(fixed, {}, "TiledCellStMan"),
              "encode t.c: unexpected object type \"TiledCellStMan\", expected \"TiledColumnStMan\"");
    EXPECT_EQ(err(array_column("s", DataType::String), {}), "encode t.s: unsupported tiled element type String");
    // One group holds one array column, so two columns fail.
    EXPECT_EQ(build_of("TiledShapeStMan", {fixed, fixed}, {{}, {}}).error().message(),
              "dm with 2 columns is not supported (one array column per group)");
}

}  // namespace
}  // namespace orvala
