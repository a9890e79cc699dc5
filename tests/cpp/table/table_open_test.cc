// Opening tables: paths, the lock-file row count, failures, and which reader
// serves which column.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/internal_error.h"
#include "table/table.h"
#include "support/commit_test_util.h"
#include "support/table_fixture.h"
#include "support/test_bytes.h"

namespace orvala {
namespace {

using test::hex;
using test::TempDir;

// Returns the working directory, or an empty string if getcwd fails, for example on a path longer
// than the 4096-byte buffer.
std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// absolute_dir works lexically: it removes "." and "..", drops a trailing slash and puts the
// working directory before a relative path; an empty path gives the working directory itself.
TEST(AbsoluteDir, NormalisesAbsoluteAndRelativePaths) {
    EXPECT_EQ(absolute_dir("/data/./x/../t.ms"), "/data/t.ms");
    EXPECT_EQ(absolute_dir("/data/t.ms/"), "/data/t.ms");
    EXPECT_EQ(absolute_dir("t.ms"), cwd() + "/t.ms");
    EXPECT_EQ(absolute_dir("a/../b/./c"), cwd() + "/b/c");
    EXPECT_EQ(absolute_dir(""), lexical_normalize(cwd()));
}

// A record here is a 4-byte big-endian length that must be 4, four name bytes, a version word,
// then the row count: 8 bytes in version 2, 4 in version 1. So v2_12 carries 0xc = 12 and v1_256
// carries 0x100 = 256.
TEST(LockFile, SyncRecordRowCounts) {
    const std::string v2_12 = "00000004 73796e63 00000002 000000000000000c";
    const std::string v1_256 = "00000004 73796e63 00000001 00000100";
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<uint64_t> rows;
    };
    const Case cases[] = {
        {"version 2", "bebebebe 00000091" + v2_12 + "0000", 12},
        {"version 1", "0000" + v1_256, 256},
        {"the last record wins", v2_12 + v1_256, 256},
        {"a zero count is a count", "00000004 73796e63 00000001 00000000", 0},
        {"unknown version skipped", v1_256 + "00000004 73796e63 00000003 00000009", 256},
        {"no length before the name", "00000005 73796e63 00000001 00000007", std::nullopt},
        {"name at the very start", "73796e63 00000001 00000007", std::nullopt},
        {"shorter than 4 bytes", "000000", std::nullopt},
        {"empty", "", std::nullopt},
        // Records cut short by the end of the file are never read past it.
        {"cut in the version", v1_256 + "00000004 73796e63 0000", 256},
        {"cut in a v2 count", v1_256 + "00000004 73796e63 00000002 00000000 0000", 256},
        {"cut in a v1 count", "00000004 73796e63 00000001 000001", std::nullopt},
        {"cut after the name", "00000004 73796e63", std::nullopt},
    };
    // Each byte string is scanned as a whole; the last complete record of a known version gives
    // the count, and nullopt means none was found.
    for (const Case& c : cases) {
        auto bytes = hex(c.bytes);
        EXPECT_EQ(lock_sync_nrrow_bytes(bytes), c.rows) << c.what;
    }
}

// A one-column table of 10 rows (table.dat) with the given lock file.
class LockedTable : public ::testing::Test {
protected:
    // Twelve values are written while table.dat records 10 rows, so a lock-file count of 12 still
    // has cells behind it.
    void SetUp() override {
        std::vector<RecordValue> v;
        for (int i = 0; i < 12; ++i) v.emplace_back(int32_t{i});
        test::write_table(dir.path(), {{"StandardStMan", 0}}, {{test::scalar_column("A", DataType::Int), 0, v}}, 12,
                          10);
    }
    // Removes any lock file left by an earlier call before writing the new one, then opens; on a
    // failed open it returns 0 after the EXPECT has recorded the failure.
    uint64_t rows_with_lock(std::optional<std::string> lock) {
        std::remove((dir / "table.lock").c_str());
        if (lock) test::write_file(dir / "table.lock", hex(*lock));
        auto t = Table::open(dir.path());
        EXPECT_TRUE(t) << t.error().message();
        return t ? (*t)->nrow() : 0;
    }
    TempDir dir;
};

TEST_F(LockedTable, RowCountFromTheLockFile) {
    EXPECT_EQ(rows_with_lock(std::nullopt), 10u);
    EXPECT_EQ(rows_with_lock("00000004 73796e63 00000002 000000000000000c"), 12u);
    // At open a zero count in the lock file leaves table.dat's 10 rows in place, although
    // lock_sync_nrrow_bytes reports zero as a count.
    EXPECT_EQ(rows_with_lock("00000004 73796e63 00000002 0000000000000000"), 10u);  // 0 keeps table.dat's
    EXPECT_EQ(rows_with_lock("0000"), 10u);
    // The lock file left by the previous line holds no record, so no count is found; a missing
    // directory also gives nullopt rather than an error.
    EXPECT_EQ(lock_sync_nrrow(dir.path()), std::nullopt);
    EXPECT_EQ(lock_sync_nrrow(dir / "nowhere"), std::nullopt);
}

TEST(TableOpen, AccessorsAndRelativePaths) {
    TempDir dir;
    const std::string sub = dir / "t.ms";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    test::write_table(sub, {{"StandardStMan", 0}, {"IncrementalStMan", 1}},
                      {{test::scalar_column("A", DataType::Int), 0, {int32_t{1}, int32_t{2}}},
                       {test::scalar_column("B", DataType::Double, "IncrementalStMan"), 1, {1.5, 1.5}},
                       {test::scalar_column("C", DataType::String), 0, {std::string("x"), std::string("y")}}},
                      2);
    // The working directory is restored before any assertion on the result, so a failed open
    // cannot leave later tests running in the temporary directory.
    const std::string old = cwd();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    auto t = Table::open("./x/../t.ms");
    ASSERT_EQ(chdir(old.c_str()), 0);
    ASSERT_TRUE(t) << t.error().message();
    const Table& table = **t;
    // Both dir and name come back absolute and normalised, with "./x/.." removed.
    EXPECT_EQ(table.dir(), sub);
    EXPECT_EQ(table.name(), sub);
    EXPECT_EQ(table.nrow(), 2u);
    EXPECT_EQ(table.colnames(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(table.column_index("C"), 2u);
    EXPECT_EQ(table.column_index("D"), std::nullopt);
    EXPECT_FALSE(table.big_endian());
    EXPECT_EQ(table.desc().columns.size(), 3u);
    EXPECT_EQ(table.column_set().data_managers.size(), 2u);

    // Columns are numbered within their data manager in table order.
    auto a = table.column_source(0), b = table.column_source(1), c = table.column_source(2);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(std::get<ColumnSource::Standard>(a->v).index, 0u);
    EXPECT_EQ(std::get<ColumnSource::Incremental>(b->v).index, 0u);
    EXPECT_EQ(std::get<ColumnSource::Standard>(c->v).index, 1u);
    EXPECT_EQ(std::get<ColumnSource::Standard>(a->v).file, std::get<ColumnSource::Standard>(c->v).file);
    // A column index past the end throws InternalError rather than returning an error value.
    EXPECT_THROW((void)table.column_source(3), InternalError);
}

// A directory name with a byte that is not valid UTF-8 keeps its raw bytes in dir(), while name()
// is empty.
TEST(TableOpen, NameOfANonUtf8Directory) {
    TempDir dir;
    const std::string sub = dir / "bad\xff";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    test::write_table(sub, {{"StandardStMan", 0}}, {{test::scalar_column("A", DataType::Int), 0, {int32_t{1}}}}, 1);
    auto t = Table::open(sub);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ((*t)->dir(), sub);
    EXPECT_EQ((*t)->name(), "");
}

TEST(TableOpen, Failures) {
    TempDir dir;
    // Not a table at all: the path and what is missing.
    auto none = Table::open(dir.path());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "cannot open table " + dir.path() + ": not a table: no table.dat");
    auto missing = Table::open(dir.path() + "/nothing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "cannot open table " + dir.path() + "/nothing: no such directory");

    // A data manager of an unknown type cannot be opened, even unused.
    TableDesc desc;
    desc.columns.push_back(test::scalar_column("A", DataType::Int, "MyStMan"));
    std::vector<DmBlob> blobs{{"MyStMan", 0, {}}};
    std::vector<uint32_t> seqs{0};
    test::write_file(dir / "table.dat", build_table_dat(1, desc, blobs, seqs));
    auto unknown = Table::open(dir.path());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "storage error: unsupported data-manager type MyStMan");

    // A corrupt table.dat gives its decoding error.
    test::write_file(dir / "table.dat", hex("bebebebe 00000008"));
    auto corrupt = Table::open(dir.path());
    ASSERT_FALSE(corrupt);
    // A short, corrupt table.dat fails with a decoding error, not an I/O error.
    EXPECT_FALSE(std::holds_alternative<TableDatError::Io>(corrupt.error().v));
}

TEST(TableOpen, EveryDataFileIsNeeded) {
    TempDir dir;
    test::write_table(dir.path(), {{"StandardStMan", 0}, {"StandardStMan", 1}, {"TiledColumnStMan", 2}},
                      {{test::scalar_column("A", DataType::Int), 0, {int32_t{1}}},
                       {test::scalar_column("B", DataType::Int), 1, {int32_t{2}}},
                       {test::array_column("C", DataType::Float, {2}, "TiledColumnStMan"), 2,
                        {ArrayValue{{2}, std::vector<float>{1, 2}}}}},
                      1);
    ASSERT_TRUE(Table::open(dir.path()));
    // Moves one file aside, opens, and puts it back before returning, so each check starts from a
    // complete table.
    auto fails_without = [&](const std::string& file) {
        const std::string path = dir / file, kept = path + ".kept";
        EXPECT_EQ(std::rename(path.c_str(), kept.c_str()), 0);
        auto t = Table::open(dir.path());
        EXPECT_EQ(std::rename(kept.c_str(), path.c_str()), 0);
        return t ? std::string("opened") : t.error().message();
    };
    // A missing StandardStMan file reports the operating-system error, while a missing tile file
    // has a message of its own.
    EXPECT_EQ(fails_without("table.f1"),
              "storage error: " + (dir / "table.f1") + ": No such file or directory (os error 2)");
    EXPECT_EQ(fails_without("table.f2_TSM0"),
              "storage error: tile data file " + (dir / "table.f2_TSM0") + " does not exist");
}

// A FIFO, a directory or a device under one of a table's file names is
// refused at once, never waited on (a FIFO would block the open until a
// writer came).
TEST(TableOpen, RefusesWhatIsNotARegularFile) {
    // Data files are refused with a "storage error: " prefix, table.dat and table.lock without
    // one; the array files count too when something stands under their name.
    TempDir dir;
    test::write_table(dir.path(), {{"StandardStMan", 0}, {"IncrementalStMan", 1}, {"TiledColumnStMan", 2}},
                      {{test::scalar_column("A", DataType::Int), 0, {int32_t{1}}},
                       {test::scalar_column("B", DataType::Int, "IncrementalStMan"), 1, {int32_t{2}}},
                       {test::array_column("C", DataType::Float, {2}, "TiledColumnStMan"), 2,
                        {ArrayValue{{2}, std::vector<float>{1, 2}}}}},
                      1);
    struct Case {
        const char* name;
        bool fifo;  // else a directory
        std::string prefix;
    } cases[] = {
        {"table.dat", true, ""},
        {"table.dat", false, ""},
        {"table.lock", true, ""},
        {"table.f0", true, "storage error: "},
        {"table.f0i", true, "storage error: "},  // optional array files too
        {"table.f1", true, "storage error: "},
        {"table.f1i", false, "storage error: "},
        {"table.f2_TSM0", true, "storage error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fifo ? " fifo" : " directory"));
        const std::string path = dir / c.name, kept = path + ".kept";
        // had records whether a real file was moved aside, so only then is one moved back.
        const bool had = std::rename(path.c_str(), kept.c_str()) == 0;
        ASSERT_EQ(c.fifo ? ::mkfifo(path.c_str(), 0644) : ::mkdir(path.c_str(), 0755), 0);
        // The open runs under a 10-unit time limit so a blocking open fails the case instead of
        // hanging; the message is checked only when the first open finished.
        const bool done = test::finishes_within(10, [&] { (void)Table::open(dir.path()); });
        EXPECT_TRUE(done) << "the open blocked";
        if (done) {
            auto t = Table::open(dir.path());
            ASSERT_FALSE(t);
            EXPECT_EQ(t.error().message(), c.prefix + path + ": not a regular file");
        }
        // The FIFO or directory is removed and the file restored, so each case starts from a table
        // that opens; the final open confirms this.
        ASSERT_EQ(c.fifo ? ::unlink(path.c_str()) : ::rmdir(path.c_str()), 0);
        if (had) {
            ASSERT_EQ(std::rename(kept.c_str(), path.c_str()), 0);
        }
    }
    ASSERT_TRUE(Table::open(dir.path()));
}

// Columns B, C and D point at manager sequence numbers 7, 8 and 9, which no blob has, so each
// one's manager type comes from its column description.
TEST(ColumnSource, ManagerTypeFromTheDescriptionWhenTheColumnSetHasNone) {
    TempDir dir;
    TableDesc desc;
    desc.columns.push_back(test::scalar_column("A", DataType::Int));
    desc.columns.push_back(test::scalar_column("B", DataType::Int, "IncrementalStMan"));
    desc.columns.push_back(test::scalar_column("C", DataType::Int, "MyStMan"));
    desc.columns.push_back(test::array_column("D", DataType::Int, {2}, "TiledShapeStMan"));
    std::vector<RecordValue> one{int32_t{4}};
    // Only column A gets real data, written as one row of a StandardStMan bucket file.
    SsmWriteColumn wc{CellColumn{"A", DataType::Int, CellKind::Scalar, 0}, one};
    auto data = build_ssm_data("t", std::span(&wc, 1), 1, "SSM");
    ASSERT_TRUE(data);
    test::write_file(dir / "table.f0", data->bucket_file);
    std::vector<DmBlob> blobs{
        {"StandardStMan", 0, build_standard_stman_blob({"SSM", data->column_offsets, data->column_index_map})}};
    std::vector<uint32_t> seqs{0, 7, 8, 9};  // no data manager has 7, 8 or 9
    test::write_file(dir / "table.dat", build_table_dat(1, desc, blobs, seqs));
    auto t = Table::open(dir.path());
    ASSERT_TRUE(t) << t.error().message();
    const Table& table = **t;
    EXPECT_EQ(table.data_manager_type(1), "IncrementalStMan");
    EXPECT_EQ(table.column_source(1).error().message(),
              "column B is not backed by a readable data manager (IncrementalStMan)");
    EXPECT_EQ(table.column_source(2).error().message(), "column C is not backed by a readable data manager (MyStMan)");
    // A tiled manager type is reported by the generic label rather than the name TiledShapeStMan.
    EXPECT_EQ(table.column_source(3).error().message(),
              "column D is not backed by a readable data manager (tiled storage manager)");
    // Every read of such a column says so; the raw path refuses it.
    EXPECT_EQ(table.getcol(2, 0, 1).error().message(), "column C is not backed by a readable data manager (MyStMan)");
    // Column A, backed by the one real manager, still reads its value 4.
    ASSERT_TRUE(table.read_cell(0, 0));
    EXPECT_EQ(*table.read_cell(0, 0), RecordValue(int32_t{4}));
}

}  // namespace
}  // namespace orvala
