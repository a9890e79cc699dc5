// StandardStManFile over hand-built big-endian files, and over damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "format/aipsio.h"
#include "format/byteorder.h"
#include "storage/ssm.h"
#include "storage/ssm_writer.h"
#include "support/test_bytes.h"

namespace orvala {
namespace {

using test::hex;

// ---- hand-built files ----

struct HeaderFields {
    // The defaults describe an empty version-3 file: no data buckets, one index at offset 8 of
    // bucket 0, and no string bucket (-1). Each test overrides only the fields it needs.
    uint32_t version = 3;
    bool flag = true;
    uint32_t bucket_size = 128;
    uint32_t nr_buckets = 0;
    uint32_t nr_idx_buckets = 1;
    int32_t first_idx_bucket = 0;
    int32_t idx_bucket_offset = 8;
    int32_t last_string_bucket = -1;
    uint32_t index_length = 0;
    uint32_t nr_indices = 1;
};

// The fields are written in the order the reader takes them. The flag is written only from version
// 3 on, so a version-2 header is one byte shorter and every later field moves back by one.
std::vector<uint8_t> header_bytes(const HeaderFields& f, bool big_endian) {
    // Writer is given the inverse of big_endian; every builder in this file passes it the same
    // way.
    Writer w(!big_endian);
    w.put_magic();
    w.put_object_start("StandardStMan", f.version);
    if (f.version >= 3) w.put_bool(f.flag);
    w.put_u32(f.bucket_size);
    w.put_u32(f.nr_buckets);
    // These are the three words that the layout note in DamagedHeadersAndIndexesAreRefused calls
    // cache, free and first free. The files here have no free buckets, so the first-free word is
    // -1.
    w.put_u32(0);
    w.put_u32(0);
    w.put_i32(-1);
    w.put_u32(f.nr_idx_buckets);
    w.put_i32(f.first_idx_bucket);
    w.put_i32(f.idx_bucket_offset);
    w.put_i32(f.last_string_bucket);
    w.put_u32(f.index_length);
    w.put_u32(f.nr_indices);
    w.put_object_end();
    return w.take();
}

// An "SSMIndex" with a one-pair free-space map and 64-bit last rows (a
// Block of version 2).
std::vector<uint8_t> index_bytes(uint32_t rows_per_bucket, uint32_t columns, const std::vector<uint64_t>& last_rows,
                                 const std::vector<uint32_t>& buckets, bool big_endian) {
    // This builds the same stream shape as index_stream below, but with a non-empty map and 64-bit
    // last rows. The reader must therefore step over real map content before it reaches the two
    // Blocks.
    Writer w(!big_endian);
    w.put_magic();
    w.put_object_start("SSMIndex", 1);
    // The bucket count comes first, and the bucket-number Block repeats it at the end. Both are
    // taken from buckets.size(), so the two always agree here.
    w.put_u32(static_cast<uint32_t>(buckets.size()));
    w.put_u32(rows_per_bucket);
    w.put_u32(columns);
    // This is a map holding one pair (5 to 6). It is written only so that the parser has bytes to
    // skip.
    w.put_object_start("SimpleOrderedMap", 1);
    w.put_i32(0);
    w.put_u32(1);
    w.put_u32(1);
    w.put_i32(5);
    w.put_i32(6);
    w.put_object_end();
    // Block version 2 holds each last row as a u64. index_stream's narrow form writes version 1
    // with u32s instead.
    w.put_object_start("Block", 2);
    w.put_u32(static_cast<uint32_t>(last_rows.size()));
    for (uint64_t r : last_rows) w.put_u64(r);
    w.put_object_end();
    // The bucket numbers are always written as u32 in a version-1 Block.
    w.put_object_start("Block", 1);
    w.put_u32(static_cast<uint32_t>(buckets.size()));
    for (uint32_t b : buckets) w.put_u32(b);
    w.put_object_end();
    w.put_object_end();
    return w.take();
}

// This is a file image with a 512-byte header area followed by equal buckets. For example, with
// 256-byte buckets, bucket 3 starts at 512 + 3 * 256 = 1280.
struct HandFile {
    uint32_t bucket_size;
    std::vector<uint8_t> bytes;

    // The size and offsets are computed in 64 bits, so a large bucket count times bucket size
    // cannot wrap around in 32 bits.
    HandFile(uint32_t bs, uint32_t buckets) : bucket_size(bs), bytes(512 + uint64_t{buckets} * bs, 0) {}
    // This returns a raw pointer into bytes, so it is only valid until bytes is reallocated or
    // replaced.
    uint8_t* at(uint32_t bucket, uint32_t offset) { return bytes.data() + 512 + uint64_t{bucket} * bucket_size + offset; }
    void put(uint32_t bucket, uint32_t offset, const std::vector<uint8_t>& b) {
        std::memcpy(at(bucket, offset), b.data(), b.size());
    }
    // The header is copied over the start of the 512-byte area, and the rest of that area stays
    // zero.
    void header(const std::vector<uint8_t>& h) { std::memcpy(bytes.data(), h.data(), h.size()); }
};

// This returns only the characters, with no terminator and no length word; callers write the
// length themselves where the format needs one.
std::vector<uint8_t> text(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Five rows in two data buckets out of order (rows 0-2 in bucket 3, rows 3-4
// in bucket 0), the index in bucket 1 and strings in bucket 2; columns Int
// at 0, Bool at 12, variable String at 16, Int array at 52, DComplex at 76.
HandFile big_endian_file(uint32_t version) {
    // The file has four 256-byte buckets, numbered 0 to 3.
    HandFile f(256, 4);
    // Three rows per bucket and five columns. Last rows {2, 4} paired with buckets {3, 0} put rows
    // 0-2 in bucket 3 and rows 3-4 in bucket 0, so the reader has to follow the index rather than
    // the file order.
    auto index = index_bytes(3, 5, {2, 4}, {3, 0}, true);
    HeaderFields h;
    h.bucket_size = 256;
    h.version = version;
    h.nr_buckets = 4;
    h.first_idx_bucket = 1;
    // The header names bucket 2 as the string bucket, which is where the long strings below are
    // placed.
    h.last_string_bucket = 2;
    h.index_length = static_cast<uint32_t>(index.size());
    f.header(header_bytes(h, true));
    // These are the 8 bytes in front of the index stream, matching the default idx_bucket_offset
    // of 8. The second word is the link that ChainedFile also writes at offset 4; all ones there
    // means no next bucket.
    f.put(1, 0, hex("ffffffff ffffffff"));
    f.put(1, 8, index);
    // Int: 1, -2, 0x01020304 | 7, 8
    f.put(3, 0, hex("00000001 fffffffe 01020304"));
    // Rows 3 and 4 are the first two rows of bucket 0, so they sit at offsets 0 and 4.
    f.put(0, 0, hex("00000007 00000008"));
    // Bool: true, false, true | false, true
    f.put(3, 12, hex("05"));
    // 0x02 is binary 10: row 3 (the low bit) is false and row 4 is true.
    f.put(0, 12, hex("02"));
    // String: "hi" | 20 bytes in bucket 2 at 0 | "" | "nine byte" in bucket 2 at 20 | "ok"
    f.put(3, 16, text("hi"));
    f.put(3, 24, hex("00000002"));
    // Row 1's cell is a reference: bucket 2, offset 0, length 0x14 = 20. Row 2's cell at 40 stays
    // all zero, which reads as the empty string.
    f.put(3, 28, hex("00000002 00000000 00000014"));
    // Row 3 is the first row of bucket 0, so its cell is at 16. It refers to bucket 2, offset 0x14
    // = 20, length 9, so the nine-byte string is stored out of line.
    f.put(0, 16, hex("00000002 00000014 00000009"));
    // Row 4 is the second row of bucket 0, so its cell is at 28. As with row 0, the characters are
    // inline and the length word is at 28 + 8 = 36.
    f.put(0, 28, text("ok"));
    f.put(0, 36, hex("00000002"));
    // This is the 16-byte head of string bucket 2. 0x1d = 29 = 20 + 9 used bytes, and the last
    // word is all ones. Reference offset 0 maps to byte 16 of the bucket, just past this head.
    f.put(2, 0, hex("00000000 0000001d 000000d3 ffffffff"));
    // This is offset 0 of the string data, placed directly after the 16-byte head.
    f.put(2, 16, text("twenty bytes of text"));
    // This is offset 20 of the string data (byte 36 of the bucket), following the 20-byte string.
    f.put(2, 36, text("nine byte"));
    // Int array references: 16 | 0 | 56 | 0 | 0
    f.put(3, 52, hex("0000000000000010 0000000000000000 0000000000000038"));
    // DComplex: (1.5, -2) in row 0, (3, 4) in row 4
    f.put(3, 76, hex("3ff8000000000000 c000000000000000"));
    // Row 4 is the second row of bucket 0, so its DComplex cell starts 16 bytes after the column's
    // offset: 76 + 16 = 92.
    f.put(0, 92, hex("4008000000000000 4010000000000000"));
    return f;
}

// Version 1: every array carries a reference count.
std::vector<uint8_t> big_endian_array_file() {
    // This is an array file with its arrays at bytes 16 and 56, the references stored in the Int
    // array column of big_endian_file. The first array takes the ten words between them (56 = 16 +
    // 40).
    return hex("00000001 00000000 00000000 00000000"
               "00000001 00000002 00000002 00000003 00000001 00000002 00000003 00000004 00000005 00000006"
               "00000001 00000001 00000002 0000000a 00000014");
}

// The column offsets match the offsets used in big_endian_file. Every column uses index 0, the
// file's only index.
const StandardStMan kBeSettings{"hand", {0, 12, 16, 52, 76}, {0, 0, 0, 0, 0}};
const CellColumn kInt{"i", DataType::Int, CellKind::Scalar, 0};
const CellColumn kBool{"b", DataType::Bool, CellKind::Scalar, 0};
const CellColumn kStr{"s", DataType::String, CellKind::Scalar, 0};
const CellColumn kArr{"a", DataType::Int, CellKind::Array, 0};
const CellColumn kDc{"d", DataType::DComplex, CellKind::Scalar, 0};

// The same data is read under header versions 2 and 3, which differ only by the flag byte. A
// misread flag would shift every later header field.
TEST(SsmReader, HandBuiltBigEndianFilesRead) {
    for (uint32_t version : {2u, 3u}) {
        HandFile f = big_endian_file(version);
        // The last argument is the table's byte-order flag. It must match the flag stored in the
        // data file's header.
        auto file = StandardStManFile::from_buffers(Buffer::from_bytes(f.bytes),
                                                    Buffer::from_bytes(big_endian_array_file()), true);
        ASSERT_TRUE(file) << file.error().message();
        const auto& ix = file->indices();
        ASSERT_EQ(ix.size(), 1u);
        EXPECT_EQ(ix[0].rows_per_bucket, 3u);
        EXPECT_EQ(ix[0].column_count, 5u);
        EXPECT_EQ(ix[0].last_rows, (std::vector<uint64_t>{2, 4}));
        EXPECT_EQ(ix[0].bucket_numbers, (std::vector<uint32_t>{3, 0}));

        // The helper turns a failed read into an exception carrying its message, so one bad cell
        // fails the test with the reader's own error text.
        auto cell = [&](const CellColumn& c, size_t pos, uint64_t row) {
            auto v = file->read_cell(kBeSettings, pos, row, c);
            if (!v) throw std::runtime_error(v.error().message());
            return *v;
        };
        std::vector<int32_t> ints = {1, -2, 0x01020304, 7, 8};
        std::vector<bool> bools = {true, false, true, false, true};
        std::vector<std::string> strs = {"hi", "twenty bytes of text", "", "nine byte", "ok"};
        for (uint64_t r = 0; r < 5; ++r) {
            EXPECT_EQ(cell(kInt, 0, r), RecordValue(ints[r])) << r;
            EXPECT_EQ(cell(kBool, 1, r), RecordValue(static_cast<bool>(bools[r]))) << r;
            EXPECT_EQ(cell(kStr, 2, r), RecordValue(strs[r])) << r;
        }
        EXPECT_EQ(cell(kArr, 3, 0), RecordValue(ArrayValue{{3, 2}, ArrayData(std::vector<int32_t>{1, 2, 3, 4, 5, 6})}));
        EXPECT_EQ(cell(kArr, 3, 2), RecordValue(ArrayValue{{2}, ArrayData(std::vector<int32_t>{10, 20})}));
        // Row 1's reference word is 0. That is reported as an error for the row, not as an empty
        // array.
        auto empty = file->read_cell(kBeSettings, 3, 1, kArr);
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error().message(), "row 1 of a has no array (empty reference)");
        EXPECT_EQ(cell(kDc, 4, 0), RecordValue(std::complex<double>(1.5, -2)));
        EXPECT_EQ(cell(kDc, 4, 4), RecordValue(std::complex<double>(3, 4)));

        // The runs follow the index's bucket numbers.
        auto cursor = file->runs(file->column_layout(kBeSettings, 0, kInt).value(), 0, 5);
        ASSERT_TRUE(cursor);
        SsmRun run;
        // The first run is rows 0-2 from bucket 3: the bucket listed first in the index, not the
        // first bucket in the file.
        ASSERT_TRUE(cursor->next(run).value());
        EXPECT_EQ(run.rows, 3u);
        // The run's bytes are compared as an address: they must point into the file's own buffer
        // at the start of bucket 3, not into a copy.
        EXPECT_EQ(run.bytes.data(), f.at(3, 0) - f.bytes.data() + file->file_bytes().data());
        ASSERT_TRUE(cursor->next(run).value());
        EXPECT_EQ(run.first_row, 3u);
        // The second run holds rows 3-4, read from bucket 0.
        EXPECT_EQ(std::vector<uint8_t>(run.bytes.begin(), run.bytes.end()), hex("00000007 00000008"));
        // When the walk is exhausted, next returns false rather than an error.
        EXPECT_FALSE(cursor->next(run).value());
    }
}

TEST(SsmReader, AFileInTheOtherByteOrderIsRefusedWithTheEndianMessage) {
    HandFile f = big_endian_file(3);
    // The big-endian file is opened under a little-endian table flag.
    auto as_little = StandardStManFile::from_buffers(Buffer::from_bytes(f.bytes), std::nullopt, false);
    ASSERT_FALSE(as_little);
    EXPECT_EQ(as_little.error().message(), "data file endian flag true does not match table flag false");

    std::vector<RecordValue> none;
    CellColumn i{"i", DataType::Int, CellKind::Scalar, 0};
    // A zero-row file from the writer carries flag false, so opening it as big-endian must fail
    // the other way round.
    auto d = build_ssm_data("T", std::vector<SsmWriteColumn>{{i, none}}, 0, "m").value();
    auto as_big = StandardStManFile::from_buffers(Buffer::from_bytes(d.bucket_file), std::nullopt, true);
    ASSERT_FALSE(as_big);
    EXPECT_EQ(as_big.error().message(), "data file endian flag false does not match table flag true");
}

TEST(SsmReader, LastRowsWithoutBucketNumberAreNotCovered) {
    HandFile f = big_endian_file(3);
    // The index lists two last rows but only one bucket number, so rows 3-4 have no bucket to
    // point to.
    auto index = index_bytes(3, 5, {2, 4}, {3}, true);  // no bucket for rows 3-4
    // The shorter index replaces the old one at the same place. Its 4 spare bytes from the longer
    // stream are left behind after it.
    f.put(1, 8, index);
    // The header is rebuilt because index_length must equal the new, shorter stream size.
    HeaderFields h;
    h.bucket_size = 256;
    h.nr_buckets = 4;
    h.first_idx_bucket = 1;
    h.last_string_bucket = 2;
    h.index_length = static_cast<uint32_t>(index.size());
    f.header(header_bytes(h, true));
    auto file = StandardStManFile::from_buffers(Buffer::from_bytes(f.bytes), std::nullopt, true);
    ASSERT_TRUE(file) << file.error().message();
    // Row 2 is still within the one paired bucket, so it reads normally.
    EXPECT_TRUE(file->read_cell(kBeSettings, 0, 2, kInt));
    auto r = file->read_cell(kBeSettings, 0, 3, kInt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "row 3 not covered by any indexed bucket");
}

// ---- damaged files ----

// Int, String, Int array and String array over 33 rows; row 1's string
// (3000 bytes) fills string buckets 3 and 4 and goes on in 5.
struct Base {
    // This is the writer's output that each damage case patches. Every case builds a fresh Base so
    // that no damage carries over.
    SsmData data;
    std::vector<std::vector<RecordValue>> values;
    StandardStMan settings;
    std::vector<CellColumn> cols = {{"i", DataType::Int, CellKind::Scalar, 0},
                                    {"s", DataType::String, CellKind::Scalar, 0},
                                    {"a", DataType::Int, CellKind::Array, 0},
                                    {"sa", DataType::String, CellKind::Array, 0}};

    // With 33 rows at 32 rows per bucket, rows 0-31 fill data bucket 0 and row 32 sits alone in
    // bucket 1.
    Base() {
        const uint64_t n = 33;
        values.resize(4);
        for (uint64_t r = 0; r < n; ++r) {
            values[0].push_back(RecordValue(static_cast<int32_t>(r)));
            // Row 1's 3000-byte string is long enough to need a chain of string buckets.
            values[1].push_back(RecordValue(r == 1 ? std::string(3000, 'q') : std::string("x")));
            values[2].push_back(RecordValue(ArrayValue{{2, 2}, ArrayData(std::vector<int32_t>{1, 2, 3, 4})}));
            values[3].push_back(RecordValue(ArrayValue{{2}, ArrayData(std::vector<std::string>{"abc", "de"})}));
        }
        std::vector<SsmWriteColumn> w;
        for (size_t i = 0; i < 4; ++i) w.push_back({cols[i], values[i]});
        data = build_ssm_data("T", w, n, "m").value();
        // The settings are copied straight from the writer's offsets and index map, so lookups
        // match the layout that was written.
        settings = {data.name, data.column_offsets, data.column_index_map};
    }
    // The bucket size is 32 rows times the cell widths: Int 4 * 32 = 128, String 12 * 32 = 384,
    // array reference 8 * 32 = 256, and string array 12 * 32 = 384, giving 1152 bytes in total.
    uint32_t bucket_size() const { return 128 + 384 + 256 + 384; }
    uint8_t* bucket(uint32_t b, uint32_t offset) { return data.bucket_file.data() + 512 + b * bucket_size() + offset; }
    // This finds the bucket as row / 32 and the slot as row % 32 times the cell width: 8 for the
    // array column, 4 for Int, and 12 for both string columns. For example, cell(1, 1) is bucket 0
    // at column_offsets[1] + 12.
    uint8_t* cell(size_t col, uint64_t row) { return bucket(static_cast<uint32_t>(row / 32), data.column_offsets[col] + static_cast<uint32_t>(row % 32) * (col == 2 ? 8 : col == 0 ? 4 : 12)); }
    // The files are opened as little-endian, matching the writer's flag.
    SsmResult<StandardStManFile> open(bool with_array_file = true) const {
        std::optional<Buffer> a;
        if (with_array_file) a = Buffer::from_bytes(*data.array_file);
        // When with_array_file is false, the array file is left out entirely, so array columns
        // must fail on read rather than at open.
        return StandardStManFile::from_buffers(Buffer::from_bytes(data.bucket_file), std::move(a), false);
    }
};

// This patches a u32 in place. The default byte order is little-endian, the order of the writer's
// own fields.
void patch_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t v, bool le = true) { store_u32(bytes.data() + at, v, le); }

// Bytes written over a file at `at`, and the message the damage must give.
struct PatchCase {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
    std::string message;
};

TEST(SsmReader, DamagedHeadersAndIndexesAreRefused) {
    // Header fields of the files written here: flag at 29, then u32/i32 words
    // from 30: bucket size, buckets, cache, free, first free, index buckets,
    // first index bucket (54), index offset (58), last string (62), index
    // length (66), index count (70).
    std::vector<PatchCase> cases = {
        {"type name", 8 + 4, text("X"), "unexpected object type \"XtandardStMan\", expected \"StandardStMan\""},
        {"byte order", 29, hex("01"), "data file endian flag true does not match table flag false"},
        {"bucket size", 30, hex("08000000"), "bucket size 8 is below the 16-byte minimum"},
        {"index offset", 58, hex("80040000"), "index offset 1152 lies beyond a bucket of 1152 bytes"},
        {"no index bucket", 54, hex("ffffffff"), "index says bucket -1 but the file has no such bucket"},
        {"index bucket past the file", 54, hex("63000000"), "index says bucket 99 but the file has no such bucket"},
        {"index bucket past the header's count", 34, hex("02000000"),
         "index says bucket 2 but the file has no such bucket"},
        {"one index too many", 70, hex("02000000"), "buffer too short: need 4 bytes at offset 134, have 134"},
    };
    for (const auto& c : cases) {
        Base b;
        // Each case starts from an intact file and overwrites only its own bytes.
        std::memcpy(b.data.bucket_file.data() + c.at, c.bytes.data(), c.bytes.size());
        auto f = b.open();
        ASSERT_FALSE(f) << c.what;
        EXPECT_EQ(f.error().message(), c.message) << c.what;
    }
    // A file cut inside its header.
    Base b;
    // 40 bytes is too short for the header's 70-byte body after the 4-byte magic, so the open must
    // fail before any field is checked.
    b.data.bucket_file.resize(40);
    auto f = b.open();
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), "buffer too short: need 70 bytes at offset 4, have 40");
}

TEST(SsmReader, ChainedIndexIsFollowedAndALoopIsAnError) {
    // 1000 Bool rows: 32 data buckets and 7 chained index buckets (32 to 38).
    std::vector<RecordValue> bools;
    // Every seventh row is true, so nearby rows differ and a wrong bit offset would show up.
    for (int r = 0; r < 1000; ++r) bools.push_back(RecordValue(r % 7 == 0));
    CellColumn b{"b", DataType::Bool, CellKind::Scalar, 0};
    auto d = build_ssm_data("T", std::vector<SsmWriteColumn>{{b, bools}}, 1000, "m").value();
    StandardStMan settings{"m", d.column_offsets, d.column_index_map};
    {
        auto f = StandardStManFile::from_buffers(Buffer::from_bytes(d.bucket_file), std::nullopt, false);
        ASSERT_TRUE(f) << f.error().message();
        // The index is too long for one bucket, so it spans a chain of 7 buckets that the reader
        // has to follow.
        EXPECT_EQ(f->header().nr_idx_buckets, 7u);
        for (uint64_t r : {0, 1, 500, 999}) EXPECT_EQ(f->read_cell(settings, 0, r, b).value(), bools[r]) << r;
    }
    // Bucket 33 names 32 as its successor.
    patch_u32(d.bucket_file, 512 + 33 * 64 + 4, 32, false);
    auto f = StandardStManFile::from_buffers(Buffer::from_bytes(d.bucket_file), std::nullopt, false);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), "index bucket chain loops back to bucket 32");
}

TEST(SsmReader, CellLookupErrors) {
    Base b;
    auto f = b.open().value();
    auto msg = [&](const StandardStMan& s, size_t pos, uint64_t row) {
        auto r = f.read_cell(s, pos, row, b.cols[pos]);
        return r ? std::string("ok") : r.error().message();
    };
    EXPECT_EQ(msg(b.settings, 0, 32), "ok");
    // Row 33 is one past the last row written, so no index entry covers it.
    EXPECT_EQ(msg(b.settings, 0, 33), "row 33 not covered by any indexed bucket");
    StandardStMan s = b.settings;
    // Only index 0 exists, so sending column 0 to index 1 must fail when the cell is looked up.
    s.column_index_map[0] = 1;
    EXPECT_EQ(msg(s, 0, 0), "index 1 not found (file holds 1)");
    s = b.settings;
    // Bytes 1150 to 1153 run two bytes past the 1152-byte bucket. The message gives the file
    // offset: 512 + 1150 = 1662.
    s.column_offsets[0] = 1150;
    EXPECT_EQ(msg(s, 0, 0), "cell at offset 1662 (len 4) falls outside bucket 0");
    // Position 3 is now past the two offsets that remain, and this is checked before any bucket is
    // touched.
    s.column_offsets.resize(2);
    auto r = f.read_cell(s, 3, 0, b.cols[3]);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "StandardStMan settings have no column 3 (they hold 2)");
    // Offset 1149 plus 4 bytes ends at 1153, one byte past the bucket. 512 + 1149 = 1661 in the
    // message.
    EXPECT_EQ(f.cell_bytes(0, 1149, 0, 4).error().message(), "cell at offset 1661 (len 4) falls outside bucket 0");
}

TEST(SsmReader, BrokenStringReferencesAreErrors) {
    struct Case {
        const char* what;
        std::function<void(Base&)> damage;
        std::string message;
    };
    // Row 1's cell: bucket 3, offset 0, length 3000.
    auto set_cell = [](int32_t bucket, int32_t offset, int32_t length) {
        return [=](Base& b) {
            store_u32(b.cell(1, 1), static_cast<uint32_t>(bucket), true);
            store_u32(b.cell(1, 1) + 4, static_cast<uint32_t>(offset), true);
            store_u32(b.cell(1, 1) + 8, static_cast<uint32_t>(length), true);
        };
    };
    // Each string bucket holds 1152 - 16 = 1136 data bytes. Offset 1137 is therefore beyond the
    // data area, and 5000 bytes is more than the three chained buckets hold (3 * 1136 = 3408).
    std::vector<Case> cases = {
        {"offset beyond the used bytes", set_cell(3, 1137, 3000), "bad string reference: bucket 3, offset 1137, length 3000"},
        {"used beyond the data area", [](Base& b) { store_u32(b.bucket(3, 4), 1137, false); },
         "bad string reference: bucket 3, offset 0, length 3000"},
        {"chain ends early", set_cell(3, 0, 5000), "bad string reference: bucket 3, offset 0, length 5000"},
        {"chain loops on an empty bucket",
         [](Base& b) {
             // Bucket 4 is given 0 used bytes and a next link (word at 12) back to itself. Like
             // the other bucket-head words, these are written big-endian.
             store_u32(b.bucket(4, 4), 0, false);
             store_u32(b.bucket(4, 12), 4, false);
         },
         "bad string reference: bucket 3, offset 0, length 3000"},
        {"negative bucket", set_cell(-1, 0, 3000), "bad string reference: bucket -1, offset 0, length 3000"},
        {"bucket past the file", set_cell(99, 0, 3000), "bad string reference: bucket 99, offset 0, length 3000"},
        {"negative length", set_cell(3, 0, -20), "bad string reference: bucket 3, offset 0, length -20"},
        {"longer than the file", set_cell(3, 0, 0x7fffffff), "bad string reference: bucket 3, offset 0, length 2147483647"},
    };
    for (const auto& c : cases) {
        Base b;
        {
            // The intact file is read once first, so each case shows that the damage, not the
            // fixture, causes the error.
            auto f = b.open().value();
            EXPECT_EQ(f.read_cell(b.settings, 1, 1, b.cols[1]).value(), b.values[1][1]);
        }
        c.damage(b);
        auto f = b.open().value();
        auto r = f.read_cell(b.settings, 1, 1, b.cols[1]);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
    // String-array references with the top bit set in any part.
    for (auto [word, message] : std::vector<std::pair<int, std::string>>{
             {0, "bad string reference: bucket -2147483648, offset 0, length 10"},
             {1, "bad string reference: bucket 5, offset -2147483648, length 10"},
             {2, "bad string reference: bucket 5, offset 0, length -2147483648"}}) {
        Base b;
        // The references are written into row 0's string-array cell, and then each word in turn
        // has its top bit set. The message prints that word as the signed value -2147483648.
        uint8_t* c = b.cell(3, 0);
        store_u32(c, 5, true);
        store_u32(c + 4, 0, true);
        store_u32(c + 8, 10, true);
        store_u32(c + 4 * word, 0x80000000u, true);
        auto f = b.open().value();
        auto r = f.read_cell(b.settings, 3, 0, b.cols[3]);
        ASSERT_FALSE(r) << word;
        EXPECT_EQ(r.error().message(), message);
    }
}

TEST(SsmReader, BrokenArrayReferencesAreErrors) {
    Base b;
    {
        auto f = b.open().value();
        EXPECT_EQ(f.read_cell(b.settings, 2, 0, b.cols[2]).value(), RecordValue(ArrayValue{{2, 2}, ArrayData(std::vector<int32_t>{1, 2, 3, 4})}));
        // Without the array file, the column still opens but its read names the file that is
        // missing.
        auto missing = b.open(false).value().read_cell(b.settings, 2, 0, b.cols[2]);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message(), "array column a needs the table.f0i array index file, which is missing");
    }
    // Each 2x2 Int array takes 7 words: ndim, two extents and four elements, which is 28 bytes.
    // With a 16-byte head, 16 + 33 * 28 = 940, and the first array starts at byte 16.
    const uint64_t len = b.data.array_file->size();  // 16 + 33 x 28
    ASSERT_EQ(len, 940u);
    struct Case {
        const char* what;
        int64_t ref;
        std::vector<uint8_t> at16;  // bytes written at position 16 of the array file
        std::string message;
    };
    // Every reference that does not lead to a complete array gives the same message naming the
    // reference and the file length.
    std::vector<Case> cases = {
        {"empty", 0, {}, "row 0 of a has no array (empty reference)"},
        {"at the end", 940, {}, "array reference 940 falls outside the array index file (len 940)"},
        {"negative", -5, {}, "array reference -5 falls outside the array index file (len 940)"},
        {"last bytes", 938, {}, "array reference 938 falls outside the array index file (len 940)"},
        {"elements past the end", 16, hex("02000000 00100000 02000000"),
         "array reference 16 falls outside the array index file (len 940)"},
        {"negative extent", 16, hex("02000000 00000080 02000000"),
         "array reference 16 falls outside the array index file (len 940)"},
        {"extent product overflows", 16, hex("03000000 ffffff7f ffffff7f ffffff7f"),
         "array reference 16 falls outside the array index file (len 940)"},
        {"ndim past the end", 16, hex("ffffff7f"), "array reference 16 falls outside the array index file (len 940)"},
    };
    for (const auto& c : cases) {
        Base d;
        store_u64(d.cell(2, 0), static_cast<uint64_t>(c.ref), true);
        // The cases from "elements past the end" on keep reference 16 and overwrite the first
        // array's head. For example, little-endian 00100000 is an extent of 4096, so 4096 * 2
        // elements run far past 940.
        if (!c.at16.empty()) std::memcpy(d.data.array_file->data() + 16, c.at16.data(), c.at16.size());
        auto f = d.open().value();
        auto r = f.read_cell(d.settings, 2, 0, d.cols[2]);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
    // An element type that arrays cannot hold.
    SsmArrayRegion region;
    auto f = b.open().value();
    // Table is not an element type the array index file supports, so the read fails even at a
    // valid reference.
    EXPECT_EQ(f.array_region_at(16, DataType::Table, "t", region).error().message(),
              "array elements of type Table are not supported in the array index file yet");
    // The region claims 5 elements but has no bytes, which decode_array_region must catch.
    region.element_count = 5;
    EXPECT_EQ(decode_array_region(region, DataType::Int, false).error().message(),
              "array element region is truncated: 5 elements promised, 0 present");
}

// The quick check of an array cell (array_bytes) takes exactly the cells
// that the checked read takes with the shape asked for, and hands out the
// same bytes: with and without reference counts, in both byte orders, at
// the damaged positions of the test above.
TEST(SsmReader, ArrayFormAgreesWithTheCheckedRead) {
    Base little;
    auto damaged = *little.data.array_file;
    // The second array's head at 44 (16 + 28) gets an extent with the top bit set.
    std::memcpy(damaged.data() + 44, hex("02000000 00000080 02000000").data(), 12);  // negative extent at 44
    struct File {
        const char* what;
        std::vector<uint8_t> bytes;
        bool big_endian;
    };
    const std::vector<File> files = {{"little, no counts", *little.data.array_file, false},
                                     {"little, damaged", damaged, false},
                                     {"big, counts", big_endian_array_file(), true}};
    struct Form {
        std::vector<uint32_t> shape;
        DataType type;
    };
    const std::vector<Form> forms = {{{2, 2}, DataType::Int}, {{3, 2}, DataType::Int}, {{2, 3}, DataType::Int},
                                     {{2}, DataType::Int},    {{2, 2}, DataType::Short}, {{2, 2}, DataType::Double},
                                     {{0x80000000u, 1}, DataType::Int}};
    for (const auto& file : files) {
        const uint64_t len = file.bytes.size();
        auto f = StandardStManFile::from_buffers(
            Buffer::from_bytes(file.big_endian ? big_endian_file(3).bytes : little.data.bucket_file),
            Buffer::from_bytes(file.bytes), file.big_endian);
        ASSERT_TRUE(f) << f.error().message();
        int taken = 0;
        for (const auto& form : forms) {
            // element_bytes gives the width of one element of the given type.
            const uint32_t width = element_bytes(form.type);
            auto quick = f->array_form(form.shape, width);
            if (form.shape[0] == 0x80000000u) {
                EXPECT_FALSE(quick) << "an extent the format cannot hold";
                continue;
            }
            ASSERT_TRUE(quick);
            // The references cover both real arrays (16 and 44, or 56 in the big file), the empty
            // reference, a negative value, the middle of an array (20), and two positions at or
            // near the end.
            for (int64_t ref : {int64_t{16}, int64_t{44}, int64_t{56}, int64_t{0}, int64_t{-5}, int64_t{20},
                                static_cast<int64_t>(len) - 2, static_cast<int64_t>(len)}) {
                SCOPED_TRACE(std::string(file.what) + " ref " + std::to_string(ref) + " " + data_type_name(form.type));
                SsmArrayRegion region;
                // A cell counts as taken only when the checked read succeeds and its shape equals
                // the form's. A right-sized array of another shape is a refusal.
                const bool checked = f->array_region_at(ref, form.type, "a", region).has_value() &&
                                     region.shape == form.shape;
                auto bytes = f->array_bytes(ref, *quick);
                // The quick path must accept and refuse exactly the same cells.
                ASSERT_EQ(bytes.has_value(), checked);
                taken += checked;
                if (checked) {
                    // An accepted cell must be the same byte span in the array file, compared by
                    // address and size.
                    EXPECT_EQ(bytes->data(), region.bytes.data());
                    EXPECT_EQ(bytes->size(), region.bytes.size());
                }
            }
        }
        // At least one reference must be accepted per file, so an array_bytes that refuses
        // everything cannot pass.
        EXPECT_GT(taken, 0) << file.what;
    }
    // Without an array file there is no form.
    EXPECT_FALSE(little.open(false).value().array_form(std::vector<uint32_t>{2, 2}, 4));
}

TEST(SsmReader, StringArrayContent) {
    // decode_string_array_content takes only bytes, and these words are big-endian.
    auto ok = decode_string_array_content(hex("00000002 00000003 00000001 00000001"
                                              "00000001 61 00000000 00000002 6263"));
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->shape, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(ok->strings, (std::vector<std::string>{"a", "", "bc"}));
    // ndim 0 is a scalar: an empty shape with one string.
    auto scalar = decode_string_array_content(hex("00000000 00000001 00000002 6869"));
    ASSERT_TRUE(scalar);
    EXPECT_TRUE(scalar->shape.empty());
    EXPECT_EQ(scalar->strings, (std::vector<std::string>{"hi"}));

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // Failures use the string-reference message with bucket 0; the offset and length fields carry
    // the position and value that failed inside the content.
    std::vector<Case> cases = {
        {"empty", {}, "bad string reference: bucket 0, offset 0, length 0"},
        {"negative ndim", hex("80000000"), "bad string reference: bucket 0, offset 0, length -2147483648"},
        {"negative extent", hex("00000002 ffffffff 00000001"), "bad string reference: bucket 0, offset 4, length -1"},
        {"ndim past the end", hex("00000009 00000001"), "bad string reference: bucket 0, offset 0, length 9"},
        {"no word after the extents", hex("00000001 00000002"), "bad string reference: bucket 0, offset 8, length 0"},
        {"product overflows", hex("00000003 7fffffff 7fffffff 7fffffff 00000001"),
         "bad string reference: bucket 0, offset 12, length 2147483647"},
        {"more strings than bytes", hex("00000001 00000002 00000001 00000001 61"),
         "bad string reference: bucket 0, offset 12, length 0"},
        {"string past the end", hex("00000001 00000001 00000001 00000005 6162"),
         "bad string reference: bucket 0, offset 12, length 5"},
        {"negative length", hex("00000001 00000001 00000001 80000001"),
         "bad string reference: bucket 0, offset 12, length -2147483647"},
    };
    for (const auto& c : cases) {
        auto r = decode_string_array_content(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
}

TEST(SsmReader, OpenNamesMissingFilesAndFindsTheArrayFile) {
    // The data file's path is the directory plus "/table.f" and the file number, and the error
    // message starts with that path.
    auto missing = StandardStManFile::open("/nonexistent-dir", 3, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message().rfind("/nonexistent-dir/table.f3: ", 0), 0u) << missing.error().message();

    Base b;
    // This is a per-test directory under gtest's temporary directory, removed at the end.
    std::string dir = testing::TempDir() + "ssm_open_test";
    std::filesystem::create_directories(dir);
    // ASSERT_TRUE works inside this lambda because it returns void.
    auto write = [](const std::string& path, const std::vector<uint8_t>& bytes) {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(out);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    };
    write(dir + "/table.f2", b.data.bucket_file);
    // The array file is removed first in case an earlier run left one, so the first open really
    // has none.
    std::filesystem::remove(dir + "/table.f2i");
    auto f = StandardStManFile::open(dir, 2, false);
    ASSERT_TRUE(f) << f.error().message();
    // A missing array file does not stop the open; the error comes only when an array column is
    // read.
    EXPECT_FALSE(f->has_array_file());
    auto r = f->read_cell(b.settings, 2, 0, b.cols[2]);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "array column a needs the " + dir + "/table.f2i array index file, which is missing");
    write(dir + "/table.f2i", *b.data.array_file);
    // The file is reopened after writing the array file, so the same directory is now found
    // complete.
    f = StandardStManFile::open(dir, 2, false);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->read_cell(b.settings, 2, 5, b.cols[2]).value(), b.values[2][5]);
    EXPECT_EQ(f->read_cell(b.settings, 3, 5, b.cols[3]).value(), b.values[3][5]);
    std::filesystem::remove_all(dir);
}

// ---- chained index streams and joined runs ----

struct IndexForm {
    // When narrow is set, last rows go into a version-1 Block as u32s, and they must then fit in
    // 32 bits.
    bool narrow = false;                           // last rows in a version-1 Block (u32)
    std::string map_name = "SimpleOrderedMap";     // never checked by the reader
    // These bytes are written inside the SSMIndex object before its end, so the reader must step
    // over them to the next index.
    std::vector<uint8_t> tail;                     // bytes a later version adds at the end
};

IndexForm plain_form(bool narrow) {
    IndexForm form;
    form.narrow = narrow;
    return form;
}

// An "SSMIndex" with an empty free-space map.
std::vector<uint8_t> index_stream(uint32_t rows_per_bucket, const std::vector<uint64_t>& last_rows,
                                  const std::vector<uint32_t>& buckets, bool big_endian, const IndexForm& form = {}) {
    // Unlike index_bytes, the column count is fixed at 1 and the map is empty.
    Writer w(!big_endian);
    w.put_magic();
    w.put_object_start("SSMIndex", 1);
    w.put_u32(static_cast<uint32_t>(buckets.size()));
    w.put_u32(rows_per_bucket);
    w.put_u32(1);
    w.put_object_start(form.map_name, 1);
    // The map has no pairs, so nothing follows its count words.
    w.put_i32(0);
    w.put_u32(0);
    w.put_u32(1);
    w.put_object_end();
    w.put_object_start("Block", form.narrow ? 1 : 2);
    w.put_u32(static_cast<uint32_t>(last_rows.size()));
    // Each last row is written as u32 or u64 depending on the form, which changes the stream's
    // length but not its content.
    for (uint64_t r : last_rows) form.narrow ? w.put_u32(static_cast<uint32_t>(r)) : w.put_u64(r);
    w.put_object_end();
    w.put_object_start("Block", 1);
    w.put_u32(static_cast<uint32_t>(buckets.size()));
    for (uint32_t b : buckets) w.put_u32(b);
    w.put_object_end();
    w.put_bytes(form.tail);
    w.put_object_end();
    return w.take();
}

// A bucket file whose index stream is cut into the first buckets (8 bytes of
// link, then the stream), followed by `data_buckets` zeroed data buckets.
struct ChainedFile {
    HandFile file;
    uint32_t index_buckets;

    ChainedFile(uint32_t bucket_size, const std::vector<uint8_t>& stream, uint32_t data_buckets, bool big_endian,
                uint32_t nr_indices = 1)
        : file(bucket_size, 0), index_buckets(index_buckets_for(bucket_size, stream.size())) {
        file = HandFile(bucket_size, index_buckets + data_buckets);
        // Each bucket holds 8 link bytes and then bucket_size - 8 bytes of the stream.
        const uint32_t piece = bucket_size - 8;
        for (uint32_t k = 0; k < index_buckets; ++k) {
            // The next-bucket word at offset 4 is always big-endian, whatever the file's order.
            // The last index bucket gets all ones.
            store_u32(file.at(k, 4), k + 1 < index_buckets ? k + 1 : 0xffffffff, false);
            const size_t from = size_t{k} * piece;
            // The last piece may be shorter than a bucket, and the rest of that bucket stays zero.
            std::memcpy(file.at(k, 8), stream.data() + from, std::min<size_t>(piece, stream.size() - from));
        }
        HeaderFields h;
        h.bucket_size = bucket_size;
        h.nr_buckets = index_buckets + data_buckets;
        h.nr_idx_buckets = index_buckets;
        h.first_idx_bucket = 0;
        // Offset 0 here, although the stream starts 8 bytes into each bucket after the link words.
        h.idx_bucket_offset = 0;
        h.index_length = static_cast<uint32_t>(stream.size());
        h.nr_indices = nr_indices;
        h.flag = big_endian;
        file.header(header_bytes(h, big_endian));
    }
    static uint32_t index_buckets_for(uint32_t bucket_size, size_t stream) {
        // This is a ceiling division: bucket_size - 9 is piece - 1. For example, a 134-byte stream
        // in 24-byte buckets uses (134 + 15) / 16 = 9 buckets.
        return static_cast<uint32_t>((stream + bucket_size - 9) / (bucket_size - 8));
    }
    SsmResult<StandardStManFile> open(bool big_endian) const {
        return StandardStManFile::from_buffers(Buffer::from_bytes(file.bytes), std::nullopt, big_endian);
    }
};

// The lists are decoded straight from the chained buckets, values cut by a
// bucket's end included, in both byte orders and both widths; a long map
// name and bytes after the lists are passed over, and a second index after
// them is read from its own start.
TEST(SsmReader, IndexListsAcrossChainedBuckets) {
    struct Case {
        bool big_endian;
        bool narrow;
        uint32_t bucket_size;  // pieces of 8 or 13 bytes cut values of 4 and 8
    };
    // Pieces of 8 or 13 bytes cut across 4- and 8-byte values at varying points, in both byte
    // orders and both widths.
    for (const Case c : {Case{true, false, 16}, Case{true, true, 21}, Case{false, false, 21}, Case{false, true, 16}}) {
        SCOPED_TRACE(std::to_string(c.big_endian) + std::to_string(c.narrow) + std::to_string(c.bucket_size));
        std::vector<uint64_t> last;
        std::vector<uint32_t> numbers;
        for (uint32_t k = 0; k < 40; ++k) {
            // In the wide form, k << 33 pushes most last rows above 32 bits, so truncating them to
            // u32 would be caught.
            last.push_back(uint64_t{k} * 1000 + 999 + (c.narrow ? 0 : uint64_t{k} << 33));
            // Multiples of 0x01020304 give every byte of a bucket number a different value, so a
            // byte-order or splice error changes the result.
            numbers.push_back(0x01020304u * k);
        }
        // The 300-byte map name spans many pieces, and the five tail bytes must be skipped before
        // the second index.
        IndexForm first{c.narrow, std::string(300, 'm'), hex("0102030405")};
        auto stream = index_stream(1000, last, numbers, c.big_endian, first);
        auto second = index_stream(7, {6}, {3}, c.big_endian, plain_form(c.narrow));
        // The second index follows directly in the same stream, and the file declares 2 indices.
        stream.insert(stream.end(), second.begin(), second.end());
        ChainedFile f(c.bucket_size, stream, 0, c.big_endian, 2);
        auto file = f.open(c.big_endian);
        ASSERT_TRUE(file) << file.error().message();
        ASSERT_EQ(file->indices().size(), 2u);
        EXPECT_EQ(file->indices()[0].rows_per_bucket, 1000u);
        EXPECT_EQ(file->indices()[0].last_rows, last);
        EXPECT_EQ(file->indices()[0].bucket_numbers, numbers);
        EXPECT_EQ(file->indices()[1].rows_per_bucket, 7u);
        EXPECT_EQ(file->indices()[1].last_rows, (std::vector<uint64_t>{6}));
        EXPECT_EQ(file->indices()[1].bucket_numbers, (std::vector<uint32_t>{3}));
    }
}

// Counts and names that do not fit the stream fail cleanly, with the
// offsets of the stream as a whole.
TEST(SsmReader, DamagedIndexListsAreRefused) {
    // The stream of index_stream(4, {3, 7}, {1, 2}, true, {.narrow = true}):
    // magic, SSMIndex header to 24, three words to 36, the map (its name
    // count at 40) to 76, the last-rows Block (count at 93) to 105, the
    // bucket-number Block (name at 113, count at 122) to 134.
    std::vector<PatchCase> cases = {
        {"last-rows count", 93, hex("00010000"), "buffer too short: need 262144 bytes at offset 97, have 134"},
        {"bucket-number count", 122, hex("40000000"),
         "buffer too short: need 4294967296 bytes at offset 126, have 134"},
        {"bucket-number Block name", 113, text("X"),
         "unexpected object type at offset 122: expected \"Block\", found \"Xlock\""},
        {"map name count", 40, hex("7fffffff"), "buffer too short: need 2147483647 bytes at offset 44, have 134"},
    };
    for (const auto& c : cases) {
        // This stream is 134 bytes in 24-byte buckets, so it spans 9 buckets. The reported offsets
        // are positions in the whole stream, not in any one bucket.
        auto stream = index_stream(4, {3, 7}, {1, 2}, true, plain_form(true));
        ASSERT_EQ(stream.size(), 134u);
        std::memcpy(stream.data() + c.at, c.bytes.data(), c.bytes.size());
        ChainedFile f(24, stream, 0, true);
        auto file = f.open(true);
        ASSERT_FALSE(file) << c.what;
        EXPECT_EQ(file.error().message(), c.message) << c.what;
    }
}

// A column at offset 0 that fills its buckets is handed out in one run over
// buckets that follow each other in the file; anything else ends the run,
// and a bucket that cannot hold its rows is reported when the walk gets
// there.
TEST(SsmReader, RunsJoinBucketsThatFollowEachOtherInTheFile) {
    // 16-byte buckets of Int cells (four rows fill one) after 18 or 20
    // index buckets.
    struct Case {
        const char* what;
        std::vector<uint64_t> last_rows;
        std::vector<uint32_t> buckets;  // after the index buckets
        uint64_t first, count;
        std::vector<std::pair<uint64_t, uint64_t>> runs;
        std::string error;  // after the runs
    };
    std::vector<Case> cases = {
        {"in file order, the last bucket partly used", {3, 7, 9}, {0, 1, 2}, 0, 10, {{0, 10}}, ""},
        {"from inside a bucket to inside a later one", {3, 7, 11}, {0, 1, 2}, 2, 7, {{2, 7}}, ""},
        {"a gap between bucket numbers", {3, 7, 11}, {0, 2, 3}, 0, 12, {{0, 4}, {4, 8}}, ""},
        {"out of file order", {3, 7, 11}, {1, 0, 2}, 0, 12, {{0, 4}, {4, 4}, {8, 4}}, ""},
        {"a bucket not filled", {2, 6}, {0, 1}, 0, 7, {{0, 3}, {3, 4}}, ""},
        {"a bucket in the middle not filled", {3, 6, 10}, {0, 1, 2}, 0, 11, {{0, 7}, {7, 4}}, ""},
        {"a bucket claiming more rows than it holds", {3, 9}, {0, 1}, 0, 10, {{0, 4}},
         "cell at offset 816 (len 24) falls outside bucket 19"},
        {"to the end of a bucket in the middle", {3, 7, 11}, {0, 1, 2}, 0, 8, {{0, 8}}, ""},
        {"the next bucket past the file", {3, 7}, {3, 4}, 0, 8, {{0, 4}},
         "cell at offset 864 (len 16) falls outside bucket 22"},
        {"whole buckets up to the end of the file", {3, 7, 11}, {2, 3, 4}, 0, 12, {{0, 8}},
         "cell at offset 896 (len 16) falls outside bucket 24"},
        {"rows past the index", {3, 7}, {0, 1}, 4, 6, {{4, 4}}, "row 8 not covered by any indexed bucket"},
    };
    const bool be = true;
    // One Int column at offset 0 of each bucket, using index 0.
    const StandardStMan settings{"m", {0}, {0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Four data buckets follow the index. Bucket numbers of 4 or more in a case point past the
        // file.
        const uint32_t data_buckets = 4;
        // The index's size does not depend on its values: first find where
        // the data buckets start.
        const uint32_t first_data =
            ChainedFile::index_buckets_for(16, index_stream(4, c.last_rows, c.buckets, be).size());
        std::vector<uint32_t> numbers;
        // The case's bucket numbers count from the first data bucket, so they are shifted past the
        // index buckets.
        for (uint32_t b : c.buckets) numbers.push_back(first_data + b);
        ChainedFile f(16, index_stream(4, c.last_rows, numbers, be), data_buckets, be);
        ASSERT_EQ(f.index_buckets, first_data);
        // Each cell holds its row number.
        for (size_t k = 0; k < c.buckets.size(); ++k)
            for (uint64_t r = k ? c.last_rows[k - 1] + 1 : 0; r <= c.last_rows[k]; ++r)
                if (const uint64_t i = r - (k ? c.last_rows[k - 1] + 1 : 0); i < 4 && c.buckets[k] < data_buckets)
                    store_u32(f.file.at(first_data + c.buckets[k], static_cast<uint32_t>(4 * i)),
                              static_cast<uint32_t>(r), !be);
        auto file = f.open(be);
        ASSERT_TRUE(file) << file.error().message();
        auto cursor = file->runs(file->column_layout(settings, 0, kInt).value(), c.first, c.count);
        ASSERT_TRUE(cursor);
        std::vector<std::pair<uint64_t, uint64_t>> runs;
        std::string error;
        SsmRun run;
        // The loop collects runs until next returns false or an error. An error is kept as the
        // case's expected message after the runs it followed.
        for (;;) {
            auto more = cursor->next(run);
            if (!more) {
                error = more.error().message();
                break;
            }
            if (!*more) break;
            runs.emplace_back(run.first_row, run.rows);
            // A run's bytes must cover exactly its rows, at 4 bytes per Int.
            ASSERT_EQ(run.bytes.size(), run.rows * 4);
            for (uint64_t i = 0; i < run.rows; ++i)
                EXPECT_EQ(load_u32(run.bytes.data() + 4 * i, !be), run.first_row + i) << "row " << run.first_row + i;
        }
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace orvala
