// Grouping, evaluation over groups with the group aggregates, and ORDERBY
// of rows and groups.
#include <random>

#include "eval_support.h"
#include "taql/agg/group_eval.h"
#include "taql/agg/grouping.h"
#include "taql/agg/order.h"
#include "taql/agg/stable_sort.h"

namespace orvala::taql {
namespace {

using testing::parse_expr;
using Groups = std::vector<std::vector<uint64_t>>;

// Wraps an int32 vector as a one-dimensional array value whose shape is its length.
ArrayValue ints(std::vector<int32_t> v) {
    ArrayValue a;
    a.shape = {static_cast<uint32_t>(v.size())};
    a.data = ArrayData(std::move(v));
    return a;
}

// Six rows: K 1 2 1 3 2 1; B doubles; S texts; ARR int arrays; F flags.
MemoryColumns table() {
    std::vector<MemoryColumns::Column> cols = {
        {"K", ColType::Int, {}}, {"B", ColType::Float, {}}, {"S", ColType::Str, {}},
        {"ARR", ColType::Other, {}}, {"F", ColType::Bool, {}},
    };
    // Per-row values; row r of ARR is [r, 10] and F is true on even rows.
    const int32_t k[] = {1, 2, 1, 3, 2, 1};
    const double b[] = {1.5, 2.0, 1e16, -4.0, 0.5, 1.0};
    const char* s[] = {"b", "a", "c", "a", "b", "a"};
    for (int r = 0; r < 6; ++r) {
        cols[0].cells.push_back(RecordValue(k[r]));
        cols[1].cells.push_back(RecordValue(b[r]));
        cols[2].cells.push_back(RecordValue(std::string(s[r])));
        cols[3].cells.push_back(RecordValue(ints({r, 10})));
        cols[4].cells.push_back(RecordValue(r % 2 == 0));
    }
    return MemoryColumns(std::move(cols), 6);
}

// Row numbers 0 to n - 1, in order.
std::vector<uint64_t> all_rows(uint64_t n) {
    std::vector<uint64_t> r(n);
    for (uint64_t k = 0; k < n; ++k) r[k] = k;
    return r;
}

// Parses each key text and groups rows 0 to n - 1 by them. A null parse result would reach
// group_rows unchecked.
TaqlExpected<Groups> group_by(const EvalEnv& env, std::vector<const char*> texts, uint64_t n) {
    std::vector<ExprPtr> keys;
    for (const char* t : texts) keys.push_back(parse_expr(t));
    return group_rows(env, keys, all_rows(n));
}

TEST(TaqlGrouping, GroupsInOrderOfFirstRowWithGroupingEquality) {
    MemoryColumns t = table();
    EvalEnv env{&t, nullptr};
    struct Case {
        std::vector<const char*> keys;
        Groups want;
    };
    // Worked case for K % 2 with F: the keys are (1,T) (0,F) (1,T) (1,F) (0,T) (1,F), which gives
    // {0,2} {1} {3,5} {4}.
    const std::vector<Case> cases = {
        {{"K"}, {{0, 2, 5}, {1, 4}, {3}}},
        {{"S"}, {{0, 4}, {1, 3, 5}, {2}}},
        {{"F"}, {{0, 2, 4}, {1, 3, 5}}},
        {{"K", "S"}, {{0}, {1}, {2}, {3}, {4}, {5}}},
        {{"K % 2", "F"}, {{0, 2}, {1}, {3, 5}, {4}}},
        {{"1"}, {{0, 1, 2, 3, 4, 5}}},
        // Int(1) and Float(1.0) are different keys.
        {{"iif(ROWID < 3, 1, 1.0)"}, {{0, 1, 2}, {3, 4, 5}}},
        // 0.0 and -0.0 differ; NaN equals the same NaN.
        {{"iif(F, 0.0, -0.0)"}, {{0, 2, 4}, {1, 3, 5}}},
        {{"iif(K = 1, 0.0/0, 2.5)"}, {{0, 2, 5}, {1, 3, 4}}},
        {{"ARR"}, {{0}, {1}, {2}, {3}, {4}, {5}}},
        {{"nelements(ARR)"}, {{0, 1, 2, 3, 4, 5}}},
    };
    for (const auto& c : cases) {
        auto g = group_by(env, c.keys, 6);
        ASSERT_TRUE(g) << c.keys[0];
        EXPECT_EQ(*g, c.want) << c.keys[0];
    }
    // The first failure in row order, key after key within a row.
    auto bad = group_by(env, {"K", "10 / (K - 2)", "nosuch"}, 6);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "attribute `nosuch` of table does not exist");
    // Row 0 succeeds for both keys. At row 1 the first key divides by zero, before 1/(3 - K) fails
    // at row 3.
    bad = group_by(env, {"10 / (K - 2)", "1 / (3 - K)"}, 6);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "TaQL error: division by zero");
    // No rows gives no groups, not an error.
    EXPECT_TRUE(group_by(env, {"K"}, 0)->empty());
}

// Many rows over several batches, against a plain map of the keys.
TEST(TaqlGrouping, ManyRows) {
    const uint64_t n = 3 * kBatchRows + 5;
    std::vector<RecordValue> k;
    // 7919 and 301 share no factor, so every 301 consecutive rows hit all residues once. The keys
    // run from -150 to 150.
    for (uint64_t r = 0; r < n; ++r) k.push_back(RecordValue(static_cast<int64_t>((r * 7919) % 301) - 150));
    MemoryColumns t({{"K", ColType::Int, k}}, n);
    EvalEnv env{&t, nullptr};
    auto g = group_by(env, {"K"}, n);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->size(), 301u);
    uint64_t total = 0;
    for (const auto& grp : *g) {
        total += grp.size();
        // Every row in a group has the group's key, and rows inside a group stay in ascending
        // order.
        for (uint64_t r : grp) EXPECT_EQ(std::get<int64_t>(k[r]), std::get<int64_t>(k[grp[0]]));
        EXPECT_TRUE(std::is_sorted(grp.begin(), grp.end()));
    }
    EXPECT_EQ(total, n);
    // Groups are ordered by their first row.
    for (size_t j = 1; j < g->size(); ++j) EXPECT_LT((*g)[j - 1][0], (*g)[j][0]);
}

TEST(TaqlGroupEval, AggregatesAndMessages) {
    MemoryColumns t = table();
    EvalEnv env{&t, nullptr};
    EvalCtx ctx(env);
    // GroupEval evaluates one expression over a given list of rows of the table.
    GroupEval g(ctx);
    const std::vector<uint64_t> ones = {0, 2, 5}, twos = {1, 4};
    struct Case {
        const char* text;
        const std::vector<uint64_t>* group;
        std::string want;
    };
    const std::string e = "error: TaQL error: ";
    // Worked numbers: gsum(ARR) over rows 1 and 4 adds [1,10] and [4,10] to 25. gvariance over 2.0
    // and 0.5 divides by n, so it gives 0.5625. gfractile takes its fraction from the group's
    // first row: ROWID 1 gives 0.25, so 0.5 + 0.25 * 1.5 = 0.875. A non-number fraction gives the
    // median. GCOUNT does not evaluate its argument. Plain columns and rowid() take the first row,
    // so K * 10 + sum(gaggr(K)) is 20 + 4.
    const std::vector<Case> cases = {
        {"gcount()", &ones, "Int(3)"},
        {"GCOUNT(nosuch)", &twos, "Int(2)"},
        {"gsum(B)", &ones, "Float(1.0000000000000002e16)"},
        {"gsum(K)", &ones, "Int(3)"},
        {"gsum(F)", &ones, "Int(2)"},
        {"gsum(ARR)", &twos, "Int(25)"},
        {"gsum(B) / gcount()", &twos, "Float(1.25)"},
        {"gmean(B)", &twos, "Float(1.25)"},
        {"gavg(K)", &twos, "Float(2.0)"},
        {"gmin(B)", &ones, "Float(1.0)"},
        {"gmax(K)", &ones, "Int(1)"},
        {"gsumsqr(K)", &twos, "Int(8)"},
        {"gproduct(B)", &twos, "Float(1.0)"},
        {"grms(B)", &twos, "Float(1.4577379737113252)"},
        {"gvariance(B)", &twos, "Float(0.5625)"},
        {"gstddev(B)", &twos, "Float(0.75)"},
        {"gmedian(B)", &ones, "Float(1.5)"},
        {"gfractile(B)", &ones, "Float(1.5)"},
        {"gfractile(B, 'x')", &ones, "Float(1.5)"},
        {"gfractile(B, 0)", &ones, "Float(1.0)"},
        {"gfractile(B, ROWID / 4.0)", &twos, "Float(0.875)"},
        {"gfractile(B, 1/0)", &ones, e + "division by zero"},
        {"gany(F)", &twos, "Bool(true)"},
        {"gany(K - K)", &twos, "error: TaQL error: GANY expects a column name, got Binary(Name(\"K\"), Sub, Name(\"K\"))"},
        {"gall(F)", &ones, "Bool(false)"},
        {"gntrue(ARR)", &ones, "Int(5)"},
        {"gnfalse(K - 1)", &ones, e + "GNFALSE expects a column name, got Binary(Name(\"K\"), Sub, Int(1))"},
        {"gfirst(B)", &ones, "Float(1.5)"},
        {"glast(S)", &ones, "Str(\"a\")"},
        {"gaggr(S)", &twos, "Arr([Str(\"a\"), Str(\"b\")])"},
        {"gaggr(1)", &twos, e + "GAGGR expects a column name, got Int(1)"},
        {"gaggr()", &twos, e + "GAGGR expects a column name, got no argument"},
        {"growid()", &twos, "Arr([Int(1), Int(4)])"},
        {"gsum(B*2)", &ones, e + "GSUM expects a column name, got Binary(Name(\"B\"), Mul, Int(2))"},
        {"gsum(S)", &ones, e + "GSUM on non-number Str(\"b\")"},
        {"gmedian(nosuch)", &ones, "error: attribute `nosuch` of table does not exist"},
        {"gavdev(B)", &ones, "error: unknown column or function: GAVDEV"},
        {"ROWID", &twos, e + "ROWID is only available as ROWID()"},
        {"growid + 1", &twos, e + "growid is only available as growid()"},
        {"rowid()", &twos, "Int(1)"},
        {"iscolumn(S)", &twos, "Bool(true)"},
        {"K * 10 + sum(gaggr(K))", &twos, "Int(24)"},
        {"S", &twos, "Str(\"a\")"},
        {"nosuch", &twos, "error: attribute `nosuch` of table does not exist"},
        {"max(gmin(B), 1) IN [1.0, 2]", &ones, "Bool(true)"},
        {"gfirst(S) ~ '^b' AND glast(S) LIKE 'a'", &ones, "Bool(true)"},
        {"gaggr(K)[-1]", &ones, "Int(1)"},
        {"-gcount()", &ones, "Int(-3)"},
    };
    for (const auto& c : cases) {
        ExprPtr x = parse_expr(c.text);
        ASSERT_TRUE(x) << c.text;
        // Errors and values are compared through the same shown text as in the function tests.
        EXPECT_EQ(testing::shown(eval_group(g, *x, *c.group)), c.want) << c.text;
    }
}

// Builds ORDERBY keys from (text, descending) pairs.
std::vector<OrderKey> keys(std::vector<std::pair<const char*, bool>> ks) {
    std::vector<OrderKey> out;
    for (auto [t, desc] : ks) out.push_back(OrderKey{parse_expr(t), desc});
    return out;
}

// A two-column table with Float X and Int Y; the row count is taken from x, so y must be at least
// as long.
MemoryColumns xy(std::vector<double> x, std::vector<int64_t> y) {
    std::vector<RecordValue> xs, ys;
    for (double v : x) xs.push_back(RecordValue(v));
    for (int64_t v : y) ys.push_back(RecordValue(v));
    return MemoryColumns({{"X", ColType::Float, xs}, {"Y", ColType::Int, ys}}, x.size());
}

TEST(TaqlOrder, Rows) {
    struct Case {
        std::vector<double> x;
        std::vector<int64_t> y;
        std::vector<std::pair<const char*, bool>> keys;
        std::vector<uint64_t> want;
    };
    // With keys -X and the constant 'a', row 1 (-2) leads and rows 0 and 2 tie, so they keep their
    // order. In the iif case the two 'b' rows sort before the Int row.
    const std::vector<Case> cases = {
        {{2, 1, 2}, {0, 0, 0}, {{"X", false}}, {1, 0, 2}},
        // Ties on a DESC key keep their order and go on to the next key.
        {{2, 1, 2}, {0, 0, 0}, {{"X", true}}, {0, 2, 1}},
        {{1, 1, 1}, {3, 1, 2}, {{"X", true}, {"Y", false}}, {1, 2, 0}},
        {{1, 1, 1}, {3, 1, 2}, {{"X", false}, {"Y", true}}, {0, 2, 1}},
        {{1, 2, 1}, {3, 1, 2}, {{"X", false}, {"Y", false}}, {2, 0, 1}},
        {{1, 2, 1}, {3, 1, 2}, {{"-X", false}, {"'a'", false}}, {1, 0, 2}},
        {{1, 2, 1}, {3, 1, 2}, {{"iif(Y > 1, 'b', Y)", false}}, {0, 2, 1}},
        {{}, {}, {{"X", false}}, {}},
    };
    for (const auto& c : cases) {
        MemoryColumns t = xy(c.x, c.y);
        EvalEnv env{&t, nullptr};
        EvalCtx ctx(env);
        auto ks = keys(c.keys);
        auto sorted = sort_rows(ctx, all_rows(c.x.size()), ks);
        ASSERT_TRUE(sorted) << c.keys[0].first;
        EXPECT_EQ(*sorted, c.want) << c.keys[0].first;
    }
    MemoryColumns t = xy({1, 2, 3}, {1, 0, 2});
    EvalEnv env{&t, nullptr};
    EvalCtx ctx(env);
    // Key after key: the first key's failure at any row comes first.
    auto bad = sort_rows(ctx, all_rows(3), keys({{"1 / Y", false}, {"nosuch", false}}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "TaQL error: division by zero");
    bad = sort_rows(ctx, all_rows(3), keys({{"X", false}, {"nosuch", false}}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "attribute `nosuch` of table does not exist");
    // A constant key that fails still ends the sort.
    EXPECT_FALSE(sort_rows(ctx, all_rows(3), keys({{"1 / 0", false}})));
}

// Typed keys sort exactly as the values compared with compare() would,
// with NaNs, mixed kinds and ties, below and above the insertion-sort size.
TEST(TaqlOrder, TypedKeysAgreeWithValueComparison) {
    std::mt19937 rng(3);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Sizes on both sides of the insertion-sort size, plus larger ones.
    for (size_t n : {5, 20, 21, 64, 500}) {
        std::vector<double> x(n);
        std::vector<int64_t> y(n);
        for (size_t k = 0; k < n; ++k) {
            // NaN appears in about one row in seven. Otherwise X is 0 to 4 and Y is 0 to 3, so
            // ties are frequent.
            x[k] = rng() % 7 == 0 ? nan : static_cast<double>(rng() % 5);
            y[k] = static_cast<int64_t>(rng() % 4);
        }
        MemoryColumns t = xy(x, y);
        EvalEnv env{&t, nullptr};
        for (auto order : std::vector<std::vector<std::pair<const char*, bool>>>{
                 {{"X", false}}, {{"X", true}}, {{"Y", true}, {"X", false}}, {{"X", false}, {"Y", true}},
                 {{"iif(Y = 0, 'a', X)", false}}, {{"string(Y)", true}, {"ROWID", true}}}) {
            EvalCtx ctx(env);
            auto ks = keys(order);
            auto got = sort_rows(ctx, all_rows(n), ks);
            ASSERT_TRUE(got);
            // The reference: keys evaluated row by row, compared as values.
            std::vector<std::vector<TqValue>> vals(ks.size());
            for (size_t j = 0; j < ks.size(); ++j)
                for (uint64_t r = 0; r < n; ++r) vals[j].push_back(*eval_row(ctx, *ks[j].expr, r));
            std::vector<uint64_t> want = all_rows(n);
            // stable_sort_by takes a three-way comparator: negative, zero or positive. A
            // descending key flips the sign of its comparison.
            stable_sort_by(std::span<uint64_t>(want), [&](uint64_t a, uint64_t b) {
                for (size_t j = 0; j < ks.size(); ++j) {
                    const auto c = compare(vals[j][a], vals[j][b]);
                    if (c != 0) return (c < 0 ? -1 : 1) * (ks[j].desc ? -1 : 1);
                }
                return 0;
            });
            EXPECT_EQ(*got, want) << order[0].first << " n=" << n;
        }
    }
}

// Under a strict weak order every stable sort gives the same result.
TEST(TaqlOrder, StableSortMatchesALibraryStableSortOnStrictOrders) {
    std::mt19937 rng(5);
    // Sizes around the thresholds 20/21 and 40/41, plus larger ones.
    for (size_t n : {0, 1, 19, 20, 21, 40, 41, 1000, 4099}) {
        std::vector<std::pair<int, size_t>> items(n);
        // The second member is the original position, so equal results prove that ties kept their
        // order.
        for (size_t k = 0; k < n; ++k) items[k] = {static_cast<int>(rng() % 9), k};
        auto want = items;
        std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.first < b.first; });
        // The same order as the less-than used above, written as a three-way result.
        stable_sort_by(std::span(items), [](auto& a, auto& b) { return (a.first > b.first) - (a.first < b.first); });
        EXPECT_EQ(items, want) << n;
    }
}

TEST(TaqlOrder, Groups) {
    MemoryColumns t = table();
    EvalEnv env{&t, nullptr};
    EvalCtx ctx(env);
    GroupEval g(ctx);
    Groups groups = {{0, 2, 5}, {1, 4}, {3}};
    // Counts 3, 2 and 1 ascending reverse the group list.
    auto by_count = sort_groups(g, groups, keys({{"gcount()", false}}));
    ASSERT_TRUE(by_count);
    EXPECT_EQ(*by_count, (Groups{{3}, {1, 4}, {0, 2, 5}}));
    // gsum(K) % 3 gives 0, 1 and 0. Descending puts {1, 4} first. The tie is broken by gfirst(S):
    // 'a' for {3} before 'b' for {0, 2, 5}.
    auto by_sum = sort_groups(g, groups, keys({{"gsum(K) % 3", true}, {"gfirst(S)", false}}));
    ASSERT_TRUE(by_sum);
    EXPECT_EQ(*by_sum, (Groups{{1, 4}, {3}, {0, 2, 5}}));
    // Bare ROWID is rejected in group context, and the sort fails with that message.
    auto bad = sort_groups(g, groups, keys({{"ROWID", false}}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "TaQL error: ROWID is only available as ROWID()");
}

}  // namespace
}  // namespace orvala::taql
