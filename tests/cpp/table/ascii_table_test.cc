// The plain-text table format: parsing, refusing malformed text, writing,
// and values that survive the text both ways bit for bit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <tuple>
#include <complex>
#include <limits>
#include <random>

#include "support/table_fixture.h"
#include "table/ascii_table.h"
#include "table/table.h"

namespace orvala {
namespace {

// On a parse error this records a non-fatal failure and returns an empty AsciiTable. The test
// keeps running, and its later size checks fail on the empty table.
AsciiTable parse_ok(std::string_view text) {
    auto t = parse_ascii_table(text);
    if (!t) ADD_FAILURE() << t.error().message();
    return t ? std::move(*t) : AsciiTable{};
}

// std::get throws bad_variant_access when the column holds a vector of another element type. at()
// throws when col is out of range.
template <class T>
const std::vector<T>& values(const AsciiTable& t, size_t col) {
    return std::get<std::vector<T>>(t.columns.at(col).values);
}

TEST(AsciiRead, LayoutBlankLinesAndTypeTokens) {
    // Blank lines (also of spaces, tabs, carriage returns and Unicode
    // spaces) anywhere; CRLF line ends; only a type token's first letter
    // counts; an X column takes two tokens; extra tokens are ignored.
    std::string text =
        "\n  \t\r\n"
        "a b\xC2\xA0" "c\td\r\n"
        "\r\n"
        "X12,3 Ix R Dfoo\r\n"
        "   \n"
        "1 2 3 4.5 -6 extra tokens\r\n"
        "\xE3\x80\x80\n"
        "-1e3 inf +7 nan 1e-3\n";
    // The header splits on the no-break space and the tab, giving four names a b c d. The type
    // tokens read as X, I, R, D. In row 1, X takes "1 2", giving (1,2), and the tokens "extra
    // tokens" are dropped. In row 2, X takes "-1e3 inf", giving (-1000, inf). The line holding
    // only an ideographic space counts as blank.
    AsciiTable t = parse_ok(text);
    ASSERT_EQ(t.columns.size(), 4u);
    EXPECT_EQ(t.nrow, 2u);
    EXPECT_EQ(t.columns[0].name, "a");
    EXPECT_EQ(t.columns[2].name, "c");
    EXPECT_EQ(values<std::complex<double>>(t, 0)[0], std::complex<double>(1, 2));
    EXPECT_EQ(values<std::complex<double>>(t, 0)[1].real(), -1000.0);
    EXPECT_TRUE(std::isinf(values<std::complex<double>>(t, 0)[1].imag()));
    EXPECT_EQ(values<int32_t>(t, 1), (std::vector<int32_t>{3, 7}));
    EXPECT_EQ(values<float>(t, 2)[0], 4.5f);
    EXPECT_TRUE(std::isnan(values<float>(t, 2)[1]));
    EXPECT_EQ(values<double>(t, 3), (std::vector<double>{-6.0, 1e-3}));

    // A type line followed by nothing but a blank line gives zero rows and an empty value vector
    // per column.
    AsciiTable header_only = parse_ok("x y\nS I\n\n");
    EXPECT_EQ(header_only.nrow, 0u);
    EXPECT_EQ(values<std::string>(header_only, 0).size(), 0u);

    // One byte-order mark at the very start is skipped; one anywhere else
    // is text like any other.
    AsciiTable marked = parse_ok("\xEF\xBB\xBF\xEF\xBB\xBF" "a b\nB Bx\n1 0\nTrue FALSE\n");
    // The second mark is kept as part of the first name.
    EXPECT_EQ(marked.columns[0].name, "\xEF\xBB\xBF" "a");
    // Both "1" and "True" read as true, and both "0" and "FALSE" read as false.
    EXPECT_EQ(values<bool>(marked, 0), (std::vector<bool>{true, true}));
    EXPECT_EQ(values<bool>(marked, 1), (std::vector<bool>{false, false}));
    EXPECT_EQ(parse_ok("\xEF\xBB\xBFt\nI\n1\n").columns[0].name, "t");
    // A mark followed only by a line end leaves nothing, so the table counts as empty.
    EXPECT_EQ(parse_ascii_table("\xEF\xBB\xBF\n").error().message(), "empty ascii table");
}

TEST(AsciiRead, Numbers) {
    struct Case {
        const char* token;
        double want;  // for D
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Overflow in a D column gives an infinity: "1e400" reads as inf, whereas "1e39" in an R
    // column is refused in MalformedTextIsRefused.
    for (const Case& c : std::initializer_list<Case>{
             {"0", 0.0}, {"+1.5", 1.5}, {"-.5", -0.5}, {"5.", 5.0}, {"1E3", 1000.0}, {"1e+3", 1000.0},
             {"Infinity", inf}, {"-INF", -inf}, {"1e400", inf}, {"-1e400", -inf},
             {"4.9e-324", 4.9e-324}, {"1.7976931348623157e308", 1.7976931348623157e308}}) {
        AsciiTable t = parse_ok(std::string("v\nD\n") + c.token + "\n");
        EXPECT_EQ(values<double>(t, 0)[0], c.want) << c.token;
    }
    // Below the smallest denormal: zero, with the sign kept.
    for (const char* token : {"2e-324", "-1e-400", "-0", "-0.0"}) {
        double v = values<double>(parse_ok(std::string("v\nD\n") + token + "\n"), 0)[0];
        EXPECT_EQ(v, 0.0) << token;
        // The sign bit is expected only for tokens that start with '-'.
        EXPECT_EQ(std::signbit(v), token[0] == '-') << token;
    }
    EXPECT_TRUE(std::isnan(values<double>(parse_ok("v\nD\nNaN\n"), 0)[0]));

    struct IntCase {
        const char* token;
        int32_t want;
    };
    // -2147483648 is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
    // Leading zeros are accepted.
    for (const IntCase& c : std::initializer_list<IntCase>{
             {"+7", 7}, {"-0", 0}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
             {"0000000000000000000000042", 42}}) {
        EXPECT_EQ(values<int32_t>(parse_ok(std::string("v\nI\n") + c.token + "\n"), 0)[0], c.want) << c.token;
    }
    // The largest float, and a double that rounds to it, fit a float column.
    EXPECT_EQ(values<float>(parse_ok("v\nR\n3.4028235e38\n"), 0)[0], std::numeric_limits<float>::max());
    EXPECT_EQ(values<float>(parse_ok("v\nR\n3.40282356e38\n"), 0)[0], std::numeric_limits<float>::max());
}

TEST(AsciiRead, MalformedTextIsRefused) {
    struct Case {
        const char* text;
        const char* message;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"", "empty ascii table"},
             {" \n\t\r\n", "empty ascii table"},
             {"a b\n\n", "missing type line"},
             {"a b\nD\n", "header/type column count mismatch"},
             {"a\nD I\n", "header/type column count mismatch"},
             {"a b\nD Q12\n1 2\n", "unknown ascii type Q12"},
             {"a b\nD b\n1 2\n", "unknown ascii type b"},
             {"a b\nd D\n", "unknown ascii type d"},
             {"a b a\nD I S\n", "duplicate column name a"},
             {"_keywords_\nD\n", "reserved column name _keywords_"},
             {"a b\nX I\n1 2\n", "line 3: expected 3 values, found 2"},
             {"a b\nD I\n\n1 2\n\n3\n", "line 6: expected 2 values, found 1"},
             {"a b\nD I\n1 12.5\n", "line 3: column b: cannot read 12.5 as int"},
             {"a b\nD I\n1 2147483648\n", "line 3: column b: cannot read 2147483648 as int"},
             {"a b\nD I\n1 -2147483649\n", "line 3: column b: cannot read -2147483649 as int"},
             {"a b\nD I\n1 99999999999999999999999\n", "line 3: column b: cannot read 99999999999999999999999 as int"},
             {"a b\nD I\n1 +-1\n", "line 3: column b: cannot read +-1 as int"},
             {"a b\nD I\n1 0x10\n", "line 3: column b: cannot read 0x10 as int"},
             {"a\nD\nx\n", "line 3: column a: cannot read x as double"},
             {"a\nD\n1e\n", "line 3: column a: cannot read 1e as double"},
             {"a\nD\n.\n", "line 3: column a: cannot read . as double"},
             {"a\nD\n+\n", "line 3: column a: cannot read + as double"},
             {"a\nD\n0x1p3\n", "line 3: column a: cannot read 0x1p3 as double"},
             {"a\nD\nnan(1)\n", "line 3: column a: cannot read nan(1) as double"},
             {"a\nD\ninfinit\n", "line 3: column a: cannot read infinit as double"},
             {"a\nD\n1,5\n", "line 3: column a: cannot read 1,5 as double"},
             {"a\nR\n1e39\n", "line 3: column a: cannot read 1e39 as float"},
             {"a\nX\n1 i\n", "line 3: column a: cannot read i as dcomplex"},
             {"a\nX\nj 1\n", "line 3: column a: cannot read j as dcomplex"},
             {"a\nB\n2\n", "line 3: column a: cannot read 2 as boolean"},
             {"a\nB\nyes\n", "line 3: column a: cannot read yes as boolean"},
             // The first bad row wins, and in it the first bad column.
             {"a b\nI I\n1 2\nx y\n1\n", "line 4: column a: cannot read x as int"},
         }) {
        // Every case must fail, and the message must match exactly.
        auto t = parse_ascii_table(c.text);
        ASSERT_FALSE(t) << c.text;
        EXPECT_EQ(t.error().message(), c.message) << c.text;
    }
}

// Eleven columns of two rows, each named by its letter. Several cell types share a type letter:
// int64, uint8, uint32 and uint16 are written as I, TableRef as S, double as D and float as R.
TEST(AsciiWrite, TextOfEveryCellKind) {
    std::vector<RecordValue> ints{int32_t{-3}, int32_t{2147483647}};
    std::vector<RecordValue> doubles{1.0, 1e21};
    std::vector<RecordValue> strings{std::string("a"), std::string("long_string")};
    std::vector<RecordValue> complexes{std::complex<double>(0.5, -0.0), std::complex<double>(NAN, -INFINITY)};
    std::vector<RecordValue> floats{0.1f, -0.0f};
    std::vector<RecordValue> bools{true, false};
    std::vector<RecordValue> wide{int64_t{-2147483647 - 1}, uint8_t{255}};
    std::vector<RecordValue> unsigned_ints{uint32_t{2147483647}, uint16_t{65535}};
    std::vector<RecordValue> refs{TableRef{"././SUB"}, TableRef{"/abs"}};
    std::vector<RecordValue> big{1e100, 1e21f};
    std::vector<RecordValue> small{1e-7f, 123456.7890123};
    // In the expected text, X writes two tokens per cell: (0.5, -0.0) becomes "0.5 -0", and (NaN,
    // -inf) becomes "NaN -inf". Booleans become 1 and 0, and 1e21 becomes 1e+21.
    AsciiWriter w(2);
    for (auto [name, cells] : std::initializer_list<std::pair<const char*, std::vector<RecordValue>*>>{
             {"I", &ints}, {"D", &doubles}, {"S", &strings}, {"X", &complexes}, {"R", &floats}, {"B", &bools},
             {"L", &wide}, {"U", &unsigned_ints}, {"T", &refs}, {"E", &big}, {"F", &small}}) {
        ASSERT_TRUE(w.add_column(name, *cells)) << name;
    }
    // Numbers in their shortest form: the exponent form where it is shorter,
    // a Float by its own precision (1e21f is not 1000000020040877342720).
    EXPECT_EQ(w.text(),
              "I D S X R B L U T E F\n"
              "I D S X R B I I S D R\n"
              "-3 1 a 0.5 -0 0.1 1 -2147483648 2147483647 ././SUB 1e+100 1e-07\n"
              "2147483647 1e+21 long_string NaN -inf -0 0 255 65535 /abs 1e+21 123456.7890123\n");

    // With zero rows, the text holds only the two header lines, and an empty column is typed S.
    AsciiWriter empty(0);
    ASSERT_TRUE(empty.add_column("a", {}));
    ASSERT_TRUE(empty.add_column("b", {}));
    EXPECT_EQ(empty.text(), "a b\nS S\n");
}

// What would not read back to an equal cell is refused, naming the column
// and the row.
TEST(AsciiWrite, RefusesCellsWithoutATextForm) {
    // The first int64 case accepts row 0 and refuses row 1, which shows the check is per cell and
    // the reported row index starts at 0. The ideographic space counts as white space, and the
    // lone Latin-1 bytes are not UTF-8.
    struct Case {
        std::vector<RecordValue> cells;
        const char* message;
    };
    const std::vector<Case> cases{
        {{std::string("ok"), std::string("")}, "cannot write column c row 1 as ascii: an empty string"},
        {{std::string("a b")}, "cannot write column c row 0 as ascii: a string with white space"},
        {{std::string("x"), std::string("x"), std::string("no\u3000break")},
         "cannot write column c row 2 as ascii: a string with white space"},
        {{std::string("line\n")}, "cannot write column c row 0 as ascii: a string with white space"},
        {{std::string("\xE9t\xE9")}, "cannot write column c row 0 as ascii: a string that is not UTF-8"},
        {{TableRef{"sub table"}}, "cannot write column c row 0 as ascii: a string with white space"},
        {{int64_t{1}, int64_t{2147483648}}, "cannot write column c row 1 as ascii: an integer beyond 32 bits"},
        {{int64_t{-2147483649}}, "cannot write column c row 0 as ascii: an integer beyond 32 bits"},
        {{uint32_t{0}, uint32_t{4294967295u}}, "cannot write column c row 1 as ascii: an integer beyond 32 bits"},
        {{ArrayValue{{2}, ArrayData(std::vector<int32_t>{1, 2})}}, "cannot write column c row 0 as ascii: an array"},
        {{RecordValue(TableRecord{})}, "cannot write column c row 0 as ascii: a record"},
    };
    // A valid first column of 1.5 cells is added first, so the failure comes from the second
    // column and its message names column c.
    for (const Case& c : cases) {
        AsciiWriter w(c.cells.size());
        ASSERT_TRUE(w.add_column("ok", std::vector<RecordValue>(c.cells.size(), RecordValue(1.5))));
        auto added = w.add_column("c", c.cells);
        ASSERT_FALSE(added) << c.message;
        EXPECT_EQ(added.error().message(), c.message);
    }
    // Bad names are refused by start_column itself, before any cells are given. The empty name
    // leaves a double space in the message.
    for (auto [name, first, message] : std::initializer_list<std::tuple<const char*, bool, const char*>>{
             {"", false, "cannot write column  as ascii: an empty name"},
             {"two words", false, "cannot write column two words as ascii: a name with white space"},
             {"\xFF", false, "cannot write column \xFF as ascii: a name that is not UTF-8"},
             {"\xEF\xBB\xBFx", true, "cannot write column \xEF\xBB\xBFx as ascii: a name starting with a byte-order mark"}}) {
        AsciiWriter w(0);
        auto started = w.start_column(name);
        ASSERT_FALSE(started) << message;
        EXPECT_EQ(started.error().message(), message);
        // A mark inside the text, after the first name, reads back.
        if (first) {
            // This checks that a name with a leading byte-order mark is refused only when it is
            // the first column: after "a" has been started, the same name is accepted.
            EXPECT_TRUE(w.start_column("a") && w.start_column(name));
        }
    }
}

// Random bit patterns of every numeric type through text and back: the
// same bits (any NaN for a NaN).
TEST(AsciiRoundTrip, NumbersKeepTheirBits) {
    // A fixed seed makes every run test the same bit patterns.
    std::mt19937_64 rng(20240611);
    const size_t n = 20000;
    std::vector<RecordValue> d, r, i, x, b;
    auto special = [](size_t k) {
        const double s[] = {0.0, -0.0, std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(), INFINITY, -INFINITY, NAN, 1e21, 1e-7};
        return s[k % 10];
    };
    for (size_t k = 0; k < n; ++k) {
        // The first 10 rows are special values. After that, each row takes raw 64-bit patterns
        // through bit_cast, which also produces NaNs with payloads and denormals.
        double dv = k < 10 ? special(k) : std::bit_cast<double>(rng());
        const float float_special[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                                       -std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
                                       INFINITY, -INFINITY, NAN, 1e21f, 1e-7f};
        // A float takes the low 32 bits of one random draw.
        float fv = k < 10 ? float_special[k] : std::bit_cast<float>(static_cast<uint32_t>(rng()));
        d.emplace_back(dv);
        r.emplace_back(fv);
        i.emplace_back(static_cast<int32_t>(rng()));
        // The imaginary part cycles through the 10 special values, one for each k % 10.
        x.emplace_back(std::complex<double>(std::bit_cast<double>(rng()), special(k)));
        b.emplace_back((rng() & 1) != 0);
    }
    AsciiWriter w(n);
    ASSERT_TRUE(w.add_column("d", d));
    ASSERT_TRUE(w.add_column("r", r));
    ASSERT_TRUE(w.add_column("i", i));
    ASSERT_TRUE(w.add_column("x", x));
    ASSERT_TRUE(w.add_column("b", b));
    AsciiTable t = parse_ok(w.text());
    ASSERT_EQ(t.nrow, n);
    // Any NaN matches any NaN. Other values must match bit for bit, so -0.0 and +0.0 count as
    // different.
    auto same = [](double a, double b) {
        return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
    };
    for (size_t k = 0; k < n; ++k) {
        ASSERT_TRUE(same(std::get<double>(d[k]), values<double>(t, 0)[k])) << k;
        float want = std::get<float>(r[k]), got = values<float>(t, 1)[k];
        ASSERT_TRUE(std::isnan(want) ? std::isnan(got) : std::bit_cast<uint32_t>(want) == std::bit_cast<uint32_t>(got))
            << k << " " << want;
        ASSERT_EQ(std::get<int32_t>(i[k]), values<int32_t>(t, 2)[k]);
        auto cx = std::get<std::complex<double>>(x[k]);
        ASSERT_TRUE(same(cx.real(), values<std::complex<double>>(t, 3)[k].real()));
        ASSERT_TRUE(same(cx.imag(), values<std::complex<double>>(t, 3)[k].imag()));
        ASSERT_EQ(std::get<bool>(b[k]), values<bool>(t, 4)[k]);
    }
}

// An imported table written to disk reads back with its types and values.
TEST(AsciiImport, WrittenTableReadsBack) {
    test::TempDir tmp;
    std::string long_text(5000, 'q');
    std::string text = "d r i x s\nD R I X S\n"
                       "-0 1e-45 -2147483648 1e308 -inf " + long_text + "\n"
                       "nan 3.4028235e38 2147483647 5e-324 0 \xC3\xA9t\xC3\xA9\n";
    AsciiTable parsed = parse_ok(text);
    // ascii_table_desc maps each type letter to a DataType, and every column becomes a Scalar in
    // StandardStMan.
    TableDesc desc = ascii_table_desc(parsed);
    ASSERT_EQ(desc.columns.size(), 5u);
    const DataType types[] = {DataType::Double, DataType::Float, DataType::Int, DataType::DComplex, DataType::String};
    for (size_t c = 0; c < 5; ++c) {
        EXPECT_EQ(desc.columns[c].data_type, types[c]);
        EXPECT_EQ(desc.columns[c].kind, ColumnKind::Scalar);
        EXPECT_EQ(desc.columns[c].data_manager_type, "StandardStMan");
    }
    // Nothing is checked on disk until flush succeeds. Table::open then reads the same directory
    // back through the table reader.
    WritableTable wt = ascii_writable_table(tmp / "t", std::move(parsed));
    ASSERT_TRUE(wt.flush());
    auto table = Table::open(tmp / "t");
    ASSERT_TRUE(table) << table.error().message();
    ASSERT_EQ((*table)->nrow(), 2u);
    auto cell = [&](size_t c, uint64_t row) { return *(*table)->read_cell(c, row); };
    // The text "-0" keeps its sign through the write and the read.
    EXPECT_TRUE(std::signbit(std::get<double>(cell(0, 0))));
    EXPECT_TRUE(std::isnan(std::get<double>(cell(0, 1))));
    // 1e-45 read into a float column rounds to the smallest denormal float.
    EXPECT_EQ(std::get<float>(cell(1, 0)), std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(std::get<float>(cell(1, 1)), std::numeric_limits<float>::max());
    EXPECT_EQ(std::get<int32_t>(cell(2, 0)), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(std::get<std::complex<double>>(cell(3, 0)), std::complex<double>(1e308, -INFINITY));
    EXPECT_EQ(std::get<std::complex<double>>(cell(3, 1)), std::complex<double>(5e-324, 0));
    // The 5000-byte string reads back whole.
    EXPECT_EQ(std::get<std::string>(cell(4, 0)), long_text);
    EXPECT_EQ(std::get<std::string>(cell(4, 1)), "\xC3\xA9t\xC3\xA9");
}

TEST(AsciiFiles, ReadAndWriteFailures) {
    test::TempDir tmp;
    auto missing = read_ascii_file(tmp / "none.txt");
    ASSERT_FALSE(missing);
    // The message carries the operating system's text and the error number.
    EXPECT_EQ(missing.error().message(),
              "cannot read " + (tmp / "none.txt") + ": No such file or directory (os error 2)");
    // The lone byte 0xE9 is not UTF-8, so the whole file is refused.
    test::write_file(tmp / "latin1.txt", std::vector<uint8_t>{'a', '\n', 'S', '\n', 0xE9, '\n'});
    auto latin1 = read_ascii_file(tmp / "latin1.txt");
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().message(), "cannot read " + (tmp / "latin1.txt") + ": stream did not contain valid UTF-8");

    // More rows than one piece of the written file holds.
    std::vector<RecordValue> cells;
    // Row k is "abc" when k % 3 is 0 and the two-byte "\xC3\xA9" otherwise. The first 18 bytes are
    // therefore the 4-byte header, abc, two of the two-byte strings and abc, each followed by a
    // line end.
    for (int k = 0; k < 300000; ++k) cells.emplace_back(k % 3 ? std::string("\xC3\xA9") : std::string("abc"));
    AsciiWriter writer(cells.size());
    ASSERT_TRUE(writer.add_column("a", cells));
    // The missing directory makes the write fail with error 2, and the same writer is then used
    // again below.
    auto written = writer.write_file(tmp / "no/such/dir.txt");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(),
              "cannot write " + (tmp / "no/such/dir.txt") + ": No such file or directory (os error 2)");
    ASSERT_TRUE(writer.write_file(tmp / "ok.txt"));
    auto back = read_ascii_file(tmp / "ok.txt");
    ASSERT_TRUE(back);
    // The file holds exactly what text() returns.
    EXPECT_EQ(*back, writer.text());
    EXPECT_EQ(back->substr(0, 18), "a\nS\nabc\n\xC3\xA9\n\xC3\xA9\nabc\n");

    // Replacing a file: its permission bits stay, no temporary is left, and
    // a symbolic link keeps leading to the file, which gets the new text.
    AsciiWriter small(1);
    ASSERT_TRUE(small.add_column("a", std::vector<RecordValue>{int32_t{5}}));
    test::write_file(tmp / "old.txt", std::vector<uint8_t>{'o', 'l', 'd'});
    // Sets 0640 so the check below can tell whether the replacement kept the permission bits.
    ASSERT_EQ(::chmod((tmp / "old.txt").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("old.txt", (tmp / "link.txt").c_str()), 0);
    // The write goes through the relative link link.txt -> old.txt.
    ASSERT_TRUE(small.write_file(tmp / "link.txt"));
    struct stat st {};
    // lstat looks at the link itself, which must still be a link, while stat follows it to
    // old.txt.
    ASSERT_EQ(::lstat((tmp / "link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat((tmp / "old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(*read_ascii_file(tmp / "old.txt"), "a\nI\n5\n");
    std::vector<std::string> names;
    // Exactly four entries are expected: none.txt was never created, and the failed write left no
    // "no" directory. No temporary file may remain after the replacement.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"latin1.txt", "link.txt", "ok.txt", "old.txt"}));
}

}  // namespace
}  // namespace orvala
