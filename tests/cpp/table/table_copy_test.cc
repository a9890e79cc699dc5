// Tables as files: existence, removal, copies shallow and deep.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/flush_fixtures.h"
#include "table/flush/create_table.h"
#include "table/table_copy.h"
#include "table/writable_table.h"

namespace orvala {
namespace {

namespace fs = std::filesystem;
using test::column;

// A one-column table at `dir`; with `refs`, a keyword record holding table
// references (nested one level).
void make_table(const std::string& dir, const std::vector<std::string>& refs = {}) {
    TableDesc d;
    d.columns = {column("X", DataType::Int, "StandardStMan", "S")};
    TableRecord nested;
    for (size_t i = 0; i < refs.size(); ++i) {
        if (i % 2) nested.set("R" + std::to_string(i), TableRef{refs[i]});
        else d.keywords.set("R" + std::to_string(i), TableRef{refs[i]});
    }
    if (!nested.values.empty()) d.keywords.set("NESTED", std::move(nested));
    ASSERT_TRUE(create_table(dir, d, {{int32_t{1}, int32_t{2}}}));
}

TEST(TableFiles, ExistsAndDelete) {
    const std::string base = test::scratch_dir("table_exists");
    make_table(base + "/t");
    fs::create_directories(base + "/plain");
    fs::create_directories(base + "/odd/table.dat");
    test::write_file(base + "/file", {1});
    fs::create_directory_symlink(base + "/t", base + "/link");
    EXPECT_TRUE(table_exists(base + "/t"));
    EXPECT_TRUE(table_exists(base + "/link"));
    for (const char* name : {"/missing", "/plain", "/odd", "/file"}) EXPECT_FALSE(table_exists(base + name)) << name;

    // Only a table directory is ever removed.
    for (const char* name : {"/missing", "/plain"}) {
        auto r = delete_table(base + name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, TableFileError::Kind::NotFound);
        EXPECT_EQ(r.error().message, "Table " + base + name + " does not exist");
    }
    EXPECT_TRUE(fs::exists(base + "/plain"));
    EXPECT_EQ(delete_table(base + "/file").error().message,
              "cannot delete " + base + "/file: Not a directory (os error 20)");
    ASSERT_TRUE(delete_table(base + "/t"));
    EXPECT_FALSE(fs::exists(base + "/t"));

    // A link to a table goes as a link, trailing slashes or not; paths
    // that name no directory of their own are refused, nothing removed.
    make_table(base + "/t");
    fs::remove(base + "/link");
    for (const char* given : {"/link/", "/link//"}) {
        fs::create_directory_symlink(base + "/t", base + "/link");
        ASSERT_TRUE(delete_table(base + given)) << given;
        EXPECT_FALSE(fs::exists(fs::symlink_status(base + "/link")));
        EXPECT_TRUE(table_exists(base + "/t"));
    }
    for (std::string given : {"/t/.", "/t/./", "/t/SUB/..", ""}) {
        auto r = delete_table(given.empty() ? given : base + given);
        ASSERT_FALSE(r) << given;
        EXPECT_EQ(r.error().kind, TableFileError::Kind::Refused) << given;
        EXPECT_TRUE(table_exists(base + "/t"));
    }
}

TEST(TableFiles, CopySkipsDotFilesLinksAndLocksButTheTables) {
    const std::string base = test::scratch_dir("table_copy");
    make_table(base + "/src");
    make_table(base + "/src/SUB");
    test::write_file(base + "/src/table.lock", {1, 2});
    test::write_file(base + "/src/SUB/x.lock", {1});
    test::write_file(base + "/src/.hidden", {3});
    ::chmod((base + "/src/table.f0").c_str(), 0640);
    fs::create_symlink(base + "/src/table.dat", base + "/src/alias");
    ASSERT_TRUE(copy_table(base + "/src", base + "/dst", false));
    EXPECT_TRUE(table_exists(base + "/dst/SUB"));
    for (const char* gone : {"/dst/SUB/x.lock", "/dst/.hidden", "/dst/alias"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(base + gone))) << gone;
    // table.lock may hold the only row count: copied as a plain file.
    EXPECT_EQ(test::read_file(base + "/dst/table.lock"), test::read_file(base + "/src/table.lock"));
    EXPECT_EQ(test::read_file(base + "/dst/table.f0"), test::read_file(base + "/src/table.f0"));
    struct stat st;
    ASSERT_EQ(::stat((base + "/dst/table.f0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Refusals, before anything is written.
    auto exists = copy_table(base + "/src", base + "/dst", false);
    EXPECT_EQ(exists.error().kind, TableFileError::Kind::Exists);
    EXPECT_EQ(exists.error().message, "Table " + base + "/dst already exists");
    EXPECT_EQ(copy_table(base + "/nothing", base + "/x", false).error().message,
              "Table " + base + "/nothing does not exist");
    test::write_file(base + "/afile", {1});
    EXPECT_EQ(copy_table(base + "/afile", base + "/x", false).error().kind, TableFileError::Kind::NotFound);
    for (const char* inside : {"/src/COPY", "/src/SUB/COPY"}) {
        auto r = copy_table(base + "/src", base + inside, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "cannot copy " + base + "/src into itself");
        EXPECT_FALSE(fs::exists(base + inside));
    }
}

TEST(TableFiles, DeepCopyFollowsSiblingReferences) {
    const std::string base = test::scratch_dir("table_deep");
    fs::create_directories(base + "/in");
    // a refers to its sibling b (and to a missing one, an absolute one and
    // itself); b refers back to a (a cycle) and to c; c refers out of the
    // target's parent. Nested keywords count too.
    make_table(base + "/in/a", {"./b", "./missing", base + "/in/abs", "./a"});
    make_table(base + "/in/b", {"./a", "./c"});
    make_table(base + "/in/c", {"./../../escape"});
    make_table(base + "/in/abs");
    make_table(base + "/escape");
    fs::create_directories(base + "/out");
    ASSERT_TRUE(copy_table(base + "/in/a", base + "/out/a", true));
    for (const char* copied : {"/out/a", "/out/b", "/out/c"}) EXPECT_TRUE(table_exists(base + copied)) << copied;
    for (const char* not_copied : {"/out/abs", "/out/missing", "/../escape"})
        EXPECT_FALSE(fs::exists(base + not_copied)) << not_copied;
    EXPECT_EQ(subtable_paths(test::open_table(base + "/out/b")->desc().keywords),
              (std::vector<std::string>{"./a", "./c"}));

    // A sibling whose place beside the target is taken: refused whole.
    fs::create_directories(base + "/out2/b");
    auto r = copy_table(base + "/in/a", base + "/out2/a", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Table " + base + "/out2/b already exists");
    EXPECT_FALSE(fs::exists(base + "/out2/a"));
}

}  // namespace
}  // namespace orvala
