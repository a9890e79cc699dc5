// The lexer and parser: token forms, trees, clauses, paths, column
// specifications, and every parse message from a table of cases.
#include <gtest/gtest.h>

#include "support/with_stack.h"
#include "taql/parse/parser.h"
#include "taql/parse/statement.h"

namespace orvala::taql {
namespace {

// Returns the token listing on success and "error: " plus the lexer message on failure, so each
// TokenForms case compares a single string either way.
std::string lex(std::string_view text) {
    auto t = tokenize(text);
    return t ? token_list_debug(*t) : "error: " + t.error().message();
}

// A lex failure is recorded as a test failure, but a parser over an empty token list is still
// returned, so the caller's own expectations fail instead of an error value being dereferenced.
Parser parser_of(std::string_view text) {
    auto t = tokenize(text);
    EXPECT_TRUE(t.has_value()) << text;
    return Parser(t ? std::move(*t) : std::vector<Tok>{});
}

// The tree of a whole expression, then the tokens it left.
std::string expr(std::string_view text) {
    // parse_or reads one expression from the first token and stops at the first token it cannot
    // use, without failing on it.
    Parser p = parser_of(text);
    auto e = p.parse_or();
    if (!e) return "error: " + e.error().message();
    std::string s = expr_debug(**e);
    // pos() is the index of the first unconsumed token, so the tokens from there on are listed
    // after " rest ". For example, "a NOT b" gives Name("a") rest [Ident("NOT"), Ident("b")].
    if (!p.at_end())
        s += " rest " + token_list_debug(std::span<const Tok>(p.tokens()).subspan(p.pos()));
    return s;
}

// The expected listings fix several lexer rules. A leading "-" or "." is always its own operator.
// "1e" with no exponent digits is Int(1) then Ident("e"). A doubled quote inside a string gives
// one quote. An exponent out of range gives inf or 0.0 rather than an error. A number with a dot
// or an exponent is a Float. A path-like name such as x.y.z is one identifier.
TEST(TaqlLexer, TokenForms) {
    const std::pair<const char*, const char*> cases[] = {
        {"select a,b", R"([Ident("select"), Ident("a"), Op(","), Ident("b")])"},
        {"t.col $1 x.y.z _a", R"([Ident("t.col"), Ident("$1"), Ident("x.y.z"), Ident("_a")])"},
        {"'it''s' 'a\nb'", R"([Str("it's"), Str("a\nb")])"},
        {"1. 1e5 1E+5 2.5e-3 12", "[Float(1.0), Float(100000.0), Float(100000.0), Float(0.0025), Int(12)]"},
        {"1e", R"([Int(1), Ident("e")])"},
        {".5", R"([Op("."), Int(5)])"},
        {"-5", R"([Op("-"), Int(5)])"},
        {"9223372036854775807", "[Int(9223372036854775807)]"},
        {"1e999 1e-999", "[Float(inf), Float(0.0)]"},
        {"1e16 1.5e-5 0.0001 123456789.125", "[Float(1e16), Float(1.5e-5), Float(0.0001), Float(123456789.125)]"},
        {"a<=>b <= >= == != <> && || !~ !", R"([Ident("a"), Op("<=>"), Ident("b"), Op("<="), Op(">="), Op("=="), Op("!="), Op("<>"), Op("&&"), Op("||"), Op("!~"), Op("!")])"},
        {"a !< b !<", R"([Ident("a"), Op("!"), Op("<"), Ident("b"), Op("!<")])"},
        {"\"x\" ^", R"([Op("\""), Ident("x"), Op("\""), Op("^")])"},
        {" \t\r\n\v\f", "[]"},
    };
    // Each failure message names the input text, so a mismatch points to its case in the table.
    for (auto [text, want] : cases) EXPECT_EQ(lex(text), want) << text;
}

// Cases with "rest" show where the parser stops rather than fails. Comparisons do not chain, "<=>"
// and "^" are not binary operators, a LIKE pattern is a single primary, and a NOT between two
// operands is not consumed. TRUE and FALSE become Int(1) and Int(0). "|" parses as Or, and "&&"
// binds tighter than it.
TEST(TaqlParser, ExpressionTrees) {
    const std::pair<const char*, const char*> cases[] = {
        {"1 + 2 * 3", "Binary(Int(1), Add, Binary(Int(2), Mul, Int(3)))"},
        {"a - b - c", R"(Binary(Binary(Name("a"), Sub, Name("b")), Sub, Name("c")))"},
        {"a OR b && c | d", R"(Binary(Binary(Name("a"), Or, Binary(Name("b"), And, Name("c"))), Or, Name("d")))"},
        {"x = TRUE", R"(Binary(Name("x"), Eq, Int(1)))"},
        {"false", "Int(0)"},
        {"a NOT IN [1,2]", R"(Binary(Name("a"), In { negated: true }, Set([Int(1), Int(2)])))"},
        {"a IN ()", R"(Binary(Name("a"), In { negated: false }, Set([])))"},
        {"a NOT LIKE 'x' + 'y'", R"(Binary(Name("a"), Like { case_insensitive: false, negated: true }, Str("x")) rest [Op("+"), Str("y")])"},
        {"a ilike 'x'", R"(Binary(Name("a"), Like { case_insensitive: true, negated: false }, Str("x")))"},
        {"a NOT b", R"(Name("a") rest [Ident("NOT"), Ident("b")])"},
        {"a ~ 'b' ", R"(Binary(Name("a"), Regex { negated: false }, Str("b")))"},
        {"a !~ 'b'", R"(Binary(Name("a"), Regex { negated: true }, Str("b")))"},
        {"a < b < c", R"(Binary(Name("a"), Lt, Name("b")) rest [Op("<"), Ident("c")])"},
        {"-2^3", R"(Unary(Neg, Int(2)) rest [Op("^"), Int(3)])"},
        {"NOT NOT x", R"(Unary(Not, Unary(Not, Name("x"))))"},
        {"! ~ -x", R"(Unary(Not, Unary(Not, Unary(Neg, Name("x")))))"},
        {"a[1][2]", R"(Index(Index(Name("a"), Int(1)), Int(2)))"},
        {"f() + G(1, x)", R"(Binary(Call("f", []), Add, Call("G", [Int(1), Name("x")])))"},
        {"(1 + 2) * 3", "Binary(Binary(Int(1), Add, Int(2)), Mul, Int(3))"},
        {"a <=> b", R"(Name("a") rest [Op("<=>"), Ident("b")])"},
        // BETWEEN takes sums as bounds, so its AND is its own; prefix NOT
        // binds tighter, as for every comparison.
        {"x BETWEEN 1 AND 2 AND y", R"(Binary(Binary(Name("x"), Between { negated: false }, Set([Int(1), Int(2)])), And, Name("y")))"},
        {"x NOT BETWEEN a+1 AND b*2", R"(Binary(Name("x"), Between { negated: true }, Set([Binary(Name("a"), Add, Int(1)), Binary(Name("b"), Mul, Int(2))])))"},
        {"NOT x BETWEEN 1 AND 2", R"(Binary(Unary(Not, Name("x")), Between { negated: false }, Set([Int(1), Int(2)])))"},
        {"x BETWEEN 1 AND 2 < 3", R"(Binary(Name("x"), Between { negated: false }, Set([Int(1), Int(2)])) rest [Op("<"), Int(3)])"},
        {"f(1) + 2.5 - 'a'", R"(Binary(Binary(Call("f", [Int(1)]), Add, Float(2.5)), Sub, Str("a")))"},
        {"[select a from $1]", R"(Subquery(Select { unique: false, columns: Some([(Name("a"), None)]), table: Table(1), where_: None, orderby: [], groupby: [], having: None, limit: None, offset: None, into: None }))"},
    };
    // Each case goes through expr, so the tree and any unparsed tokens are compared together.
    for (auto [text, want] : cases) EXPECT_EQ(expr(text), want) << text;
}

// When a clause repeats in one statement, the later WHERE and LIMIT replace the earlier ones
// (where_ ends as Name("b") and limit as 7). The ORDER BY and ORDERBY keys add up to three
// entries. The INTO target is an unquoted path, and a final ";" is accepted.
TEST(TaqlParser, SelectClauses) {
    auto q = parse_query(*tokenize(
        "select unique a AS x, b+1 into /tmp/out from $2 where a>1 groupby a, b having gcount() > 1 "
        "order by a desc, b asc orderby c limit -3 offset 4 limit 7 where b;"));
    ASSERT_TRUE(q) << q.error().message();
    const Select& s = **q;
    EXPECT_TRUE(s.unique);
    ASSERT_TRUE(s.columns);
    ASSERT_EQ(s.columns->size(), 2u);
    EXPECT_EQ((*s.columns)[0].alias, "x");
    // The second column has no AS, so its alias is an empty optional rather than an empty string.
    EXPECT_FALSE((*s.columns)[1].alias);
    EXPECT_EQ(s.into, "/tmp/out");
    // std::get throws if the reference is a path rather than a $n table, and gtest reports that
    // throw as a failure.
    EXPECT_EQ(std::get<TableRef::Table>(s.table.v).n, 2u);
    EXPECT_EQ(expr_debug(*s.where_), R"(Name("b"))");
    EXPECT_EQ(s.groupby.size(), 2u);
    ASSERT_EQ(s.orderby.size(), 3u);
    EXPECT_TRUE(s.orderby[0].desc);
    EXPECT_FALSE(s.orderby[1].desc);
    // LIMIT -3 from the first clause is replaced by LIMIT 7. OFFSET 4 is the only offset given.
    EXPECT_EQ(s.limit, 7);
    EXPECT_EQ(s.offset, 4);

    // Keywords are matched in any case. "*" leaves columns as an empty optional, not an empty
    // list, and negative LIMIT and OFFSET values are kept as given.
    auto star = parse_query(*tokenize("SeLeCt * FROM $1 LIMIT -3 OFFSET -2"));
    ASSERT_TRUE(star);
    EXPECT_FALSE((*star)->columns);
    EXPECT_EQ((*star)->limit, -3);
    EXPECT_EQ((*star)->offset, -2);
}

// Each case is checked by finding "table: " plus the expected reference in select_debug output. An
// unquoted FROM path loses a trailing "/" ("/data/my.ms/" gives "/data/my.ms"), while a quoted one
// keeps it ("my table/").
TEST(TaqlParser, TableReferencesAndPaths) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"select * from $1", "Table(1)"},
        {"select * from /data/my.ms/", R"(Path("/data/my.ms"))"},
        {"select * from /data/x where a", R"(Path("/data/x"))"},
        {"select * from data/007.ms", R"(Path("data/007.ms"))"},
        {"select * from data/2024-01.v2:x", R"(Path("data/2024-01.v2:x"))"},
        {"select * from 'my table/'", R"(Path("my table/"))"},
        {"select * from ./t orderby a", R"(Path("./t"))"},
        // An unquoted path runs to the next white space, words of the
        // language inside it included.
        {"select * from dir/main.tab/where/sub.tab where a", R"(Path("dir/main.tab/where/sub.tab"))"},
        {"select * from d/from/select/set/values/table/shape/as/and/or/not/x;", R"(Path("d/from/select/set/values/table/shape/as/and/or/not/x"))"},
        {"select * from a-b/1.5e3/x~y:z/7", R"(Path("a-b/1.5e3/x~y:z/7"))"},
        {"[select * from ./t]", R"(Path("./t"))"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        // A subquery, unwrapped.
        if (text.front() == '[') text = text.substr(1, text.size() - 2);
        auto q = parse_query(*tokenize(text));
        ASSERT_TRUE(q) << c.text << ": " << q.error().message();
        std::string got = select_debug(**q);
        // The "," after the expected value makes the match end where the table field ends, so a
        // path that only starts with the expected text does not pass.
        EXPECT_NE(got.find(std::string("table: ") + c.want + ","), std::string::npos) << c.text << " -> " << got;
    }
    // CREATE TABLE paths: numbers may start them and trailing '/' stay.
    const std::pair<const char*, const char*> creates[] = {
        {"007/x/ [a i4]", "007/x/"}, {"'q p' x", "q p"}, {"tab.1e5 LIMIT 3", "tab.1e5"},
        {"dir/proj/values/new.tab [a i4]", "dir/proj/values/new.tab"}, {"t[a i4]", "t"}};
    // Each create case gets a fresh parser over just the path and what follows it, so the path is
    // the first thing read.
    for (auto [text, want] : creates) {
        Parser p = parser_of(text);
        auto path = parse_create_path(p);
        ASSERT_TRUE(path) << text;
        EXPECT_EQ(*path, want);
    }
}

// Four specs are separated by commas and read one at a time. The c spec takes bracketed options,
// and the d spec gives SHAPE without NDIM.
TEST(TaqlParser, ColumnSpecs) {
    Parser p = parser_of("a i4, b r8 NDIM=2 SHAPE=[2,3], c S [maxlen=8, comment='x', option=1], d b SHAPE=[4]");
    std::vector<ColumnDesc> cols;
    for (;;) {
        auto c = parse_column_spec(p);
        ASSERT_TRUE(c) << c.error().message();
        cols.push_back(*c);
        // After each spec, a "," means another spec follows and next() consumes it. Any other
        // token, or the end, stops the loop.
        if (!p.peek_op(",")) break;
        p.next();
    }
    ASSERT_EQ(cols.size(), 4u);
    EXPECT_EQ(cols[0].kind, ColumnKind::Scalar);
    EXPECT_EQ(cols[0].data_type, DataType::Int);
    // An i4 column with no default gets int32 0, ndim -1 marks it scalar, and the data manager is
    // StandardStMan.
    EXPECT_EQ(cols[0].default_value, RecordValue(int32_t{0}));
    EXPECT_EQ(cols[0].ndim, -1);
    EXPECT_EQ(cols[0].data_manager_type, "StandardStMan");
    EXPECT_EQ(cols[1].kind, ColumnKind::Array);
    EXPECT_EQ(cols[1].ndim, 2);
    // SHAPE=[2,3] is stored in reverse order as {3, 2}.
    EXPECT_EQ(cols[1].shape, (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(cols[2].data_type, DataType::String);
    // The maxlen and option values in the bracket list land in the matching fields. The comment
    // entry is parsed but not checked here.
    EXPECT_EQ(cols[2].maxlen, 8);
    EXPECT_EQ(cols[2].option, 1);
    // SHAPE without NDIM leaves a scalar column.
    EXPECT_EQ(cols[3].kind, ColumnKind::Scalar);
    // The type b gives a Bool column whose default is false.
    EXPECT_EQ(cols[3].default_value, RecordValue(false));
    // The loop must have consumed every token, including the last spec's SHAPE.
    EXPECT_TRUE(p.at_end());
}

// Each call reads one literal and moves past it. 7 fits in 32 bits and is stored as int32_t, while
// 4294967296 (2^32) is stored as int64_t.
TEST(TaqlParser, KeywordLiterals) {
    Parser p = parser_of("TRUE false 7 4294967296 -1 2.5 'v'");
    EXPECT_EQ(*parse_ddl_literal(p), RecordValue(true));
    EXPECT_EQ(*parse_ddl_literal(p), RecordValue(false));
    EXPECT_EQ(*parse_ddl_literal(p), RecordValue(int32_t{7}));
    EXPECT_EQ(*parse_ddl_literal(p), RecordValue(int64_t{4294967296}));
    // A sign is not part of a literal, so "-" on its own fails.
    EXPECT_EQ(parse_ddl_literal(p).error().message(), "TaQL parse error: expected literal, found `-`");
    // The failed call and this one next() together move past "-" and "1", since the next literal
    // read is 2.5.
    p.next();
    EXPECT_EQ(*parse_ddl_literal(p), RecordValue(2.5));
    EXPECT_EQ(*parse_ddl_literal(p), RecordValue(std::string("v")));
}

// statement_kind only classifies the statement. A first word it does not recognise ("whatever")
// yields Query, and "help" yields Show.
TEST(TaqlParser, StatementKinds) {
    EXPECT_EQ(*statement_kind(*tokenize("count * from $1")), StatementKind::Count);
    EXPECT_EQ(*statement_kind(*tokenize("help")), StatementKind::Show);
    EXPECT_EQ(*statement_kind(*tokenize("DropTable x")), StatementKind::DropTable);
    EXPECT_EQ(*statement_kind(*tokenize("whatever")), StatementKind::Query);
    // A single ";" at the end of a query is accepted, while two are rejected in EveryMessage.
    EXPECT_TRUE(parse_query(*tokenize("select * from $1 where a=1;")));
}

// Which parser entry a message case goes through.
enum class Via { Lex, Statement, Expr, Spec, Tail, CreatePath };

// Sends text to one parser entry and returns the first error message, or "no error". Lexer errors
// are returned whatever the route, and Via::Lex returns "no error" once lexing succeeds.
std::string failure(Via via, std::string_view text) {
    auto toks = tokenize(text);
    if (!toks) return toks.error().message();
    if (via == Via::Lex) return "no error";
    Parser p(*toks);
    std::optional<TaqlError> err;
    switch (via) {
        case Via::Statement: {
            auto k = statement_kind(*toks);
            // parse_query runs only when statement_kind succeeds, so a classification error is the
            // one returned.
            if (!k) err = k.error();
            else if (auto q = parse_query(*toks); !q) err = q.error();
            break;
        }
        case Via::Expr:
            if (auto e = p.parse_or(); !e) err = e.error();
            break;
        case Via::Spec:
            if (auto e = parse_column_spec(p); !e) err = e.error();
            break;
        case Via::Tail:
            if (auto e = parse_tail(p); !e) err = e.error();
            break;
        case Via::CreatePath:
            if (auto e = parse_create_path(p); !e) err = e.error();
            break;
        default: break;
    }
    // A success on any route gives "no error", which never equals an expected message, so a case
    // that stops failing is reported.
    return err ? err->message() : "no error";
}

// Positions in lexer messages are byte offsets. In "a # \x01" the byte \x01 is at offset 4. In "x
// = '\xc3\xa9' + \xc3\xa9" the quoted bytes lex as a string and the bare sequence starts at offset
// 11. 9223372036854775808 is one more than the int64 maximum, which lexes in TokenForms.
TEST(TaqlParser, EveryMessage) {
    struct Case {
        Via via;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {Via::Statement, "", "TaQL parse error: empty query"},
        {Via::Statement, "(1+2)", "TaQL parse error: empty query"},
        {Via::Lex, "'abc", "TaQL parse error: unterminated string"},
        {Via::Lex, "9223372036854775808", "TaQL parse error: invalid number 9223372036854775808"},
        {Via::Lex, "a # \x01", "TaQL parse error: unexpected character '\x01' at position 4"},
        {Via::Lex, "x = '\xc3\xa9' + \xc3\xa9", "TaQL parse error: unexpected character '\xc3\x83' at position 11"},
        {Via::Lex, "a\x7f", "TaQL parse error: unexpected character '\x7f' at position 1"},
        {Via::Statement, "select * from $1 where a=1;;", "TaQL parse error: trailing tokens after query: `;`"},
        {Via::Statement, "select * from $1 GROUP BY x", "TaQL parse error: trailing tokens after query: `GROUP BY x`"},
        {Via::Statement, "select * from $1 where a=\"x\"", "TaQL parse error: unexpected token in expression: `\"`"},
        {Via::Statement, "select * from $1 where a == 1 2", "TaQL parse error: trailing tokens after query: `2`"},
        {Via::Statement, "select 1 as 2 from $1", "TaQL parse error: expected identifier, found `2`"},
        {Via::Statement, "select f(1 from $1", "TaQL parse error: expected `)`, found `from`"},
        {Via::Statement, "update $1", "TaQL parse error: expected SELECT, found `update`"},
        {Via::Statement, "select a $1", "TaQL parse error: expected FROM, found `$1`"},
        {Via::Statement, "select a", "TaQL parse error: expected identifier, found end of statement"},
        {Via::Statement, "select * from $1 limit x", "TaQL parse error: expected integer LIMIT, found `x`"},
        {Via::Statement, "select * from $1 limit - 1.5", "TaQL parse error: expected integer LIMIT, found `1.5`"},
        {Via::Statement, "select * from $1 offset", "TaQL parse error: expected integer OFFSET, found end of statement"},
        {Via::Statement, "select * from $1 having a > 1", "TaQL parse error: HAVING needs GROUPBY"},
        {Via::Expr, "a IN 1", "TaQL parse error: IN expects a set, found `1`"},
        {Via::Expr, "a[1,2]", "TaQL parse error: expected `]`, found `,`"},
        {Via::Expr, "a IN [1 2]", "TaQL parse error: expected `]`, found `2`"},
        {Via::Expr, "1 +", "TaQL parse error: unexpected end of statement in expression"},
        {Via::Expr, "* 2", "TaQL parse error: unexpected token in expression: `*`"},
        {Via::Expr, "[update]", "TaQL parse error: expected SELECT, found `update`"},
        {Via::Expr, "TIME > 4778968950s", "TaQL parse error: units after a number are not supported: `4778968950s`"},
        {Via::Expr, "x < 1.5deg", "TaQL parse error: units after a number are not supported: `1.5deg`"},
        {Via::Expr, "x BETWEEN 1 OR 2", "TaQL parse error: expected AND in BETWEEN, found `OR`"},
        {Via::Statement, "select * from $0", "TaQL parse error: table references are 1-based"},
        {Via::Statement, "select * from $x", "TaQL parse error: invalid table reference $x"},
        {Via::Statement, "select * from $", "TaQL parse error: invalid table reference $"},
        {Via::Statement, "select * from $99999999999999999999", "TaQL parse error: invalid table reference $99999999999999999999"},
        {Via::Statement, "select * from 12", "TaQL parse error: expected table path, found `12`"},
        {Via::Statement, "select * from", "TaQL parse error: expected table path, found end of statement"},
        {Via::CreatePath, "[a i4]", "TaQL parse error: expected table path, found `[`"},
        {Via::CreatePath, "dir/x'y'", "TaQL parse error: table path dir/x'y': quote the whole path"},
        {Via::Spec, "a i9", "TaQL error: unknown DDL type: i9"},
        {Via::Spec, "a I4 SHAPE=[2,x]", "TaQL parse error: expected integer in SHAPE, found `x`"},
        {Via::Spec, "a i4 SHAPE=[2;", "TaQL parse error: expected , or ] in SHAPE, found `;`"},
        {Via::Spec, "a i4 SHAPE 2", "TaQL parse error: expected `=`, found `2`"},
        {Via::Spec, "a i4 NDIM='x'", "TaQL parse error: expected integer NDIM, found `'x'`"},
        {Via::Spec, "a i4 NDIM=4294967297", "TaQL parse error: expected integer NDIM, found `4294967297`"},
        {Via::Spec, "a i4 OPTION=1.0", "TaQL parse error: expected integer OPTION, found `1.0`"},
        {Via::Spec, "a i4 MAXLEN=", "TaQL parse error: expected integer MAXLEN, found end of statement"},
        {Via::Spec, "b r8 NDIM=1 SHAPE=[2,3]", "TaQL parse error: NDIM=1 does not match SHAPE with 2 extents"},
        {Via::Spec, "1 i4", "TaQL parse error: expected identifier, found `1`"},
        {Via::Tail, "where a orderby", "TaQL parse error: unexpected end of statement in expression"},
        {Via::Tail, "limit 1 offset 'x'", "TaQL parse error: expected integer OFFSET, found `'x'`"},
    };
    // Each case is labelled with its input text, since several routes share messages.
    for (const auto& c : cases) EXPECT_EQ(failure(c.via, c.text), c.message) << c.text;
}

// What the text puts into a message stops after 200 bytes, whatever its
// length, and never inside a UTF-8 sequence.
TEST(TaqlParser, MessagesCutLongText) {
    // The text quoted in a message is cut to its first 200 bytes, followed by "...".
    const std::string big(1000000, 'a');
    const std::string cut = std::string(200, 'a') + "...";
    EXPECT_EQ(failure(Via::Expr, "x IN " + big), "TaQL parse error: IN expects a set, found `" + cut + "`");
    // The trailing text starts with the long identifier, so the " b" after it is never shown.
    EXPECT_EQ(failure(Via::Statement, "select * from $1 " + big + " b"),
              "TaQL parse error: trailing tokens after query: `" + cut + "`");
    // This message is built directly from the error value and has no "TaQL" prefix.
    EXPECT_EQ(TaqlError(TaqlError::UnknownName{big}).message(), "unknown column or function: " + cut);
    // 199 ASCII bytes, then two-byte characters: the cut falls between them.
    const std::string wide = std::string(199, 'a') + "\xc3\xa9\xc3\xa9";
    // Bytes 0 to 198 are "a", and the first two-byte character takes bytes 199 and 200. Keeping
    // 200 bytes would split it, so only 199 bytes are kept.
    EXPECT_EQ(clipped(wide), std::string(199, 'a') + "...");
}

// Nesting that the text controls ends in a parse error past 1000 levels,
// whatever its form, and deep trees within the bound are destroyed safely.
TEST(TaqlParser, NestingIsBounded) {
    // Builds s repeated n times, for inputs of any depth.
    auto repeat = [](std::string_view s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::string deep = "TaQL parse error: expression nested too deeply";
    // 100000 levels is far past the 1000 bound. Each line below nests in a different way:
    // parentheses, minus, NOT, a chain of ORs, a chain of additions, indexing, calls and
    // subqueries.
    const size_t big = 100000;
    EXPECT_EQ(expr(repeat("(", big) + "1" + repeat(")", big)), "error: " + deep);
    EXPECT_EQ(expr(repeat("-", big) + "1"), "error: " + deep);
    EXPECT_EQ(expr(repeat("NOT ", big) + "1"), "error: " + deep);
    // The OR and "+" chains nest to the left, so a long flat chain builds a tree as deep as it is
    // long.
    EXPECT_EQ(expr("a=0" + repeat(" OR a=1", big)), "error: " + deep);
    EXPECT_EQ(expr("1" + repeat("+1", big)), "error: " + deep);
    EXPECT_EQ(expr(repeat("a[", big) + "1" + repeat("]", big)), "error: " + deep);
    EXPECT_EQ(expr(repeat("f(", big) + "1" + repeat(")", big)), "error: " + deep);
    EXPECT_EQ(expr(repeat("[select ", big) + "1" + repeat(" from $1]", big)), "error: " + deep);
    // Just within the bound: 999 ORs give a tree 1000 deep.
    EXPECT_EQ(expr("a" + repeat(" OR a", 999)).rfind("Binary(", 0), 0u);
    // One more OR gives 1001 levels and the error.
    EXPECT_EQ(expr("a" + repeat(" OR a", 1000)), "error: " + deep);
    // 900 parentheses parse where the stack has room for them (any build)...
    test::with_stack(size_t{256} << 20, [&] { EXPECT_NE(expr(repeat("(", 900) + "1" + repeat(")", 900)), "error: " + deep); });
    // ...and where it has not (a small thread stack), they end in the same
    // error instead of overflowing it.
    test::with_stack(size_t{512} << 10, [&] {
        EXPECT_EQ(expr(repeat("(", 900) + "1" + repeat(")", 900)), "error: " + deep);
    });
    // A deep subquery chain counts the levels inside the subqueries too.
    EXPECT_EQ(expr(repeat("[select a", 300) + repeat(" OR a", 100) + repeat(" from $1]", 300)).rfind("error", 0), 0u);
}

}  // namespace
}  // namespace orvala::taql
