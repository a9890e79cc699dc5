// Direct array columns of a StandardStMan (option bit 1, a fixed shape): each
// cell's elements lie in the column's data-bucket region, where any reader
// of the format looks for them; no array-file reference stands in for them.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>

#include "byteorder.h"
#include "create_table.h"
#include "flush_fixtures.h"
#include "ssm_writer.h"
#include "table_internal.h"

namespace orvala {
namespace {

using test::column;

ColumnDesc direct(ColumnDesc c) {
    c.option = 5;  // direct, fixed shape
    return c;
}

// I Int; P Double [3] direct; F Float [2] by reference (it keeps the array
// file in use beside the direct column).
TableDesc direct_desc() {
    TableDesc d;
    d.name = "direct";
    d.columns = {
        column("I", DataType::Int, "StandardStMan", "S"),
        direct(column("P", DataType::Double, "StandardStMan", "S", ColumnKind::Array, std::vector<int64_t>{3})),
        column("F", DataType::Float, "StandardStMan", "S", ColumnKind::Array, std::vector<int64_t>{2}),
    };
    return d;
}

RecordValue position(uint64_t r) {
    const double x = static_cast<double>(r);
    return ArrayValue{{3}, std::vector<double>{x, -x, x / 4}};
}

TEST(SsmDirect, CellsLieInTheirBucketRegionAndReadBack) {
    const uint64_t rows = 40;
    std::string dir = test::scratch_dir("ssm_direct");
    TableDesc d = direct_desc();
    std::vector<std::vector<RecordValue>> lists(3);
    for (uint64_t r = 0; r < rows; ++r) {
        lists[0].push_back(static_cast<int32_t>(r));
        lists[1].push_back(position(r));
        lists[2].push_back(test::floats({2}, {1.0f * r, 2.0f}));
    }
    ASSERT_TRUE(create_table(dir, d, lists));

    // 32 rows a bucket: I at 0 (128 bytes), P at 128 (32 cells of 24 bytes),
    // F's references at 896; buckets of 1152 bytes after the 512-byte header.
    auto data = test::read_file(dir + "/table.f0");
    ASSERT_GE(data.size(), 512 + 2 * 1152u);
    const uint8_t* p33 = data.data() + 512 + 1152 + 128 + 1 * 24;
    const double want[3] = {33.0, -33.0, 8.25};
    for (int k = 0; k < 3; ++k) {
        double got;
        std::memcpy(&got, p33 + 8 * k, 8);
        EXPECT_EQ(got, want[k]) << k;
    }
    // The array file holds F's cells only: ndim, one extent, two floats.
    EXPECT_EQ(test::read_file(dir + "/table.f0i").size(), 16 + rows * (4 + 4 + 8));

    auto t = test::open_table(dir);
    EXPECT_EQ(test::all_cells(*t), lists);
    // And so after a full rewrite that adds rows of defaults.
    auto wt = test::writable(dir);
    wt.add_rows(3);
    ASSERT_TRUE(wt.putcell(1, 41, position(7)));
    ASSERT_TRUE(wt.flush());
    EXPECT_EQ(test::cell(dir, "P", 41), position(7));
    EXPECT_EQ(test::cell(dir, "P", 42), RecordValue(ArrayValue{{3}, std::vector<double>(3, 0.0)}));
    EXPECT_EQ(test::cell(dir, "P", 39), position(39));
}

TEST(SsmDirect, ReferencedCellsOfADirectColumnStillRead) {
    // Files that keep a direct column's cells in the array file (as earlier
    // versions of this writer did) have a region of 8-byte references: the
    // reader sees that the region cannot hold the cells and follows them.
    ColumnDesc d = direct_desc().columns[1];
    std::vector<RecordValue> values;
    for (uint64_t r = 0; r < 5; ++r) values.push_back(position(r));
    for (bool in_buckets : {false, true}) {
        SsmWriteColumn w = ssm_write_column(d, values);
        ASSERT_TRUE(w.direct.has_value());
        if (!in_buckets) w.direct.reset();
        auto files = build_ssm_data("T", std::vector<SsmWriteColumn>{w}, 5, "S");
        ASSERT_TRUE(files) << files.error().message();
        EXPECT_EQ(files->array_file.has_value(), !in_buckets);
        std::optional<Buffer> array;
        if (files->array_file) array = Buffer::from_bytes(*files->array_file);
        auto f = StandardStManFile::from_buffers(Buffer::from_bytes(files->bucket_file), std::move(array), false);
        ASSERT_TRUE(f) << f.error().message();
        StandardStMan settings{"S", files->column_offsets, files->column_index_map};
        auto plan = ssm_plan(*f, settings, 0, d);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->direct, in_buckets);
        EXPECT_EQ(plan->layout.cell_size, in_buckets ? 24u : 8u);
        if (!in_buckets) {
            EXPECT_EQ(f->read_cell(settings, 0, 4, cell_column(d)).value(), position(4));
        }
    }
}

TEST(SsmDirect, ACellOfAnotherShapeIsRefused) {
    ColumnDesc d = direct_desc().columns[1];
    std::vector<RecordValue> values = {position(0), ArrayValue{{2}, std::vector<double>{1, 2}}};
    auto files = build_ssm_data("T", std::vector<SsmWriteColumn>{ssm_write_column(d, values)}, 2, "S");
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message(), "encode T.P: cell of shape [2] in a column of fixed shape [3]");
}

}  // namespace
}  // namespace orvala
