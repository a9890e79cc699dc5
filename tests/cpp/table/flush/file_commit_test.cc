#include "table/flush/file_commit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "format/byteorder.h"
#include "table/flush/commit_journal.h"
#include "support/commit_test_util.h"
#include "format/datafile.h"
#include "table/lock_sync.h"
#include "table/flush/pending_commit.h"
#include "support/test_bytes.h"

namespace orvala {
namespace {

using test::bytes_of;
using test::hex;
using test::Snapshot;

CommitStep rename_step(std::string name) {
    CommitStep s;
    s.kind = CommitStep::Kind::Rename;
    s.name = std::move(name);
    return s;
}

CommitStep patch_step(std::string name, uint64_t size, uint64_t offset, std::vector<uint8_t> bytes) {
    CommitStep s;
    s.kind = CommitStep::Kind::Patch;
    s.name = std::move(name);
    s.file_size = size;
    s.offset = offset;
    s.bytes = std::move(bytes);
    return s;
}

TEST(CommitJournal, ByteExactRoundTrip) {
    std::vector<CommitStep> steps = {rename_step("table.f0"), patch_step("table.lock", 40, 12, {0x00, 0x07})};
    auto fixture = hex(
        "4f 52 56 43 4d 54 30 31 02 00 00 00"                    // "ORVCMT01", 2 steps
        "02 08 00 74 61 62 6c 65 2e 66 30"                       // rename "table.f0"
        "01 0a 00 74 61 62 6c 65 2e 6c 6f 63 6b"                 // patch "table.lock"
        "28 00 00 00 00 00 00 00 0c 00 00 00 00 00 00 00"        // size 40, offset 12
        "02 00 00 00 00 00 00 00 00 07"                          // 2 bytes
        "56 87 18 8d ad 68 44 4a");                              // FNV-1a
    EXPECT_EQ(encode_commit_journal(steps), fixture);
    auto back = decode_commit_journal(fixture);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, steps);
}

TEST(CommitJournal, LargePatchesAreTheSameBytes) {
    // Patches of 4 KiB and more go into the journal as borrowed pieces: the
    // journal, its hash and what it decodes to are as for small ones.
    std::vector<uint8_t> big(10000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<CommitStep> steps = {patch_step("table.f0_TSM1", 30000, 100, big), rename_step("table.f0"),
                                     patch_step("table.f0_TSM1", 30000, 10100, big), patch_step("table.lock", 40, 12, {7})};
    auto bytes = encode_commit_journal(steps);
    ASSERT_EQ(bytes.size(), 12 + (1 + 2 + 13 + 24 + 10000) * 2 + 11 + (1 + 2 + 10 + 24 + 1) + 8);
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i + 8 < bytes.size(); ++i) h = (h ^ bytes[i]) * 0x100000001b3ULL;
    EXPECT_EQ(load_u64(bytes.data() + bytes.size() - 8, true), h);
    auto back = decode_commit_journal(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, steps);
}

TEST(CommitJournal, RefusesDamageAndForeignNames) {
    auto good = encode_commit_journal(std::vector<CommitStep>{rename_step("table.dat")});
    auto flipped = good;
    flipped[14] ^= 1;
    auto cut = std::vector<uint8_t>(good.begin(), good.end() - 1);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"bad magic", hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")},
        {"flipped byte", flipped},
        {"cut short", cut},
        {"path", encode_commit_journal(std::vector<CommitStep>{rename_step("../table.dat")})},
        {"other file", encode_commit_journal(std::vector<CommitStep>{rename_step("notes.txt")})},
        {"lock renamed", encode_commit_journal(std::vector<CommitStep>{rename_step("table.lock")})},
        {"patch outside", encode_commit_journal(std::vector<CommitStep>{patch_step("table.f0", 4, 3, {1, 2})})},
    };
    for (const auto& c : cases) EXPECT_FALSE(decode_commit_journal(c.bytes)) << c.what;
}

// An old table of three files and the commit that turns it into the new one:
// table.dat and table.f0 replaced, table.f1 patched, table.f7 removed.
struct Fixture {
    std::string dir;
    Snapshot old_files;
    Snapshot new_files;

    explicit Fixture(const std::string& name) : dir(test::scratch_dir(name)) {
        old_files = {{"table.dat", bytes_of("old dat")},
                     {"table.f0", bytes_of("old f0 with more bytes")},
                     {"table.f1", bytes_of("0123456789")},
                     {"table.f7", bytes_of("stale")},
                     {"table.info", bytes_of("kept")}};
        new_files = old_files;
        new_files["table.dat"] = bytes_of("new dat");
        new_files["table.f0"] = bytes_of("f0");  // shorter than before
        new_files["table.f1"] = bytes_of("01ab456789");
        new_files.erase("table.f7");
        test::restore(dir, old_files);
    }

    CommitResult<void> commit() const {
        FileCommit c;
        c.add_file("table.dat", bytes_of("new dat"));
        c.add_file("table.f0", bytes_of("f0"));
        c.add_patch("table.f1", 10, 2, bytes_of("ab"));
        c.add_removal("table.f7");
        return commit_files(dir, std::move(c));
    }
};

TEST(FileCommit, ReplacesPatchesAndRemovesInOrder) {
    Fixture f("commit");
    auto ops = test::record_ops([&] { ASSERT_TRUE(f.commit()); });
    EXPECT_EQ(test::snapshot(f.dir), f.new_files);  // no journal, no temporaries left
    // Data files before table.dat, stale files after it.
    std::vector<std::string> renames;
    for (const auto& [op, name] : ops)
        if (op == FileOp::Rename || op == FileOp::Remove || op == FileOp::WritePatch) renames.push_back(name);
    EXPECT_EQ(renames, (std::vector<std::string>{"table.f1", "table.f0", "table.dat", "table.f7"}));
    EXPECT_EQ(complete_pending_commit(f.dir), false);
}

TEST(FileCommit, MappedReadersKeepReplacedFiles) {
    Fixture f("mapped");
    auto f0 = Buffer::open(f.dir + "/table.f0");
    auto f1 = Buffer::open(f.dir + "/table.f1");
    ASSERT_TRUE(f0 && f1);
    ASSERT_TRUE(f.commit());
    // The replaced file is still the old one for its reader; the patched
    // one shows the patch within its old length.
    EXPECT_EQ(std::vector<uint8_t>(f0->bytes().begin(), f0->bytes().end()), bytes_of("old f0 with more bytes"));
    EXPECT_EQ(std::vector<uint8_t>(f1->bytes().begin(), f1->bytes().end()), bytes_of("01ab456789"));
}

TEST(FileCommit, PatchThatDoesNotFitCommitsNothing) {
    Fixture f("nofit");
    FileCommit c;
    c.add_file("table.dat", bytes_of("new dat"));
    c.add_patch("table.f1", 10, 9, bytes_of("ab"));
    auto r = commit_files(f.dir, std::move(c));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().committed);
    EXPECT_EQ(test::snapshot(f.dir), f.old_files);
}

// A failure at every file operation in turn: before the commit point the old
// files are untouched and no temporary is left; after it the commit
// completes when the directory is next opened.
TEST(FileCommit, FailureAtEachOperation) {
    Fixture f("faults");
    auto ops = test::record_ops([&] { ASSERT_TRUE(f.commit()); });
    size_t point = test::commit_point(ops);
    ASSERT_LT(point, ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + file_op_name(ops[i].first) + " " + ops[i].second);
        test::restore(f.dir, f.old_files);
        CommitResult<void> r;
        test::with_fault(i, EIO, [&] { r = f.commit(); });
        if (ops[i].first == FileOp::Remove) {  // a stale file that stays is no failure
            ASSERT_TRUE(r);
            continue;
        }
        ASSERT_FALSE(r) << "the failure was not reported";
        EXPECT_EQ(r.error().committed, i > point);
        if (i <= point) {
            EXPECT_EQ(test::snapshot(f.dir), f.old_files);
            continue;
        }
        auto done = complete_pending_commit(f.dir);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(test::snapshot(f.dir), f.new_files);
    }
}

// The process dies just before each file operation in turn; the directory
// then opens with the old files or the new ones, never a mix.
TEST(FileCommit, KilledAtEachOperation) {
    Fixture f("killed");
    auto ops = test::record_ops([&] { ASSERT_TRUE(f.commit()); });
    size_t point = test::commit_point(ops);
    for (size_t i = 0; i <= ops.size(); ++i) {
        SCOPED_TRACE(std::to_string(i));
        test::restore(f.dir, f.old_files);
        test::killed_at(i, [&] { (void)f.commit(); });
        ASSERT_TRUE(complete_pending_commit(f.dir));
        remove_commit_leftovers(f.dir);
        auto after = test::snapshot(f.dir);
        EXPECT_EQ(after, i <= point ? f.old_files : f.new_files);
    }
}

// Dying while completing a pending commit is no worse: the next completion
// finishes it.
TEST(FileCommit, KilledWhileCompleting) {
    Fixture f("recover");
    auto ops = test::record_ops([&] { ASSERT_TRUE(f.commit()); });
    size_t point = test::commit_point(ops);
    test::restore(f.dir, f.old_files);
    test::killed_at(point + 2, [&] { (void)f.commit(); });  // committed, no step run
    Snapshot pending = test::snapshot(f.dir);
    ASSERT_TRUE(pending.contains(std::string(kJournalName)));
    auto recovery = test::record_ops([&] { ASSERT_TRUE(complete_pending_commit(f.dir)); });
    for (size_t j = 0; j < recovery.size(); ++j) {
        SCOPED_TRACE(j);
        test::restore(f.dir, pending);
        test::killed_at(j, [&] { (void)complete_pending_commit(f.dir); });
        ASSERT_TRUE(complete_pending_commit(f.dir));
        EXPECT_EQ(test::snapshot(f.dir), f.new_files);
    }
}

// Where the directory cannot be written, a pending commit is read through
// its journal: the new files from their temporaries, the patch laid over
// the old file, the removed file absent; and nothing on disk changes.
TEST(FileCommit, PendingCommitReadThroughWithoutWriting) {
    Fixture f("through");
    auto ops = test::record_ops([&] { ASSERT_TRUE(f.commit()); });
    size_t point = test::commit_point(ops);
    for (size_t i = 0; i <= ops.size(); ++i) {
        SCOPED_TRACE(std::to_string(i));
        test::restore(f.dir, f.old_files);
        test::killed_at(i, [&] { (void)f.commit(); });
        Snapshot crashed = test::snapshot(f.dir);
        Snapshot seen;
        test::read_only_fs([&] {
            auto files = open_table_files(f.dir);
            ASSERT_TRUE(files) << files.error().message();
            for (const auto& [name, bytes] : f.old_files)
                if (auto b = files->read(name)) seen[name] = *b;
        });
        EXPECT_EQ(seen, i <= point ? f.old_files : f.new_files);
        EXPECT_EQ(test::snapshot(f.dir), crashed);
    }
}

// A commit still running holds its journal: a process that opens the table
// meanwhile waits for it to end, and neither runs its steps nor gets in its
// way.
TEST(FileCommit, RunningCommitIsLeftToItsProcess) {
    Fixture f("running");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        bool paused = false;
        set_file_fault_hook([&](FileOp op, std::string_view) {
            if (op == FileOp::Rename && !paused) {  // past the commit point
                paused = true;
                (void)!::write(ready[1], "x", 1);
                ::usleep(300 * 1000);
            }
            return 0;
        });
        ::_exit(f.commit() ? 0 : 1);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto r = complete_pending_commit(f.dir);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(*r) << "completed a commit that was still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the running commit failed";
    EXPECT_EQ(test::snapshot(f.dir), f.new_files);
}

// A damaged journal is completed only where the directory confirms that
// its renames are all that remain; otherwise nothing changes, the message
// says what to do, and doing it makes the directory usable again.
TEST(FileCommit, DamagedJournal) {
    Fixture f("damaged");
    auto ops = test::record_ops([&] { ASSERT_TRUE(f.commit()); });
    const size_t point = test::commit_point(ops);
    auto first = [&](FileOp op) {
        for (size_t i = point + 1; i < ops.size(); ++i)
            if (ops[i].first == op) return i;
        ADD_FAILURE() << file_op_name(op);
        return ops.size();
    };
    Snapshot stale_kept = f.new_files;
    stale_kept["table.f7"] = f.old_files["table.f7"];
    const std::string journal = f.dir + "/" + std::string(kJournalName);
    struct Case {
        const char* what;
        size_t kill_at;
        std::optional<Snapshot> completed;
        std::vector<uint8_t> replace_with;  // else the checksum is damaged
        const char* stray = nullptr;        // a temporary that the journal does not name
    } cases[] = {
        {"every step made", first(FileOp::RemoveJournal), f.new_files, {}},
        {"patched, renames left", first(FileOp::Rename), stale_kept, {}},
        {"only the removal left", first(FileOp::Remove), stale_kept, {}},
        {"the patch left", first(FileOp::OpenPatch), std::nullopt, {}},
        {"a stray temporary", first(FileOp::Rename), std::nullopt, {}, ".orvala-new.table.f9"},
        {"steps unreadable", first(FileOp::RemoveJournal), std::nullopt, bytes_of("garbage"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::restore(f.dir, f.old_files);
        test::killed_at(c.kill_at, [&] { (void)f.commit(); });
        auto bytes = test::read_file(journal);
        ASSERT_FALSE(bytes.empty());
        bytes.back() ^= 1;
        test::write_file(journal, c.replace_with.empty() ? bytes : c.replace_with);
        if (c.stray) test::write_file(f.dir + "/" + c.stray, bytes_of("x"));
        Snapshot crashed = test::snapshot(f.dir);

        auto r = complete_pending_commit(f.dir);
        if (c.completed) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_TRUE(*r);
            EXPECT_EQ(test::snapshot(f.dir), *c.completed);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().committed);
        const std::string message = r.error().message();
        EXPECT_TRUE(message.starts_with(journal + ": damaged commit journal: ")) << message;
        EXPECT_NE(message.find("remove this journal and the .orvala-new.* files beside it"), std::string::npos)
            << message;
        EXPECT_EQ(test::snapshot(f.dir), crashed);
        EXPECT_FALSE(open_table_files(f.dir));
        // What the message says to do.
        for (const auto& [name, b] : crashed)
            if (name == kJournalName || name.starts_with(kNewFilePrefix)) std::filesystem::remove(f.dir + "/" + name);
        EXPECT_EQ(complete_pending_commit(f.dir), false);
        EXPECT_TRUE(f.commit());
    }
}

TEST(FileCommit, JournalThatIsNotARegularFileIsRefusedAtOnce) {
    std::string dir = test::scratch_dir("fifo_journal");
    std::string journal = dir + "/" + std::string(kJournalName);
    ASSERT_EQ(::mkfifo(journal.c_str(), 0644), 0);
    ASSERT_TRUE(test::finishes_within(10, [&] { (void)complete_pending_commit(dir); })) << "blocked";
    auto r = complete_pending_commit(dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), journal + ": not a regular file");
}

TEST(LockSync, FindsLastRecordAndEncodesItsWidth) {
    // "sync" v2 with 12 rows, then "sync" v1 with 5 rows, then a record cut short.
    auto lock = hex(
        "00 00 00 04 73 79 6e 63 00 00 00 02 00 00 00 00 00 00 00 0c"
        "ff 00 00 00 04 73 79 6e 63 00 00 00 01 00 00 00 05"
        "00 00 00 04 73 79 6e 63 00 00 00 02 00 00");
    auto rec = find_lock_sync(lock);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->nrow, 5u);
    EXPECT_EQ(rec->count_offset, 33u);
    EXPECT_EQ(rec->count_bytes, 4u);
    EXPECT_EQ(encode_lock_sync_count(*rec, 7), hex("00 00 00 07"));
    EXPECT_EQ(encode_lock_sync_count(*rec, uint64_t{1} << 32), std::nullopt);
    auto first = find_lock_sync(std::span(lock).first(20));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->nrow, 12u);
    EXPECT_EQ(encode_lock_sync_count(*first, 7), hex("00 00 00 00 00 00 00 07"));
    EXPECT_FALSE(find_lock_sync(hex("73 79 6e 63 00 00 00 02")));
    EXPECT_FALSE(find_lock_sync(hex("00 00 00 05 73 79 6e 63 00 00 00 02 00 00 00 00 00 00 00 0c")));
}

}  // namespace
}  // namespace orvala
