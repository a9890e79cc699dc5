// Values and operators: (expression, value) tables evaluated row by row and
// vectorised, every evaluation message, the conversions between cells and
// values, and the regular-expression matcher.
#include <chrono>

#include "support/with_stack.h"
#include "eval_support.h"
#include "taql/eval/ops.h"
#include "taql/eval/regex.h"

namespace orvala::taql {
namespace {

using testing::eval_both;
using testing::parse_expr;

// Builds a one-dimensional Int array whose shape is the vector's length. An empty vector gives
// shape {0}, which the third row of ARR uses for indexing and truth cases on an empty array.
ArrayValue int_array(std::vector<int32_t> v) {
    ArrayValue a;
    a.shape = {static_cast<uint32_t>(v.size())};
    a.data = ArrayData(std::move(v));
    return a;
}

// Three rows: I Int, F Double, B Bool, S String, ARR Int arrays, C complex.
MemoryColumns small_table() {
    // Row 1 of F is NaN and row 2 is -0.0. The NaN comparison cases run on row 1, and "-F" on row
    // 2 expects Float(0.0).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The table keyword k lets IsKeyword(k) find a name, while the case iskeyword('K') expects
    // false.
    TableRecord kw;
    kw.set("k", RecordValue(int32_t{1}));
    // Columns, then a row count of 3, then the keywords. Row 3 is one past the last row, so cases
    // run there expect "has no row 3" for column reads, while ROWID still yields Int(3).
    return MemoryColumns(
        {
            {"I", ColType::Int, {RecordValue(int32_t{1}), RecordValue(int32_t{-7}), RecordValue(int32_t{0})}},
            {"F", ColType::Float, {RecordValue(2.5), RecordValue(nan), RecordValue(-0.0)}},
            {"B", ColType::Bool, {RecordValue(true), RecordValue(false), RecordValue(true)}},
            {"S", ColType::Str, {RecordValue(std::string("abc")), RecordValue(std::string("A_c")), RecordValue(std::string())}},
            {"ARR", ColType::Other, {RecordValue(int_array({10, 20, 30})), RecordValue(int_array({1})), RecordValue(int_array({}))}},
            {"C", ColType::Other,
             {RecordValue(std::complex<float>(1, -2)), RecordValue(std::complex<float>(0, 0)), RecordValue(std::complex<float>(3, 0))}},
        },
        3, kw);
}

// `row` defaults to 0, so a case without a third field runs on the first row.
struct Case {
    const char* text;
    const char* want;
    uint64_t row = 0;
};

// A one-column result of a subquery: a = 5, 6.
TqValue::Subtable fake_result() {
    // The subtable has one column "a" with Int64 cells 5 and 6. Indexing it picks cells of that
    // column by 0-based position, so [1] gives 6.
    auto t = std::make_shared<TaqlTable>();
    t->colnames = {"a"};
    t->columns = {{RecordValue(int64_t{5}), RecordValue(int64_t{6})}};
    return t;
}

void check(const std::vector<Case>& cases, bool with_subqueries = false) {
    MemoryColumns table = small_table();
    EvalEnv env{&table, nullptr};
    if (with_subqueries) env.subquery = [](const Select&) -> TaqlExpected<TqValue::Subtable> { return fake_result(); };
    for (const auto& c : cases) {
        ExprPtr e = parse_expr(c.text);
        // A text that does not parse ends this test with the text in the message, instead of
        // dereferencing a null tree.
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(eval_both(*e, env, c.row), c.want) << c.text << " row " << c.row;
    }
}

// Integer results for mixed signs are pinned exactly: -7 / 2 gives -4, 7 / -2 gives -3, and -7 % 2
// gives -1. Int arithmetic wraps: max + 1 gives min, max * 2 gives -2, and min / -1 and -min stay
// min. The row functions sum to 6 on row 2. As truth values, '' is true, 0.0 is false and NaN is
// true. Array indices count from 0, negative ones from the end, fractions truncate (1.9 reads
// index 1), and out-of-range indices give Int(0).
TEST(TaqlEval, ArithmeticAndTruth) {
    check({
        {"ROWID", "Int(0)"},
        {"rowid() + ROWNR() + rownumber()", "Int(6)", 2},
        {"5 / 0", "error: TaQL error: division by zero"},
        {"5 % 0", "error: TaQL error: division by zero"},
        {"5.0 / 0", "Float(inf)"},
        {"-7 / 2", "Int(-4)"},
        {"7 / -2", "Int(-3)"},
        {"-7 % 2", "Int(-1)"},
        {"7.5 % 2", "Float(1.5)"},
        {"TRUE + TRUE", "Int(2)"},
        {"1 + 2.5", "Float(3.5)"},
        {"I * 3 - 1", "Int(-22)", 1},
        {"I / 2", "Int(-4)", 1},
        {"-9223372036854775807 - 1", "Int(-9223372036854775808)"},
        {"(-9223372036854775807 - 1) / -1", "Int(-9223372036854775808)"},
        {"(-9223372036854775807 - 1) % -1", "Int(0)"},
        {"-(-9223372036854775807 - 1)", "Int(-9223372036854775808)"},
        {"9223372036854775807 + 1", "Int(-9223372036854775808)"},
        {"9223372036854775807 * 2", "Int(-2)"},
        {"-F", "Float(0.0)", 2},
        {"'' AND 1", "Bool(true)"},
        {"NOT 0.0", "Bool(true)"},
        {"NOT (0.0/0)", "Bool(false)"},
        {"NOT F", "Bool(false)", 1},
        {"S OR 0", "Bool(true)", 2},
        {"ARR AND C", "Bool(true)", 2},
        {"0 OR 0.0", "Bool(false)"},
        {"C", "Arr([Float(1.0), Float(-2.0)])"},
        {"C[1]", "Float(-2.0)"},
        {"ARR[-1]", "Int(30)"},
        {"ARR[3]", "Int(0)"},
        {"ARR[-4]", "Int(0)"},
        {"ARR[1.9]", "Int(20)"},
        {"ARR[0]", "Int(0)", 2},
        {"ARR", "Arr([])", 2},
    });
}

// A string orders before a number ('abc' < 5 is true, 5 < 'abc' is false) and never equals one.
// 2^53+1 differs from the Int 2^53 but equals the Double 2^53, because it rounds to that Double.
// Arrays order by length, so ARR (3) > C (2). Equality of an array with a scalar fails, but ARR <
// 0 gives false. IN stops at the first match, so 1 IN [1, ARR] succeeds while 1 IN [2, ARR, 1]
// reaches ARR and fails. A NaN Float on the left against an Int is false, but on the right it is
// true.
TEST(TaqlEval, Comparisons) {
    check({
        {"'abc' < 5", "Bool(true)"},
        {"5 < 'abc'", "Bool(false)"},
        {"'abc' = 5", "Bool(false)"},
        {"'ab' < 'abc'", "Bool(true)"},
        {"1 = 1.0", "Bool(true)"},
        {"I = 1.0", "Bool(true)"},
        {"9007199254740993 = 9007199254740992", "Bool(false)"},
        {"9007199254740993 = 9007199254740992.0", "Bool(true)"},
        // A Bool against a number counts as 0 or 1.
        {"B = TRUE", "Bool(false)", 1},
        {"B = 1", "Bool(true)"},
        {"B = 0.0", "Bool(true)", 1},
        {"B IN [5]", "Bool(false)"},
        {"B IN [5, 1.0]", "Bool(true)"},
        {"B < 2", "Bool(true)"},
        // Arrays: Eq and Ne element by element, the order by length.
        {"ARR = ARR", "Bool(true)"},
        {"ARR != ARR", "Bool(false)"},
        {"ARR = C", "Bool(false)"},
        {"ARR < C", "Bool(false)"},
        {"ARR > C", "Bool(true)"},
        {"ARR = 0", "error: TaQL error: cannot compare Arr([Int(10), Int(20), Int(30)]) with Int(0)"},
        {"0 != ARR", "error: TaQL error: cannot compare Int(0) with Arr([])", 2},
        {"ARR IN [0]", "error: TaQL error: cannot compare Int(0) with Arr([Int(1)])", 1},
        {"1 IN [1, ARR]", "Bool(true)"},
        {"1 IN [2, ARR, 1]", "error: TaQL error: cannot compare Arr([Int(10), Int(20), Int(30)]) with Int(1)"},
        {"ARR < 0", "Bool(false)"},
        // NaN: equal to every number, except a NaN Float against an Int.
        {"F = 1", "Bool(false)", 1},
        {"1 = F", "Bool(true)", 1},
        {"F = 2.0", "Bool(true)", 1},
        {"F < 1", "Bool(true)", 1},
        {"F IN [1]", "Bool(true)", 1},
        {"F IN ['x']", "Bool(false)", 1},
        {"-0.0 = 0", "Bool(true)"},
        {"F IN [0]", "Bool(true)", 2},
        {"I IN [3, 1, 2]", "Bool(true)"},
        {"I NOT IN [3, 2]", "Bool(true)"},
        {"S IN ['x', 'abc']", "Bool(true)"},
        {"S IN [1, 2]", "Bool(false)"},
        {"1 IN []", "Bool(false)"},
        {"I IN [I, 5]", "Bool(true)", 1},
        {"I IN [1/0]", "error: TaQL error: division by zero"},
        {"(1/0) IN [FOO]", "error: TaQL error: division by zero"},
    });
}

// LIKE turns numbers into text ('12', '1.5'). A Bool literal against 'true' is false, while the
// Bool column on row 0 matches 'true'. A backslash escapes _, and ILIKE ignores case. A pattern
// that does not parse ('[b', 'a)') makes ~ false and !~ true instead of failing. The 'aa*' and
// 'aa' cases against '^a**$' pin how a doubled star is read. A leading '+' is matched as itself,
// and '^+$' does not match '+'.
TEST(TaqlEval, TextMatching) {
    check({
        {"12 LIKE '1%'", "Bool(true)"},
        {"'A_c' LIKE 'a\\_c'", "Bool(false)"},
        {"'A_c' ILIKE 'a\\_c'", "Bool(true)"},
        {"S LIKE '_\\_%'", "Bool(true)", 1},
        {"S NOT LIKE 'a%'", "Bool(false)"},
        {"'\xc3\x89t\xc3\xa9' ILIKE '\xc3\xa9T_'", "Bool(true)"},
        {"'ab\\' LIKE 'ab\\'", "Bool(true)"},
        {"1.5 LIKE '1.5'", "Bool(true)"},
        {"TRUE LIKE 'true'", "Bool(false)"},
        {"B LIKE 'true'", "Bool(true)"},
        {"'abc' ~ 'b'", "Bool(true)"},
        {"'abc' ~ '^b'", "Bool(false)"},
        {"'abc' ~ '[b'", "Bool(false)"},
        {"'abc' !~ '[b'", "Bool(true)"},
        {"'abc' ~ 'a)'", "Bool(false)"},
        {"S ~ '^[a-c]+$'", "Bool(true)"},
        {"S ~ '^[^a-c]'", "Bool(true)", 1},
        {"2.5 ~ '^2\\.5$'", "Bool(true)"},
        {"S ~ S", "Bool(true)"},
        {"'aa' ~ '^(a|aa)$'", "Bool(true)"},
        {"'aab' ~ '^(a*)ab'", "Bool(true)"},
        {"'x' ~ '^*'", "Bool(true)"},
        {"'abc' ~ '(a*)*$'", "Bool(true)"},
        {"'aa*' ~ '^a**$'", "Bool(true)"},
        {"'aa' ~ '^a**$'", "Bool(false)"},
        {"'+' ~ '+'", "Bool(true)"},
        {"'+' ~ '^+$'", "Bool(false)"},
        {"'a-' ~ '^[a-]+$'", "Bool(true)"},
        {"'cat' ~ 'dog|c.t'", "Bool(true)"},
        {"'x' ~ '^$'", "Bool(false)"},
        {"'' ~ '^$'", "Bool(true)"},
    });
}

// Column names are case-sensitive ('i' is not found). A call whose argument reads a missing row
// fails with that read's message, even for constant-looking calls such as sqrt(1, S).
TEST(TaqlEval, NamesCallsAndSubqueries) {
    check({
        {"iscolumn(S)", "Bool(true)"},
        {"ISCOLUMN('s')", "Bool(false)"},
        {"IsKeyword(k)", "Bool(true)"},
        {"iskeyword('K')", "Bool(false)"},
        {"sqrt(4)", "Float(2.0)"},
        {"sqrt(1/0)", "error: TaQL error: division by zero"},
        {"FOO", "error: attribute `FOO` of table does not exist"},
        {"i", "error: attribute `i` of table does not exist"},
        {"I", "error: TaQL error: column I has no row 3", 3},
        // The arguments fail first; a call over a column is never folded
        // into one value for all rows.
        {"sqrt(I)", "error: TaQL error: column I has no row 3", 3},
        {"sqrt(1, S)", "error: TaQL error: column S has no row 3", 3},
        {"ROWID", "Int(3)", 3},
        {"[select a from $1]", "error: TaQL error: subqueries are not available here"},
    });
    // Subquery results index by 0-based position. Index 2 (past the end) and -1 both give Int(0),
    // unlike arrays, where -1 reads the last element. Comparing a subtable with = against a scalar
    // fails, but < gives false.
    check(
        {
            {"[select a from $1][1]", "Int(6)"},
            {"[select a from $1][2]", "Int(0)"},
            {"[select a from $1][-1]", "Int(0)"},
            {"[select a from $1] = [select b from $2]", "Bool(true)"},
            {"[select a from $1] = 1", "error: TaQL error: cannot compare TaqlTable { colnames: [\"a\"], columns: [[Int64(5), Int64(6)]] } with Int(1)"},
            {"[select a from $1] < 1", "Bool(false)"},
            {"5 IN [[select a from $1]]", "error: TaQL error: cannot compare TaqlTable { colnames: [\"a\"], columns: [[Int64(5), Int64(6)]] } with Int(5)"},
        },
        true);
}

// Every message of evaluation, from a table of cases.
TEST(TaqlEval, EveryMessage) {
    // The literal TRUE negates to Int(-1), while negating the Bool column fails. In S[1.5] the
    // index is truncated before it appears in the message, as [1].
    check({
        {"-'a'", "error: TaQL error: cannot negate Str(\"a\")"},
        {"-TRUE", "Int(-1)"},
        {"-B", "error: TaQL error: cannot negate Bool(true)"},
        {"'a' + 1", "error: TaQL error: not numeric: Str(\"a\")"},
        {"1 * S", "error: TaQL error: not numeric: Str(\"abc\")"},
        {"ARR - 'b'", "error: TaQL error: not numeric: Arr([Int(10), Int(20), Int(30)])"},
        {"1 % 0", "error: TaQL error: division by zero"},
        {"'a' LIKE 1", "error: TaQL error: LIKE pattern must be a string, got Int(1)"},
        {"'a' ~ 1", "error: TaQL error: ~ needs a regex/pattern/sqlpattern on the right, got Int(1)"},
        {"ARR['x']", "error: TaQL error: array index must be an integer, found Str(\"x\")"},
        {"5[0]", "error: TaQL error: cannot index Int(5) with [0]"},
        {"S[1.5]", "error: TaQL error: cannot index Str(\"abc\") with [1]"},
        {"iscolumn(1)", "error: TaQL error: iscolumn expects a name argument"},
        {"ISKEYWORD()", "error: TaQL error: ISKEYWORD expects a name argument"},
        {"FOO", "error: attribute `FOO` of table does not exist"},
        {"nofunc()", "error: unknown column or function: NOFUNC"},
    });
    // A table without columns and a subquery result without columns.
    auto empty = std::make_shared<TaqlTable>();
    // A subtable with no columns cannot come from a statement text, so index_value is called
    // directly on one.
    EXPECT_EQ(testing::shown(index_value(TqValue(TqValue::Subtable(empty)), TqValue(int64_t{0}))),
              "error: TaQL error: subquery has no column");
    // IN over something other than a set (no text makes one).
    ExprPtr in = Expr::make_binary(Expr::make_int(1), BinOp{BinOp::Kind::In}, Expr::make_int(2));
    MemoryColumns table = small_table();
    // eval_both still runs both evaluators on this hand-made tree and checks that they agree on
    // the message.
    EXPECT_EQ(eval_both(*in, EvalEnv{&table, nullptr}, 0), "error: TaQL error: IN needs a set of values, got Int(2)");
    // eval_binary called on its own rejects LIKE; such operators are evaluated only by the
    // expression evaluators.
    EXPECT_EQ(testing::shown(eval_binary(BinOp{BinOp::Kind::Like}, TqValue(1), TqValue(1))),
              "error: TaQL error: LIKE/IN/~ must be evaluated in their expression context");
    // The regular-expression parser's own messages (the ~ operator only
    // sees that the pattern does not parse).
    const std::string too_deep(1001, '(');
    // "ab)c" gets the general invalid-pattern message rather than one naming the stray ')'.
    const std::pair<std::string, const char*> regex_cases[] = {
        {"[abc", "TaQL error: regex: unterminated [...]"},
        {"ab\\", "TaQL error: regex: trailing \\"},
        {"[a\\", "TaQL error: regex: trailing \\"},
        {"(ab", "TaQL error: regex: missing ')'"},
        {"ab)c", "TaQL error: invalid regex pattern ab)c"},
        {too_deep, "TaQL error: regex: nested too deeply"},
    };
    // Each pattern must fail, and with exactly this message.
    for (auto [p, want] : regex_cases) {
        auto r = parse_regex(p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().message(), want);
    }
}

// Trees as deep as the parser allows evaluate both ways (on a stack with
// room for them in any build: a sanitizer build's frames are far larger).
TEST(TaqlEval, DeepestTrees) {
    // Runs on a 256 MiB stack (256 << 20 bytes).
    test::with_stack(size_t{256} << 20, [] {
        MemoryColumns table = small_table();
        const EvalEnv env{&table, nullptr};
        std::string chain = "I", nested = "I";
        for (int i = 0; i < 998; ++i) chain += " + 1";
        // 499 nested negations of -7: an odd count, so the result is 7.
        for (int i = 0; i < 499; ++i) nested = "-(" + nested + ")";
        ExprPtr a = parse_expr(chain), b = parse_expr(nested);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(eval_both(*a, env, 1), "Int(991)");
        EXPECT_EQ(eval_both(*b, env, 1), "Int(7)");
    });
}

// One wall-clock bound of 20 seconds covers every match below together. Each input forces a
// backtracking matcher to retry exponentially many splits or recurse very deeply.
TEST(TaqlEval, RegexRunsInLinearTime) {
    // Patterns that make a backtracking matcher hang or take exponential time.
    const std::string as(30, 'a');
    const std::string many(20000, 'a');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(regex_search(as, "a*a*a*a*a*a*a*b"));
    EXPECT_FALSE(regex_search(as, "^(a|aa)*(a|aa)*(a|aa)*b"));
    EXPECT_TRUE(regex_search(many, "(a*)*(a?)*$"));
    // The trailing '!' leaves ^(a+)+$ with no match over 20000 a's, so every way of splitting the
    // run fails.
    EXPECT_FALSE(regex_search(many + "!", "^(a+)+$"));
    std::string deep_alt = "x";
    // A flat alternation of 100001 alternatives, the first of which already matches "x".
    for (int i = 0; i < 100000; ++i) deep_alt += "|x";
    EXPECT_TRUE(regex_search("x", deep_alt));
    std::string long_opt;
    // 50000 optional a's between anchors; "aaa" matches by taking three and skipping the rest.
    for (int i = 0; i < 50000; ++i) long_opt += "a?";
    EXPECT_TRUE(regex_search("aaa", "^" + long_opt + "$"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Whole doubles print without a fraction (3.0 gives "3", -0.0 gives "0"). Large ones print in full
// digits: 1e21 gives 22 digits, and 2^63 gives "9223372036854775808". Arrays and regex values
// print as fixed placeholders.
TEST(TaqlValues, TextForms) {
    const std::pair<TqValue, const char*> cases[] = {
        {TqValue(true), "true"},
        {TqValue(int64_t{-12}), "-12"},
        {TqValue(3.0), "3"},
        {TqValue(-0.0), "0"},
        {TqValue(2.5), "2.5"},
        {TqValue(1e21), "1000000000000000000000"},
        {TqValue(9.2233720368547758e18), "9223372036854775808"},
        {TqValue(std::numeric_limits<double>::infinity()), "inf"},
        {TqValue(-std::numeric_limits<double>::infinity()), "-inf"},
        {TqValue(std::numeric_limits<double>::quiet_NaN()), "NaN"},
        {TqValue(std::vector<TqValue>{}), "[array]"},
        {TqValue(RegexValue{PatternKind::Pattern, "*.ms"}), "[regex]"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(stringify(v), want) << value_debug(v);
    // The debug form shows the pattern kind and its text, and Str escapes an embedded quote.
    EXPECT_EQ(value_debug(TqValue(RegexValue{PatternKind::Pattern, "*.ms"})), R"(Regex(Pattern, "*.ms"))");
    EXPECT_EQ(value_debug(TqValue(std::vector<TqValue>{TqValue(1), TqValue(2.0), TqValue("a\"b")})),
              R"(Arr([Int(1), Float(2.0), Str("a\"b")]))");
    // An array's first element gives the real part, and a non-numeric second element counts as 0.
    // A Bool gives 1 or 0, and a string gives (0, 0).
    EXPECT_EQ(complex_parts(TqValue(std::vector<TqValue>{TqValue(1), TqValue("x")})), std::make_pair(1.0, 0.0));
    EXPECT_EQ(complex_parts(TqValue(true)), std::make_pair(1.0, 0.0));
    EXPECT_EQ(complex_parts(TqValue("x")), std::make_pair(0.0, 0.0));
    // as_f does not parse a numeric string.
    EXPECT_FALSE(as_f(TqValue("1")));
}

// A uint32 above the int32 range keeps its value as Int. A complex cell becomes a two-element
// Float array, a table reference becomes its path text, and a record becomes JSON-like text.
TEST(TaqlValues, CellsAndBack) {
    TableRecord rec;
    rec.set("a", RecordValue(int32_t{1}));
    const std::pair<RecordValue, const char*> to_value[] = {
        {RecordValue(uint32_t{4000000000u}), "Int(4000000000)"},
        {RecordValue(int16_t{-3}), "Int(-3)"},
        {RecordValue(1.5f), "Float(1.5)"},
        {RecordValue(std::complex<double>(1, 2)), "Arr([Float(1.0), Float(2.0)])"},
        {RecordValue(orvala::TableRef{"././SUB"}), R"(Str("././SUB"))"},
        {RecordValue(rec), R"(Str("{\"a\":1}"))"},
        {RecordValue(int_array({1, 2})), "Arr([Int(1), Int(2)])"},
    };
    for (const auto& [cell, want] : to_value) EXPECT_EQ(value_debug(cell_value(cell)), want);

    auto arr = [](std::vector<TqValue> v) { return TqValue(std::move(v)); };
    // An Int becomes Int64, and a regex becomes Int64 0. An empty array becomes an Int64 array of
    // shape {0}. A mixed array becomes Double, with the string element stored as 0. An all-string
    // array stays String.
    const std::pair<TqValue, RecordValue> to_cell[] = {
        {TqValue(int64_t{3}), RecordValue(int64_t{3})},
        {TqValue(RegexValue{}), RecordValue(int64_t{0})},
        {arr({}), RecordValue(ArrayValue{{0}, ArrayData(std::vector<int64_t>{})})},
        {arr({TqValue(1.0), TqValue(2.0)}), RecordValue(ArrayValue{{2}, ArrayData(std::vector<double>{1, 2})})},
        {arr({TqValue("a")}), RecordValue(ArrayValue{{1}, ArrayData(std::vector<std::string>{"a"})})},
        {arr({TqValue(1), TqValue(2.5), TqValue("x")}), RecordValue(ArrayValue{{3}, ArrayData(std::vector<double>{1, 2.5, 0})})},
    };
    for (const auto& [v, want] : to_cell) EXPECT_EQ(to_record(v), want) << value_debug(v);
}

// Integer targets reject values out of range with the value and the type name. Doubles truncate
// toward zero (-2.9 gives -2, 4294967295.9 gives 4294967295) and clamp when far out of range (1e30
// gives the Int64 maximum). Bool takes any nonzero number as true and a string as false. The
// string "1" becomes 0.0. An array target passes a scalar through unchanged.
TEST(TaqlValues, CoerceToColumnTypes) {
    struct C {
        DataType target;
        RecordValue in;
        TaqlExpected<RecordValue> want;
    };
    const C cases[] = {
        {DataType::Short, RecordValue(int64_t{70000}), eval_fail("value 70000 does not fit in Short")},
        {DataType::UChar, RecordValue(int64_t{-1}), eval_fail("value -1 does not fit in UChar")},
        {DataType::UInt, RecordValue(4294967295.9), RecordValue(uint32_t{4294967295u})},
        {DataType::Int, RecordValue(-2.9), RecordValue(int32_t{-2})},
        {DataType::Int64, RecordValue(1e30), RecordValue(int64_t{9223372036854775807})},
        {DataType::Bool, RecordValue(0.5), RecordValue(true)},
        {DataType::Bool, RecordValue(0.0), RecordValue(false)},
        {DataType::Bool, RecordValue(std::string("x")), RecordValue(false)},
        {DataType::Int, RecordValue(true), RecordValue(int32_t{1})},
        {DataType::Double, RecordValue(std::string("1")), RecordValue(0.0)},
        {DataType::Float, RecordValue(int64_t{3}), RecordValue(3.0f)},
        {DataType::DComplex, RecordValue(std::complex<float>(1, 2)), RecordValue(std::complex<double>(1, 2))},
        {DataType::Complex, RecordValue(int32_t{4}), RecordValue(std::complex<float>(4, 0))},
        {DataType::String, RecordValue(2.5), RecordValue(std::string("2.5"))},
        {DataType::String, RecordValue(true), RecordValue(std::string("true"))},
        {DataType::ArrayInt, RecordValue(int32_t{4}), RecordValue(int32_t{4})},
    };
    for (const auto& c : cases) {
        auto got = coerce_to(c.target, c.in);
        // Checking success first keeps the dereference below limited to cases that both succeed.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << data_type_name(c.target);
        if (got) EXPECT_EQ(*got, *c.want) << data_type_name(c.target);
        else EXPECT_EQ(got.error().message(), c.want.error().message());
    }
}

// Equality and hashing for grouping are stricter than in expressions. Int 1 and Float 1.0 differ,
// NaN equals NaN and hashes alike (so NaN rows form one group), and 0.0 and -0.0 differ. Arrays
// compare by content. A subtable is unequal even to itself. Regexes compare both kind and text.
TEST(TaqlValues, GroupingKeys) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TqValueHash h;
    EXPECT_FALSE(TqValue(1) == TqValue(1.0));
    EXPECT_TRUE(TqValue(nan) == TqValue(nan));
    EXPECT_FALSE(TqValue(0.0) == TqValue(-0.0));
    EXPECT_EQ(h(TqValue(nan)), h(TqValue(nan)));
    EXPECT_TRUE(TqValue(std::vector<TqValue>{TqValue("a")}) == TqValue(std::vector<TqValue>{TqValue("a")}));
    EXPECT_EQ(h(TqValue(std::vector<TqValue>{TqValue("a")})), h(TqValue(std::vector<TqValue>{TqValue("a")})));
    auto t = fake_result();
    EXPECT_FALSE(TqValue(t) == TqValue(t));
    EXPECT_TRUE(TqValue(RegexValue{PatternKind::Regex, "a"}) == TqValue(RegexValue{PatternKind::Regex, "a"}));
    EXPECT_FALSE(TqValue(RegexValue{PatternKind::Regex, "a"}) == TqValue(RegexValue{PatternKind::Pattern, "a"}));
}

}  // namespace
}  // namespace orvala::taql
