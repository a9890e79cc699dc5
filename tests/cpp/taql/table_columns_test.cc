// Columns served from tables on disk (TableColumns): every typed reader
// gives what a cell read gives, for row lists in any order, over tables
// written by this system's writers (StandardStMan, IncrementalStMan, tiled
// columns, every integer width) and hand-built big-endian files; rows past
// the end fail with "column NAME has no row N"; and expressions over such
// tables evaluate vectorised as row at a time.
#include <limits>

#include "eval_support.h"
#include "support/flush_fixtures.h"
#include "taql/eval/column_input.h"

namespace orvala::taql {
namespace {

using test::column;

std::shared_ptr<const Table> open(const std::string& dir) {
    auto t = Table::open(dir);
    if (!t) throw std::runtime_error(t.error().message());
    return *t;
}

// Row lists over n rows: all ascending, an inner run, reversed, scattered
// with repeats, one row.
std::vector<std::vector<uint64_t>> row_lists(uint64_t n) {
    std::vector<uint64_t> all(n), reversed(n);
    for (uint64_t r = 0; r < n; ++r) all[r] = r, reversed[r] = n - 1 - r;
    std::vector<uint64_t> run;
    for (uint64_t r = n / 4; r < n - n / 4; ++r) run.push_back(r);
    return {all, run, reversed, {n - 1, 0, n / 2, n / 2, 1, n - 1}, {n / 3}};
}

// Every column of the table through the reader of its type (and Int
// columns also through read_float) against cell_value of read_cell.
void expect_reads_match_cells(const std::string& dir) {
    auto table = open(dir);
    TableColumns src(table);
    ASSERT_EQ(src.nrow(), table->nrow());
    for (size_t c = 0; c < table->ncolumns(); ++c) {
        const std::string& name = src.column_name(c);
        for (const auto& rows : row_lists(table->nrow())) {
            std::vector<std::string> want;
            for (uint64_t r : rows) {
                auto cell = table->read_cell(c, r);
                ASSERT_TRUE(cell) << name << " row " << r << ": " << cell.error().message();
                want.push_back(value_debug(cell_value(*cell)));
            }
            const size_t n = rows.size();
            std::vector<std::string> got(n);
            auto check = [&](const TaqlExpected<void>& res, auto show) {
                ASSERT_TRUE(res) << name << ": " << res.error().message();
                for (size_t k = 0; k < n; ++k) got[k] = show(k);
                EXPECT_EQ(got, want) << dir << " column " << name << ", " << n << " rows from " << rows[0];
            };
            switch (src.type(c)) {
                case ColType::Bool: {
                    std::vector<uint8_t> out(n, 7);
                    check(src.read_bool(c, rows, out.data()), [&](size_t k) { return value_debug(TqValue(out[k] != 0)); });
                    break;
                }
                case ColType::Int: {
                    std::vector<int64_t> out(n, -99);
                    check(src.read_int(c, rows, out.data()), [&](size_t k) { return value_debug(TqValue(out[k])); });
                    // As doubles: each integer converted.
                    std::vector<double> f(n, -99.5);
                    ASSERT_TRUE(src.read_float(c, rows, f.data()));
                    for (size_t k = 0; k < n; ++k) EXPECT_EQ(f[k], static_cast<double>(out[k])) << name << " row " << rows[k];
                    break;
                }
                case ColType::Float: {
                    std::vector<double> out(n, -99.5);
                    check(src.read_float(c, rows, out.data()), [&](size_t k) { return value_debug(TqValue(out[k])); });
                    break;
                }
                case ColType::Str: {
                    std::vector<std::string> out(n, "junk");
                    check(src.read_str(c, rows, out.data()), [&](size_t k) { return value_debug(TqValue(out[k])); });
                    break;
                }
                case ColType::Other: {
                    std::vector<TqValue> out(n);
                    check(src.read_values(c, rows, out.data()), [&](size_t k) { return value_debug(out[k]); });
                    break;
                }
            }
        }
    }
}

// Every scalar integer and floating type at its limits, in a StandardStMan
// and an IncrementalStMan (values repeated over runs of rows).
std::string make_width_table(const std::string& name) {
    const std::string dir = test::scratch_dir(name);
    TableDesc d;
    d.name = "widths";
    const DataType types[] = {DataType::Char, DataType::UChar, DataType::Short, DataType::UShort, DataType::Int,
                              DataType::UInt, DataType::Int64, DataType::Float, DataType::Double};
    const char* names[] = {"CH", "UCH", "SH", "USH", "IN", "UIN", "I64", "FL", "DB"};
    // S_CH ... S_DB in the StandardStMan, I_CH ... I_DB in the IncrementalStMan.
    for (const char* dm : {"StandardStMan", "IncrementalStMan"})
        for (size_t k = 0; k < 9; ++k)
            d.columns.push_back(column(std::string(dm[0] == 'S' ? "S_" : "I_") + names[k], types[k], dm,
                                       dm[0] == 'S' ? "S" : "I"));
    const uint64_t rows = 40;
    std::vector<std::vector<RecordValue>> lists;
    for (size_t c = 0; c < d.columns.size(); ++c) {
        std::vector<RecordValue> v;
        const bool ism = c >= 9;
        for (uint64_t r = 0; r < rows; ++r) {
            // IncrementalStMan: runs of 7 equal values.
            const uint64_t k = ism ? r / 7 : r;
            const bool hi = k % 2 == 1;
            const int64_t s = static_cast<int64_t>(k);
            switch (d.columns[c].data_type) {
                case DataType::Char:
                case DataType::UChar: v.push_back(RecordValue(static_cast<uint8_t>(hi ? 255 - k : k))); break;
                case DataType::Short: v.push_back(RecordValue(static_cast<int16_t>(hi ? -32768 + s : -s))); break;
                case DataType::UShort: v.push_back(RecordValue(static_cast<uint16_t>(hi ? 65535 - k : k))); break;
                case DataType::Int: v.push_back(RecordValue(static_cast<int32_t>(hi ? std::numeric_limits<int32_t>::min() + s : -s))); break;
                case DataType::UInt: v.push_back(RecordValue(static_cast<uint32_t>(hi ? 4294967295u - k : k))); break;
                case DataType::Int64:
                    v.push_back(RecordValue(hi ? std::numeric_limits<int64_t>::max() - s : std::numeric_limits<int64_t>::min() + s));
                    break;
                case DataType::Float:
                    v.push_back(RecordValue(hi ? std::numeric_limits<float>::quiet_NaN() : -1.5f * static_cast<float>(k)));
                    break;
                default: v.push_back(RecordValue(hi ? -std::numeric_limits<double>::infinity() : 0.25 * static_cast<double>(k))); break;
            }
        }
        lists.push_back(std::move(v));
    }
    auto files = create_table(dir, d, lists);
    if (!files) throw std::runtime_error(files.error().message());
    return dir;
}

TEST(TableColumns, ReadsMatchCellsInAnyRowOrder) {
    // StandardStMan Double/Int/Bool/String, IncrementalStMan Int, tiled Float arrays.
    expect_reads_match_cells(test::make_mixed_table("tc_mixed"));
    expect_reads_match_cells(make_width_table("tc_widths"));
    // Big-endian: StandardStMan buckets out of row order; tiled arrays in two cubes.
    expect_reads_match_cells(test::make_big_endian_table("tc_be"));
    expect_reads_match_cells(test::make_two_cube_table("tc_be_tiled", 2, true));
}

TEST(TableColumns, RowsPastTheEndFailNamingTheRow) {
    auto table = open(test::make_mixed_table("tc_past"));
    TableColumns src(table);
    EvalEnv env{&src, nullptr};
    const uint64_t rows[] = {3, 100, 0, 250};
    for (const char* text : {"B", "A", "C", "S", "D", "E", "A*2 + B > D"}) {
        SCOPED_TRACE(text);
        auto e = testing::parse_expr(text);
        ASSERT_TRUE(e);
        auto c = CompiledExpr::compile(*e, env);
        ASSERT_TRUE(c);
        auto batch = c->eval_batch(rows);
        ASSERT_TRUE(batch) << batch.error().message();
        EvalCtx ctx(env);
        for (size_t k = 0; k < 4; ++k) {
            const std::string want = testing::shown(eval_row(ctx, *e, rows[k]));
            const std::string got =
                (*batch)->failed(k) ? "error: " + (*batch)->error(k).message() : value_debug((*batch)->value(k));
            EXPECT_EQ(got, want) << "row " << rows[k];
            EXPECT_EQ((*batch)->failed(k), rows[k] >= 100);
        }
        // The first failing row in the order given is the one reported.
        auto all = c->values(rows);
        ASSERT_FALSE(all);
        EXPECT_EQ(all.error().message().find("has no row 100"), all.error().message().size() - 14)
            << all.error().message();
        auto kept = c->select(rows);
        ASSERT_TRUE(kept);
        for (uint64_t r : *kept) EXPECT_LT(r, 100u);
    }
    // The single-cell read names the column and the row too.
    auto cell = src.cell(*src.find("B"), 100);
    ASSERT_FALSE(cell);
    EXPECT_EQ(cell.error().message(), TaqlError::eval("column B has no row 100").message());
}

// Expressions mixing the columns of a disk table, over row lists in any
// order, vectorised against row at a time.
TEST(TableColumns, ExpressionsAgreeWithRowAtATime) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {test::make_mixed_table("tc_expr"),
         {"A*2 + B > D", "B + 0.5 < A", "D / 2.0", "C AND A > 30.5 OR S LIKE 's1%'", "-B % 7", "E",
          "D IN [1, 2.0, 3]", "B = D*10 - A"}},
        {make_width_table("tc_expr_w"),
         {"S_CH + S_UCH + S_SH + S_USH + S_IN + S_UIN + S_I64 + S_FL + S_DB", "I_IN * 1.0 > I_FL", "I_I64 + 0.5",
          "S_I64 - S_IN > 0", "I_SH >= S_FL", "S_DB / S_UIN", "I_UCH = 255.0 OR I_USH < 3.5", "I_UIN IN [0, 4294967295]",
          "S_CH - 200 > I_CH - 200.0"}},
    };
    for (const auto& [dir, texts] : cases) {
        auto table = open(dir);
        TableColumns src(table);
        EvalEnv env{&src, nullptr};
        for (const auto& rows : row_lists(table->nrow())) {
            for (const auto& text : texts) {
                auto e = testing::parse_expr(text);
                ASSERT_TRUE(e) << text;
                auto c = CompiledExpr::compile(*e, env);
                ASSERT_TRUE(c);
                auto batch = c->eval_batch(rows);
                ASSERT_TRUE(batch) << batch.error().message();
                EvalCtx ctx(env);
                for (size_t k = 0; k < rows.size(); ++k) {
                    const std::string want = testing::shown(eval_row(ctx, *e, rows[k]));
                    EXPECT_EQ(want.find("does not exist"), std::string::npos) << text;
                    const std::string got =
                        (*batch)->failed(k) ? "error: " + (*batch)->error(k).message() : value_debug((*batch)->value(k));
                    ASSERT_EQ(got, want) << text << " row " << rows[k];
                }
            }
        }
    }
}

}  // namespace
}  // namespace orvala::taql
