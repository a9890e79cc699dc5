// The full rewrite takes columns of fixed-width cells as blocks of bytes
// (stored cells by the raw path, defaults, edits laid over them) instead of
// a value per cell. Whatever it takes, the files must be the bytes that the
// value path writes: each test builds the same table both ways and compares
// every file.
#include <gtest/gtest.h>

#include <complex>

#include "support/flush_fixtures.h"

namespace orvala {
namespace {

using test::column;

ArrayValue array_of(std::vector<uint32_t> shape, ArrayData data) { return ArrayValue{std::move(shape), std::move(data)}; }

// Every kind of fixed-width cell the writers take as blocks, beside columns
// they take as values: several StandardStMan columns sharing buckets, a
// Double alone in its manager (its buckets are its cells back to back), two
// tiled managers (one of Bool cells), an IncrementalStMan and a String, and
// direct array columns (cells in the buckets), one sharing buckets, one
// alone.
TableDesc block_desc() {
    TableDesc d;
    d.name = "blocks";
    using K = ColumnKind;
    d.columns = {
        column("D", DataType::Double, "StandardStMan", "S"),
        column("I", DataType::Int, "StandardStMan", "S"),
        column("SH", DataType::Short, "StandardStMan", "S"),
        column("U", DataType::UChar, "StandardStMan", "S"),
        column("B", DataType::Bool, "StandardStMan", "S"),
        column("C", DataType::Complex, "StandardStMan", "S"),
        column("Z", DataType::DComplex, "StandardStMan", "S"),
        column("L", DataType::Int64, "StandardStMan", "S"),
        column("FA", DataType::Float, "StandardStMan", "S", K::Array, std::vector<int64_t>{3, 2}),
        column("BA", DataType::Bool, "StandardStMan", "S", K::Array, std::vector<int64_t>{5}),
        column("X", DataType::Double, "StandardStMan", "SOLO"),
        column("TS", DataType::Complex, "TiledShapeStMan", "TS", K::Array, std::vector<int64_t>{4, 2}),
        column("TB", DataType::Bool, "TiledColumnStMan", "TB", K::Array, std::vector<int64_t>{3}),
        column("M", DataType::Int, "IncrementalStMan", "M"),
        column("T", DataType::String, "StandardStMan", "S"),
        column("DA", DataType::Double, "StandardStMan", "S", K::Array, std::vector<int64_t>{3}),
        column("DC", DataType::Complex, "StandardStMan", "DIR", K::Array, std::vector<int64_t>{2, 2}),
    };
    d.columns[15].option = d.columns[16].option = 5;  // direct, fixed shape
    return d;
}

RecordValue block_value(size_t col, uint64_t r) {
    const auto f = static_cast<float>(r);
    switch (col) {
        case 0: return 1.5 * static_cast<double>(r);
        case 1: return static_cast<int32_t>(r) - 40;
        case 2: return static_cast<int16_t>(3 * r);
        case 3: return static_cast<uint8_t>(r);
        case 4: return r % 3 == 0;
        case 5: return std::complex<float>(f, -f);
        case 6: return std::complex<double>(-2.0 * static_cast<double>(r), 0.25);
        case 7: return static_cast<int64_t>(r) << 33;
        case 8: return array_of({2, 3}, std::vector<float>{f, f + 1, f + 2, f + 3, f + 4, f + 5});
        case 9: return array_of({5}, std::vector<bool>{r % 2 == 0, true, false, r % 5 == 0, true});
        case 10: return static_cast<double>(r) / 7;
        case 11: {
            std::vector<std::complex<float>> v(8);
            for (size_t i = 0; i < v.size(); ++i) v[i] = {f * static_cast<float>(i), 1};
            return array_of({2, 4}, std::move(v));
        }
        case 12: return array_of({3}, std::vector<bool>{r % 2 == 1, false, r % 4 == 0});
        case 13: return static_cast<int32_t>(r / 16);
        case 15: return array_of({3}, std::vector<double>{1.0 * r, 2.0, -3.0 * r});
        case 16: return array_of({2, 2}, std::vector<std::complex<float>>{{f, 1}, {2, f}, {-f, 0}, {0, 0.5f}});
        default: return "t" + std::to_string(r) + (r % 9 == 0 ? " is longer than eight" : "");
    }
}

// A stored table of `rows` rows of block_value cells.
std::string stored_table(const std::string& name, uint64_t rows) {
    std::string dir = test::scratch_dir(name);
    TableDesc d = block_desc();
    std::vector<std::vector<RecordValue>> lists(d.columns.size());
    for (size_t c = 0; c < lists.size(); ++c)
        for (uint64_t r = 0; r < rows; ++r) lists[c].push_back(block_value(c, r));
    auto files = create_table(dir, d, lists);
    EXPECT_TRUE(files) << (files ? "" : files.error().message());
    return dir;
}

// Flushes `wt` (a full rewrite, through blocks where it can) and checks its
// files against those that create_table writes from the same table as
// values.
void expect_same_files_as_values(WritableTable& wt, const std::string& name) {
    auto lists = wt.materialize_all();
    ASSERT_TRUE(lists) << lists.error().message();
    std::string by_values = test::scratch_dir(name + "_values");
    auto made = create_table(by_values, wt.desc(), *lists);
    ASSERT_TRUE(made) << made.error().message();
    auto flushed = wt.flush();
    ASSERT_TRUE(flushed) << flushed.error().message();
    auto got = test::snapshot(wt.dir());
    auto want = test::snapshot(by_values);
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [file, bytes] : want) {
        ASSERT_TRUE(got.contains(file)) << file;
        EXPECT_TRUE(got[file] == bytes) << file << ": " << got[file].size() << " bytes, the value path wrote "
                                        << bytes.size();
    }
}

template <class T>
std::vector<T> counting(size_t n, T step) {
    std::vector<T> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<T>(i) * step;
    return v;
}

TEST(ColumnBlocks, StoredCellsEditsAndDefaultsAsTheValuePathWritesThem) {
    // 70 stored rows (a last bucket only partly used), 10 added rows that
    // take defaults, runs over parts of columns and over a whole column,
    // single cells inside and outside runs.
    std::string dir = stored_table("blocks_mixed", 70);
    auto wt = test::writable(dir);
    wt.add_rows(10);
    ASSERT_TRUE(wt.putcol_dense(0, 5, 30, counting<double>(30, -0.5), {}));
    ASSERT_TRUE(wt.putcell(0, 12, RecordValue(99.0)));
    ASSERT_TRUE(wt.putcell(0, 75, RecordValue(-1.0)));
    ASSERT_TRUE(wt.putcol_dense(1, 60, 20, counting<int32_t>(20, 7), {}));
    ASSERT_TRUE(wt.putcell(4, 71, RecordValue(true)));
    ASSERT_TRUE(wt.putcol_dense(4, 0, 16, std::vector<bool>(16, true), {}));
    ASSERT_TRUE(wt.putcol_dense(8, 2, 3, counting<float>(18, 0.5f), {2, 3}));
    ASSERT_TRUE(wt.putcell(9, 77, RecordValue(array_of({5}, std::vector<bool>(5, true)))));
    ASSERT_TRUE(wt.putcol_dense(10, 0, 80, counting<double>(80, 3.0), {}));
    ASSERT_TRUE(wt.putcol_dense(11, 40, 40, counting<std::complex<float>>(40 * 8, {1, 1}), {2, 4}));
    ASSERT_TRUE(wt.putcell(12, 3, RecordValue(array_of({3}, std::vector<bool>{true, true, true}))));
    ASSERT_TRUE(wt.putcol_dense(15, 10, 4, counting<double>(12, 0.25), {3}));
    ASSERT_TRUE(wt.putcell(16, 72, RecordValue(array_of({2, 2}, std::vector<std::complex<float>>(4, {1, -1})))));
    expect_same_files_as_values(wt, "blocks_mixed");
}

TEST(ColumnBlocks, NewTableOfDefaultsAsTheValuePathWritesIt) {
    // No stored table: every cell a default, most of them zero bytes that
    // the writer need not hold in memory (a long run of them becomes a hole
    // of the file, which reads back as zeros).
    std::string dir = test::scratch_dir("blocks_new");
    TableDesc d = block_desc();
    d.columns[1].default_value = RecordValue(int32_t{-3});  // a default that is not zero
    auto wt = WritableTable::create(dir, d);
    wt.add_rows(20000);
    expect_same_files_as_values(wt, "blocks_new");
    EXPECT_EQ(test::cell(dir, "X", 19999), RecordValue(0.0));
    EXPECT_EQ(test::cell(dir, "I", 123), RecordValue(int32_t{-3}));
}

TEST(ColumnBlocks, NewArrayFilesOfZeroCellsAsTheValuePathWritesThem) {
    // A new table's StandardStMan array file is written from one buffer of
    // zero cells behind their headers, repeated: row counts that fill it a
    // few times and end inside it, cells larger than it, two columns
    // sharing the file, Bool cells (packed bits).
    struct Case {
        const char* name;
        std::vector<ColumnDesc> columns;
        uint64_t rows;
    };
    using K = ColumnKind;
    const std::vector<Case> cases = {
        {"zero_cells_complex",
         {column("C", DataType::Complex, "StandardStMan", "S", K::Array, std::vector<int64_t>{4, 64})},
         300},
        {"zero_cells_large",
         {column("D", DataType::Double, "StandardStMan", "S", K::Array, std::vector<int64_t>{200, 200})},
         3},
        {"zero_cells_shared",
         {column("F", DataType::Float, "StandardStMan", "S", K::Array, std::vector<int64_t>{7}),
          column("B", DataType::Bool, "StandardStMan", "S", K::Array, std::vector<int64_t>{3, 11}),
          column("I", DataType::Int, "StandardStMan", "S")},
         9000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableDesc d;
        d.name = c.name;
        d.columns = c.columns;
        auto wt = WritableTable::create(test::scratch_dir(c.name), d);
        wt.add_rows(c.rows);
        expect_same_files_as_values(wt, c.name);
    }
}

TEST(ColumnBlocks, CellsThatAreNotBytesOfTheColumnTakeTheValuePath) {
    // A cell of another type than its column's (the writer encodes it as
    // its cell encoder says), and
    // a stored cell of another shape than the column's fixed shape (the raw
    // path refuses it): those columns go as values, with the same result.
    std::string dir = test::scratch_dir("blocks_fallback");
    TableDesc d = block_desc();
    std::vector<std::vector<RecordValue>> lists(d.columns.size());
    for (size_t c = 0; c < lists.size(); ++c)
        for (uint64_t r = 0; r < 40; ++r) lists[c].push_back(block_value(c, r));
    lists[8][6] = array_of({1, 2}, std::vector<float>{7, 8});
    ASSERT_TRUE(create_table(dir, d, lists));
    auto wt = test::writable(dir);
    ASSERT_TRUE(wt.putcell(0, 3, RecordValue(int32_t{7})));
    ASSERT_TRUE(wt.putcol_dense(8, 30, 2, counting<float>(12, 1.0f), {2, 3}));
    wt.putkeyword("k", RecordValue(int32_t{1}));  // a full rewrite with a few columns edited
    expect_same_files_as_values(wt, "blocks_fallback");
    EXPECT_EQ(test::cell(dir, "FA", 6), RecordValue(array_of({1, 2}, std::vector<float>{7, 8})));
}

}  // namespace
}  // namespace orvala
