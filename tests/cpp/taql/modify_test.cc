// The statements that change tables: UPDATE, DELETE, INSERT, ALTER TABLE,
// CREATE TABLE and DROPTABLE, run through execute_into over tables on disk,
// each result read back from a fresh open of the directory. A failing
// statement must leave every byte of the table as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "format/value_debug.h"
#include "support/flush_fixtures.h"
#include "taql/exec/execute.h"
#include "taql/interrupt.h"

namespace orvala::taql {
namespace {

namespace fs = std::filesystem;
using test::all_cells;
using test::column;
using test::open_table;

// Five rows over three data managers: A Int and S String and C DComplex and
// V Int arrays of varying shape (StandardStMan), B Double
// (IncrementalStMan), M Double [2, 3] (TiledColumnStMan). A = 10 row,
// B = row + 0.5, S = "s<row>", C = (row, -row), V = row + 1 elements
// 0 .. row in shape [row + 1], M = 6 row + 0 .. 5; table keywords old = 1,
// keep = "k".
constexpr uint64_t kRows = 5;

// Builds the V cell for row r, an Int array of shape [r + 1] holding 0 .. r. For example, r = 2
// gives shape [3] with 0, 1, 2. Row 0 gives shape [1], the shape named in the failure case that
// assigns V to M.
RecordValue v_cell(uint64_t r) {
    std::vector<int32_t> v;
    for (uint64_t k = 0; k <= r; ++k) v.push_back(static_cast<int32_t>(k));
    return ArrayValue{{static_cast<uint32_t>(r + 1)}, std::move(v)};
}

// Builds the M cell for row r, a 2 x 3 Double array holding 6r + k for k = 0 .. 5. For example, r
// = 1 holds 6 .. 11, so no two rows share a value.
RecordValue m_cell(uint64_t r) {
    std::vector<double> v;
    for (int k = 0; k < 6; ++k) v.push_back(6.0 * static_cast<double>(r) + k);
    return ArrayValue{{2, 3}, std::move(v)};
}

// Creates the five-row fixture under a scratch directory and returns the table path that tests
// pass as $1. The column order A, B, S, C, V, M fixes the indexes used by putcell below and by
// all_cells in the tests.
std::string make_table(const std::string& name) {
    const std::string dir = test::scratch_dir(name) + "/t";
    TableDesc d;
    d.columns = {column("A", DataType::Int, "StandardStMan", "S"),
                 column("B", DataType::Double, "IncrementalStMan", "I"),
                 column("S", DataType::String, "StandardStMan", "S"),
                 column("C", DataType::DComplex, "StandardStMan", "S"),
                 column("V", DataType::Int, "StandardStMan", "S", ColumnKind::Array),
                 column("M", DataType::Double, "TiledColumnStMan", "TC", ColumnKind::Array,
                        std::vector<int64_t>{3, 2})};
    // The tests watch these keywords: ALTER removes old, and DELETE and ALTER check that keep
    // survives.
    d.keywords.set("old", RecordValue(int32_t{1}));
    d.keywords.set("keep", RecordValue(std::string("k")));
    // Rows must exist before putcell can address them, so add_rows comes before the fill loop.
    auto wt = WritableTable::create(dir, d);
    wt.add_rows(kRows);
    for (uint64_t r = 0; r < kRows; ++r) {
        const double x = static_cast<double>(r);
        // A = 10r gives 0, 10, 20, 30, 40. The WHERE, ORDERBY and LIMIT traces in the tests rest
        // on these values.
        EXPECT_TRUE(wt.putcell(0, r, RecordValue(static_cast<int32_t>(10 * r))));
        EXPECT_TRUE(wt.putcell(1, r, RecordValue(x + 0.5)));
        EXPECT_TRUE(wt.putcell(2, r, RecordValue("s" + std::to_string(r))));
        EXPECT_TRUE(wt.putcell(3, r, RecordValue(std::complex<double>(x, -x))));
        EXPECT_TRUE(wt.putcell(4, r, v_cell(r)));
        EXPECT_TRUE(wt.putcell(5, r, m_cell(r)));
    }
    // Every test reads back through a fresh open_table of the directory, so the cells must reach
    // disk here. EXPECT rather than ASSERT still returns dir, and the error message is printed
    // only when the flush failed.
    auto flushed = wt.flush();
    EXPECT_TRUE(flushed) << (flushed ? "" : flushed.error().message());
    return dir;
}

// Runs a statement with the tables at `dirs` as $1, $2, ...
TaqlExpected<TaqlResult> run(const std::string& text, const std::vector<std::string>& dirs,
                             std::vector<std::string>* touched = nullptr) {
    // Each directory is opened anew, and its position in dirs becomes $1, $2 and so on in the
    // statement.
    std::vector<std::shared_ptr<const Table>> tables;
    for (const auto& d : dirs) tables.push_back(open_table(d));
    // When the caller passes no touched vector, the paths execute_into reports go into this local
    // sink and are dropped.
    std::vector<std::string> sink;
    return execute_into(text, tables, touched ? *touched : sink);
}

// A fatal gtest assertion inside a helper only returns from the helper, so the calling test keeps
// running after a failed statement. Its later checks then report their own failures.
void expect_ok(const TaqlExpected<TaqlResult>& r, const std::string& text) {
    ASSERT_TRUE(r) << text << ": " << r.error().message();
}

// Every file under a directory with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    // A map keyed by path makes two snapshots equal only when the same files exist with identical
    // bytes. Added, removed and changed files are all caught.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // Only regular files are read. Directories contribute nothing themselves, but their
        // contents are reached by the recursive iterator.
        if (!e.is_regular_file()) continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        files[e.path().string()] = s.str();
    }
    return files;
}

// Reads one column of the table at dir by name from a fresh open. An unknown name records a
// non-fatal failure and yields an empty vector.
std::vector<RecordValue> cells(const std::string& dir, std::string_view name) {
    auto t = open_table(dir);
    auto c = t->column_index(name);
    if (!c) {
        ADD_FAILURE() << "no column " << name;
        return {};
    }
    // Reads rows 0 through nrow(), that is, the whole column. The result is dereferenced without a
    // check.
    return *t->getcol(*c, 0, t->nrow());
}

// ---- UPDATE ----

TEST(TaqlModify, UpdateAssignmentsSeeTheCellsFromBeforeTheStatement) {
    // Trace: WHERE A >= 10 keeps rows 1 to 4 (A = 10 .. 40). DESC order is 40, 30, 20, 10, and
    // LIMIT 3 leaves rows 4, 3 and 2.
    const std::string dir = make_table("upd_old");
    auto before = all_cells(*open_table(dir));
    std::vector<std::string> touched;
    const std::string text = "UPDATE $1 SET A = A + 1, B = A, S = 'x' WHERE A >= 10 ORDERBY A DESC LIMIT 3";
    auto r = run(text, {dir}, &touched);
    expect_ok(r, text);
    // An UPDATE returns an empty Query result with no columns, and touched names only the updated
    // table.
    EXPECT_EQ(r->debug(), "Query(TaqlTable { colnames: [], columns: [] })");
    EXPECT_EQ(touched, std::vector<std::string>{dir});
    auto t = open_table(dir);
    auto after = all_cells(*t);
    // Rows 2, 3, 4 are the three largest A.
    for (uint64_t r = 0; r < kRows; ++r) {
        const bool hit = r >= 2;
        const int32_t a = static_cast<int32_t>(10 * r);
        EXPECT_EQ(after[0][r], RecordValue(hit ? a + 1 : a)) << r;
        // B takes A from before the statement: row 3 gets 30.0, not 31.0. Rows that were not hit
        // keep r + 0.5, which is a double because r is promoted.
        EXPECT_EQ(after[1][r], RecordValue(hit ? static_cast<double>(a) : r + 0.5)) << r;
        EXPECT_EQ(after[2][r], RecordValue(hit ? std::string("x") : "s" + std::to_string(r))) << r;
    }
    // Columns C, V and M at indexes 3 to 5 were not assigned and must read back unchanged.
    for (size_t c = 3; c < after.size(); ++c) EXPECT_EQ(after[c], before[c]) << c;
    EXPECT_EQ(t->desc().keywords, open_table(dir)->desc().keywords);
}

// Only the cells assigned change, in every data manager: the rest read
// back equal, and the description and keywords stay.
TEST(TaqlModify, UpdateOfOneCellLeavesEveryOtherCell) {
    // The mixed fixture from support spans every data manager. Row 57 is changed by all three
    // statements, and E = E writes its own value back.
    const std::string dir = test::make_mixed_table("upd_one");
    auto before_table = open_table(dir);
    auto before = all_cells(*before_table);
    for (const char* text : {"UPDATE $1 SET D = 99 WHERE ROWID() = 57", "UPDATE $1 SET E = E WHERE ROWID() = 57",
                             "UPDATE $1 SET S = 'new' WHERE ROWID() = 57"}) {
        expect_ok(run(text, {dir}), text);
    }
    auto t = open_table(dir);
    auto after = all_cells(*t);
    EXPECT_EQ(t->desc(), before_table->desc());
    // These edits place D at index 4 and S at index 3 in all_cells of the mixed table. Every other
    // cell of the before copy must then match after.
    before[4][57] = RecordValue(int32_t{99});
    before[3][57] = RecordValue(std::string("new"));
    EXPECT_EQ(after, before);
}

// Double literals into the Int column A truncate toward zero: 1.9 gives 1 and -2.7 gives -2. The
// integer 12 into the String column S becomes "12". The self-assignments round-trip arrays and
// complex values.
TEST(TaqlModify, UpdateConvertsToTheColumnAndKeepsArrayShapes) {
    const std::string dir = make_table("upd_conv");
    for (const char* text : {"UPDATE $1 SET A = 1.9 WHERE ROWID() = 0", "UPDATE $1 SET A = -2.7 WHERE ROWID() = 1",
                             "UPDATE $1 SET M = M, V = V, C = C", "UPDATE $1 SET S = 12 WHERE ROWID() = 4"}) {
        expect_ok(run(text, {dir}), text);
    }
    auto a = cells(dir, "A");
    EXPECT_EQ(a[0], RecordValue(int32_t{1}));
    EXPECT_EQ(a[1], RecordValue(int32_t{-2}));
    EXPECT_EQ(cells(dir, "S")[4], RecordValue(std::string("12")));
    auto m = cells(dir, "M"), v = cells(dir, "V"), c = cells(dir, "C");
    for (uint64_t r = 0; r < kRows; ++r) {
        // Arrays evaluate flat and go back in the shape of the column or of
        // the cell; complex cells evaluate as [re, im] pairs.
        EXPECT_EQ(m[r], m_cell(r)) << r;
        EXPECT_EQ(v[r], v_cell(r)) << r;
        const double x = static_cast<double>(r);
        EXPECT_EQ(c[r], RecordValue(std::complex<double>(x, -x))) << r;
    }
}

// ---- DELETE ----

TEST(TaqlModify, DeleteKeepsTheOtherRowsInOrder) {
    // Each case pairs a DELETE with the old row numbers that must remain, in their original order.
    struct Case {
        const char* text;
        std::vector<uint64_t> kept;
    };
    // Traces: ORDERBY B DESC LIMIT 2 removes rows 4 and 3. ORDERBY A OFFSET 1 LIMIT 1 skips row 0
    // and removes row 1. A > 1000 matches no row, and a bare DELETE empties the table.
    const Case cases[] = {
        {"DELETE FROM $1 WHERE ROWID() = 0", {1, 2, 3, 4}},
        {"DELETE FROM $1 WHERE A = 10 OR A = 30", {0, 2, 4}},
        {"DELETE FROM $1 ORDERBY B DESC LIMIT 2", {0, 1, 2}},
        {"DELETE FROM $1 ORDERBY A OFFSET 1 LIMIT 1", {0, 2, 3, 4}},
        {"DELETE FROM $1 WHERE A > 1000", {0, 1, 2, 3, 4}},
        {"DELETE FROM $1", {}},
    };
    for (const Case& c : cases) {
        // Each case deletes rows, so each builds its own fixture and takes its own before copy.
        const std::string dir = make_table("del");
        auto before = all_cells(*open_table(dir));
        std::vector<std::string> touched;
        expect_ok(run(c.text, {dir}, &touched), c.text);
        // touched names the table even when no row matched, as in the A > 1000 case.
        EXPECT_EQ(touched, std::vector<std::string>{dir});
        auto t = open_table(dir);
        // Stops at a wrong row count before the loop below indexes after by the kept list.
        ASSERT_EQ(t->nrow(), c.kept.size()) << c.text;
        auto after = all_cells(*t);
        for (size_t col = 0; col < after.size(); ++col)
            for (size_t k = 0; k < c.kept.size(); ++k)
                EXPECT_EQ(after[col][k], before[col][c.kept[k]]) << c.text << " column " << col << " row " << k;
        // find returns a negative index for a missing keyword. Here keep must still be present
        // after every delete.
        EXPECT_EQ(t->desc().keywords.desc.find("keep") >= 0, true) << c.text;
    }
}

TEST(TaqlModify, DeleteOverEveryDataManagerKeepsRowOrder) {
    const std::string dir = test::make_mixed_table("del_mixed");
    auto before = all_cells(*open_table(dir));
    // ROWID() % 3 = 1 removes rows 1, 4, 7 and so on. Below, want keeps every old row whose number
    // is not 1 mod 3.
    expect_ok(run("DELETE FROM $1 WHERE ROWID() % 3 = 1", {dir}), "delete");
    auto after = all_cells(*open_table(dir));
    for (size_t col = 0; col < after.size(); ++col) {
        std::vector<RecordValue> want;
        for (uint64_t r = 0; r < test::kMixedRows; ++r)
            if (r % 3 != 1) want.push_back(before[col][r]);
        EXPECT_EQ(after[col], want) << col;
    }
}

// ---- INSERT ----

TEST(TaqlModify, InsertAppendsTheResultRows) {
    const std::string dir = make_table("ins_all");
    auto before = all_cells(*open_table(dir));
    // Expecting exactly ten rows, the five old ones followed by the same five again, shows the
    // SELECT reads only the rows that existed before the append.
    expect_ok(run("INSERT INTO $1 SELECT * FROM $1", {dir}), "insert *");
    auto after = all_cells(*open_table(dir));
    for (size_t col = 0; col < after.size(); ++col) {
        auto want = before[col];
        want.insert(want.end(), before[col].begin(), before[col].end());
        EXPECT_EQ(after[col], want) << col;
    }

    const std::string dir2 = make_table("ins_named");
    std::vector<std::string> touched;
    // WHERE A < 20 picks rows 0 and 1 (A = 0 and 10). The name list sends S to S and the constant
    // 5 to A, so rows 5 and 6 get A = 5 and S = "s0" / "s1".
    expect_ok(run("INSERT INTO $1 (S, A) SELECT S, 5 FROM $1 WHERE A < 20", {dir2}, &touched), "insert");
    EXPECT_EQ(touched, std::vector<std::string>{dir2});
    auto t = open_table(dir2);
    ASSERT_EQ(t->nrow(), kRows + 2);
    auto got = all_cells(*t);
    for (uint64_t k = 0; k < 2; ++k) {
        const uint64_t r = kRows + k;
        EXPECT_EQ(got[0][r], RecordValue(int32_t{5}));
        EXPECT_EQ(got[2][r], RecordValue("s" + std::to_string(k)));
        // Columns not listed hold their defaults.
        EXPECT_EQ(got[1][r], RecordValue(0.0));
        EXPECT_EQ(got[3][r], RecordValue(std::complex<double>()));
        EXPECT_EQ(got[5][r], RecordValue(ArrayValue{{2, 3}, std::vector<double>(6, 0.0)}));
    }
    // A result without columns appends nothing.
    const std::string none = test::scratch_dir("ins_none") + "/none";
    expect_ok(run("CREATE TABLE " + none + " LIMIT 4", {}), "no columns");
    expect_ok(run("INSERT INTO $1 SELECT * FROM $2", {dir2, none}), "insert nothing");
    EXPECT_EQ(open_table(dir2)->nrow(), kRows + 2);
}

// ---- ALTER TABLE ----

TEST(TaqlModify, AlterAppliesItsOperationsInOrder) {
    const std::string dir = make_table("alter");
    auto before = all_cells(*open_table(dir));
    // Trace: Z is added and renamed to D, so D is appended last and filled with 0.0. The keyword
    // operations run left to right. DELETE nothere names an absent keyword and does not fail the
    // statement. A becomes AA, and S is dropped, closing its slot.
    const std::string text =
        "ALTER TABLE $1 ADD COLUMN Z r8 RENAME Z TO D SET version = 2 CREATE f = 2.5 SET yes = TRUE "
        "SET name = 'n' REMOVE KEYWORD old DELETE nothere RENAME COLUMN A = AA DROP COLUMN S";
    std::vector<std::string> touched;
    expect_ok(run(text, {dir}, &touched), text);
    EXPECT_EQ(touched, std::vector<std::string>{dir});
    auto t = open_table(dir);
    // The order shows that a drop closes up the remaining columns and an added column goes at the
    // end.
    EXPECT_EQ(t->colnames(), (std::vector<std::string>{"AA", "B", "C", "V", "M", "D"}));
    auto after = all_cells(*t);
    EXPECT_EQ(after[0], before[0]);  // renamed: its cells follow
    // After S is dropped, V moves from index 4 to 3 and keeps its cells.
    EXPECT_EQ(after[3], before[4]);
    EXPECT_EQ(after[5], std::vector<RecordValue>(kRows, RecordValue(0.0)));
    const TableRecord& kw = t->desc().keywords;
    EXPECT_LT(kw.desc.find("old"), 0);
    ASSERT_GE(kw.desc.find("version"), 0);
    EXPECT_EQ(kw.values[kw.desc.find("version")], RecordValue(int64_t{2}));
    EXPECT_EQ(kw.values[kw.desc.find("f")], RecordValue(2.5));
    EXPECT_EQ(kw.values[kw.desc.find("yes")], RecordValue(int64_t{1}));
    EXPECT_EQ(kw.values[kw.desc.find("name")], RecordValue(std::string("n")));
    EXPECT_EQ(kw.values[kw.desc.find("keep")], RecordValue(std::string("k")));

    // Keywords alone: every cell stays.
    const std::string dir2 = make_table("alter_kw");
    // A statement that only edits keywords leaves every cell equal to before. make_table fills
    // both fixtures with the same values, so the earlier before copy serves for comparison.
    expect_ok(run("ALTER TABLE $1 SET x = 'y' REMOVE keep", {dir2}), "keywords");
    auto t2 = open_table(dir2);
    EXPECT_EQ(all_cells(*t2), before);
    EXPECT_LT(t2->desc().keywords.desc.find("keep"), 0);
    EXPECT_GE(t2->desc().keywords.desc.find("x"), 0);
}

// A column added under the name and type of one dropped or renamed in the
// same statement starts from its defaults, and swapped names keep their
// cells.
TEST(TaqlModify, AlterNewColumnsNeverReadTheCellsOfAnOldOne) {
    const std::string dir = make_table("alter_reuse");
    auto before = all_cells(*open_table(dir));
    // Trace: A is dropped and re-added at the end. B, S and T rotate names, so S and B swap. B2 is
    // added and then renamed X, giving S, B, C, V, M, A, X.
    const std::string text =
        "ALTER TABLE $1 DROP A ADD A i4 RENAME B TO T RENAME S TO B RENAME T TO S ADD COLUMN B2 r8 RENAME B2 TO X";
    expect_ok(run(text, {dir}), text);
    auto t = open_table(dir);
    EXPECT_EQ(t->colnames(), (std::vector<std::string>{"S", "B", "C", "V", "M", "A", "X"}));
    // The new A has the old A's name and type i4, yet it reads zeros rather than 0, 10, 20 and so
    // on.
    EXPECT_EQ(cells(dir, "A"), std::vector<RecordValue>(kRows, RecordValue(int32_t{0})));
    // The swap moves cells with their columns: the column now named S holds old B, and the one
    // named B holds old S.
    EXPECT_EQ(cells(dir, "S"), before[1]);
    EXPECT_EQ(cells(dir, "B"), before[2]);

    const std::string dir2 = make_table("alter_readd");
    // Renaming A to Q keeps the old cells under Q, and the A added afterwards starts from zeros.
    expect_ok(run("ALTER TABLE $1 RENAME A TO Q ADD A i4", {dir2}), "rename then add");
    EXPECT_EQ(cells(dir2, "Q"), before[0]);
    EXPECT_EQ(cells(dir2, "A"), std::vector<RecordValue>(kRows, RecordValue(int32_t{0})));
}

// ---- failures ----

TEST(TaqlModify, FailingStatementsLeaveTheTableUntouched) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Each case pairs a failing statement with its exact error message. The A = 1, NOPE = 2 case
    // shows that a valid earlier assignment is not applied when a later one fails. 3000000000
    // exceeds the int32 maximum of 2147483647.
    const Case cases[] = {
        {"UPDATE $1 A = 1", "TaQL parse error: expected SET"},
        {"UPDATE $1 SET NOPE = 1", "TaQL error: UPDATE: no column NOPE"},
        {"UPDATE $1 SET A = 1, NOPE = 2", "TaQL error: UPDATE: no column NOPE"},
        {"UPDATE $1 SET A = 1 WHERE TYPO = 1", "attribute `TYPO` of table does not exist"},
        {"UPDATE $1 SET A = 'text'", "TaQL error: cannot store string in column A of type int"},
        {"UPDATE $1 SET A = 3000000000", "TaQL error: cannot store 3000000000 in column A of type int"},
        {"UPDATE $1 SET A = 1e300", "TaQL error: cannot store 1e+300 in column A of type int"},
        {"UPDATE $1 SET M = 1", "TaQL error: cannot store int64 in column M of type double"},
        {"UPDATE $1 SET M = V", "TaQL error: cell shape [1] does not match column M fixed shape [2, 3]"},
        {"UPDATE $1 SET B = V", "TaQL error: cannot store array in column B of type double"},
        {"DELETE $1", "TaQL parse error: expected FROM after DELETE"},
        {"DELETE FROM $1 WHERE TYPO = 1", "attribute `TYPO` of table does not exist"},
        {"INSERT $1 SELECT * FROM $1", "TaQL parse error: expected INTO after INSERT"},
        {"INSERT INTO $1 (A) SELECT A, B FROM $1", "TaQL error: INSERT: result has more columns than names"},
        {"INSERT INTO $1 (NOPE) SELECT A FROM $1", "TaQL error: INSERT: no column NOPE"},
        {"INSERT INTO $1 SELECT A, B, S, C, V, M, A FROM $1",
         "TaQL error: INSERT: result has more columns than the table"},
        {"INSERT INTO $1 (A) SELECT S FROM $1", "TaQL error: cannot store string in column A of type int"},
        {"ALTER $1 ADD Z i4", "TaQL parse error: expected TABLE after ALTER"},
        {"ALTER TABLE $1", "TaQL parse error: ALTER TABLE requires ADD/DROP/RENAME/SET/REMOVE sub-commands"},
        {"ALTER TABLE $1 ADD COLUMN A i4", "TaQL error: column A already exists"},
        {"ALTER TABLE $1 ADD COLUMN Z i4 DROP COLUMN NOPE", "TaQL error: ALTER DROP: no column NOPE"},
        {"ALTER TABLE $1 SET x = -1", "TaQL error: expected a literal value in SET keyword"},
        {"ALTER TABLE $1 SET x = A", "TaQL error: expected a literal value in SET keyword"},
        {"ALTER TABLE $1 RENAME NOPE TO X", "column NOPE does not exist"},
        {"ALTER TABLE $1 RENAME A TO B", "TaQL error: column B already exists"},
    };
    // One fixture is shared by all cases. Each case compares against the first snapshot, so a case
    // that wrote anything is the one reported.
    const std::string dir = make_table("fail");
    const auto files = snapshot(dir);
    for (const Case& c : cases) {
        std::vector<std::string> touched;
        auto r = run(c.text, {dir}, &touched);
        // Stops before r.error() is read on a result that unexpectedly succeeded.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
        EXPECT_EQ(snapshot(dir), files) << c.text;
    }
}

// ---- CREATE TABLE ----

TEST(TaqlModify, CreateTableWritesRowsOfDefaultsAndKeywords) {
    const std::string base = test::scratch_dir("create");
    const std::string path = base + "/new.tab";
    std::vector<std::string> touched;
    // Trace: LIMIT 3 follows LIMIT 1 and sets three rows. The second KEYWORDS record replaces the
    // first, so n is gone and k is 'w'. The c column gives its options in bracket form, while the
    // b column gives them inline.
    const std::string text = "CREATE TABLE " + path +
                             " [a i4, b r8 NDIM=1 SHAPE=[2], s string, c c8 [NDIM=2, SHAPE=[2,1]]] LIMIT 1 KEYWORDS k = 'v', "
                             "n = 3 LIMIT 3 KEYWORDS k = 'w'";
    auto r = run(text, {}, &touched);
    expect_ok(r, text);
    // CREATE TABLE returns Created with the path, and touched holds that path.
    EXPECT_EQ(r->debug(), "Created(\"" + path + "\")");
    EXPECT_EQ(touched, std::vector<std::string>{path});
    auto t = open_table(path);
    ASSERT_EQ(t->nrow(), 3u);
    EXPECT_EQ(t->colnames(), (std::vector<std::string>{"a", "b", "s", "c"}));
    auto all = all_cells(*t);
    EXPECT_EQ(all[0], std::vector<RecordValue>(3, RecordValue(int32_t{0})));
    EXPECT_EQ(all[1], std::vector<RecordValue>(3, RecordValue(ArrayValue{{2}, std::vector<double>{0, 0}})));
    EXPECT_EQ(all[2], std::vector<RecordValue>(3, RecordValue(std::string())));
    const std::vector<std::complex<double>> zeros(2);
    // Each c cell must equal a 2 x 1 array of complex zeros. The comparison is made through
    // debug_form strings.
    for (const RecordValue& c : all[3]) EXPECT_EQ(debug_form(c), debug_form(RecordValue(ArrayValue{{2, 1}, zeros})));
    // A later KEYWORDS replaces the record of an earlier one.
    const TableRecord& kw = t->desc().keywords;
    EXPECT_LT(kw.desc.find("n"), 0);
    ASSERT_GE(kw.desc.find("k"), 0);
    EXPECT_EQ(kw.values[kw.desc.find("k")], RecordValue(std::string("w")));

    const std::string empty = base + "/empty";
    // CREATE TABLE with a path alone gives a table with zero rows.
    expect_ok(run("CREATE TABLE " + empty, {}), "no columns");
    EXPECT_EQ(open_table(empty)->nrow(), 0u);
}

TEST(TaqlModify, CreateTableErrors) {
    const std::string base = test::scratch_dir("create_err");
    struct Case {
        std::string text;
        const char* message;
    };
    // Each error is caught before anything is written: a missing TABLE, a LIMIT that is not an
    // integer, and a repeated column name even with a different type.
    const Case cases[] = {
        {"CREATE " + base + "/x [a i4]", "TaQL parse error: expected TABLE"},
        {"CREATE TABLE " + base + "/x [a i4] LIMIT many", "TaQL parse error: expected integer LIMIT, found `many`"},
        {"CREATE TABLE " + base + "/x [a i4, a r8]", "TaQL error: CREATE TABLE: column a appears twice"},
    };
    for (const Case& c : cases) {
        auto r = run(c.text, {});
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
        // base itself exists, but no failing statement may create x inside it.
        EXPECT_FALSE(fs::exists(base + "/x")) << c.text;
    }
}

// ---- DROPTABLE ----

TEST(TaqlModify, DropTableRemovesTableDirectoriesOnly) {
    const std::string base = test::scratch_dir("drop");
    // t1 and t2 are dropped below. t3 serves as the target of the symbolic link and as the table
    // removed by the partial failure at the end.
    for (const char* name : {"t1", "t2", "t3"}) expect_ok(run("CREATE TABLE " + base + "/" + name + " [a i4]", {}), name);
    std::vector<std::string> touched;
    // Paths are separated by commas. touched lists them in statement order.
    expect_ok(run("DROPTABLE " + base + "/t1, " + base + "/t2", {}, &touched), "drop two");
    EXPECT_FALSE(fs::exists(base + "/t1"));
    EXPECT_FALSE(fs::exists(base + "/t2"));
    EXPECT_EQ(touched, (std::vector<std::string>{base + "/t1", base + "/t2"}));

    // Not a table: a plain directory with files, and a link to a table.
    fs::create_directories(base + "/plain/sub");
    std::ofstream(base + "/plain/sub/keep.txt") << "keep";
    fs::create_directory_symlink(base + "/t3", base + "/link");
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"DROPTABLE $1", "TaQL error: DROPTABLE requires an on-disk table path"},
        {"DROPTABLE " + base + "/missing", "TaQL error: DROPTABLE " + base + "/missing: No such file or directory"},
        {"DROPTABLE " + base + "/plain",
         "TaQL error: DROPTABLE " + base + "/plain: not a table"},
        {"DROPTABLE " + base + "/link",
         "TaQL error: DROPTABLE " + base + "/link: is a symbolic link, not a table directory"},
    };
    for (const Case& c : cases) {
        // t3 is bound as $1, yet DROPTABLE $1 is still refused; the statement wants a path written
        // out.
        auto r = run(c.text, {base + "/t3"});
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message);
    }
    // The refused targets are left in place: the plain directory's file, the link itself, and the
    // table it points at.
    EXPECT_TRUE(fs::exists(base + "/plain/sub/keep.txt"));
    EXPECT_TRUE(fs::is_symlink(base + "/link"));
    EXPECT_TRUE(fs::exists(base + "/t3/table.dat"));

    // The tables before a failure stay removed.
    auto r = run("DROPTABLE " + base + "/t3, " + base + "/missing", {});
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(base + "/t3"));
}

// ---- whole statements ----

// A path runs to the next white space: DROPTABLE of a path holding the word
// WHERE removes that path, never its prefix; a statement that does not
// parse to its end removes nothing, not even the tables listed before.
TEST(TaqlModify, DropTableTakesWholePathsAndParsesFirst) {
    const std::string base = test::scratch_dir("drop_whole");
    expect_ok(run("CREATE TABLE " + base + "/main.tab [a i4]", {}), "main");
    // sub.tab lies inside the main.tab directory, under a directory named where, so the word WHERE
    // appears in its path.
    expect_ok(run("CREATE TABLE " + base + "/main.tab/where/sub.tab [a i4]", {}), "sub");
    expect_ok(run("CREATE TABLE " + base + "/other [a i4]", {}), "other");
    auto bad = run("DROPTABLE " + base + "/other, " + base + "/main.tab where", {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "TaQL parse error: trailing tokens after DROPTABLE: `where`");
    EXPECT_TRUE(fs::exists(base + "/other/table.dat"));
    // The whole path is taken as one table. Only sub.tab goes, while main.tab's table.dat remains.
    expect_ok(run("DROPTABLE " + base + "/main.tab/where/sub.tab", {}), "drop sub");
    EXPECT_FALSE(fs::exists(base + "/main.tab/where/sub.tab"));
    EXPECT_TRUE(fs::exists(base + "/main.tab/table.dat"));
}

// CREATE TABLE over a table: the new columns only, every cell its default,
// even where an old column had the same name, type and kind.
TEST(TaqlModify, CreateTableOverATableKeepsNoOldCells) {
    const std::string dir = make_table("create_over");
    // Traces: A and M keep their old names and types, yet read only zeros; the old A held 10, 20
    // and so on, and the old M held 6r + k. LIMIT 7 sets the row count.
    expect_ok(run("CREATE TABLE " + dir + " [A i4, M r8 NDIM=2 SHAPE=[2,3], N i4] LIMIT 7", {}), "create over");
    auto t = open_table(dir);
    ASSERT_EQ(t->nrow(), 7u);
    EXPECT_EQ(t->colnames(), (std::vector<std::string>{"A", "M", "N"}));
    auto all = all_cells(*t);
    EXPECT_EQ(all[0], std::vector<RecordValue>(7, RecordValue(int32_t{0})));
    EXPECT_EQ(all[1], std::vector<RecordValue>(7, RecordValue(ArrayValue{{2, 3}, std::vector<double>(6, 0.0)})));
    EXPECT_EQ(all[2], std::vector<RecordValue>(7, RecordValue(int32_t{0})));
}

// The host's interrupt check stops a statement between batches: the
// statement fails and the table keeps every byte.
TEST(TaqlModify, InterruptedStatementsWriteNothing) {
    // A static local lets the capture-free lambda share the counter with the test body. Each check
    // decrements it and requests a stop once it falls below zero.
    static int calls_left = 0;
    set_interrupt_check([] { return --calls_left < 0; });
    const std::string dir = make_table("interrupt");
    const auto files = snapshot(dir);
    // The first check says stop: each fails, writing nothing (the writes
    // check last of all, the row loops and batches before them).
    for (const char* text : {"UPDATE $1 SET A = 1", "DELETE FROM $1 WHERE A > 0", "SELECT * FROM $1 WHERE S ~ 's'",
                             "CREATE TABLE $1 [a i4]"}) {
        // With the counter at 0, the first check drives it to -1 and stops the statement.
        calls_left = 0;
        std::string statement = text;
        // CREATE is rewritten to target the fixture directory itself, so an interrupted CREATE
        // over the table must also leave the old files byte for byte.
        if (statement.starts_with("CREATE")) statement = "CREATE TABLE " + dir + " [a i4]";
        auto r = run(statement, {dir});
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), "TaQL error: statement interrupted") << text;
        EXPECT_EQ(snapshot(dir), files) << text;
    }
    // A later statement starts afresh.
    calls_left = 1000;
    // With 1000 checks allowed, the same SELECT completes, so nothing from the interrupted run
    // carries over.
    expect_ok(run("SELECT * FROM $1 WHERE S ~ 's'", {dir}), "not interrupted");
    // Long per-row work asks too: one search over a long text.
    calls_left = 0;
    // The text is 1 << 22 = 4194304 'a's, and the pattern is 40 'a's followed by 'b'. With the
    // counter at 0, the statement fails as soon as any check is reached.
    auto r = run("CALC '" + std::string(1 << 22, 'a') + "' ~ '" + std::string(40, 'a') + "b' FROM $1", {dir});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "TaQL error: statement interrupted");
    // Clearing the hook matters because the counter is now negative; a hook left in place would
    // stop every later statement, including those in other tests.
    set_interrupt_check(nullptr);
    // After the interruptions, the fixture still accepts an UPDATE.
    expect_ok(run("UPDATE $1 SET A = 1", {dir}), "after the interrupt");
}

}  // namespace
}  // namespace orvala::taql
