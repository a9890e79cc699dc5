/*
 * Tests ColumnBatch, the columnar form of cells. Elements are widened into ints or floats, strings
 * are concatenated bytes with offsets, and each array cell has element and shape offsets. Each
 * read test builds a batch with read_batch, over either a ColumnReader of stored files or a
 * MergedColumn of a WritableTable's edits. It compares that batch with one built by appending the
 * per-cell reads one by one, so the cell reads are the reference. StoredRows row mapping and
 * put_rows buffering are tested alongside.
 */
#include "table/column_batch.h"

#include <gtest/gtest.h>

#include "support/all_types_table.h"
#include "table/column_batch_read.h"
#include "table/merged_column.h"
#include "table/stored_rows.h"

namespace orvala {
namespace {

using test::make_all_types_table;
using test::open_table;

// Row count of the fixture tables; the row lists below and the read starting at kRows - 2 depend
// on it.
constexpr uint64_t kRows = 40;

// The batch that appending each listed row's value gives.
template <class CellOf>
ColumnBatch per_cell_batch(const ColumnDesc& d, std::span<const uint64_t> rows, CellOf cell_of) {
    // A failed cell read is recorded as a failure and skipped, so the batch then has fewer rows
    // and the comparison against it fails as well.
    auto b = ColumnBatch::for_column(d);
    EXPECT_TRUE(b);
    for (uint64_t r : rows) {
        auto v = cell_of(r);
        if (!v) {
            ADD_FAILURE() << d.name << " row " << r << ": " << v.error().message();
            continue;
        }
        EXPECT_TRUE(b->append(*v)) << d.name << " row " << r;
    }
    return *b;
}

// Rows first, first + 1, ..., first + count - 1; empty when count is 0.
std::vector<uint64_t> iota_rows(uint64_t first, uint64_t count) {
    std::vector<uint64_t> rows(count);
    for (uint64_t i = 0; i < count; ++i) rows[i] = first + i;
    return rows;
}

// Row lists: runs of consecutive rows, rows out of order, a repeat.
const std::vector<std::vector<uint64_t>>& row_lists() {
    // The empty list checks a read of no rows; 39 is the last row, and 13 repeats.
    static const std::vector<std::vector<uint64_t>> lists{
        {5, 6, 7, 8, 0, 1, 39, 12, 13, 13, 2}, {kRows - 1}, {}, {3, 1, 30, 31, 32, 33, 34, 35, 36, 37}};
    return lists;
}

TEST(ColumnBatch, AppendLaysOutCells) {
    // Scalars widen; arrays keep their elements flat with offsets and shapes.
    auto d = test::column("A", DataType::Short, "StandardStMan", "S", ColumnKind::Array);
    auto b = ColumnBatch::for_column(d);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->elements, BatchElements::Int);
    // A shape of {2, 1} with two int16 elements; the elements land in ints widened to int64.
    EXPECT_TRUE(b->append(ArrayValue{{2, 1}, std::vector<int16_t>{-1, 2}}));
    EXPECT_TRUE(b->append(ArrayValue{{0}, std::vector<double>{}}));  // no elements: any type
    EXPECT_TRUE(b->append(ArrayValue{{3}, std::vector<int16_t>{3, 4, 5}}));
    // int32 elements are refused in a Short column even though 3 fits, and nothing is added: rows
    // stays 3 below.
    EXPECT_FALSE(b->append(ArrayValue{{1}, std::vector<int32_t>{3}}));
    // A scalar value is refused in an array column.
    EXPECT_FALSE(b->append(RecordValue(int16_t{3})));
    EXPECT_EQ(b->rows, 3u);
    EXPECT_EQ(b->ints, (std::vector<int64_t>{-1, 2, 3, 4, 5}));
    // cell_offsets holds rows + 1 entries, and cell k's elements are ints[offsets[k],
    // offsets[k+1]). The empty cell therefore repeats the 2.
    EXPECT_EQ(b->cell_offsets, (std::vector<uint64_t>{0, 2, 2, 5}));
    EXPECT_EQ(b->shape_dims, (std::vector<uint32_t>{2, 1, 0, 3}));
    // shape_offsets index shape_dims the same way: ranks 2, 1 and 1 give 0, 2, 3, 4.
    EXPECT_EQ(b->shape_offsets, (std::vector<uint64_t>{0, 2, 3, 4}));

    auto s = ColumnBatch::for_column(test::column("S", DataType::String, "StandardStMan", "S"));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->append(RecordValue(std::string("ab"))));
    EXPECT_TRUE(s->append(RecordValue(std::string())));
    EXPECT_TRUE(s->append(RecordValue(std::string("c"))));
    EXPECT_EQ(s->string_bytes, "abc");
    // The empty string adds no bytes but still adds its own offset, hence the repeated 2.
    EXPECT_EQ(s->string_offsets, (std::vector<uint64_t>{0, 2, 2, 3}));

    auto c = ColumnBatch::for_column(test::column("C", DataType::Complex, "StandardStMan", "S"));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->append(RecordValue(std::complex<float>(1.5f, -2))));
    // A complex value is stored as two floats, real then imaginary, yet element_count counts it as
    // one element.
    EXPECT_EQ(c->floats, (std::vector<double>{1.5, -2}));
    EXPECT_EQ(c->element_count(), 1u);

    auto rec = test::column("R", DataType::Record, "StandardStMan", "S", ColumnKind::Record);
    // Record columns have no batch form, so for_column gives no batch.
    EXPECT_FALSE(ColumnBatch::for_column(rec));
}

TEST(ColumnBatch, ReadsOfEveryTypeAndManagerEqualTheCellReads) {
    const std::string dir = make_all_types_table("batch_all_types", kRows);
    auto t = open_table(dir);
    ASSERT_TRUE(t);
    for (size_t c = 0; c < t->ncolumns(); ++c) {
        const ColumnDesc& d = t->desc().columns[c];
        SCOPED_TRACE(d.name);
        auto reader = ColumnReader::open(*t, c);
        ASSERT_TRUE(reader) << reader.error().message();
        auto cell_of = [&](uint64_t r) { return t->read_cell(c, r); };
        // The whole table, a middle range, and an empty range starting at kRows, which is valid
        // because it reads nothing.
        for (auto [first, count] : {std::pair<uint64_t, uint64_t>{0, kRows}, {3, 17}, {kRows, 0}}) {
            auto b = ColumnBatch::for_column(d);
            ASSERT_TRUE(b);
            auto ok = read_batch(*reader, first, count, *b);
            ASSERT_TRUE(ok) << ok.error().message();
            EXPECT_EQ(*b, per_cell_batch(d, iota_rows(first, count), cell_of)) << first << "+" << count;
        }
        for (const auto& rows : row_lists()) {
            auto b = ColumnBatch::for_column(d);
            auto ok = read_batch(*reader, rows, *b);
            ASSERT_TRUE(ok) << ok.error().message();
            EXPECT_EQ(*b, per_cell_batch(d, rows, cell_of));
        }
        auto b = ColumnBatch::for_column(d);
        // Rows 38, 39 and 40 run one past the end; the read fails with RowOutOfRange rather than
        // returning a short batch.
        auto beyond = read_batch(*reader, kRows - 2, 3, *b);
        ASSERT_FALSE(beyond);
        EXPECT_TRUE(beyond.error().is<TableReadError::RowOutOfRange>()) << beyond.error().message();
    }
}

TEST(ColumnBatch, BigEndianFilesAndBucketsOutOfRowOrder) {
    const std::string dir = test::make_big_endian_table("batch_big_endian");
    auto t = open_table(dir);
    ASSERT_TRUE(t);
    for (size_t c = 0; c < t->ncolumns(); ++c) {
        const ColumnDesc& d = t->desc().columns[c];
        auto reader = ColumnReader::open(*t, c);
        ASSERT_TRUE(reader);
        auto b = ColumnBatch::for_column(d);
        // Row 4 comes first, so stored cells are reached out of row order.
        std::vector<uint64_t> rows{4, 0, 1, 2, 3};
        ASSERT_TRUE(read_batch(*reader, rows, *b));
        EXPECT_EQ(*b, per_cell_batch(d, rows, [&](uint64_t r) { return t->read_cell(c, r); })) << d.name;
    }
}

TEST(ColumnBatch, MergedReadsLayEditsAddedAndDroppedRowsOverTheStoredCells) {
    const std::string dir = make_all_types_table("batch_merged", kRows);
    auto t = open_table(dir);
    ASSERT_TRUE(t);
    auto wt = test::writable(dir);
    const auto cols = test::all_types_columns();
    // Three new rows take the table to 43 rows, so row kRows + 1 (41) below is a new row's cell.
    wt.add_rows(3);
    for (size_t c = 0; c < cols.size(); ++c) {
        const DataType type = cols[c].desc.data_type;
        // An edited cell, cells put at a list of rows, a new row's cell.
        ASSERT_TRUE(wt.putcell(c, 2, cols[c].cell(type, 1000)));
        ASSERT_TRUE(wt.putcell(c, kRows + 1, cols[c].cell(type, 2000)));
        // put_rows takes the cells as one ArrayData of the element type, filled with one value per
        // listed row from cell(type, 3000 + i).
        if (cols[c].desc.kind == ColumnKind::Scalar && type != DataType::String) {
            std::vector<uint64_t> rows{10, 11, 12, 20};
            auto elements = *ArrayData::empty_of(type);
            std::visit(
                [&](auto& vec) {
                    using E = typename std::decay_t<decltype(vec)>::value_type;
                    // std::get<E> holds because a scalar column's cell is a value of exactly its
                    // element type.
                    for (uint64_t i = 0; i < rows.size(); ++i) vec.push_back(std::get<E>(cols[c].cell(type, 3000 + i)));
                },
                static_cast<ArrayDataVariant&>(elements));
            ASSERT_TRUE(wt.put_rows(c, rows, elements, {}));
        }
    }
    // Five rows go, among them stored row 0, row 11 of the put_rows list and new row 42, leaving
    // 43 - 5 = 38 rows.
    wt.drop_rows({0, 11, 25, 26, kRows + 2});
    ASSERT_EQ(wt.nrow(), kRows - 2);

    std::vector<std::vector<RecordValue>> merged_cells;
    for (size_t c = 0; c < wt.desc().columns.size(); ++c) {
        const ColumnDesc& d = wt.desc().columns[c];
        SCOPED_TRACE(d.name);
        // Reads the column with row numbers taken after the drops, laying wt's edits over the
        // stored table t.
        MergedColumn m(wt, t.get(), c);
        auto cell_of = [&](uint64_t r) { return m.cell(r); };
        auto all = m.cells(0, wt.nrow());
        ASSERT_TRUE(all) << all.error().message();
        // The range read must agree with single-cell reads row by row.
        for (uint64_t r = 0; r < wt.nrow(); ++r) EXPECT_EQ((*all)[r], *m.cell(r)) << r;
        merged_cells.push_back(std::move(*all));
        // Row 1 is stored row 2, whose edit it shows.
        EXPECT_EQ(*m.cell(1), test::all_types_columns()[c].cell(d.data_type, 1000));

        auto b = ColumnBatch::for_column(d);
        ASSERT_TRUE(read_batch(m, 0, wt.nrow(), *b));
        EXPECT_EQ(*b, per_cell_batch(d, iota_rows(0, wt.nrow()), cell_of));
        // Rows 24 and 25 fall past the dropped rows 25 and 26, so the mapping skips them; kRows -
        // 3 is the last row.
        for (const auto& rows : {std::vector<uint64_t>{9, 10, 11, 24, 25, 0}, std::vector<uint64_t>{kRows - 3, 1}}) {
            auto lb = ColumnBatch::for_column(d);
            ASSERT_TRUE(read_batch(m, rows, *lb));
            EXPECT_EQ(*lb, per_cell_batch(d, rows, cell_of));
        }
    }

    // The flush writes what the merged reads showed, without having read
    // each cell before the rows were dropped.
    auto flushed = wt.flush();
    ASSERT_TRUE(flushed) << flushed.error().message();
    // After the flush the written table has exactly the current rows, so row and stored row
    // coincide.
    EXPECT_TRUE(wt.stored_rows().identity());
    auto after = open_table(dir);
    ASSERT_TRUE(after);
    // Reopened from disk, every cell must equal what the merged reads returned before the flush.
    EXPECT_EQ(test::all_cells(*after), merged_cells);
}

TEST(ColumnBatch, MergedRawReadMatchesCellsAndRefusesWhatItCannotServe) {
    const std::string dir = make_all_types_table("batch_merged_raw", kRows);
    auto t = open_table(dir);
    auto wt = test::writable(dir);
    auto c = *t->column_index("S_Double");
    ASSERT_TRUE(wt.putcell(c, 4, RecordValue(-1.0)));
    wt.drop_rows({1});
    MergedColumn m(wt, t.get(), c);
    // A Double cell is 8 raw bytes.
    ASSERT_EQ(m.raw_cell_bytes(), 8u);
    std::vector<double> out(wt.nrow());
    // served is a result holding a bool: true when raw could fill the buffer with the merged
    // cells' bytes.
    auto served = m.raw(0, wt.nrow(), reinterpret_cast<uint8_t*>(out.data()), out.size() * 8);
    ASSERT_TRUE(served && *served);
    auto cells = m.cells(0, wt.nrow());
    for (uint64_t r = 0; r < wt.nrow(); ++r) EXPECT_EQ(RecordValue(out[r]), (*cells)[r]) << r;
    EXPECT_EQ(out[3], -1.0);  // row 4 before row 1 was dropped
    // Row 1 is stored row 2 once row 1 is dropped, holding the fixture value for row 2.
    EXPECT_EQ(out[1], std::get<double>(test::typed_value(DataType::Double, 2)));

    // An edit of another type: the caller reads values instead.
    ASSERT_TRUE(wt.putcell(c, 5, RecordValue(int32_t{1})));
    served = m.raw(0, wt.nrow(), reinterpret_cast<uint8_t*>(out.data()), out.size() * 8);
    ASSERT_TRUE(served);
    // Not an error: raw answers false, and the caller falls back to cells.
    EXPECT_FALSE(*served);
    // Strings have no raw form.
    EXPECT_EQ(MergedColumn(wt, t.get(), *t->column_index("S_String")).raw_cell_bytes(), 0u);
}

TEST(StoredRows, MapsRowsPastDroppedOnes) {
    StoredRows m;
    EXPECT_TRUE(m.identity());
    const uint64_t first[] = {1, 2};
    m.drop(first);  // stored 0 3 4 5 6 ...
    const uint64_t second[] = {0, 2};
    m.drop(second);  // stored 3 5 6 ...
    struct Case {
        uint64_t row, stored;
    };
    // Four rows dropped before it put row 10 at stored row 14.
    for (auto [row, stored] : {Case{0, 3}, Case{1, 5}, Case{2, 6}, Case{10, 14}}) EXPECT_EQ(m.stored_row(row), stored);
    std::vector<std::array<uint64_t, 3>> runs;
    // Groups consecutive stored rows: rows 0 to 3 map to 3, 5, 6, 7, giving runs {0, 3, 1} and {1,
    // 5, 3} as (row, stored, count).
    m.for_each_run(0, 4, [&](uint64_t r, uint64_t s, uint64_t n) { runs.push_back({r, s, n}); });
    EXPECT_EQ(runs, (std::vector<std::array<uint64_t, 3>>{{0, 3, 1}, {1, 5, 3}}));
    // clear brings back the identity mapping.
    m.clear();
    EXPECT_EQ(m.stored_row(7), 7u);
}

TEST(WritableTable, PutRowsBuffersRunsAndChecksEveryRowFirst) {
    TableDesc d;
    d.columns = {test::column("A", DataType::Int, "StandardStMan", "S")};
    auto wt = WritableTable::create("/data/t.ms", d);
    wt.add_rows(10);
    ASSERT_TRUE(wt.putcell(0, 3, RecordValue(int32_t{-9})));
    const uint64_t rows[] = {1, 2, 3, 7};
    ASSERT_TRUE(wt.put_rows(0, rows, ArrayData(std::vector<int32_t>{10, 20, 30, 70}), {}));
    // Rows 1, 2, 3 form one run and row 7 another.
    EXPECT_EQ(wt.edits(0).runs().size(), 2u);
    EXPECT_TRUE(wt.edits(0).sparse().empty());  // the newer run replaced row 3
    EXPECT_EQ(wt.edited_cell(0, 3), RecordValue(int32_t{30}));
    EXPECT_EQ(wt.edited_cell(0, 7), RecordValue(int32_t{70}));

    // Over the older runs: cut where the new rows fall.
    const uint64_t more[] = {2, 8};
    // Row 2 cuts the older run {1, 2, 3}, and the later write wins for that row; row 8 is new.
    ASSERT_TRUE(wt.put_rows(0, more, ArrayData(std::vector<int32_t>{-2, -8}), {}));
    std::vector<RecordValue> cells(10, RecordValue(int32_t{0}));
    // overlay writes the edited cells over the given values from row 0 on; rows with no edit keep
    // their 0.
    wt.overlay(0, 0, cells);
    std::vector<int32_t> want{0, 10, -2, 30, 0, 0, 0, 70, -8, 0};
    for (size_t r = 0; r < 10; ++r) EXPECT_EQ(cells[r], RecordValue(want[r])) << r;

    const uint64_t beyond[] = {4, 10};
    // Row 10 is one past the last of 10 rows; every row is checked first, so row 4 is not buffered
    // either.
    auto bad = wt.put_rows(0, beyond, ArrayData(std::vector<int32_t>{1, 2}), {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "row 10 is out of range (table has 10 rows)");
    EXPECT_EQ(wt.edited_cell(0, 4), std::nullopt);  // nothing buffered
}

}  // namespace
}  // namespace orvala
