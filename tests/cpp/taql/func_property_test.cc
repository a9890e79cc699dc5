// Function calls evaluated vectorised (typed kernels, folding of constant
// calls) against row at a time: generated calls of every family, with
// right and wrong argument counts and types, over generated tables, give
// the same value or the same error on every row.
#include <random>

#include "eval_support.h"

namespace orvala::taql {
namespace {

using testing::parse_expr;

// Names drawn for the generated calls, covering every function family. "nosuchfunc" is not in the
// library, so some calls fail by name rather than by their arguments.
const char* const kFunctions[] = {
    "sqrt", "cbrt", "exp", "log", "ln", "log10", "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh",
    "tanh", "atan2", "pow", "fmod", "abs", "ceil", "floor", "round", "sqr", "square", "cube", "sign", "int",
    "integer", "isnan", "isinf", "isfinite", "isnull", "isdefined", "pi", "e", "c", "complex", "formcomplex",
    "real", "imag", "ampl", "norm", "arg", "phase", "conj", "upper", "lower", "capitalize", "sreverse",
    "strlength", "len", "substr", "substring", "trim", "ltrim", "rtrim", "replace", "string", "str", "regex",
    "pattern", "sqlpattern", "array", "flatten", "areverse", "transpose", "nelements", "count", "ndim", "shape",
    "iif", "hms", "dms", "hdms", "mjd", "date", "time", "year", "month", "day", "dow", "cdow", "week", "cmonth",
    "cdate", "ctime", "ctod", "sum", "sumsqr", "product", "min", "max", "mean", "avg", "rms", "variance",
    "stddev", "samplevariance", "samplestddev", "avdev", "median", "fractile", "any", "all", "ntrue", "nfalse",
    "sums", "maxs", "means", "medians", "fractiles", "ntrues", "runningsum", "runningmin", "runningmean",
    "boxedmedian", "runningvariance", "runningall", "nosuchfunc",
};

// Seeded generator of tables and expression texts. The same seed gives the same sequence of tables
// and expressions, so a failing text can be reproduced.
class Gen {
public:
    explicit Gen(uint32_t seed) : rng_(seed) {}
    // Uniform index in [0, n - 1]. n must be positive.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    // True with the given chance in percent: coin(25) is true for draws 0 to 24 out of 100.
    bool coin(int percent) { return pick(100) < static_cast<size_t>(percent); }

    // Builds nrow rows with one column per cell kind. Each cell is drawn independently from the
    // fixed value lists below.
    MemoryColumns table(uint64_t nrow) {
        std::vector<MemoryColumns::Column> cols = {
            {"I", ColType::Int, {}}, {"F", ColType::Float, {}}, {"B", ColType::Bool, {}},
            {"S", ColType::Str, {}}, {"A", ColType::Other, {}},
        };
        // Integer edge values, including the int64 maximum and values whose square or cube leaves
        // the 64-bit range.
        static const int64_t ints[] = {0, 1, -1, 7, 60310, -3000000, 3037000500, 9223372036854775807LL};
        // The last two entries, NaN and infinity, reach only the F column, because array elements
        // below draw with pick(8).
        static const double floats[] = {0.0, -0.0, 0.5, -2.5, 3.25, 60310.5, 1e300, -1e20,
                                        std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity()};
        // Strings with inner and outer spaces, non-ASCII letters, a valid date and a date with
        // month 13.
        static const char* strs[] = {"", "abc", " a b ", "été", "2024-01-05", "2024-13-01", "1970/01/01T12:00",
                                     "xx", "aXbX"};
        for (uint64_t r = 0; r < nrow; ++r) {
            cols[0].cells.push_back(RecordValue(ints[pick(8)]));
            cols[1].cells.push_back(RecordValue(floats[pick(10)]));
            cols[2].cells.push_back(RecordValue(coin(50)));
            cols[3].cells.push_back(RecordValue(std::string(strs[pick(9)])));
            // Arrays hold 0 to 3 elements, so empty arrays occur.
            std::vector<double> a(pick(4));
            for (auto& x : a) x = floats[pick(8)];
            ArrayValue av;
            av.shape = {static_cast<uint32_t>(a.size())};
            av.data = ArrayData(std::move(a));
            cols[4].cells.push_back(RecordValue(std::move(av)));
        }
        return MemoryColumns(std::move(cols), nrow);
    }

    // Leaves mix column names, ROWID, literals of each kind, a Bool from a comparison, a NaN from
    // 0.0/0 and a date text with day 30 of February.
    std::string leaf() {
        static const char* leaves[] = {"I", "F", "B", "S", "A", "ROWID", "2", "-1", "0.25", "'abc'", "'x'",
                                       "(1 = 1)", "60310", "'2024-02-30 06:00'", "(0.0/0)", "3037000500"};
        // The 16 here must match the number of leaves above.
        return leaves[pick(16)];
    }

    std::string expr(int depth) {
        // Recursion stops at depth 0, and earlier with a 25% chance, so depth bounds the nesting.
        if (depth <= 0 || coin(25)) return leaf();
        // About 15% of inner nodes are binary operators. Typed call results are then consumed by
        // the operator paths as well.
        if (coin(15)) {
            static const char* ops[] = {"+", "*", "<", "=", "AND"};
            return "(" + expr(depth - 1) + " " + ops[pick(5)] + " " + expr(depth - 1) + ")";
        }
        std::string s = kFunctions[pick(std::size(kFunctions))];
        s += "(";
        // 70% of calls get 1 or 2 arguments. The other 30% get 0 to 3, which gives wrong counts
        // for most families.
        const size_t n = pick(10) < 7 ? 1 + pick(2) : pick(4);
        for (size_t k = 0; k < n; ++k) s += (k ? ", " : "") + expr(depth - 1);
        return s + ")";
    }

private:
    std::mt19937 rng_;
};

// Renders row k of a batch result as text, with a failed lane shown as "error: " plus its message.
// Values and errors from the two paths can then be compared as strings.
std::string shown_row(const Vec& v, size_t k) {
    return v.failed(k) ? "error: " + v.error(k).message() : value_debug(v.value(k));
}

TEST(TaqlFunctionProperty, VectorisedCallsAgreeWithRowAtATime) {
    Gen g(424242);
    size_t checked = 0, failing = 0;
    for (int t = 0; t < 10; ++t) {
        // 1 to 40 rows per table.
        const uint64_t nrow = 1 + g.pick(40);
        MemoryColumns table = g.table(nrow);
        EvalEnv env{&table, nullptr};
        std::vector<uint64_t> rows;
        // Rows are drawn with replacement, three more than the table holds, so the batch sees
        // repeats and rows out of order.
        for (uint64_t k = 0; k < nrow + 3; ++k) rows.push_back(g.pick(nrow));
        for (int n = 0; n < 300; ++n) {
            const std::string text = g.expr(1 + static_cast<int>(g.pick(3)));
            ExprPtr e = parse_expr(text);
            ASSERT_TRUE(e) << text;
            // Compiling and batch evaluation must succeed even for expressions that fail. Failures
            // show up per lane.
            auto c = CompiledExpr::compile(*e, env);
            ASSERT_TRUE(c) << text;
            auto batch = c->eval_batch(rows);
            ASSERT_TRUE(batch) << text;
            EvalCtx ctx(env);
            for (size_t k = 0; k < rows.size(); ++k) {
                auto want = eval_row(ctx, *e, rows[k]);
                ASSERT_EQ(shown_row(**batch, k), testing::shown(want)) << text << " row " << rows[k];
                ++checked;
                // Counts rows whose row-at-a-time result is an error.
                failing += !want;
            }
        }
    }
    // Failures must be more than 5% and less than 90% of checked rows, so both the value paths and
    // the error paths are exercised.
    EXPECT_GT(failing, checked / 20);
    EXPECT_LT(failing, checked * 9 / 10);
}

}  // namespace
}  // namespace orvala::taql

namespace orvala::taql {
namespace {

// Calls whose argument types are known get typed result lanes, so that
// the operators around them stay typed too.
TEST(TaqlFunctionProperty, TypedCallsHaveTypedLanes) {
    // Three rows from seed 1. The expected types follow from the column types and the calls, not
    // from the drawn data.
    Gen g(1);
    MemoryColumns table = g.table(3);
    EvalEnv env{&table, nullptr};
    // Calls over the array column A, array building and norm fall back to Val. iif with Int
    // branches stays Int. The last case checks that a typed call keeps the enclosing + typed.
    const std::pair<const char*, Vec::Type> cases[] = {
        {"sqrt(I)", Vec::Type::Float},   {"abs(I)", Vec::Type::Int},       {"round(F)", Vec::Type::Float},
        {"int(F)", Vec::Type::Int},      {"pow(I, F)", Vec::Type::Float},  {"upper(S)", Vec::Type::Str},
        {"year(F)", Vec::Type::Int},     {"mjd(S)", Vec::Type::Float},     {"iif(B, I, 2)", Vec::Type::Int},
        {"sum(I, B)", Vec::Type::Int},   {"max(I, F)", Vec::Type::Float},  {"any(F)", Vec::Type::Bool},
        {"sum(A)", Vec::Type::Val},      {"array(I)", Vec::Type::Val},     {"norm(I)", Vec::Type::Val},
        {"sqrt(I) + 1", Vec::Type::Float},
    };
    for (const auto& [text, type] : cases) {
        auto c = CompiledExpr::compile(*parse_expr(text), env);
        ASSERT_TRUE(c) << text;
        EXPECT_EQ(c->type(), type) << text;
    }
}

}  // namespace
}  // namespace orvala::taql
