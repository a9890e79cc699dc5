/*
 * Tests for the column-to-data-manager planner and for create_table and WritableTable flushes.
 * They cover which files a new table writes and that it reads back, refusals made before anything
 * is written, and which files a rewrite removes. They also cover how a lock file that is a FIFO,
 * or one that holds a "sync" row-count record, affects a write.
 */
#include "table/flush/create_table.h"

#include <gtest/gtest.h>

#include "table/flush/dm_plan.h"
#include "support/flush_fixtures.h"
#include "support/test_bytes.h"

namespace orvala {
namespace {

using test::column;

// Columns are grouped by the pair (group name, type). A column with an empty group name uses its
// type name as the group, so D and E share "StandardStMan". A name already taken by another type
// gets a suffix, so B and C become "G_1" rather than joining A's "G".
TEST(DataManagerPlan, GroupsByKeyAndType) {
    TableDesc d;
    d.columns = {column("A", DataType::Int, "StandardStMan", "G"),
                 column("B", DataType::Int, "IncrementalStMan", "G"),
                 column("C", DataType::Int, "IncrementalStMan", "G"),
                 column("D", DataType::Int, "StandardStMan", ""),
                 column("E", DataType::Int, "StandardStMan", "StandardStMan"),
                 column("F", DataType::Int, "StandardStMan", "G")};
    auto plan = plan_data_managers(d);
    ASSERT_EQ(plan.data_managers.size(), 3u);
    EXPECT_EQ(plan.data_managers[0].name, "G");
    EXPECT_EQ(plan.data_managers[0].type_name, "StandardStMan");
    // F joins A's manager even though other columns come between them, so a group need not be
    // contiguous.
    EXPECT_EQ(plan.data_managers[0].columns, (std::vector<size_t>{0, 5}));
    EXPECT_EQ(plan.data_managers[1].name, "G_1");
    EXPECT_EQ(plan.data_managers[1].columns, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(plan.data_managers[2].name, "StandardStMan");
    EXPECT_EQ(plan.data_managers[2].columns, (std::vector<size_t>{3, 4}));
    // Each column maps to the index of its data manager, and managers are numbered in the order
    // their first column appears: A makes 0, B makes 1, D makes 2.
    EXPECT_EQ(plan.column_sequence, (std::vector<uint32_t>{0, 1, 1, 2, 2, 0}));
}

TEST(CreateTable, WritesFilesInOrderAndReadsBack) {
    std::string dir = test::scratch_dir("create");
    TableDesc d = test::mixed_desc();
    std::vector<std::vector<RecordValue>> lists(6);
    for (size_t c = 0; c < 6; ++c)
        for (uint64_t r = 0; r < 3; ++r) lists[c].push_back(test::mixed_value(c, r));
    auto files = create_table(dir, d, lists);
    ASSERT_TRUE(files) << files.error().message();
    // The list is in write order. table.dat comes after the data files, and the tiled manager of
    // table.f3 adds table.f3_TSM0 beside it.
    EXPECT_EQ(*files, (std::vector<std::string>{"table.dat", "table.f0", "table.f1", "table.f2", "table.f3",
                                                "table.f3_TSM0"}));
    auto t = test::open_table(dir);
    ASSERT_EQ(t->nrow(), 3u);
    EXPECT_EQ(test::all_cells(*t), lists);
    // The plan's names and sequence numbers are in table.dat.
    ASSERT_EQ(t->column_set().data_managers.size(), 4u);
    EXPECT_EQ(std::get<StandardStMan>(t->column_set().data_managers[1].blob).name, "T");
    EXPECT_EQ(t->column_set().columns[4].dm_sequence, 2u);
    // Exactly the six listed files exist, so no journal or temporary file is left behind.
    EXPECT_EQ(test::snapshot(dir).size(), 6u);  // nothing else left behind
}

TEST(CreateTable, RefusesBadListsBeforeWriting) {
    std::string dir = test::scratch_dir("badlists");
    TableDesc d;
    d.columns = {column("A", DataType::Int, "StandardStMan", ""), column("B", DataType::Int, "StandardStMan", "")};
    // A single value list for two columns is refused before any row count is checked.
    auto one = create_table(dir, d, std::vector<std::vector<RecordValue>>(1));
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().message(), "no rows supplied for column 2 columns, 1 value lists");
    std::vector<std::vector<RecordValue>> lists = {std::vector<RecordValue>(3, int32_t{1}),
                                                   std::vector<RecordValue>(2, int32_t{1})};
    auto uneven = create_table(dir, d, lists);
    ASSERT_FALSE(uneven);
    EXPECT_EQ(uneven.error().message(), "value count 2 does not match row count 3 for column B");
    d.columns[1].data_manager_type = "MyStMan";
    // The lists are made even here so that only the unknown data-manager type is left to fail.
    lists[1].push_back(int32_t{1});
    auto unknown = create_table(dir, d, lists);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unsupported data-manager type MyStMan");
    // None of the three refusals created any file in the directory.
    EXPECT_TRUE(test::snapshot(dir).empty());
}

TEST(CreateTable, DirectoryThatCannotBeMadeIsNamed) {
    std::string file = test::scratch_dir("notadir") + "/plain";
    test::write_file(file, test::bytes_of("x"));
    // A regular file used as a path component makes creating the directory fail with ENOTDIR. The
    // message joins the path with the system's text and error number.
    auto r = create_table(file + "/t", TableDesc{}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), file + "/t: Not a directory (os error 20)");
}

TEST(CreateTable, NoColumnsMeansNoRows) {
    std::string dir = test::scratch_dir("nocols");
    auto wt = WritableTable::create(dir, TableDesc{});
    // With no columns, nothing holds the five added rows, so the table reopens with zero rows.
    wt.add_rows(5);
    ASSERT_TRUE(wt.flush());
    EXPECT_EQ(test::open_table(dir)->nrow(), 0u);
}

// Rewrites remove the data files of the table they replace that the new
// table does not write, and nothing else: not a file that merely looks like
// a data file of no data manager of the old table.dat.
TEST(CreateTable, RewriteRemovesStaleTableFilesOnly) {
    std::string dir = test::make_mixed_table("stale");
    // table.f7 names no data manager of the old four-manager table, so it must survive.
    test::write_file(dir + "/table.f7", test::bytes_of("not ours"));
    // table.f3_TSM9 looks like a tile file of table.f3's tiled manager, so it counts as stale.
    test::write_file(dir + "/table.f3_TSM9", test::bytes_of("stale"));
    // The non-numeric suffix keeps table.f3_TSMx from being taken for a tile file.
    test::write_file(dir + "/table.f3_TSMx", test::bytes_of("not ours"));
    test::write_file(dir + "/table.f0_TSM1", test::bytes_of("not ours"));  // table.f0 is a StandardStMan
    test::write_file(dir + "/table.lock", test::bytes_of("lock"));
    test::write_file(dir + "/notes", test::bytes_of("notes"));
    std::filesystem::create_directories(dir + "/SUB");
    // Only the table's own directory is swept; a same-named file in a subdirectory stays.
    test::write_file(dir + "/SUB/table.f0", test::bytes_of("sub"));
    auto wt = test::writable(dir);
    // Removing this column drops a data manager. The tiled manager that was in table.f3 is then
    // written as table.f2_TSM0, and the old f3 files become stale.
    wt.removecol(3);  // data managers renumber: T is gone
    ASSERT_TRUE(wt.flush());
    auto files = test::snapshot(dir);
    for (const char* gone : {"table.f3_TSM9", "table.f3_TSM0", "table.f3"})
        EXPECT_FALSE(files.contains(gone)) << gone;
    for (const char* kept : {"table.f7", "table.f3_TSMx", "table.f0_TSM1", "table.lock", "notes", "table.f2_TSM0"})
        EXPECT_TRUE(files.contains(kept)) << kept;
    EXPECT_EQ(files["table.f7"], test::bytes_of("not ours"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/SUB/table.f0"));
    auto t = test::open_table(dir);
    EXPECT_EQ(t->colnames(), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    // The cell is still read correctly after its data manager was renumbered.
    EXPECT_EQ(test::cell(dir, "E", 9), RecordValue(test::floats({3}, {9, 18, 27})));
}

// A directory that holds no table (no table.dat, or one that does not
// decode) keeps every file when a table is created in it.
TEST(CreateTable, NewTableRemovesNothingOfTheDirectory) {
    for (bool broken_dat : {false, true}) {
        SCOPED_TRACE(broken_dat ? "undecodable table.dat" : "no table.dat");
        std::string dir = test::scratch_dir("foreign");
        test::Snapshot before = {{"table.f7", test::bytes_of("someone's")}, {"table.f0_TSM3", test::bytes_of("x")}};
        // An undecodable table.dat is treated like no table at all: it lists no old files to
        // remove.
        if (broken_dat) before["table.dat"] = test::bytes_of("not a table");
        test::restore(dir, before);
        std::vector<std::vector<RecordValue>> lists(6);
        for (size_t c = 0; c < 6; ++c) lists[c].push_back(test::mixed_value(c, 0));
        ASSERT_TRUE(create_table(dir, test::mixed_desc(), lists));
        auto after = test::snapshot(dir);
        EXPECT_EQ(after["table.f7"], before["table.f7"]);
        // table.f0_TSM3 has the form of a data-file name, yet it is kept, because no old table
        // claims it.
        EXPECT_EQ(after["table.f0_TSM3"], before["table.f0_TSM3"]);
        EXPECT_EQ(test::all_cells(*test::open_table(dir)), lists);
    }
}

// A lock file that is a FIFO would block the read of its "sync" record
// (and make the table unopenable): a rewrite, or a new table, stops before
// writing anything.
TEST(CreateTable, LockFileThatIsNotARegularFileStopsTheWrite) {
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "rewrite" : "new table");
        std::string dir = existing ? test::make_mixed_table("fifo_lock") : test::scratch_dir("fifo_lock");
        const std::string lock = dir + "/table.lock";
        // A FIFO blocks an ordinary read until a writer opens it, which is what the time limit
        // below guards against.
        ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0);
        auto before = test::snapshot(dir);
        auto write = [&] {
            auto wt = WritableTable::create(dir, test::mixed_desc());
            wt.add_rows(1);
            return wt.flush();
        };
        // The first run only proves the write returns in time. The second run, below, inspects the
        // result.
        ASSERT_TRUE(test::finishes_within(10, [&] { (void)write(); })) << "the write blocked";
        auto r = write();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().ends_with(lock + ": not a regular file")) << r.error().message();
        // The refusal comes before any file is written, so the directory matches the snapshot
        // taken before the write.
        EXPECT_EQ(test::snapshot(dir), before);
    }
}

// A lock file's "sync" row count would override table.dat's on reopening;
// a rewrite that changes the row count updates it in place.
TEST(CreateTable, LockSyncRecordFollowsTheRowCount) {
    // Each case writes a different lock file over the same table. After one row is added, every
    // case reopens with 101 rows. The lock is rewritten only where a record with a nonzero count
    // exists.
    struct Case {
        const char* what;
        std::string lock_hex;
        uint64_t expect_rows;
        bool changed;
    } cases[] = {
        {"version 2", "00 00 00 04 73 79 6e 63 00 00 00 02 00 00 00 00 00 00 00 64 ee", 101, true},
        {"version 1", "00 00 00 04 73 79 6e 63 00 00 00 01 00 00 00 64", 101, true},
        {"zero count", "00 00 00 04 73 79 6e 63 00 00 00 02 00 00 00 00 00 00 00 00", 101, false},
        {"no record", "01 02 03", 101, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = test::make_mixed_table("lock");
        auto lock = test::hex(c.lock_hex);
        test::write_file(dir + "/table.lock", lock);
        auto wt = test::writable(dir);
        ASSERT_EQ(wt.nrow(), test::kMixedRows);
        wt.add_rows(1);
        ASSERT_TRUE(wt.flush());
        // A zero count or a missing record does not override table.dat's row count.
        EXPECT_EQ(test::open_table(dir)->nrow(), c.expect_rows);
        auto after = test::read_file(dir + "/table.lock");
        // The count is patched in place at its existing width; the file is never resized.
        ASSERT_EQ(after.size(), lock.size());  // never resized
        // Only the first two cases change bytes; the zero-count record and the unrecognised bytes
        // are left as they were.
        EXPECT_EQ(after != lock, c.changed);
    }
}

}  // namespace
}  // namespace orvala
