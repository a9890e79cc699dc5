// The vectorised evaluator against the row-at-a-time one: generated
// expressions over generated tables (Int, Double, Bool, String and array
// columns, with NaN, infinities and integers at the 64-bit limits) give the
// same value or the same error on every row, in batches of rows in any
// order, and a WHERE keeps the same rows.
#include <random>

#include "eval_support.h"

namespace orvala::taql {
namespace {

using testing::parse_expr;

// All values come from one seeded mt19937, so a given seed always rebuilds the same tables and
// expressions. Changing the number or order of draws changes every case that follows.
class Gen {
public:
    explicit Gen(uint32_t seed) : rng_(seed) {}

    // Uniform over 0 to n - 1, so n must be at least 1. pick(4) can return 0, which gives empty
    // arrays.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    // coin(p) is true when pick(100) falls below p, that is, for p of every 100 draws on average.
    bool coin(int percent) { return pick(100) < static_cast<size_t>(percent); }

    int64_t int_value() {
        static const int64_t special[] = {0, 1, -1, 2, -7, 3, 9223372036854775807LL, -9223372036854775807LL - 1};
        // 40% of draws come from the special list, which includes the int64 maximum and minimum.
        // The minimum is written as -max - 1 because its magnitude does not fit in an int64
        // literal. The rest are -10 to 10, since pick(21) - 10 gives that range.
        return coin(40) ? special[pick(8)] : static_cast<int64_t>(pick(21)) - 10;
    }
    double float_value() {
        static const double special[] = {0.0, -0.0, 0.5, -2.5, 1.0, 3.0,
                                         std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(), -1e300};
        // The rest are pick(41) - 20 divided by 4: multiples of 0.25 from -5 to 5.
        return coin(50) ? special[pick(9)] : static_cast<double>(static_cast<int64_t>(pick(41)) - 20) / 4;
    }
    std::string str_value() {
        static const char* special[] = {"", "a", "abc", "A_c", "b%", "aab", "1", "2.5", "true", "x\\y"};
        // The strings include the LIKE wildcards "%" and "_", a backslash, an empty string and
        // text that reads as a number or a boolean.
        return special[pick(10)];
    }

    // Column J holds int32 values from -3 to 3, and G holds float_value narrowed to float. T holds
    // only "a%" or "^a", so it can serve as a LIKE or regex pattern. A holds int32 arrays of 0 to
    // 3 values from -2 to 2, and D holds double arrays of 0 to 2 values.
    MemoryColumns table(uint64_t nrow) {
        std::vector<MemoryColumns::Column> cols = {
            {"I", ColType::Int, {}}, {"J", ColType::Int, {}}, {"F", ColType::Float, {}}, {"G", ColType::Float, {}},
            {"B", ColType::Bool, {}}, {"S", ColType::Str, {}}, {"T", ColType::Str, {}}, {"A", ColType::Other, {}},
            {"D", ColType::Other, {}},
        };
        for (uint64_t r = 0; r < nrow; ++r) {
            cols[0].cells.push_back(RecordValue(int64_t{int_value()}));
            cols[1].cells.push_back(RecordValue(static_cast<int32_t>(pick(7)) - 3));
            cols[2].cells.push_back(RecordValue(float_value()));
            cols[3].cells.push_back(RecordValue(static_cast<float>(float_value())));
            cols[4].cells.push_back(RecordValue(coin(50)));
            cols[5].cells.push_back(RecordValue(str_value()));
            cols[6].cells.push_back(RecordValue(coin(50) ? std::string("a%") : std::string("^a")));
            std::vector<int32_t> a(pick(4));
            for (auto& x : a) x = static_cast<int32_t>(pick(5)) - 2;
            ArrayValue av;
            av.shape = {static_cast<uint32_t>(a.size())};
            av.data = ArrayData(std::move(a));
            cols[7].cells.push_back(RecordValue(std::move(av)));
            std::vector<double> d(pick(3));
            for (auto& x : d) x = float_value();
            ArrayValue dv;
            dv.shape = {static_cast<uint32_t>(d.size())};
            dv.data = ArrayData(std::move(d));
            cols[8].cells.push_back(RecordValue(std::move(dv)));
        }
        return MemoryColumns(std::move(cols), nrow);
    }

    // Case 6 is a subquery, which reaches the env callback. Case 1 writes the int64 minimum as
    // (-max - 1) because the lexer takes "-" as its own token and rejects 9223372036854775808.
    // Case 4 gives floating divisions by zero.
    std::string literal() {
        switch (pick(7)) {
            case 6: return "[select a from $1]";
            case 0: return std::to_string(static_cast<int64_t>(pick(9)) - 2);
            case 1: return coin(50) ? "9223372036854775807" : "(-9223372036854775807 - 1)";
            case 2: return std::to_string(pick(7)) + ".5";
            case 3: return coin(50) ? "TRUE" : "FALSE";
            case 4: return coin(50) ? "(0.0/0)" : "(1.0/0)";
            default: return "'" + str_value() + "'";
        }
    }

    // 55% of leaves are names, including ROWID. The rest are literals.
    std::string leaf() {
        static const char* names[] = {"I", "J", "F", "G", "B", "S", "T", "A", "D", "ROWID"};
        if (coin(55)) return names[pick(10)];
        return literal();
    }

    // depth bounds the nesting, and 20% of calls stop early at a leaf. Cases 12 to 15 fall to the
    // default, which only uses up one level. Each composite form is wrapped in parentheses, so the
    // parser's precedence never changes the intended tree.
    std::string expr(int depth) {
        if (depth <= 0 || coin(20)) return leaf();
        const int d = depth - 1;
        switch (pick(16)) {
            case 0:
            case 1: {
                static const char* ops[] = {"+", "-", "*", "/", "%"};
                return "(" + expr(d) + " " + ops[pick(5)] + " " + expr(d) + ")";
            }
            case 2:
            case 3: {
                static const char* ops[] = {"=", "!=", "<", "<=", ">", ">="};
                return "(" + expr(d) + " " + ops[pick(6)] + " " + expr(d) + ")";
            }
            case 4: return "(" + expr(d) + (coin(50) ? " AND " : " OR ") + expr(d) + ")";
            case 5: return (coin(50) ? "NOT " : "-") + std::string("(") + expr(d) + ")";
            case 6: {
                // Constant sets (hashed) or sets with columns in them.
                std::string s = "(" + expr(d) + (coin(30) ? " NOT IN [" : " IN [");
                const size_t n = pick(5);
                for (size_t k = 0; k < n; ++k) s += (k ? ", " : "") + (coin(70) ? literal() : leaf());
                return s + "])";
            }
            case 7: {
                // The patterns include column operands (T, S) and the integer 1 as well as string
                // literals.
                static const char* pats[] = {"'a%'", "'%c'", "'_'", "'A\\_c'", "''", "'%'", "T", "S", "1"};
                return "(" + expr(d) + (coin(50) ? " LIKE " : " ILIKE ") + pats[pick(9)] + ")";
            }
            case 8: {
                // The patterns include the unbalanced "[b", the nested repeat "(a*)*b", column
                // operands and the integer 1.
                static const char* pats[] = {"'^a'", "'b|c$'", "'[0-9]'", "'(a*)*b'", "'[b'", "T", "'^$'", "1", "S"};
                return "(" + expr(d) + (coin(70) ? " ~ " : " !~ ") + pats[pick(9)] + ")";
            }
            // 60% of indexing is applied to the array columns A or D, and the rest to any
            // generated expression.
            case 9: return "(" + (coin(60) ? std::string(coin(50) ? "A" : "D") : expr(d)) + ")[" + expr(d) + "]";
            // nosuchfunc and ISCOLUMN(Q) name nothing that exists in the table. Their errors are
            // the ones the select check below singles out.
            case 10: return coin(50) ? "rowid()" : "nosuchfunc(" + expr(d) + ")";
            case 11: return coin(50) ? "iscolumn(S)" : "ISCOLUMN(Q)";
            default: return expr(d);
        }
    }

private:
    std::mt19937 rng_;
};

// Formats batch row k as "error: " plus its message or as its value, for comparison with
// testing::shown.
std::string shown_row(const Vec& v, size_t k) {
    return v.failed(k) ? "error: " + v.error(k).message() : value_debug(v.value(k));
}

TEST(TaqlVectorProperty, AgreesWithRowAtATime) {
    // The fixed seed makes every run generate the same 12 tables of 1 to 60 rows, with 250
    // expressions each.
    Gen g(20260613);
    size_t checked = 0, failing = 0;
    for (int t = 0; t < 12; ++t) {
        const uint64_t nrow = 1 + g.pick(60);
        MemoryColumns table = g.table(nrow);
        // Subqueries give a two-row result (run once per statement when
        // vectorised, once per row evaluated otherwise).
        EvalEnv env{&table, [](const Select&) -> TaqlExpected<TqValue::Subtable> {
                        auto t = std::make_shared<TaqlTable>();
                        t->colnames = {"a"};
                        t->columns = {{RecordValue(int64_t{1}), RecordValue(2.5)}};
                        return TqValue::Subtable(t);
                    }};
        // All rows in order, then a shuffled list with repeats and a row
        // past the end.
        std::vector<uint64_t> in_order(nrow), mixed;
        for (uint64_t r = 0; r < nrow; ++r) in_order[r] = r;
        // nrow + 5 random picks give repeats in no set order.
        for (uint64_t k = 0; k < nrow + 5; ++k) mixed.push_back(g.pick(nrow));
        // Row nrow is one past the last row, so each batch also checks the out-of-range case.
        mixed.push_back(nrow);
        for (int n = 0; n < 250; ++n) {
            const std::string text = g.expr(1 + static_cast<int>(g.pick(5)));
            ExprPtr e = parse_expr(text);
            ASSERT_TRUE(e) << text;
            auto c = CompiledExpr::compile(*e, env);
            ASSERT_TRUE(c) << text;
            EvalCtx ctx(env);
            for (const auto* rows : {&in_order, &mixed}) {
                auto batch = c->eval_batch(*rows);
                ASSERT_TRUE(batch) << text;
                std::vector<uint64_t> kept;
                bool names_missing = false;
                for (size_t k = 0; k < rows->size(); ++k) {
                    // Each row is evaluated on its own through the same ctx, giving the reference
                    // value or error.
                    auto want = eval_row(ctx, *e, (*rows)[k]);
                    ASSERT_EQ(shown_row(**batch, k), testing::shown(want)) << text << " row " << (*rows)[k];
                    ++checked;
                    failing += !want;
                    // Set when any row's error names a column or function that does not exist.
                    names_missing = names_missing || (!want && names_nothing(want.error()));
                    // Rows whose value is truthy are the ones a WHERE is expected to keep, in the
                    // given order with repeats.
                    if (want && truthy(*want)) kept.push_back((*rows)[k]);
                }
                // A filter drops failing rows, but reports a name that is
                // no column or function.
                auto selected = c->select(*rows);
                // select must fail exactly when some row's error names nothing. Otherwise it
                // returns the kept rows, with other failing rows dropped.
                ASSERT_EQ(selected.has_value(), !names_missing) << text;
                if (selected) EXPECT_EQ(*selected, kept) << text;
                else EXPECT_TRUE(names_nothing(selected.error())) << text;
            }
        }
    }
    // The generator reaches both outcomes often.
    EXPECT_GT(failing, checked / 20);
    EXPECT_LT(failing, checked / 2);
}

// Rows beyond one batch, and a WHERE that reports the first failing row.
TEST(TaqlVectorProperty, BatchesAndFirstError) {
    // Three full batches plus 17 rows spread the rows over four batches.
    const uint64_t nrow = 3 * kBatchRows + 17;
    std::vector<RecordValue> cells;
    // X = r % 1000, so X is 999 at rows 999, 1999, 2999 and so on.
    for (uint64_t r = 0; r < nrow; ++r) cells.push_back(RecordValue(static_cast<int64_t>(r % 1000)));
    MemoryColumns table({{"X", ColType::Int, cells}}, nrow);
    EvalEnv env{&table, nullptr};
    std::vector<uint64_t> rows(nrow);
    for (uint64_t r = 0; r < nrow; ++r) rows[r] = r;
    // X - 999 is negative or zero for every row, so the division never yields a value above 0. X =
    // 999 divides by zero, which leaves ROWID = 5000 as the only way a row can pass.
    ExprPtr e = parse_expr("10 / (X - 999) > 0 OR ROWID = 5000");
    auto c = CompiledExpr::compile(*e, env);
    ASSERT_TRUE(c);
    auto sel = c->select(rows);
    ASSERT_TRUE(sel);
    // Rows where X = 999 fail and are dropped; no row has 10 / (X - 999) > 0.
    EXPECT_EQ(*sel, std::vector<uint64_t>{5000});
    // Starting at row 2000, the first failing row is 2999, and values reports its division by zero
    // instead of dropping it as select does.
    std::vector<uint64_t> from_two(rows.begin() + 2000, rows.end());
    auto vals = c->values(from_two);
    ASSERT_FALSE(vals);
    EXPECT_EQ(vals.error().message(), "TaQL error: division by zero");
    EvalCtx ctx(env);
    // Row 1999 has X = 999, so it fails row at a time as well.
    EXPECT_FALSE(eval_row(ctx, *e, 1999));
}

}  // namespace
}  // namespace orvala::taql
