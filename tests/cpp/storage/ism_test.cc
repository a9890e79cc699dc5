/*
 * Tests for IncrementalStMan files: it builds images with build_ism_data, opens them with IsmFile,
 * and checks reads by column, cell, raw bytes and value runs against the values written. Other
 * cases check how rows split into buckets, byte-exact output for zero rows, hand-built big-endian
 * files, a table from another program, corrupted files and columns the writer refuses. The helpers
 * build_all, build and open_image throw on failure, so a test stops with an exception rather than
 * a checked error. small_file and hand_built_be make fixed files that the read tests use or
 * corrupt.
 */
#include "storage/ism.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "format/byteorder.h"
#include "support/test_bytes.h"

namespace orvala {
namespace {

// IsmFile::open adds "/table.f<seq>" to this directory, as the missing-file message in RealTable
// shows.
const std::string kLwa = std::string(ORVALA_TEST_DATA) + "/lwa-downselected.ms";

// big_endian defaults to false to match what the writer produces; only the hand-built files are
// opened with true.
IsmFile open_image(std::vector<uint8_t> image, bool big_endian = false) {
    auto f = IsmFile::from_buffer(Buffer::from_bytes(std::move(image)), big_endian);
    if (!f) throw std::runtime_error(f.error().message());
    return std::move(*f);
}

// Only name, type and kind are set; shape and option keep their defaults unless a test sets them.
ColumnDesc column(std::string name, DataType type, ColumnKind kind = ColumnKind::Scalar) {
    ColumnDesc c;
    c.name = std::move(name);
    c.data_type = type;
    c.kind = kind;
    return c;
}

// The whole of a description "t" of these columns, in an IncrementalStMan.
std::expected<IsmData, StorageWriteError> build_all(const std::vector<ColumnDesc>& cols,
                                                                 const std::vector<std::vector<RecordValue>>& values,
                                                                 uint64_t rows) {
    // Position i goes to column i, so a test reads column c back as IsmColumn{name, c, type}.
    TableDesc desc;
    desc.name = "t";
    desc.columns = cols;
    std::vector<uint32_t> positions;
    for (uint32_t i = 0; i < cols.size(); ++i) positions.push_back(i);
    return build_ism_data(desc, positions, values, rows);
}

// Only the main file is returned; the array file in IsmData is dropped because every column here
// is scalar.
std::vector<uint8_t> build(const std::vector<ColumnDesc>& cols, const std::vector<std::vector<RecordValue>>& values,
                           uint64_t rows) {
    auto image = build_all(cols, values, rows);
    if (!image) throw std::runtime_error(image.error().message());
    return std::move(image->file);
}

// A value of the type that changes every `period` rows.
RecordValue value_for(DataType t, uint64_t row, uint64_t period) {
    // k is constant over each block of period rows: with period 4, rows 0–3 give k = 0 and row 4
    // gives k = 1. This makes one stored value per run.
    const int64_t k = static_cast<int64_t>(row / period);
    switch (t) {
        case DataType::Bool: return RecordValue(k % 2 == 1);
        case DataType::UChar: return RecordValue(static_cast<uint8_t>(k * 7));
        case DataType::Short: return RecordValue(static_cast<int16_t>(-k * 3));
        case DataType::UShort: return RecordValue(static_cast<uint16_t>(k * 5 + 60000));
        // The values chosen reach past small ranges: UShort near 60000, UInt above the int32
        // range, Int64 in multiples of 2^40.
        case DataType::Int: return RecordValue(static_cast<int32_t>(-k * 100003));
        case DataType::UInt: return RecordValue(static_cast<uint32_t>(4000000000u + k));
        case DataType::Int64: return RecordValue(int64_t{-(1ll << 40)} * k);
        case DataType::Float: return RecordValue(static_cast<float>(k) * 0.5f);
        case DataType::Double: return RecordValue(5.0e9 + static_cast<double>(k) / 3);
        case DataType::Complex: return RecordValue(std::complex<float>(static_cast<float>(k), -1.5f));
        case DataType::DComplex: return RecordValue(std::complex<double>(1e-3, static_cast<double>(k)));
        // Types not listed give an empty RecordValue.
        default: return RecordValue();
    }
}

// Every type that value_for handles: 11 columns, matching the row size of 58 bytes worked out in
// the next test.
const DataType kTypes[] = {DataType::Bool,   DataType::UChar, DataType::Short,   DataType::UShort,
                           DataType::Int,    DataType::UInt,  DataType::Int64,   DataType::Float,
                           DataType::Double, DataType::Complex, DataType::DComplex};

TEST(IsmRoundTrip, EveryTypeOverManyBuckets) {
    // 11 columns of 58 bytes a row: (32764 - 44) div (58 + 88) = 224 rows
    // per bucket, so 5000 rows take 23 buckets.
    const uint64_t rows = 5000;
    std::vector<ColumnDesc> cols;
    std::vector<std::vector<RecordValue>> values;
    // Each column changes at a different rate, so the number of run entries per bucket differs
    // from column to column.
    uint64_t period = 1;
    for (DataType t : kTypes) {
        cols.push_back(column(std::string("c") + data_type_name(t), t));
        std::vector<RecordValue> v;
        for (uint64_t r = 0; r < rows; ++r) v.push_back(value_for(t, r, period));
        values.push_back(std::move(v));
        period = period * 3 + 1;  // 1, 4, 13, 40, ... rows per value
    }
    IsmFile f = open_image(build(cols, values, rows));
    EXPECT_EQ(f.header().nr_buckets, 23u);
    // The second start row shows the 224 rows per bucket worked out above.
    EXPECT_EQ(f.index().start_rows[1], 224u);
    EXPECT_EQ(f.index().row_count(), rows);
    for (uint32_t c = 0; c < cols.size(); ++c) {
        IsmColumn col{cols[c].name, c, cols[c].data_type};
        // read_column takes a first row and a row count, not an end row.
        auto all = f.read_column(col, 0, rows);
        ASSERT_TRUE(all.has_value()) << all.error().message();
        EXPECT_EQ(*all, values[c]) << cols[c].name;
        // A middle range that starts and ends inside buckets.
        auto part = f.read_column(col, 1000, 1234);
        ASSERT_TRUE(part.has_value());
        EXPECT_TRUE(std::equal(part->begin(), part->end(), values[c].begin() + 1000)) << cols[c].name;
        // Rows 223 and 224 lie on either side of the first bucket boundary.
        for (uint64_t r : {0u, 223u, 224u, 2500u, 4999u}) EXPECT_EQ(*f.read_cell(col, r), values[c][r]);
        // The raw form: the stored bytes of each row, little-endian.
        const uint32_t size = *ism_cell_size(cols[c].data_type);
        std::vector<uint8_t> raw(rows * size);
        ASSERT_TRUE(f.read_raw(col, 0, rows, raw).has_value());
        // Writer(true) writes little-endian, one value per row with no runs, so it gives the
        // expected raw form of every row.
        Writer w(true);
        for (const RecordValue& v : values[c]) write_scalar_value(w, cols[c].data_type, v);
        EXPECT_EQ(raw, w.take()) << cols[c].name;
    }
}

// Runs end at value changes and at bucket boundaries. For example, value 2 spans rows 2000–2999
// but comes out as runs of 47 and 953 because bucket 1 starts at 2047.
TEST(IsmRoundTrip, RunsFollowStoredValuesAndBuckets) {
    // One Double column: 2047 rows per bucket. The value changes every 1000
    // rows; each bucket boundary also starts a new run.
    std::vector<ColumnDesc> cols{column("d", DataType::Double)};
    std::vector<std::vector<RecordValue>> values(1);
    for (uint64_t r = 0; r < 5000; ++r) values[0].push_back(RecordValue(static_cast<double>(r / 1000)));
    IsmFile f = open_image(build(cols, values, 5000));
    // There is one more start row than there are buckets; the last entry is the total row count.
    EXPECT_EQ(f.index().start_rows, (std::vector<uint64_t>{0, 2047, 4094, 5000}));
    EXPECT_EQ(f.index().bucket_numbers, (std::vector<uint32_t>{0, 1, 2}));
    // This covers 4000 rows from row 500, ending before row 4500, which is why the last run is 406
    // rows.
    auto reader = f.runs({"d", 0, DataType::Double}, 500, 4000);
    ASSERT_TRUE(reader.has_value());
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    for (;;) {
        // next gives an error, a run, or an empty optional at the end.
        auto run = reader->next();
        ASSERT_TRUE(run.has_value()) << run.error().message();
        if (!*run) break;
        // A run carries the stored bytes of its value, little-endian here.
        EXPECT_EQ(load_f64((*run)->value.data(), true), static_cast<double>((*run)->first_row / 1000));
        runs.emplace_back((*run)->first_row, (*run)->rows);
    }
    EXPECT_EQ(runs, (std::vector<std::pair<uint64_t, uint64_t>>{
                        {500, 500}, {1000, 1000}, {2000, 47}, {2047, 953}, {3000, 1000}, {4000, 94}, {4094, 406}}));
}

// 4100 rows at 2047 per bucket need 3 buckets. A run cannot cross a bucket, so each bucket stores
// the constant value again.
TEST(IsmLayout, ConstantColumnStoresOneValuePerBucket) {
    std::vector<ColumnDesc> cols{column("d", DataType::Double)};
    std::vector<std::vector<RecordValue>> values(1, std::vector<RecordValue>(4100, RecordValue(2.5)));
    IsmFile f = open_image(build(cols, values, 4100));
    ASSERT_EQ(f.header().nr_buckets, 3u);
    for (uint32_t b = 0; b < 3; ++b) {
        auto ci = f.column_index(b, 0);
        ASSERT_TRUE(ci.has_value());
        EXPECT_EQ(ci->count, 1u);
        // Row numbers in a column index are counted from the bucket's first row, so every bucket
        // has its entry at 0.
        EXPECT_EQ(ci->row(0), 0u);
    }
    // A row in the middle of the run reads the value stored at its start.
    EXPECT_EQ(*f.read_cell({"d", 0, DataType::Double}, 3000), RecordValue(2.5));
}

TEST(IsmLayout, AlternatingBoolsFitTheirBuckets) {
    // (32764 - 8) div (2 + 16) = 1819 rows per bucket with every value new.
    std::vector<ColumnDesc> cols{column("a", DataType::Bool), column("b", DataType::Bool)};
    std::vector<std::vector<RecordValue>> values(2);
    for (uint64_t r = 0; r < 4000; ++r) {
        values[0].push_back(RecordValue(r % 2 == 0));
        values[1].push_back(RecordValue(r % 2 == 1));
    }
    IsmFile f = open_image(build(cols, values, 4000));
    EXPECT_EQ(f.index().start_rows, (std::vector<uint64_t>{0, 1819, 3638, 4000}));
    // Bucket 0, column 1: one entry for each of its 1819 rows, because every value differs from
    // the one before.
    auto ci = f.column_index(0, 1);
    ASSERT_TRUE(ci.has_value());
    EXPECT_EQ(ci->count, 1819u);
    // Only the position and type select the data; the name "x" does not matter for the read.
    for (uint32_t c = 0; c < 2; ++c) EXPECT_EQ(*f.read_column({"x", c, DataType::Bool}, 0, 4000), values[c]);
}

TEST(IsmLayout, ZeroRowsByteExact) {
    std::vector<ColumnDesc> cols{column("i", DataType::Int)};
    std::vector<std::vector<RecordValue>> values(1);
    std::vector<uint8_t> image = build(cols, values, 0);
    // The header: "IncrementalStMan" version 5, little-endian, 32768-byte
    // buckets, none of them, then zeros to byte 512.
    auto header = test::hex(
        "bebebebe 35000000 10000000 496e6372656d656e74616c53744d616e 05000000"
        "00 00800000 00000000 00000000 00000000 00000000 ffffffff");
    // 512 bytes of padded header, then an index of 74 bytes holding no buckets.
    ASSERT_EQ(image.size(), 512u + 74u);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), image.begin()));
    EXPECT_TRUE(std::all_of(image.begin() + header.size(), image.begin() + 512, [](uint8_t b) { return b == 0; }));
    // The index: no buckets; start rows [0]; no bucket numbers.
    auto index = test::hex(
        "bebebebe 46000000 08000000 49534d496e646578 01000000 00000000"
        "19000000 05000000 426c6f636b 01000000 01000000 00000000"
        "15000000 05000000 426c6f636b 01000000 00000000");
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 512, image.end()), index);
    IsmFile f = open_image(image);
    EXPECT_EQ(f.index().row_count(), 0u);
    // A range of zero rows reads as empty, but a single cell at row 0 has no bucket and fails.
    EXPECT_EQ(f.read_column({"i", 0, DataType::Int}, 0, 0)->size(), 0u);
    EXPECT_EQ(f.read_cell({"i", 0, DataType::Int}, 0).error().message(), "row 0 not covered by any bucket");
}

// A big-endian file of one bucket (bucket size 64) holding two columns of
// rows 0..5: a Short column with values at rows 0 and 3, and an Int column
// with one value; row numbers 8 bytes wide when `wide`.
std::vector<uint8_t> hand_built_be(bool wide, uint32_t version = 4) {
    // Writer(false) writes big-endian. A version of 5 or higher also writes the bool flag that
    // version 4 lacks.
    Writer w(false);
    w.put_magic();
    w.put_object_start("IncrementalStMan", version);
    if (version >= 5) w.put_bool(true);
    for (uint32_t v : {64u, 1u, 0u, 0u, 0u}) w.put_u32(v);
    w.put_i32(-1);
    w.put_object_end();
    std::vector<uint8_t> out = w.take();
    // The header is padded to 512 bytes, followed by one zeroed bucket of 64 bytes.
    out.resize(512 + 64, 0);
    uint8_t* b = out.data() + 512;
    // Values: short 0x1234 at 0, short -2 at 2, int 77 at 4.
    store_u16(b + 4, 0x1234, false);
    store_u16(b + 6, 0xfffe, false);
    store_u32(b + 8, 77, false);
    uint32_t at = 12;
    // The bucket's first word gives the offset of its index part, 12, which follows 8 bytes of
    // values. The 0x10000000 bit is set only when row numbers are written 8 bytes wide, so the
    // reader must take the width from it.
    store_u32(b, at | (wide ? 0x10000000u : 0u), false);
    auto put_rows = [&](std::initializer_list<uint64_t> rows) {
        for (uint64_t r : rows) {
            if (wide) store_u64(b + at, r, false), at += 8;
            else store_u32(b + at, static_cast<uint32_t>(r), false), at += 4;
        }
    };
    // Short column: 2 entries at rows 0 and 3, with value offsets 0 and 2 counted from byte 4. Int
    // column: 1 entry at row 0, offset 4.
    store_u32(b + at, 2, false), at += 4;
    put_rows({0, 3});
    store_u32(b + at, 0, false), store_u32(b + at + 4, 2, false), at += 8;
    store_u32(b + at, 1, false), at += 4;
    put_rows({0});
    store_u32(b + at, 4, false), at += 4;
    // The index has one bucket, a block of start rows 0 and 6 as 64-bit values, then a block of
    // bucket numbers holding only 0.
    Writer iw(false);
    iw.put_magic();
    iw.put_object_start("ISMIndex", 2);
    iw.put_u32(1);
    iw.put_object_start("Block", 1);
    iw.put_u32(2);
    iw.put_u64(0);
    iw.put_u64(6);
    iw.put_object_end();
    iw.put_object_start("Block", 1);
    iw.put_u32(1);
    iw.put_u32(0);
    iw.put_object_end();
    iw.put_object_end();
    auto index = iw.take();
    out.insert(out.end(), index.begin(), index.end());
    return out;
}

TEST(IsmRead, HandBuiltBigEndianFiles) {
    for (bool wide : {false, true}) {
        IsmFile f = open_image(hand_built_be(wide), true);
        auto shorts = f.read_column({"s", 0, DataType::Short}, 0, 6);
        ASSERT_TRUE(shorts.has_value()) << shorts.error().message();
        std::vector<RecordValue> want;
        // A value holds from its entry row until the next entry, so rows 0–2 read 0x1234 and rows
        // 3–5 read -2.
        for (int16_t v : {0x1234, 0x1234, 0x1234, -2, -2, -2}) want.push_back(RecordValue(v));
        EXPECT_EQ(*shorts, want);
        // Row 5 of the Int column reads the single value stored at row 0.
        EXPECT_EQ(*f.read_cell({"i", 1, DataType::Int}, 5), RecordValue(int32_t{77}));
    }
}

TEST(IsmRead, RealTable) {
    // IncrementalStMan columns of a table written by another program: one
    // bucket each, every value constant over the 210 rows.
    struct Case {
        uint32_t seq;
        DataType type;
        RecordValue value;
    };
    const Case cases[] = {
        {7, DataType::Int, RecordValue(int32_t{0})},     // ARRAY_ID
        {9, DataType::Double, RecordValue(13.00001)},    // EXPOSURE (approximately)
        {14, DataType::Double, RecordValue(13.00001)},   // INTERVAL
        {19, DataType::Double, RecordValue(5028807244.895898)},  // TIME
    };
    for (const Case& c : cases) {
        // seq selects the file table.f<seq> in the table directory.
        auto f = IsmFile::open(kLwa, c.seq, false);
        ASSERT_TRUE(f.has_value()) << f.error().message();
        EXPECT_EQ(f->index().row_count(), 210u);
        IsmColumn col{"c", 0, c.type};
        auto all = f->read_column(col, 0, 210);
        ASSERT_TRUE(all.has_value()) << all.error().message();
        ASSERT_EQ(all->size(), 210u);
        // Every row must equal row 0, since each column is constant over the table.
        EXPECT_TRUE(std::all_of(all->begin(), all->end(), [&](const RecordValue& v) { return v == (*all)[0]; }));
        if (c.type == DataType::Int) EXPECT_EQ((*all)[0], c.value);
        else EXPECT_NEAR(std::get<double>((*all)[0]), std::get<double>(c.value), 1e-4);
    }
    EXPECT_EQ(IsmFile::open(kLwa, 99, false).error().message(),
              kLwa + "/table.f99: No such file or directory (os error 2)");
}

// A little-endian file of 10 Int rows (values 0,0,1,1,...) to corrupt.
std::vector<uint8_t> small_file() {
    std::vector<ColumnDesc> cols{column("i", DataType::Int)};
    std::vector<std::vector<RecordValue>> values(1);
    for (int32_t r = 0; r < 10; ++r) values[0].push_back(RecordValue(r / 2));
    return build(cols, values, 10);
}

TEST(IsmRead, CorruptFilesGiveErrors) {
    const size_t b = 512;                 // the bucket
    const size_t index_at = 512 + 32768;  // the index
    // Bucket 0: W = 4 + 5 values × 4 = 24, then count 5, rows, offsets.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> corrupt;
        bool at_open;
        std::string message;
    };
    // Cases with at_open set fail in from_buffer, which checks the header and index. The others
    // open fine and fail only when read_column parses bucket 0. In that bucket, b+24 holds the
    // entry count, rows start at b+28 and offsets follow at b+48. For example, writing 1 at b+36
    // puts the third entry's row (4) below the second's (2).
    const Case cases[] = {
        {"header type", [](auto& f) { f[12] = 'X'; }, true,
         "unexpected object type \"XncrementalStMan\", expected \"IncrementalStMan\""},
        {"big-endian flag", [](auto& f) { f[32] = 1; }, true,
         "data file endian flag true does not match table flag false"},
        {"bucket count past the file", [](auto& f) { store_u32(f.data() + 37, 5, true); }, true,
         "IncrementalStMan index at offset 164352 lies beyond the end of the file (33362 bytes)"},
        {"index type", [&](auto& f) { f[index_at + 12] = 'J'; }, true,
         "unexpected object type \"JSMIndex\", expected \"ISMIndex\""},
        {"bucket number", [&](auto& f) { store_u32(f.data() + f.size() - 4, 1, true); }, true,
         "bucket 1 is out of range (file has 1)"},
        {"start rows descending", [&](auto& f) { store_u32(f.data() + index_at + 49, 20, true); }, true,
         "IncrementalStMan index: bucket start rows are not ascending at entry 1"},
        {"start rows short", [&](auto& f) { store_u32(f.data() + index_at + 45, 1, true); }, true,
         "IncrementalStMan index holds 1 bucket start rows for 1 buckets"},
        {"index offset past the bucket", [&](auto& f) { store_u32(f.data() + b, 40000, true); }, false,
         "IncrementalStMan bucket 0: index part at offset 40000 runs past the bucket end (32768 bytes)"},
        {"entry count past the bucket", [&](auto& f) { store_u32(f.data() + b + 24, 0x0fffffff, true); }, false,
         "IncrementalStMan bucket 0: index part at offset 24 runs past the bucket end (32768 bytes)"},
        {"value offset past the values", [&](auto& f) { store_u32(f.data() + b + 24 + 4 + 20 + 8, 20, true); }, false,
         "IncrementalStMan bucket 0: value at offset 20 (4 bytes) lies outside the value area (20 bytes)"},
        {"first entry after row 0", [&](auto& f) { store_u32(f.data() + b + 28, 1, true); }, false,
         "column i of the IncrementalStMan has no data for row 0"},
        {"entries out of order", [&](auto& f) { store_u32(f.data() + b + 36, 1, true); }, false,
         "IncrementalStMan bucket 0: column i has entries out of row order"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = small_file();
        c.corrupt(image);
        // Each case starts from a fresh image, so corruptions never combine.
        auto f = IsmFile::from_buffer(Buffer::from_bytes(image), false);
        if (c.at_open) {
            ASSERT_FALSE(f.has_value()) << c.what;
            EXPECT_EQ(f.error().message(), c.message) << c.what;
            continue;
        }
        ASSERT_TRUE(f.has_value()) << c.what << ": " << f.error().message();
        auto col = f->read_column({"i", 0, DataType::Int}, 0, 10);
        ASSERT_FALSE(col.has_value()) << c.what;
        EXPECT_EQ(col.error().message(), c.message) << c.what;
    }
}

TEST(IsmRead, ColumnsItCannotServe) {
    IsmFile f = open_image(small_file());
    EXPECT_EQ(f.read_cell({"s", 0, DataType::String}, 0).error().message(),
              "IncrementalStMan strings are not supported yet");
    // An IsmColumn whose fourth field is true is refused as not scalar.
    EXPECT_EQ(f.read_cell({"a", 0, DataType::Int, true}, 0).error().message(),
              "column a is not a scalar IncrementalStMan column");
    EXPECT_EQ(f.read_cell({"r", 0, DataType::Record}, 0).error().message(),
              "array columns are not supported yet (column r (Record))");
    EXPECT_EQ(f.read_cell({"i", 0, DataType::Int}, 10).error().message(), "row 10 not covered by any bucket");
    // Reading from row 5 for 1000 rows fails at row 10, the first row past the file's 10 rows.
    EXPECT_EQ(f.read_column({"i", 0, DataType::Int}, 5, 1000).error().message(), "row 10 not covered by any bucket");
}

TEST(IsmWrite, RefusesWhatItCannotStore) {
    std::vector<std::vector<RecordValue>> one(1);
    // With zero rows, each refusal comes from the column description alone, before any cell is
    // encoded.
    auto err = [&](ColumnDesc c) { return build_all({c}, one, 0).error().message(); };
    EXPECT_EQ(err(column("s", DataType::String, ColumnKind::Array)),
              "IncrementalStMan array column s of String cells is not writable");
    ColumnDesc flags = column("f", DataType::Bool, ColumnKind::Array);
    // Even a direct, fixed-shape Bool array column is refused.
    flags.option = 5;
    flags.shape = std::vector<int64_t>{4};
    EXPECT_EQ(err(flags), "IncrementalStMan array column f of Bool cells is not writable");
    EXPECT_EQ(err(column("r", DataType::Record, ColumnKind::Record)), "encode t.r: values of type Record cannot be stored by an IncrementalStMan");
    // 1200 DComplex columns: 4 + 12 × 1200 + 16 × 1200 bytes exceed a bucket.
    std::vector<ColumnDesc> wide(1200, column("z", DataType::DComplex));
    std::vector<std::vector<RecordValue>> none(1200);
    EXPECT_EQ(build_all(wide, none, 0).error().message(),
              "IncrementalStMan row of 1200 columns (19200 bytes of values) does not fit a bucket of 32768 bytes");
}

}  // namespace
}  // namespace orvala
