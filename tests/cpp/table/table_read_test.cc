// Reading cells, runs of rows, slices and raw columns from tables written by
// this system's own writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "format/byteorder.h"
#include "table/raw_sink.h"
#include "table/table.h"
#include "support/table_fixture.h"
#include "support/test_bytes.h"
#include "support/raw_values.h"

namespace orvala {
namespace {

using test::append_native;

using test::TempDir;

// Forty rows make the first out-of-range row 40 in every range error below, and they put row 35,
// which RawSsmArrays damages, in the second StandardStMan bucket.
constexpr uint64_t kRows = 40;  // more than one StandardStMan bucket (32 rows)

// These are the eleven fixed-width element types. For each one, SetUpTestSuite adds four columns:
// S_ (scalar, StandardStMan), I_ (scalar, IncrementalStMan), A_ (array, StandardStMan) and T_
// (array, tiled). String is kept out because the raw path has no fixed-width form for it.
const DataType kRawTypes[] = {DataType::Bool,  DataType::UChar,   DataType::Short,    DataType::UShort,
                              DataType::Int,   DataType::UInt,    DataType::Int64,    DataType::Float,
                              DataType::Double, DataType::Complex, DataType::DComplex};

// A value of `type` that varies with k.
RecordValue scalar(DataType type, int64_t k) {
    // Each case maps k to a value of that type, so neighbouring rows differ. For example, Int with
    // k = 3 gives 9 - 500 = -491, which is what the Slices test reads from S_Int row 3. Bool is
    // true only when k is a multiple of 3.
    switch (type) {
        case DataType::Bool: return k % 3 == 0;
        case DataType::UChar: return static_cast<uint8_t>(k * 7);
        case DataType::Short: return static_cast<int16_t>(-k * 100);
        case DataType::UShort: return static_cast<uint16_t>(k * 1000);
        case DataType::Int: return static_cast<int32_t>(k * k - 500);
        case DataType::UInt: return static_cast<uint32_t>(k * 100000);
        case DataType::Int64: return static_cast<int64_t>(k * 1000000000000LL);
        case DataType::Float: return static_cast<float>(k) * 0.25f;
        case DataType::Double: return static_cast<double>(k) * 1.5 - 3;
        case DataType::Complex: return std::complex<float>(static_cast<float>(k), -static_cast<float>(k) / 2);
        case DataType::DComplex: return std::complex<double>(static_cast<double>(k) / 3, 7.0 * static_cast<double>(k));
        case DataType::String:
            // Odd k gives the short form and even k the long one. This way a string column mixes
            // lengths, and STRARR row 3 element 1 (k = 4) reads "a rather longer string, number
            // 4".
            return k % 2 ? "short" + std::to_string(k) : "a rather longer string, number " + std::to_string(k);
        // Record and any other type not listed here throws, so a wrong type in a column definition
        // shows up at setup time.
        default: throw std::logic_error("scalar: no such test type");
    }
}

// An array cell of C-order shape `shape` whose elements are scalar(type, base + i).
ArrayValue array(DataType type, std::vector<uint32_t> shape, int64_t base) {
    // n is the element count, the product of the extents. An empty shape gives n = 1.
    uint64_t n = 1;
    for (uint32_t e : shape) n *= e;
    // empty_of gives a vector of the element type, and the visitor fills it. std::get<E> throws if
    // scalar() returns a different alternative for this type.
    ArrayData data = *ArrayData::empty_of(type);
    std::visit(
        [&](auto& v) {
            using E = typename std::decay_t<decltype(v)>::value_type;
            // Element i of the flat C-order vector is scalar(type, base + i). In a [3, 4] cell,
            // element (i, j) is therefore scalar(base + 4 i + j).
            for (uint64_t i = 0; i < n; ++i) v.push_back(std::get<E>(scalar(type, base + static_cast<int64_t>(i))));
        },
        static_cast<ArrayDataVariant&>(data));
    return ArrayValue{std::move(shape), std::move(data)};
}

std::string tname(DataType t) { return data_type_name(t); }

// One table holding every kind of column under every manager that serves it.
class ReadTable : public ::testing::Test {
protected:
    // Builds one table on disk for the whole suite and keeps it open. Manager 0 is StandardStMan
    // and manager 1 is IncrementalStMan. From sequence 2 on, each T_ column gets its own tiled
    // manager. The column values are kept alongside, so each test can compare what it reads with
    // what was written.
    static void SetUpTestSuite() {
        // Static raw pointers live across all tests of the suite. TearDownTestSuite deletes them.
        dir_ = new TempDir();
        std::vector<test::FixtureManager> managers{{"StandardStMan", 0}, {"IncrementalStMan", 1}};
        auto& cols = *(columns_ = new std::vector<test::FixtureColumn>());
        // add records the column with its manager sequence number and kRows values, taking
        // value(r) for r = 0..39.
        auto add = [&](ColumnDesc d, uint32_t seq, auto value) {
            test::FixtureColumn c{std::move(d), seq, {}};
            for (uint64_t r = 0; r < kRows; ++r) c.values.push_back(value(static_cast<int64_t>(r)));
            cols.push_back(std::move(c));
        };
        uint32_t next_seq = 2;
        for (DataType t : kRawTypes) {
            add(test::scalar_column("S_" + tname(t), t), 0, [t](int64_t r) { return scalar(t, r); });
            // Runs of equal values, so the IncrementalStMan stores few of them.
            add(test::scalar_column("I_" + tname(t), t, "IncrementalStMan"), 1,
                [t](int64_t r) { return scalar(t, r / 7); });
            // The descriptor shape {4, 3} lists the stored axes with the fastest first. The cell
            // values use the reversed C-order shape [3, 4], which is what reads return.
            add(test::array_column("A_" + tname(t), t, {4, 3}), 0,
                [t](int64_t r) { return RecordValue(array(t, {3, 4}, r)); });
            // next_seq starts at 2, so the tiled managers alternate: TiledColumnStMan for even
            // numbers (Bool first), then TiledShapeStMan for odd numbers.
            const std::string kind = next_seq % 2 ? "TiledShapeStMan" : "TiledColumnStMan";
            managers.push_back({kind, next_seq});
            // The tiled cells hold 6 elements starting at 10 r. So T_Bool row 0 is scalar(Bool,
            // 0..5).
            add(test::array_column("T_" + tname(t), t, {2, 3}, kind), next_seq++,
                [t](int64_t r) { return RecordValue(array(t, {3, 2}, 10 * r)); });
        }
        add(test::scalar_column("STR", DataType::String), 0, [](int64_t r) { return scalar(DataType::String, r); });
        // maxlen 4 fixes the stored string width. The values written, such as "ab100", are longer,
        // so expected() cuts them when reading.
        ColumnDesc fixed = test::scalar_column("FIXSTR", DataType::String);
        fixed.maxlen = 4;
        add(fixed, 0, [](int64_t r) { return RecordValue("ab" + std::to_string(r * 100)); });
        // An empty fixed shape leaves the shape free per row. Row r has r % 3 + 1 rows of 2, so
        // row 2 is [3, 2]. The raw path refuses this column.
        add(test::array_column("VARARR", DataType::Int, {}), 0,
            [](int64_t r) { return RecordValue(array(DataType::Int, {static_cast<uint32_t>(r % 3 + 1), 2}, r)); });
        add(test::array_column("STRARR", DataType::String, {2}), 0,
            [](int64_t r) { return RecordValue(array(DataType::String, {2}, r)); });
        // The string array with a free shape varies between [1, 2] and [2, 2] by row parity.
        ColumnDesc free_strings = test::array_column("STRVAR", DataType::String, {});
        add(free_strings, 0, [](int64_t r) {
            return RecordValue(array(DataType::String, {static_cast<uint32_t>(r % 2 + 1), 2}, r));
        });
        // What other writers keep in an IncrementalStMan: strings, direct
        // arrays (the elements are the value) and arrays in an array file,
        // in runs of equal values; cells without elements are no array.
        add(test::scalar_column("I_STR", DataType::String, "IncrementalStMan"), 1,
            [](int64_t r) { return scalar(DataType::String, r / 5); });
        // Values change every 3 rows, so runs of equal cells form. The option value is passed to
        // the writer unchanged.
        ColumnDesc direct = test::array_column("I_DIRECT", DataType::Float, {4}, "IncrementalStMan");
        direct.option = 5;
        add(direct, 1, [](int64_t r) { return RecordValue(array(DataType::Float, {4}, r / 3)); });
        // ndim 2 with a free shape. Rows where r % 9 == 4 (4, 13, 22, 31) get an empty [0, 0]
        // cell. Every other row gets shape (r / 6 % 2 + 1, 2) with base r / 6. For example, row 7
        // gives a [2, 2] cell from base 1.
        ColumnDesc refs = test::array_column("I_REFS", DataType::Int, {}, "IncrementalStMan");
        refs.ndim = 2;
        add(refs, 1, [](int64_t r) {
            if (r % 9 == 4) return RecordValue(ArrayValue{{0, 0}, ArrayData(std::vector<int32_t>{})});
            return RecordValue(array(DataType::Int, {static_cast<uint32_t>(r / 6 % 2 + 1), 2}, r / 6));
        });
        // Bool array of 3 elements, changing every 4 rows.
        ColumnDesc flags = test::array_column("I_FLAGS", DataType::Bool, {3}, "IncrementalStMan");
        add(flags, 1, [](int64_t r) { return RecordValue(array(DataType::Bool, {3}, r / 4)); });
        // Each record holds n = r and name "row r". ArrayCellsCarryTheirShapeInCOrder checks row
        // 7.
        add(test::scalar_column("REC", DataType::Record), 0, [](int64_t r) {
            TableRecord rec;
            rec.set("n", int32_t(r));
            rec.set("name", std::string("row ") + std::to_string(r));
            return RecordValue(std::move(rec));
        });
        // A copy of the manager list is kept for the tests. If the table cannot be opened, setup
        // throws with the open error's message.
        managers_ = new std::vector<test::FixtureManager>(managers);
        test::write_table(dir_->path(), managers, cols, kRows);
        auto t = Table::open(dir_->path());
        if (!t) throw std::runtime_error(t.error().message());
        table_ = new std::shared_ptr<const Table>(*t);
    }
    // Releases the table before the directory it was read from.
    static void TearDownTestSuite() {
        delete table_;
        delete columns_;
        delete managers_;
        delete dir_;
    }

    const Table& table() { return **table_; }
    // Maps a column name to its index and throws logic_error for an unknown name. This way a
    // renamed column fails loudly instead of reading index 0.
    size_t col(const std::string& name) {
        auto c = table().column_index(name);
        if (!c) throw std::logic_error("no column " + name);
        return *c;
    }
    const std::vector<RecordValue>& written(const std::string& name) {
        for (const auto& c : *columns_)
            if (c.desc.name == name) return c.values;
        throw std::logic_error("no column " + name);
    }
    // What a written value reads back as.
    static RecordValue expected(const test::FixtureColumn& c, const RecordValue& v) {
        // FIXSTR keeps only maxlen bytes. For example, row 1 writes "ab100" and reads back "ab10".
        // Every other column reads back exactly as written.
        if (c.desc.name == "FIXSTR") return std::get<std::string>(v).substr(0, 4);
        return v;
    }

    static TempDir* dir_;
    static std::vector<test::FixtureColumn>* columns_;
    static std::vector<test::FixtureManager>* managers_;
    static std::shared_ptr<const Table>* table_;
};
TempDir* ReadTable::dir_ = nullptr;
std::vector<test::FixtureColumn>* ReadTable::columns_ = nullptr;
std::vector<test::FixtureManager>* ReadTable::managers_ = nullptr;
std::shared_ptr<const Table>* ReadTable::table_ = nullptr;

// Reads every column twice: all rows at once through getcol, then each cell through read_cell_from
// on the column's source. Both must equal the written value, so the bulk path and the per-cell
// path cannot drift apart.
TEST_F(ReadTable, EveryColumnReadsBackWhatWasWritten) {
    ASSERT_EQ(table().nrow(), kRows);
    for (const auto& c : *columns_) {
        SCOPED_TRACE(c.desc.name);
        const size_t i = col(c.desc.name);
        auto cells = table().getcol(i, 0, kRows);
        ASSERT_TRUE(cells) << cells.error().message();
        ASSERT_EQ(cells->size(), kRows);
        auto src = table().column_source(i);
        ASSERT_TRUE(src);
        for (uint64_t r = 0; r < kRows; ++r) {
            EXPECT_EQ((*cells)[r], expected(c, c.values[r])) << "row " << r;
            auto one = table().read_cell_from(*src, c.desc, r);
            ASSERT_TRUE(one) << one.error().message();
            EXPECT_EQ(*one, (*cells)[r]) << "row " << r;
        }
    }
}

TEST_F(ReadTable, ArrayCellsCarryTheirShapeInCOrder) {
    // Stored shape (4, 3), 4 varying fastest: cells read as [3, 4].
    auto cell = table().read_cell(col("A_Double"), 0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(std::get<ArrayValue>(*cell).shape, (std::vector<uint32_t>{3, 4}));
    // VARARR row 2 has r % 3 + 1 = 3 rows of 2. This shows that a free-shaped column reports each
    // cell's own shape.
    auto var = table().getcol(col("VARARR"), 0, 3);
    ASSERT_TRUE(var);
    EXPECT_EQ(std::get<ArrayValue>((*var)[2]).shape, (std::vector<uint32_t>{3, 2}));
    auto rec = table().read_cell(col("REC"), 7);
    ASSERT_TRUE(rec);
    const auto& r = std::get<TableRecord>(*rec);
    EXPECT_EQ(*r.get("n"), RecordValue(int32_t{7}));
    EXPECT_EQ(*r.get("name"), RecordValue(std::string("row 7")));
}

// getcol(column, first, count) must give rows first..first+count-1. Asking for zero rows at the
// end is allowed and gives an empty result. Every refusal names the first row that is not present:
// row 40 whenever the range runs past the end, and the start row itself when it is already past.
TEST_F(ReadTable, RunsOfRowsAndRowsOutOfRange) {
    for (const auto& c : *columns_) {
        SCOPED_TRACE(c.desc.name);
        const size_t i = col(c.desc.name);
        auto part = table().getcol(i, 5, 30);
        ASSERT_TRUE(part) << part.error().message();
        ASSERT_EQ(part->size(), 30u);
        for (uint64_t r = 0; r < 30; ++r) EXPECT_EQ((*part)[r], expected(c, c.values[5 + r])) << "row " << 5 + r;
        auto none = table().getcol(i, kRows, 0);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());

        const std::string past = "row 40 is out of range for column " + c.desc.name;
        EXPECT_EQ(table().getcol(i, 0, kRows + 1).error().message(), past);
        EXPECT_EQ(table().getcol(i, 39, 2).error().message(), past);
        EXPECT_EQ(table().getcol(i, 41, 0).error().message(), "row 41 is out of range for column " + c.desc.name);
        // 1 + UINT64_MAX would wrap to 0. The error still names row 40, so the range check does
        // not overflow.
        EXPECT_EQ(table().getcol(i, 1, UINT64_MAX).error().message(), past);
        EXPECT_EQ(table().read_cell(i, kRows).error().message(), past);
        EXPECT_EQ(table().getcellslice(i, UINT64_MAX, {}, {}).error().message(),
                  "row 18446744073709551615 is out of range for column " + c.desc.name);
    }
}

// getcellslice takes begin and end per axis with the end included. [0, 1]..[1, 2] therefore takes
// a 2 x 2 block.
TEST_F(ReadTable, Slices) {
    const size_t a = col("A_Double");
    const std::vector<int64_t> b{0, 1}, e{1, 2};
    auto s = table().getcellslice(a, 2, b, e);
    ASSERT_TRUE(s) << s.error().message();
    // Cell of row 2: element (i, j) of the [3, 4] cell is scalar(2 + 4 i + j).
    EXPECT_EQ(*s, RecordValue(ArrayValue{{2, 2}, std::vector<double>{1.5, 3.0, 7.5, 9.0}}));

    const std::vector<int64_t> one_b{0}, one_e{1};
    // A slice with fewer axes than the cell is refused and does not pad the missing axes.
    EXPECT_EQ(table().getcellslice(a, 2, one_b, one_e).error().message(),
              "slice [0]..[1] does not fit the cell shape [3, 4]");
    const std::vector<int64_t> whole_b{0, 0}, whole_e{2, 3}, past_e{2, 4}, back_b{1, 2}, back_e{1, 1},
        neg_b{-1, 0};
    auto whole = table().getcellslice(a, 2, whole_b, whole_e);
    ASSERT_TRUE(whole);
    // [0, 0]..[2, 3] covers the whole [3, 4] cell, so it must equal the plain cell read.
    EXPECT_EQ(*whole, *table().read_cell(a, 2));
    EXPECT_EQ(table().getcellslice(a, 2, whole_b, past_e).error().message(),
              "slice [0, 0]..[2, 4] does not fit the cell shape [3, 4]");
    // An end before the begin, or a negative begin, is refused just like a slice past the shape.
    EXPECT_FALSE(table().getcellslice(a, 2, back_b, back_e));
    EXPECT_FALSE(table().getcellslice(a, 2, neg_b, whole_e));

    // Strings and bits keep their element type; a scalar cell comes whole.
    const std::vector<int64_t> s1{1}, s2{1};
    // STRARR row 3 holds scalar(String, 3) and scalar(String, 4). Taking [1]..[1] keeps only the
    // second.
    auto str = table().getcellslice(col("STRARR"), 3, s1, s2);
    ASSERT_TRUE(str);
    EXPECT_EQ(*str, RecordValue(ArrayValue{{1}, std::vector<std::string>{"a rather longer string, number 4"}}));
    const std::vector<int64_t> t1{1, 0}, t2{2, 1};
    // T_Bool row 0: element (i, j) of the [3, 2] cell is (2 i + j) % 3 == 0. So (1,0)=2, (1,1)=3,
    // (2,0)=4 and (2,1)=5 give false, true, false, false.
    auto bits = table().getcellslice(col("T_Bool"), 0, t1, t2);
    ASSERT_TRUE(bits);
    EXPECT_EQ(*bits, RecordValue(ArrayValue{{2, 2}, std::vector<bool>{false, true, false, false}}));
    // A scalar cell ignores the slice bounds and comes back whole. Here that is 3 * 3 - 500 =
    // -491.
    auto scalar_cell = table().getcellslice(col("S_Int"), 3, b, e);
    ASSERT_TRUE(scalar_cell);
    EXPECT_EQ(*scalar_cell, RecordValue(int32_t{-491}));
}

// For a [2, 3, 4] array of 0..23, element (a, b, c) is 12 a + 4 b + c. The slice picks (1,1,2)=18,
// (1,1,3)=19, (1,2,2)=22 and (1,2,3)=23.
TEST(SliceArrayValue, ThreeAxesAndEdgeShapes) {
    // [2, 3, 4] of 0..23 in row-major order.
    std::vector<int32_t> v(24);
    for (int i = 0; i < 24; ++i) v[i] = i;
    ArrayValue a{{2, 3, 4}, v};
    const std::vector<int64_t> b{1, 1, 2}, e{1, 2, 3};
    auto s = slice_array_value(a, b, e);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (ArrayValue{{1, 2, 2}, std::vector<int32_t>{18, 19, 22, 23}}));
    ArrayValue empty{{0}, std::vector<int32_t>{}};
    const std::vector<int64_t> z{0};
    // A zero extent leaves no valid index, so even [0]..[0] does not fit.
    EXPECT_EQ(slice_array_value(empty, z, z).error().message(), "slice [0]..[0] does not fit the cell shape [0]");
    // A shape that disagrees with the element count is refused, not read past.
    ArrayValue lying{{4}, std::vector<int32_t>{1, 2}};
    const std::vector<int64_t> three{3};
    // The claimed shape [4] says index 3 exists, but the data holds only 2 elements. The slice
    // must fail rather than read past the vector.
    EXPECT_FALSE(slice_array_value(lying, three, three));
}

// The raw path gives, cell for cell, the bytes of the value path.
TEST_F(ReadTable, RawPathAgreesWithValuePath) {
    // Only columns that raw_column_supported accepts are compared. Of those, T_Bool goes through
    // getcol_raw_bits, because getcol_raw refuses it.
    int checked = 0;
    for (const auto& c : *columns_) {
        SCOPED_TRACE(c.desc.name);
        const size_t i = col(c.desc.name);
        if (!table().raw_column_supported(i)) continue;
        const bool bits = c.desc.data_type == DataType::Bool && c.desc.name[0] == 'T';
        uint64_t cell_elements = 1;
        // Bytes per cell are the product of the raw cell shape times the element width. A scalar's
        // shape gives a product of 1.
        for (uint64_t e : table().raw_cell_shape(i)) cell_elements *= e;
        const size_t cell_bytes = cell_elements * Table::raw_element_bytes(c.desc.data_type);
        // The three ranges are the whole column, a run that starts and ends inside buckets, and an
        // empty run at the end.
        for (auto [first, count] : {std::pair<uint64_t, uint64_t>{0, kRows}, {3, 33}, {kRows, 0}}) {
            // Eight extra bytes of 0xee after the space the rows need catch any write past the
            // requested cells.
            std::vector<uint8_t> buf(cell_bytes * count + 8, 0xee);
            if (bits) {
                auto ok = table().getcol_raw_bits(i, first, count, buf.data(), cell_bytes * count);
                ASSERT_TRUE(ok) << ok.error().message();
            } else {
                // The sink is given the buffer, its usable size, the bytes per cell and the
                // column's swap unit. The raw bytes then come out in native order, as
                // append_native builds them from the value path.
                BufferSink sink(buf.data(), cell_bytes * count, cell_bytes, table().raw_swap_unit(i));
                auto ok = table().getcol_raw(i, first, count, sink);
                ASSERT_TRUE(ok) << ok.error().message();
                EXPECT_EQ(sink.written(), cell_bytes * count);
            }
            std::vector<uint8_t> want;
            auto cells = table().getcol(i, first, count);
            ASSERT_TRUE(cells);
            for (const RecordValue& v : *cells) append_native(want, v);
            want.insert(want.end(), 8, 0xee);  // untouched past the end
            EXPECT_EQ(buf, want) << "rows " << first << " + " << count;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 43);  // every type under every manager that serves it raw, and direct arrays
}

// raw_column_supported is true only for T_Bool among these columns, yet getcol_raw still refuses
// it and points to getcol_raw_bits. Every refusal message is "column NAME" followed by the fixed
// prefix and the reason.
TEST_F(ReadTable, ColumnsTheRawPathRefuses) {
    const std::string prefix = ": cannot be served by the raw (borrowed-buffer) read path: ";
    struct Case {
        const char* column;
        const char* reason;
    };
    const Case cases[] = {
        {"STR", "element type String has no fixed-width raw form"},
        {"STRARR", "element type String has no fixed-width raw form"},
        {"REC", "element type Record has no fixed-width raw form"},
        {"VARARR", "array column without a usable fixed shape"},
        {"S_Bool", "bit-packed StandardStMan Bool"},
        {"A_Bool", "bit-packed StandardStMan Bool"},
        {"T_Bool", "bit-packed tiled Bool (use getcol_raw_bits)"},
    };
    std::vector<uint8_t> buf(1024);
    for (const Case& c : cases) {
        const size_t i = col(c.column);
        EXPECT_EQ(table().raw_column_supported(i), std::string(c.column) == "T_Bool") << c.column;
        // A 1-byte cell size is wrong for most of these columns. The expected message is still the
        // column's own reason, so the column check runs before the sink is checked.
        BufferSink sink(buf.data(), buf.size(), 1, 0);
        auto r = table().getcol_raw(i, 0, 1, sink);
        ASSERT_FALSE(r) << c.column;
        EXPECT_EQ(r.error().message(), "column " + std::string(c.column) + prefix + c.reason);
    }
    EXPECT_EQ(table().getcol_raw_bits(col("T_Int"), 0, 1, buf.data(), buf.size()).error().message(),
              "column T_Int" + prefix + "not a tiled Bool array column with a fixed shape");
    // T_Bool cells have 6 elements, and the bits path counts 6 bytes per cell. 10 cells need 60
    // bytes, one more than the 59 given.
    EXPECT_EQ(table().getcol_raw_bits(col("T_Bool"), 0, 10, buf.data(), 59).error().message(),
              "column T_Bool" + prefix + "10 cells of 6 bytes do not fit the 59 bytes of the buffer");
    BufferSink sink(buf.data(), buf.size(), 8, 0);
    // The sink's 8-byte cell is wrong for Int, but the range error is what comes back. So rows are
    // checked before the sink.
    EXPECT_EQ(table().getcol_raw(col("S_Int"), 0, kRows + 1, sink).error().message(),
              "row 40 is out of range for column S_Int");
}

// A sink of the wrong cell size or too little room is an error, never an
// overrun, whichever manager feeds it.
TEST_F(ReadTable, RawSinkMismatchesAreErrors) {
    // Cell sizes are 8 for a scalar Double, 6 * 8 = 48 for the [3, 2] tiled cell and 12 * 8 = 96
    // for the [3, 4] StandardStMan cell.
    for (const char* name : {"S_Double", "I_Double", "A_Double", "T_Double"}) {
        SCOPED_TRACE(name);
        const size_t i = col(name);
        const size_t cell = name[0] == 'A' ? 96 : name[0] == 'T' ? 48 : 8;
        std::vector<uint8_t> buf(cell * kRows + 16, 0xee);
        // A cell size 4 bytes off from the column's must be refused with the column's raw-path
        // error.
        BufferSink wrong(buf.data(), cell * kRows, cell + 4, 0);
        auto r = table().getcol_raw(i, 0, kRows, wrong);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("column " + std::string(name) + ": cannot be served"), std::string::npos)
            << r.error().message();
        // Room for only 10 of the 40 cells must fail, and no byte after those 10 cells may change.
        BufferSink small(buf.data(), cell * 10, cell, 0);
        auto s = table().getcol_raw(i, 0, kRows, small);
        ASSERT_FALSE(s);
        EXPECT_LE(small.written(), cell * 10);
        for (size_t k = cell * 10; k < buf.size(); ++k) ASSERT_EQ(buf[k], 0xee) << "byte " << k;
    }
}

// The raw path takes a StandardStMan array cell as it is when its stored
// form is the column's; a cell of another form gives the error of the
// checked read, and an empty reference reads as zeros like on the value
// path. The damage is to row 35 (in the second bucket), or to the last row.
TEST(RawSsmArrays, EachCellIsCheckedAgainstTheColumnsForm) {
    // Byte offsets found by reading cell 35 or 39 of the freshly written table. The damage
    // functions then edit the file images at exactly these places.
    struct Where {
        uint64_t ref_at;   // of the row's reference in table.f0
        int64_t ref;
        uint64_t data_at;  // of the row's elements in table.f0i
    };
    struct Case {
        const char* what;
        uint64_t row;
        std::function<void(std::vector<uint8_t>& f0, std::vector<uint8_t>& f0i, const Where&)> damage;
        // Left empty when the damaged table must still read. The raw bytes are then compared with
        // the value path.
        std::function<std::string(const std::vector<uint8_t>& f0i, const Where&)> error;  // empty: reads
    };
    auto outside = [](const std::vector<uint8_t>& f0i, const Where& w) {
        return "array reference " + std::to_string(w.ref) + " falls outside the array index file (len " +
               std::to_string(f0i.size()) + ")";
    };
    const std::string refused = "column A: cannot be served by the raw (borrowed-buffer) read path: ";
    // Cases: unchanged; the u32 8 bytes before the elements set to 5, which makes the cell [3, 5];
    // the u32 12 bytes before set to 1, which leaves one axis [4]; the row's reference zeroed; the
    // reference set to the index file's length; and the index file cut 8 bytes after row 39's
    // elements start.
    std::vector<Case> cases = {
        {"as written", 35, [](auto&, auto&, const Where&) {}, nullptr},
        {"an extent", 35, [](auto&, auto& f0i, const Where& w) { store_u32(f0i.data() + w.data_at - 8, 5, true); },
         [&](auto&, const Where&) { return refused + "row 35 holds a cell of shape [3, 5], expected [3, 4]"; }},
        {"the axis count", 35,
         [](auto&, auto& f0i, const Where& w) { store_u32(f0i.data() + w.data_at - 12, 1, true); },
         [&](auto&, const Where&) { return refused + "row 35 holds a cell of shape [4], expected [3, 4]"; }},
        {"an empty reference", 35, [](auto& f0, auto&, const Where& w) { store_u64(f0.data() + w.ref_at, 0, true); },
         nullptr},
        {"a reference past the file", 35,
         [](auto& f0, auto& f0i, const Where& w) { store_u64(f0.data() + w.ref_at, f0i.size(), true); },
         [&](const auto& f0i, const Where&) {
             // The reference now equals the file length, so the message shows the same number
             // twice.
             return "array reference " + std::to_string(f0i.size()) + " falls outside the array index file (len " +
                    std::to_string(f0i.size()) + ")";
         }},
        {"the last cell cut short", kRows - 1, [](auto&, auto& f0i, const Where& w) { f0i.resize(w.data_at + 8); },
         outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // One StandardStMan Int column whose [3, 4] cells start at 100 r. This makes every cell
        // nonzero, which matters for the all-zero check at the end.
        test::FixtureColumn a{test::array_column("A", DataType::Int, {4, 3}), 0, {}};
        for (uint64_t r = 0; r < kRows; ++r) a.values.push_back(RecordValue(array(DataType::Int, {3, 4}, 100 * r)));
        test::write_table(dir.path(), {{"StandardStMan", 0}}, {a}, kRows);
        Where w;
        {
            // Opened inside the block so this table is released before the two files are rewritten
            // and the table is opened again.
            auto t = Table::open(dir.path()).value();
            auto src = t->column_source(0).value();
            const auto& s = std::get<ColumnSource::Standard>(src.v);
            const CellColumn cc{"A", DataType::Int, CellKind::Array, 0};
            auto cell = s.file->scalar_cell_raw(*s.settings, s.index, c.row, cc).value();
            // The offsets are pointer differences inside the mapped bytes of each file. This ties
            // them to where the reader actually found the cell.
            w.ref_at = static_cast<uint64_t>(cell.bytes.data() - s.file->file_bytes().data());
            w.ref = load_i64(cell.bytes.data(), true);
            auto region = s.file->array_cell_region(*s.settings, s.index, c.row, cc).value();
            w.data_at = static_cast<uint64_t>(region.bytes.data() - s.file->array_file_bytes().data());
        }
        auto read = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        };
        auto f0 = read(dir / "table.f0"), f0i = read(dir / "table.f0i");
        c.damage(f0, f0i, w);
        test::write_file(dir / "table.f0", f0);
        test::write_file(dir / "table.f0i", f0i);

        auto t = Table::open(dir.path()).value();
        // 12 Int elements of 4 bytes each.
        const size_t cell = 12 * 4;
        std::vector<uint8_t> buf(cell * kRows, 0xee);
        BufferSink sink(buf.data(), buf.size(), cell, t->raw_swap_unit(0));
        auto ok = t->getcol_raw(0, 0, kRows, sink);
        // The expected text is built from the damaged f0i, so the reported length is the file size
        // after cutting.
        if (c.error) {
            ASSERT_FALSE(ok);
            EXPECT_EQ(ok.error().message(), c.error(f0i, w));
            continue;
        }
        ASSERT_TRUE(ok) << ok.error().message();
        std::vector<uint8_t> want;
        auto cells = t->getcol(0, 0, kRows);
        ASSERT_TRUE(cells) << cells.error().message();
        for (const RecordValue& v : *cells) append_native(want, v);
        EXPECT_EQ(buf, want);
        // Row 35 is all zeros only when its reference was emptied. As written, it holds 3500.. and
        // cannot be zero.
        const bool empty =
            std::all_of(buf.begin() + 35 * cell, buf.begin() + 36 * cell, [](uint8_t b) { return b == 0; });
        EXPECT_EQ(empty, std::string(c.what) == "an empty reference");
    }
}

// The fixture writes 12 rows of each column with 10 as its last argument. It then replaces the
// tiled manager's files with an image built from only the first 10 cells, so the two managers
// disagree on the row count.
TEST(TiledRows, RowsOnlyTheLockFileGivesMustBeHeldByTheFiles) {
    // table.dat says 10 rows, the lock file 12. The StandardStMan holds 12
    // rows, the tiled column 10: the table has 12 rows, and the tiled rows
    // beyond its 10 are out of range, not cells of zeros.
    TempDir dir;
    std::vector<RecordValue> v, ints;
    for (int r = 0; r < 12; ++r) {
        v.push_back(array(DataType::Float, {3, 2}, r + 1));
        ints.push_back(int32_t{r});
    }
    const ColumnDesc tiled = test::array_column("T", DataType::Float, {2, 3}, "TiledShapeStMan");
    test::write_table(dir.path(), {{"TiledShapeStMan", 0}, {"StandardStMan", 1}},
                      {{tiled, 0, v}, {test::scalar_column("S", DataType::Int), 1, ints}}, 12, 10);
    TableDesc desc;
    desc.columns = {tiled};
    const uint32_t position = 0;
    std::vector<std::vector<RecordValue>> ten{std::vector<RecordValue>(v.begin(), v.begin() + 10)};
    // The image holds one tiled column at position 0 with 10 rows. Its header and first tile file
    // replace those written by the fixture.
    auto image = build_tsm_data("TiledShapeStMan", 0, "TSM0", desc, std::span(&position, 1), ten, 10);
    ASSERT_TRUE(image);
    test::write_file(dir / "table.f0", image->header);
    test::write_file(dir / "table.f0_TSM1", image->tile_files.at(0).second);
    test::write_file(dir / "table.lock", test::hex("00000004 73796e63 00000001 0000000c"));
    auto t = Table::open(dir.path());
    ASSERT_TRUE(t) << t.error().message();
    const Table& table = **t;
    ASSERT_EQ(table.nrow(), 12u);
    EXPECT_EQ(*table.read_cell(0, 9), v[9]);
    EXPECT_EQ(*table.read_cell(1, 11), ints[11]);
    EXPECT_EQ(table.read_cell(0, 10).error().message(), "row 10 is out of range for column T");
    // Rows 8..11 run past the tiled column's 10 rows, and the error names row 10, the first it
    // lacks. The StandardStMan column still serves row 11.
    EXPECT_EQ(table.getcol(0, 8, 4).error().message(), "row 10 is out of range for column T");
    std::vector<float> raw(24);
    // One cell is 6 floats, 24 bytes, and the 96-byte buffer holds exactly 4 cells. The refused
    // call writes nothing, so the same sink still takes rows 6..9.
    BufferSink sink(raw.data(), sizeof(float) * 24, 24, 0);
    EXPECT_EQ(table.getcol_raw(0, 8, 4, sink).error().message(), "row 10 is out of range for column T");
    EXPECT_TRUE(table.getcol_raw(0, 6, 4, sink));

    // A lock-file count that no data manager holds is refused when the table opens.
    test::write_file(dir / "table.lock", test::hex("00000004 73796e63 00000001 0000000d"));
    auto refused = Table::open(dir.path());
    ASSERT_FALSE(refused);
    // Opening checks the lock file's count against what the data managers hold.
    EXPECT_EQ(refused.error().message(), "storage error: " + dir.path() +
                                             "/table.lock gives the table 13 rows, but its data files hold at most 12");
}

TEST(BufferSinkTest, CopiesAndSwapsRuns) {
    std::vector<uint8_t> out(24, 0xee);
    // The sink may use 16 of the 24 bytes, with 4-byte cells swapped in 4-byte units. The last 8
    // bytes must stay 0xee.
    BufferSink sink(out.data(), 16, 4, 4);
    auto run = test::hex("00000001 00000002");
    // put_run copies 2 cells from one block, and put_repeated writes one cell twice. In both, each
    // 4-byte unit comes out reversed.
    ASSERT_TRUE(sink.put_run(run, 2));
    auto cell = test::hex("0a0b0c0d");
    ASSERT_TRUE(sink.put_repeated(cell, 2));
    EXPECT_EQ(sink.written(), 16u);
    EXPECT_EQ(out, test::hex("01000000 02000000 0d0c0b0a 0d0c0b0a eeeeeeee eeeeeeee"));
    // Full: one more cell is refused, nothing written.
    EXPECT_EQ(sink.put_repeated(cell, 1).error().message(),
              "column : cannot be served by the raw (borrowed-buffer) read path: 1 cells of 4 bytes do not fit the 0 "
              "bytes left in the buffer");
    EXPECT_EQ(out[16], 0xee);
}

// Each malformed call fails with its own reason and writes nothing. An empty run of zero cells
// succeeds.
TEST(BufferSinkTest, ChecksEveryRun) {
    std::vector<uint8_t> out(32, 0xee);
    auto reason = [](const TableReadResult<void>& r) {
        return r ? std::string("ok") : std::get<TableReadError::RawUnsupported>(r.error().v).reason;
    };
    BufferSink sink(out.data(), 24, 8, 0);
    auto twelve = test::hex("0102030405060708090a0b0c");
    // 12 bytes over 2 cells is 6 bytes per cell, against the sink's 8.
    EXPECT_EQ(reason(sink.put_run(twelve, 2)), "stored cell has 6 bytes, expected 8");
    // 12 bytes cannot be split into 5 equal cells.
    EXPECT_EQ(reason(sink.put_run(twelve, 5)), "a run of 5 cells holds 12 bytes");
    EXPECT_EQ(reason(sink.put_run(twelve, 0)), "a run of no cells holds 12 bytes");
    EXPECT_EQ(reason(sink.put_repeated(std::span(twelve).first(4), 3)), "stored cell has 4 bytes, expected 8");
    std::vector<uint8_t> four_cells(32, 1);
    EXPECT_EQ(reason(sink.put_run(four_cells, 4)), "4 cells of 8 bytes do not fit the 24 bytes left in the buffer");
    // UINT64_MAX * 8 would overflow. The check still reports the cells as not fitting instead of
    // wrapping to a small size.
    EXPECT_EQ(reason(sink.put_repeated(std::span(four_cells).first(8), UINT64_MAX)),
              "18446744073709551615 cells of 8 bytes do not fit the 24 bytes left in the buffer");
    EXPECT_EQ(sink.written(), 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0xee));
    EXPECT_EQ(reason(sink.put_run({}, 0)), "ok");
}

// window(n) hands out room for n cells in the buffer, or an empty span when they do not fit.
// commit(n) then swaps those cells in place and moves past them.
TEST(BufferSinkTest, WindowThenCommitSwapsInPlace) {
    std::vector<uint8_t> out(16, 0);
    BufferSink sink(out.data(), 16, 8, 8);
    EXPECT_TRUE(sink.window(3).empty());  // no room for three cells
    auto w = sink.window(2);
    ASSERT_EQ(w.size(), 16u);
    auto bytes = test::hex("0102030405060708 1112131415161718");
    std::memcpy(w.data(), bytes.data(), 16);
    ASSERT_TRUE(sink.commit(2));
    EXPECT_EQ(out, test::hex("0807060504030201 1817161514131211"));
    // The buffer is full after 2 cells of 8 bytes, so committing one more fails.
    EXPECT_FALSE(sink.commit(1));
}

// raw_swap_unit gives the element's swap width only when its flag is true on a little-endian
// machine or false on a big-endian one. Otherwise it gives 0. Complex types swap by component
// width, and one-byte types never swap.
TEST(BufferSinkTest, SwapUnits) {
    const bool be_machine = std::endian::native == std::endian::big;
    struct Case {
        DataType type;
        size_t unit;
    };
    const Case cases[] = {{DataType::Bool, 0},  {DataType::UChar, 0},  {DataType::Short, 2},    {DataType::UShort, 2},
                          {DataType::Int, 4},   {DataType::UInt, 4},   {DataType::Float, 4},    {DataType::Complex, 4},
                          {DataType::Int64, 8}, {DataType::Double, 8}, {DataType::DComplex, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(raw_swap_unit(c.type, !be_machine), c.unit) << data_type_name(c.type);
        EXPECT_EQ(raw_swap_unit(c.type, be_machine), 0u) << data_type_name(c.type);
    }
    auto in = test::hex("01020304 05060708");
    std::vector<uint8_t> out(8);
    // Unit 2 reverses each byte pair. Unit 0 copies the bytes unchanged.
    copy_swapped(out.data(), in.data(), 8, 2);
    EXPECT_EQ(out, test::hex("02010403 06050807"));
    copy_swapped(out.data(), in.data(), 8, 0);
    EXPECT_EQ(out, in);
}

// tsm_default_bytes gives the zero bytes of a tiled cell that was never stored. Bool is
// bit-packed, so 10 bits take 2 bytes. Other types take the element count times the width, for
// example 4 * 3 * 8 = 96. An empty shape gives none, and so do {-1, 3} and {0, 5}. {-2, -2} gives
// 16 bytes.
TEST(TsmDefaultBytes, SizesOfANeverStoredCell) {
    TempDir dir;
    // A one-row table exists only so there is a Table to call tsm_default_bytes on.
    test::write_table(dir.path(), {{"StandardStMan", 0}}, {{test::scalar_column("A", DataType::Int), 0, {int32_t{1}}}},
                      1);
    auto t = Table::open(dir.path());
    ASSERT_TRUE(t);
    struct Case {
        DataType type;
        std::vector<int64_t> shape;
        size_t bytes;
    };
    const Case cases[] = {{DataType::Bool, {10}, 2},     {DataType::Bool, {8}, 1},     {DataType::Double, {4, 3}, 96},
                          {DataType::DComplex, {2}, 32}, {DataType::Int, {}, 0},       {DataType::Short, {-1, 3}, 0},
                          {DataType::UChar, {0, 5}, 0},  {DataType::Float, {-2, -2}, 16}};
    for (const Case& c : cases) {
        auto bytes = (*t)->tsm_default_bytes(test::array_column("X", c.type, c.shape, "TiledShapeStMan"));
        ASSERT_TRUE(bytes) << data_type_name(c.type);
        EXPECT_EQ(*bytes, std::vector<uint8_t>(c.bytes, 0)) << data_type_name(c.type);
    }
    EXPECT_EQ((*t)->tsm_default_bytes(test::array_column("X", DataType::String, {2})).error().message(),
              "unsupported tiled element type String");
    // 2^30 * 2^30 elements is refused instead of building a buffer that large.
    EXPECT_FALSE((*t)->tsm_default_bytes(test::array_column("X", DataType::Double, {1 << 30, 1 << 30})));
}

}  // namespace
}  // namespace orvala
