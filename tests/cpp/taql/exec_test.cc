// Statements over a table on disk: results, their debug forms, the typing
// of stored results, and what a statement would write, found unrun.
#include <gtest/gtest.h>

#include <cmath>

#include "support/table_fixture.h"
#include "table/flush/create_table.h"
#include "taql/eval/vector_eval.h"
#include "taql/exec/execute.h"
#include "taql/exec/fast_filter.h"
#include "taql/parse/parser.h"
#include "taql/exec/result_desc.h"
#include "taql/exec/select.h"

namespace orvala::taql {
namespace {

using test::TempDir;

// One-dimensional Int array shaped by the vector's length.
ArrayValue ints(std::vector<int32_t> v) {
    ArrayValue a;
    a.shape = {static_cast<uint32_t>(v.size())};
    a.data = ArrayData(std::move(v));
    return a;
}

// Three rows: K Int 2 1 2, X Double, S String.
struct Fixture {
    // Holds the table written at tmp/t, which `tables` opens as $1.
    TempDir tmp;
    std::vector<std::shared_ptr<const Table>> tables;

    // Cells are given column by column: each inner vector is one column of three rows.
    Fixture() {
        TableDesc desc;
        desc.columns = {test::scalar_column("K", DataType::Int), test::scalar_column("X", DataType::Double),
                        test::scalar_column("S", DataType::String)};
        std::vector<std::vector<RecordValue>> cells = {
            {RecordValue(int32_t{2}), RecordValue(int32_t{1}), RecordValue(int32_t{2})},
            {RecordValue(0.5), RecordValue(1.5), RecordValue(2.5)},
            {RecordValue(std::string("a")), RecordValue(std::string("b")), RecordValue(std::string("c"))},
        };
        // EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a
        // constructor.
        EXPECT_TRUE(create_table(tmp / "t", desc, cells));
        tables.push_back(*Table::open(tmp / "t"));
    }

    // Paths the statement touches are collected and then discarded. A failure is returned as its
    // message prefixed with "error: ".
    std::string run(std::string_view text) {
        std::vector<std::string> touched;
        auto r = execute_into(text, tables, touched);
        return r ? r->debug() : "error: " + r.error().message();
    }
};

// K = 2 keeps rows 0 and 2, so X*2 gives 0.5*2 = 1.0 and 2.5*2 = 5.0, in a column named col0. A
// WHERE that fails on every row yields an empty result, while the same failure in the select list
// fails the statement. GROUPBY K sums 0.5 + 2.5 = 3.0 for K 2 and 1.5 for K 1, listed in the order
// of first appearance.
TEST(TaqlExec, ResultsAndTheirDebugForms) {
    Fixture f;
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"SELECT K, X*2 FROM $1 WHERE K = 2",
         "Query(TaqlTable { colnames: [\"K\", \"col0\"], columns: [[Int(2), Int(2)], [Double(1.0), Double(5.0)]] })"},
        {"SELECT K FROM $1 WHERE 1/0 = 1", "Query(TaqlTable { colnames: [\"K\"], columns: [[]] })"},
        {"SELECT K, gsum(X) AS s FROM $1 GROUPBY K",
         "Query(TaqlTable { colnames: [\"K\", \"s\"], columns: [[Int(2), Int(1)], [Double(3.0), Double(1.5)]] })"},
        {"COUNT FROM $1 WHERE S != 'b'", "Query(TaqlTable { colnames: [\"count\"], columns: [[Int64(2)]] })"},
        {"CALC 1+2 FROM $1", "Query(TaqlTable { colnames: [\"col0\"], columns: [[Int64(3)]] })"},
        {"SELECT 1/0 FROM $1", "error: TaQL error: division by zero"},
        {"SELECT * FROM $2", "error: table $N references an out-of-range table (got 2)"},
        {"SELECT NOPE FROM $1", "error: attribute `NOPE` of table does not exist"},
        {"SELECT * FROM $1 WHERE NOPE > 1", "error: attribute `NOPE` of table does not exist"},
        {"COUNT", "error: TaQL parse error: expected FROM after COUNT"},
        {"CALC 1", "error: TaQL error: CALC requires FROM <table> to evaluate in a row context"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.run(c.text), c.want) << c.text;
}

// ORDERBY X DESC reverses the three rows, so K becomes 2, 1, 2 and S becomes c, b, a. The cell
// checks fit column-then-row order: column 1 (K) of row 0 is 2, and column 0 (S) of row 2 is "a".
TEST(TaqlExec, SelectIntoWritesTheTableAndTouchesItsPath) {
    Fixture f;
    const std::string out = f.tmp / "out";
    std::vector<std::string> touched;
    auto r = execute_into("SELECT S, K INTO '" + out + "' FROM $1 ORDERBY X DESC", f.tables, touched);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->debug(), "Created(\"" + out + "\")");
    EXPECT_EQ(touched, std::vector<std::string>{out});
    auto t = Table::open(out);
    ASSERT_TRUE(t);
    EXPECT_EQ(*(*t)->read_cell(1, 0), RecordValue(int32_t{2}));
    EXPECT_EQ(*(*t)->read_cell(0, 2), RecordValue(std::string("a")));

    // Failures name the path; nothing is touched.
    touched.clear();
    // The path passes through a file of the existing table, so the table cannot be created there.
    const std::string bad = f.tmp / "t/table.dat/x";
    auto e = execute_into("SELECT K INTO '" + bad + "' FROM $1", f.tables, touched);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().message().starts_with("TaQL error: SELECT INTO " + bad + ": ")) << e.error().message();
    EXPECT_TRUE(touched.empty());
}

// type_of writes the numeric DataType, plus the dimension count and " fixed" for array columns.
// Short and UInt widen to Int64, Int and Float to Double, Complex and Double to DComplex. An empty
// column is Int for scratch results but Int64 for INTO. Equal-shaped arrays get a fixed shape only
// for scratch results. 2^60 cannot share a column with a Double, since it is beyond 2^53.
TEST(TaqlExec, ResultColumnsHoldEveryCell) {
    auto type_of = [](std::vector<RecordValue> cells, ResultStore store = ResultStore::Scratch) -> std::string {
        TaqlTable t{{"c"}, {std::move(cells)}};
        auto d = result_columns(t, store);
        if (!d) return d.error().message();
        const ColumnDesc& c = d->front();
        std::string s = std::to_string(static_cast<int>(c.data_type)) + (c.kind == ColumnKind::Array ? " array" : "");
        if (c.kind == ColumnKind::Array) {
            s += " ndim " + std::to_string(c.ndim);
            if (c.shape) s += " fixed";
        }
        return s;
    };
    auto dt = [](DataType t, const char* rest = "") { return std::to_string(static_cast<int>(t)) + rest; };
    const RecordValue big(int64_t{1} << 60);
    EXPECT_EQ(type_of({RecordValue(int16_t{1}), RecordValue(uint32_t{7})}), dt(DataType::Int64));
    EXPECT_EQ(type_of({RecordValue(int32_t{1}), RecordValue(2.5f)}), dt(DataType::Double));
    EXPECT_EQ(type_of({RecordValue(std::complex<float>(1, 2)), RecordValue(std::complex<float>(3, 4))}),
              dt(DataType::Complex));
    EXPECT_EQ(type_of({RecordValue(std::complex<float>(1, 2)), RecordValue(1.5)}), dt(DataType::DComplex));
    EXPECT_EQ(type_of({RecordValue(TableRecord{}), RecordValue(TableRecord{})}), dt(DataType::Record));
    EXPECT_EQ(type_of({}), dt(DataType::Int));
    EXPECT_EQ(type_of({}, ResultStore::Into), dt(DataType::Int64));
    EXPECT_EQ(type_of({RecordValue(ints({1, 2})), RecordValue(ints({3, 4}))}), dt(DataType::Int, " array ndim 1 fixed"));
    EXPECT_EQ(type_of({RecordValue(ints({1, 2})), RecordValue(ints({3}))}), dt(DataType::Int, " array ndim 1"));
    EXPECT_EQ(type_of({RecordValue(ints({1, 2})), RecordValue(ints({3, 4}))}, ResultStore::Into),
              dt(DataType::Int, " array ndim 1"));
    EXPECT_EQ(type_of({big, RecordValue(0.5)}),
              "TaQL error: cannot store column c: its cells have no common type (Int64 beyond 2^53 and Double)");
    EXPECT_EQ(type_of({RecordValue(int32_t{1}), RecordValue(std::string("x"))}),
              "TaQL error: cannot store column c: its cells have no common type (Int and String)");
    EXPECT_EQ(type_of({RecordValue(true), RecordValue(int32_t{1})}),
              "TaQL error: cannot store column c: its cells have no common type (Bool and Int)");
    EXPECT_EQ(type_of({RecordValue(ints({1})), RecordValue(int32_t{1})}),
              "TaQL error: cannot store column c: its cells have no common type (array and scalar)");

    // Widened cells are converted, so the writer stores each as it is.
    TaqlTable mixed{{"m"}, {{RecordValue(int32_t{3}), RecordValue(0.25)}}};
    ASSERT_TRUE(result_columns(mixed, ResultStore::Scratch));
    EXPECT_EQ(mixed.columns[0][0], RecordValue(3.0));
    // Two columns both named "a" are rejected for INTO.
    TaqlTable dup{{"a", "a"}, {{}, {}}};
    EXPECT_EQ(result_columns(dup, ResultStore::Into).error().message(), "TaQL error: column a already exists");
}

// Statements are only inspected, never run, so paths such as /tmp/a are not created. Read-only and
// unparseable texts give an empty word and no targets. A created table's word is its Created form,
// and other writes give the command word in upper case (update gives UPDATE).
TEST(TaqlExec, WhatAStatementWouldWrite) {
    struct Case {
        const char* text;
        const char* word;
        std::vector<std::string> targets;  // "$N" or a path, "*" marking an edited target
    };
    const Case cases[] = {
        {"SELECT * FROM $1", "", {}},
        {"COUNT FROM $1", "", {}},
        {"SHOW TABLE $1", "", {}},
        {"SELECT * INTO /tmp/a FROM $1", "Created(\"/tmp/a\")", {"/tmp/a"}},
        {"CREATE TABLE /tmp/b [a i4]", "Created(\"/tmp/b\")", {"/tmp/b"}},
        {"update $2 SET A = 1", "UPDATE", {"*$2"}},
        {"DELETE FROM /x/y WHERE A > 1", "DELETE", {"*/x/y"}},
        {"INSERT INTO $1 SELECT * FROM $2", "INSERT", {"*$1"}},
        {"ALTER TABLE $1 DROP COLUMN A", "ALTER", {"*$1"}},
        {"DROPTABLE /p, /q", "DROPTABLE", {"/p", "/q"}},
        {"SELECT FROM", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(modifying_word(c.text), c.word) << c.text;
        std::vector<std::string> got;
        for (const auto& t : statement_targets(c.text)) {
            std::string s = t.edited ? "*" : "";
            // A target is either a $N table, shown with its number, or a path.
            if (const auto* n = std::get_if<TableRef::Table>(&t.table.v)) s += "$" + std::to_string(n->n);
            else s += std::get<TableRef::Path>(t.table.v).path;
            got.push_back(s);
        }
        EXPECT_EQ(got, c.targets) << c.text;
    }
}

}  // namespace
}  // namespace orvala::taql

namespace orvala::taql {
namespace {

// The fast filter over stored bytes keeps exactly the rows the general
// evaluator keeps, NaN and infinities included, with the column on either
// side and literals that do not fit the column's type.
TEST(TaqlExec, FastFilterAgreesWithTheEvaluator) {
    TempDir tmp;
    TableDesc desc;
    desc.columns = {test::scalar_column("I", DataType::Int), test::scalar_column("D", DataType::Double),
                    test::scalar_column("U", DataType::UChar), test::scalar_column("L", DataType::Int64),
                    test::scalar_column("F", DataType::Float)};
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    std::vector<std::vector<RecordValue>> cells(5);
    for (int r = 0; r < 3000; ++r) {
        const int k = r % 17;
        cells[0].push_back(RecordValue(int32_t{k - 8}));
        const double d = k == 3 ? nan : k == 4 ? inf : k == 5 ? -inf : (k - 8) * 0.5;
        cells[1].push_back(RecordValue(d));
        cells[2].push_back(RecordValue(static_cast<uint8_t>(k * 15)));
        cells[3].push_back(RecordValue(int64_t{k} << 40));
        cells[4].push_back(RecordValue(static_cast<float>(d)));
    }
    ASSERT_TRUE(create_table(tmp / "t", desc, cells));
    auto table = *Table::open(tmp / "t");
    TableColumns source(table);
    const EvalEnv env{&source, nullptr};
    // Every row number, so the general evaluator's select sees the whole table.
    std::vector<uint64_t> all(table->nrow());
    for (uint64_t r = 0; r < all.size(); ++r) all[r] = r;
    const char* conds[] = {
        "I = 3", "I != 3", "I < -2", "I <= 0", "I > 5", "I >= 5", "3 < I", "-2 >= I", "I > 2.5", "2.5 > I",
        "I = 3000000000", "I < -3000000000", "I > 1e300",
        "D = 0.5", "D != 0.5", "D < 1", "D <= 1", "D > 1", "D >= -1", "D < 1.0", "D >= 2", "1 > D", "1.0 <= D",
        "D = 1e999", "D > -1e999", "D != -2",
        "U = 30", "U > 100", "U < 256", "U >= -1", "300 > U",
        "L = 1099511627776", "L > 4398046511104", "L < 5.0e12",
        "F < 1", "F = 0.5", "F >= -0.5", "2 <= F",
        "I > 0 AND D < 3 AND U != 45", "I = 1 AND I = 2", "D >= 0 AND F < 2 AND L > 0",
    };
    for (const char* text : conds) {
        auto toks = tokenize(text);
        ASSERT_TRUE(toks) << text;
        Parser p(std::move(*toks));
        auto e = p.parse_or();
        ASSERT_TRUE(e) << text;
        // A present result means the fast path was taken, and the inner check means it did not
        // fail. UINT64_MAX puts no limit on the number of rows.
        auto fast = fast_filter(source, **e, UINT64_MAX);
        ASSERT_TRUE(fast.has_value()) << "not taken: " << text;
        ASSERT_TRUE(*fast) << text;
        auto general = CompiledExpr::compile(**e, env)->select(all);
        ASSERT_TRUE(general) << text;
        EXPECT_EQ(**fast, *general) << text;
        // With the last argument true, the single element is the count of matching rows.
        auto counted = fast_filter(source, **e, UINT64_MAX, true);
        EXPECT_EQ((**counted).front(), general->size()) << text;
        auto first = fast_filter(source, **e, 7);
        // A limit of 7 keeps the first 7 matching rows in row order, or all of them if fewer
        // match.
        EXPECT_EQ(**first, std::vector<uint64_t>(general->begin(), general->begin() + std::min<size_t>(7, general->size())))
            << text;
    }
    // Other forms are left to the evaluator.
    for (const char* text : {"I = 3 OR I = 4", "I + 1 = 3", "I = D", "ROWID() < 3", "NOPE = 1", "S = 'x'"}) {
        Parser p(*tokenize(text));
        auto e = p.parse_or();
        ASSERT_TRUE(e) << text;
        EXPECT_FALSE(fast_filter(source, **e, UINT64_MAX).has_value()) << text;
    }
}

}  // namespace
}  // namespace orvala::taql
