// Direct array columns of a StandardStMan (option bit 1, a fixed shape): each
// cell's elements lie in the column's data-bucket region, where any reader
// of the format looks for them; no array-file reference stands in for them.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>

#include "format/byteorder.h"
#include "table/flush/create_table.h"
#include "support/flush_fixtures.h"
#include "storage/ssm_writer.h"
#include "table/table_internal.h"
#include "support/test_bytes.h"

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

namespace orvala {
namespace {

// String arrays of a fixed shape (option bit 4) keep only their elements in
// the string buckets: per element a big-endian length and the bytes. Files
// of the other form (ndim, extents, a word, then the elements) still read,
// and so do lengths in a little-endian file's own order.
TEST(SsmFixedStrings, ContentHoldsOnlyTheElements) {
    ColumnDesc fixed = column("S", DataType::String, "StandardStMan", "S", ColumnKind::Array, std::vector<int64_t>{2});
    fixed.option = 4;
    ASSERT_TRUE(fixed_string_array(fixed));
    const ArrayData two(std::vector<std::string>{"first text", "2nd"});
    EXPECT_EQ(encode_fixed_string_array_content(two),
              test::hex("0000000a 66697273742074657874 00000003 326e64"));
    auto content = encode_fixed_string_array_content(two);
    EXPECT_EQ(decode_fixed_string_array_content(content, 2, true), std::get<std::vector<std::string>>(two));
    EXPECT_FALSE(decode_fixed_string_array_content(content, 1, true));   // bytes left over
    EXPECT_FALSE(decode_fixed_string_array_content(content, 3, true));   // runs past the end
    EXPECT_FALSE(decode_fixed_string_array_content(content, 2, false));  // lengths in the other order
    auto little = test::hex("0a000000 66697273742074657874 03000000 326e64");
    EXPECT_EQ(decode_fixed_string_array_content(little, 2, false), std::get<std::vector<std::string>>(two));

    // Written whole, then read by a table; the cell references 21 bytes.
    const uint64_t rows = 3;
    std::string dir = test::scratch_dir("ssm_fixed_strings");
    TableDesc d;
    d.name = "fs";
    d.columns = {fixed};
    std::vector<std::vector<RecordValue>> lists(1);
    for (uint64_t r = 0; r < rows; ++r)
        lists[0].push_back(ArrayValue{{2}, std::vector<std::string>{"row " + std::to_string(r), "long enough text"}});
    ASSERT_TRUE(create_table(dir, d, lists));
    auto t = test::open_table(dir);
    EXPECT_EQ(test::all_cells(*t), lists);
    auto file = StandardStManFile::open(dir, 0, false);
    ASSERT_TRUE(file);
    const StandardStMan& settings = std::get<StandardStMan>(t->column_set().data_managers[0].blob);
    auto cell = file->scalar_cell_raw(settings, 0, 1, cell_column(fixed));
    ASSERT_TRUE(cell);
    EXPECT_EQ(parse_string_ref(cell->bytes, false).length, 4 + 5 + 4 + 16);

    // A column without the fixed-shape option keeps the form with a shape,
    // which a reader expecting the fixed form still takes.
    ColumnDesc shaped = fixed;
    shaped.option = 0;
    EXPECT_FALSE(fixed_string_array(shaped));
    d.columns = {shaped};
    std::string old_dir = test::scratch_dir("ssm_shaped_strings");
    ASSERT_TRUE(create_table(old_dir, d, lists));
    auto old_file = StandardStManFile::open(old_dir, 0, false);
    auto old_cell = old_file->scalar_cell_raw(settings, 0, 2, cell_column(shaped));
    const std::vector<uint32_t> shape{2};
    auto read = old_file->read_string_array(old_cell->bytes, &shape);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->strings, std::get<std::vector<std::string>>(std::get<ArrayValue>(lists[0][2]).data));
    EXPECT_EQ(read->shape, shape);
}

}  // namespace
}  // namespace orvala
