// Whole-column reads of StandardStMan array columns of large cells: runs of
// cells that follow each other in the array file are read by positioned
// reads of the file, anything else from the mapping. Whichever way, a
// reader gets the bytes of the table it opened.
#include <gtest/gtest.h>

#include <cstring>

#include "support/flush_fixtures.h"
#include "table/flush/create_table.h"
#include "table/raw_sink.h"

namespace orvala {
namespace {

constexpr uint32_t kSide = 16;  // cells of 16 x 16 doubles: 2 KiB each

TableDesc cube_desc() {
    TableDesc d;
    d.name = "cubes";
    d.columns = {test::column("A", DataType::Double, "StandardStMan", "S", ColumnKind::Array,
                              std::vector<int64_t>{kSide, kSide}),
                 test::column("N", DataType::Int, "StandardStMan", "S")};
    return d;
}

double element(uint64_t row, size_t i, double salt) { return salt + 1000.0 * static_cast<double>(row) + static_cast<double>(i); }

RecordValue cube(uint64_t row, double salt) {
    std::vector<double> v(kSide * kSide);
    for (size_t i = 0; i < v.size(); ++i) v[i] = element(row, i, salt);
    return ArrayValue{{kSide, kSide}, std::move(v)};
}

std::string write_cubes(const std::string& dir, uint64_t rows, double salt) {
    std::vector<std::vector<RecordValue>> lists(2);
    for (uint64_t r = 0; r < rows; ++r) {
        lists[0].push_back(cube(r, salt));
        lists[1].push_back(static_cast<int32_t>(r));
    }
    auto made = create_table(dir, cube_desc(), lists);
    EXPECT_TRUE(made) << (made ? "" : made.error().message());
    return dir;
}

// Rows [first, first + count) of column A through the raw path.
TableReadResult<std::vector<double>> read_cubes(const Table& t, uint64_t first, uint64_t count) {
    std::vector<double> out(count * kSide * kSide);
    const size_t cell = kSide * kSide * sizeof(double);
    BufferSink sink(reinterpret_cast<uint8_t*>(out.data()), out.size() * sizeof(double), cell, t.raw_swap_unit(0));
    if (auto ok = t.getcol_raw(0, first, count, sink); !ok) return std::unexpected(ok.error());
    return out;
}

void expect_cubes(const std::vector<double>& got, uint64_t first, uint64_t count, double salt) {
    ASSERT_EQ(got.size(), count * kSide * kSide);
    for (uint64_t r = 0; r < count; ++r)
        for (size_t i = 0; i < kSide * kSide; ++i)
            if (got[r * kSide * kSide + i] != element(first + r, i, salt)) {
                ADD_FAILURE() << "row " << first + r << " element " << i << ": " << got[r * kSide * kSide + i];
                return;
            }
}

TEST(SsmArrayRead, RunsOfLargeCellsReadAsStored) {
    // 5000 rows: several pieces of the read, each more cells than one
    // gathered read takes; ranges that start and end inside them.
    const std::string dir = write_cubes(test::scratch_dir("ssm_cubes"), 5000, 0.5);
    auto t = test::open_table(dir);
    ASSERT_TRUE(t);
    struct Range {
        uint64_t first, count;
    };
    for (Range r : {Range{0, 5000}, Range{17, 1203}, Range{4999, 1}, Range{2048, 600}}) {
        auto got = read_cubes(*t, r.first, r.count);
        ASSERT_TRUE(got) << got.error().message();
        expect_cubes(*got, r.first, r.count, 0.5);
    }
}

TEST(SsmArrayRead, ACellOfAnotherShapeIsRefusedWhereverItLies) {
    // The cell of row 700 has another shape: the rows before it read, a
    // read over it is refused naming that row, as the raw path always did.
    const std::string dir = test::scratch_dir("ssm_cubes_odd");
    std::vector<std::vector<RecordValue>> lists(2);
    for (uint64_t r = 0; r < 1000; ++r) {
        lists[0].push_back(r == 700 ? RecordValue(ArrayValue{{2, 2}, std::vector<double>{1, 2, 3, 4}}) : cube(r, 0));
        lists[1].push_back(static_cast<int32_t>(r));
    }
    ASSERT_TRUE(create_table(dir, cube_desc(), lists));
    auto t = test::open_table(dir);
    ASSERT_TRUE(t);
    auto before = read_cubes(*t, 0, 700);
    ASSERT_TRUE(before) << before.error().message();
    expect_cubes(*before, 0, 700, 0);
    auto over = read_cubes(*t, 600, 200);
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().get<TableReadError::RawUnsupported>(), nullptr) << over.error().message();
    EXPECT_NE(over.error().message().find("row 700"), std::string::npos) << over.error().message();
}

TEST(SsmArrayRead, ATableOpenedBeforeARewriteReadsItsOwnCells) {
    // The directory is written again while a table is open on it: the open
    // table maps the replaced files and must read their cells, not those of
    // the files now under the same names.
    const std::string dir = write_cubes(test::scratch_dir("ssm_cubes_replaced"), 3000, 0.25);
    auto old_table = test::open_table(dir);
    ASSERT_TRUE(old_table);
    write_cubes(dir, 3000, 0.75);
    auto got = read_cubes(*old_table, 0, 3000);
    ASSERT_TRUE(got) << got.error().message();
    expect_cubes(*got, 0, 3000, 0.25);
    auto new_table = test::open_table(dir);
    ASSERT_TRUE(new_table);
    auto fresh = read_cubes(*new_table, 0, 3000);
    ASSERT_TRUE(fresh) << fresh.error().message();
    expect_cubes(*fresh, 0, 3000, 0.75);
}

}  // namespace
}  // namespace orvala
