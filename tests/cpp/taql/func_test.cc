// The scalar function library: (call, value) tables per family, each call
// evaluated row by row and vectorised (the two must agree), with every
// message of the library.
#include <cmath>

#include "eval_support.h"
#include "taql/eval/functions.h"
#include "taql/func/library.h"

namespace orvala::taql {
namespace {

using testing::eval_both;
using testing::parse_expr;

// One check: the expression text and its expected shown result, either a value or "error: " plus a
// message.
struct Case {
    const char* text;
    std::string want;
};

// Row 0 of a table with I = 7, F = 2.5, S = ' Abc ', D = 60310.5 and a
// Double array A = [3, 1, 2].
MemoryColumns table() {
    ArrayValue a;
    a.shape = {3};
    a.data = ArrayData(std::vector<double>{3, 1, 2});
    // A single row, so every case is evaluated at row 0.
    return MemoryColumns({{"I", ColType::Int, {RecordValue(int32_t{7})}},
                          {"F", ColType::Float, {RecordValue(2.5)}},
                          {"S", ColType::Str, {RecordValue(std::string(" Abc "))}},
                          {"D", ColType::Float, {RecordValue(60310.5)}},
                          {"A", ColType::Other, {RecordValue(std::move(a))}}},
                         1);
}

// Parses each case and compares the eval_both text at row 0 with the wanted text. A parse failure
// stops the test.
void check(const std::vector<Case>& cases) {
    MemoryColumns t = table();
    EvalEnv env{&t, nullptr};
    for (const auto& c : cases) {
        ExprPtr e = parse_expr(c.text);
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(eval_both(*e, env, 0), c.want) << c.text;
    }
}

// Messages raised inside the library carry the "TaQL error: " prefix. Unknown names and missing
// columns do not, as the FOO case shows.
std::string err(const std::string& m) { return "error: TaQL error: " + m; }

TEST(TaqlFunctions, Numbers) {
    // Edge cases: function names are case-insensitive. abs of the int64 minimum stays at the
    // minimum. square and cube clamp at the int64 ends. int clamps ±1e300 and maps NaN to 0. int
    // keeps 9007199254740993 exact, which a double could not hold. isinf, isfinite and isdefined
    // accept no argument, and pi ignores extra ones.
    check({
        {"sqrt(4)", "Float(2.0)"},
        {"SQRT(4)", "Float(2.0)"},
        {"Sqrt(I - 3)", "Float(2.0)"},
        {"sqrt(-1)", "Float(NaN)"},
        {"log(0)", "Float(-inf)"},
        {"ln(1) + log10(100) + exp(0)", "Float(3.0)"},
        {"cbrt(-8)", "Float(-2.0)"},
        {"sqrt(1 = 1)", "Float(1.0)"},
        {"sqrt('a')", err("SQRT on non-number Str(\"a\")")},
        {"sin()", err("SIN expects 1 argument(s), got 0")},
        {"cos(1, 2)", err("COS expects 1 argument(s), got 2")},
        {"foo(1)", "error: unknown column or function: FOO"},
        {"abs(-5)", "Int(5)"},
        {"abs(-9223372036854775807 - 1)", "Int(-9223372036854775808)"},
        {"abs(-2.5)", "Float(2.5)"},
        {"abs(TRUE)", "Int(1)"},
        {"abs(1 = 1)", err("abs(Bool(true))")},
        {"abs('x')", err("abs(Str(\"x\"))")},
        {"round(2.5)", "Float(3.0)"},
        {"round(-2.5)", "Float(-3.0)"},
        {"floor(7)", "Int(7)"},
        {"floor(-0.5)", "Float(-1.0)"},
        {"ceil(F)", "Float(3.0)"},
        {"ceil(1 = 0)", err("ceil(Bool(false))")},
        {"floor('a')", err("floor(Str(\"a\"))")},
        {"round(array(1))", err("round(Arr([Int(1)]))")},
        {"square(3037000500)", "Int(9223372036854775807)"},
        {"square(-3037000500)", "Int(9223372036854775807)"},
        {"sqr(3)", "Int(9)"},
        {"square(1.5)", "Float(2.25)"},
        {"square(1 = 1)", "Float(1.0)"},
        {"square('a')", err("square(Str(\"a\"))")},
        {"cube(-3000000)", "Int(-9223372036854775808)"},
        {"cube(-2)", "Int(-8)"},
        {"cube(0.5)", "Float(0.125)"},
        {"cube('a')", err("cube(Str(\"a\"))")},
        {"sign('x')", "Int(0)"},
        {"sign(-2.5)", "Int(-1)"},
        {"sign(0.0/0)", "Int(0)"},
        {"sign(I)", "Int(1)"},
        {"int(-2.7)", "Int(-2)"},
        {"int(1e300)", "Int(9223372036854775807)"},
        {"int(-1e300)", "Int(-9223372036854775808)"},
        {"integer(0.0/0)", "Int(0)"},
        {"int(9007199254740993)", "Int(9007199254740993)"},
        {"int('a')", err("INT on non-number Str(\"a\")")},
        {"pow(2, 10)", "Float(1024.0)"},
        {"pow('a', 1)", err("pow(a,b)")},
        {"pow(2)", err("POW expects 2 argument(s), got 1")},
        {"atan2(1, 'b')", err("atan2(a,b)")},
        {"atan2(0, -1)", "Float(3.141592653589793)"},
        {"fmod(-7, 2)", "Float(-1.0)"},
        {"fmod(1, array(2))", err("fmod(a,b)")},
        {"isnan(0.0/0)", "Bool(true)"},
        {"isnan(1)", "Bool(false)"},
        {"isinf(-1.0/0)", "Bool(true)"},
        {"isinf()", "Bool(false)"},
        {"isfinite(1.0/0)", "Bool(false)"},
        {"isfinite('x')", "Bool(true)"},
        {"isfinite()", "Bool(true)"},
        {"isnull(1)", "Bool(false)"},
        {"isdefined()", "Bool(true)"},
        {"c()", "Float(299792458.0)"},
        {"e()", "Float(2.718281828459045)"},
        {"pi(1, 2)", "Float(3.141592653589793)"},
    });
}

TEST(TaqlFunctions, ComplexNumbers) {
    // Complex values show as two-element Float arrays. complex('y', 'x') names the first
    // non-number argument. norm keeps an Int argument Int. A non-complex array has amplitude 0.0.
    check({
        {"complex(1, 2)", "Arr([Float(1.0), Float(2.0)])"},
        {"formcomplex(1 = 1, 2.5)", "Arr([Float(1.0), Float(2.5)])"},
        {"complex(1, 'x')", err("COMPLEX(a,b): non-number Str(\"x\")")},
        {"complex('y', 'x')", err("COMPLEX(a,b): non-number Str(\"y\")")},
        {"complex(1)", err("COMPLEX expects 2 argument(s), got 1")},
        {"conj(complex(1,2))", "Arr([Float(1.0), Float(-2.0)])"},
        {"real(complex(1,2)) + imag(complex(1,2))", "Float(3.0)"},
        {"real(5)", "Float(5.0)"},
        {"imag('x')", "Float(0.0)"},
        {"norm(-3)", "Int(3)"},
        {"norm(complex(3,4))", "Float(5.0)"},
        {"norm(-2.5)", "Float(2.5)"},
        {"ampl(complex(3,-4))", "Float(5.0)"},
        {"amplitude(array(1, 2, 3))", "Float(0.0)"},
        {"arg(-1)", "Float(3.141592653589793)"},
        {"phase(complex(0, 1))", "Float(1.5707963267948966)"},
        {"real()", err("REAL expects 1 argument(s), got 0")},
    });
}

TEST(TaqlFunctions, Text) {
    // upper and lower change only ASCII letters, so 'été' becomes "éTé". Lengths and reversal
    // count code points, so strlength('été') is 3. substr takes a start and an inclusive end, both
    // clamped into the string, with negative values counted from the end. trim with an empty set
    // removes whitespace, including tab and U+3000. replace with an empty pattern inserts the
    // replacement around every character.
    check({
        {"upper('été')", "Str(\"éTé\")"},
        {"toupper('aBc1')", "Str(\"ABC1\")"},
        {"to_lower('ÀBC')", "Str(\"Àbc\")"},
        {"downcase(S)", "Str(\" abc \")"},
        {"capitalize('hELLO wORLD')", "Str(\"Hello world\")"},
        {"capitalize('')", "Str(\"\")"},
        {"sreverse('aéb')", "Str(\"béa\")"},
        {"reversestring('')", "Str(\"\")"},
        {"strlength('été')", "Int(3)"},
        {"len(S)", "Int(5)"},
        {"upper(1)", err("UPPER on non-string Int(1)")},
        {"len()", err("LEN expects 1 argument(s), got 0")},
        {"substr('abcdef', 1, 3)", "Str(\"bcd\")"},
        {"substr('abcdef', 4, 1)", "Str(\"\")"},
        {"substr('abcdef', -2)", "Str(\"ef\")"},
        {"substr('abc', 10)", "Str(\"c\")"},
        {"substr('abc', -10, -3)", "Str(\"a\")"},
        {"substring('aéb', 1 = 1)", "Str(\"éb\")"},
        {"substr('abc', 0, -9223372036854775807 - 1)", "Str(\"a\")"},
        {"substr('', 0)", "Str(\"\")"},
        {"substr('abc', 1.5)", err("SUBSTR: start must be an integer")},
        {"substring('abc', 1, 'x')", err("SUBSTRING: end must be an integer")},
        {"substr('abc')", err("SUBSTR expects 2 or 3 arguments, got 1")},
        {"substr(1, 1)", err("SUBSTR on non-string Int(1)")},
        {"trim('  a b  ')", "Str(\"a b\")"},
        {"trim(S)", "Str(\"Abc\")"},
        {"ltrim('xxaxx', 'x')", "Str(\"axx\")"},
        {"rtrim('xxaxx', 'x')", "Str(\"xxa\")"},
        {"trim('\t a\u3000', '')", "Str(\"a\")"},
        {"trim('éaé', 'é')", "Str(\"a\")"},
        {"trim('xxx', 'x')", "Str(\"\")"},
        {"trim('a', 1)", err("TRIM on non-string Int(1)")},
        {"trim()", err("TRIM expects 1 or 2 arguments, got 0")},
        {"ltrim('a', 'b', 'c')", err("LTRIM expects 1 or 2 arguments, got 3")},
        {"replace('aaa', 'aa', 'b')", "Str(\"ba\")"},
        {"replace('ab', '', '-')", "Str(\"-a-b-\")"},
        {"replace('aéa', 'é', '')", "Str(\"aa\")"},
        {"replace('a', 'a')", err("REPLACE expects 3 argument(s), got 2")},
        {"replace('a', 'a', 1)", err("REPLACE on non-string Int(1)")},
        {"string(2.0)", "Str(\"2\")"},
        {"str(0.1)", "Str(\"0.1\")"},
        {"string(array(1))", "Str(\"[array]\")"},
        {"str(1 < 2)", "Str(\"true\")"},
        {"regex('a.c')", "Regex(Regex, \"a.c\")"},
        {"pattern('*.ms')", "Regex(Pattern, \"*.ms\")"},
        {"sqlpattern('a%')", "Regex(SqlPattern, \"a%\")"},
        {"'x.ms' ~ pattern('*.ms')", "Bool(true)"},
        {"'abc' ~ sqlpattern('a%')", "Bool(true)"},
        {"regex(1)", err("REGEX expects a string pattern, got Int(1)")},
        {"pattern()", err("PATTERN expects 1 argument(s), got 0")},
    });
}

TEST(TaqlFunctions, Lists) {
    // flatten removes only one level of nesting. areverse, transpose and nelements give Int(0)
    // with no argument, and reversearray returns a string unchanged. For iif, an empty string
    // counts as true and 0.0 as false. All three iif arguments are evaluated: iif(1, 2, 1/0) fails
    // even though its condition holds.
    check({
        {"array(1, 'a', 2.5)", "Arr([Int(1), Str(\"a\"), Float(2.5)])"},
        {"array()", "Arr([])"},
        {"flatten(array(1, 2), 3, array(array(4)))", "Arr([Int(1), Int(2), Int(3), Arr([Int(4)])])"},
        {"arrayflatten()", "Arr([])"},
        {"areverse(array(1,2,3))", "Arr([Int(3), Int(2), Int(1)])"},
        {"reversearray('ab')", "Str(\"ab\")"},
        {"areverse()", "Int(0)"},
        {"transpose(A)", "Arr([Float(3.0), Float(1.0), Float(2.0)])"},
        {"transpose()", "Int(0)"},
        {"nelements('abc')", "Int(3)"},
        {"nelements(5)", "Int(1)"},
        {"nelements()", "Int(0)"},
        {"count(A, 1)", "Int(3)"},
        {"ndim(A)", "Int(1)"},
        {"ndim(1)", "Int(0)"},
        {"shape(5)", "Arr([])"},
        {"shape(A)", "Arr([Int(3)])"},
        {"iif(1 > 0, 'a', 'b')", "Str(\"a\")"},
        {"iif('', 1, 2)", "Int(1)"},
        {"iif(0.0, 1, 2)", "Int(2)"},
        {"iif(1, 2)", err("IIF expects 3 argument(s), got 2")},
        {"iif(1, 2, 1/0)", err("division by zero")},
    });
}

TEST(TaqlFunctions, Angles) {
    // Arguments are radians. dms keeps the sign, while hms wraps negative angles into a day, so
    // -pi gives 12h. A Bool counts as 1 radian. hdms maps over an array and gives an array even
    // for a scalar.
    check({
        {"dms(0.5)", "Str(\"+028d38m52.403\")"},
        {"dms(-0.5)", "Str(\"-028d38m52.403\")"},
        {"dms(0)", "Str(\"+000d00m00.000\")"},
        {"dms(0.0/0)", "Str(\"+nandnanm   nan\")"},
        {"hms(pi())", "Str(\"12h00m00.000\")"},
        {"hms(-pi())", "Str(\"12h00m00.000\")"},
        {"hms(pi()/2)", "Str(\"06h00m00.000\")"},
        {"hms(1 = 1)", "Str(\"03h49m10.987\")"},
        {"hms('a')", err("HMS on non-number")},
        {"dms()", err("DMS expects 1 argument(s), got 0")},
        {"hdms(array(0.5, -0.5))", "Arr([Str(\"+028d38m52.403\"), Str(\"-028d38m52.403\")])"},
        {"hdms(0)", "Arr([Str(\"+000d00m00.000\")])"},
        {"hdms(array(1, 'x'))", err("hdms on non-number")},
    });
}

TEST(TaqlFunctions, Dates) {
    // 1970-01-01 is MJD 40587. Day 30 of February rolls over to 1 March, so both give 60370. A
    // leading + is accepted and a leading - is rejected. Text after a space following the time is
    // ignored. Hour 24, minute 60, second 60, exponents, more than three time fields and huge
    // years all fail. A suffix names the field that did not parse. Numbers are taken as MJD, so
    // dow(0) is 3 (Wed). time gives the time of day as an angle: a quarter day is pi/2, and -0.25
    // wraps to 3pi/2.
    check({
        {"mjd('1970-01-01')", "Float(40587.0)"},
        {"mjd('1970/01/01T12:00')", "Float(40587.5)"},
        {"mjd('  1970-01-01 06:00:00.0  extra')", "Float(40587.25)"},
        {"mjd('2024-02-30')", "Float(60370.0)"},
        {"mjd('2024-03-01')", "Float(60370.0)"},
        {"mjd('+2024-01-01')", "Float(60310.0)"},
        {"mjd('2024-13-01')", err("invalid date string \"2024-13-01\"")},
        {"mjd('2024-00-01')", err("invalid date string \"2024-00-01\"")},
        {"mjd('2024-01-32')", err("invalid date string \"2024-01-32\"")},
        {"mjd('2024-xx-01')", err("invalid date string \"2024-xx-01\": month")},
        {"mjd('x-01-01')", err("invalid date string \"x-01-01\": year")},
        {"mjd('2024-01-')", err("invalid date string \"2024-01-\": day")},
        {"mjd('2024-01')", err("invalid date string \"2024-01\"")},
        {"mjd('-2024-01-01')", err("invalid date string \"-2024-01-01\"")},
        {"mjd('   ')", err("invalid date string \"   \"")},
        {"mjd('2024-01-01T24:00')", err("invalid date string \"2024-01-01T24:00\"")},
        {"mjd('2024-01-01T12:60')", err("invalid date string \"2024-01-01T12:60\"")},
        {"mjd('2024-01-01T12:00:60')", err("invalid date string \"2024-01-01T12:00:60\"")},
        {"mjd('2024-01-01T12:00:1e1')", err("invalid date string \"2024-01-01T12:00:1e1\"")},
        {"mjd('2024-01-01T1:2:3:4')", err("invalid date string \"2024-01-01T1:2:3:4\"")},
        {"mjd('2024-01-01Tab')", err("invalid date string \"2024-01-01Tab\": hour")},
        {"mjd('2024-01-01T1:x')", err("invalid date string \"2024-01-01T1:x\": minute")},
        {"mjd('99999999999999999999999-01-01')", err("invalid date string \"99999999999999999999999-01-01\"")},
        {"mjd('9999999999999-01-01')", err("invalid date string \"9999999999999-01-01\"")},
        {"mjd(1 = 1)", err("date/time on non-date Bool(true)")},
        {"mjd(array(1))", err("date/time on non-date Arr([Int(1)])")},
        {"mjd(0.0/0)", err("date/time on non-date Float(NaN)")},
        {"year(1.0/0)", err("date/time on non-date Float(inf)")},
        {"cmonth(1e300)", err("date/time on non-date Float(1e300)")},
        {"cdate(-9223372036854775807 - 1)", err("date/time on non-date Int(-9223372036854775808)")},
        {"mjd()", err("MJD expects 1 argument(s), got 0")},
        {"dow(0)", "Int(3)"},
        {"weekday(-1)", "Int(2)"},
        {"cdow(0)", "Str(\"Wed\")"},
        {"cweekday(60314)", "Str(\"Fri\")"},
        {"cdate(60310)", "Str(\"01-Jan-2024\")"},
        {"cdate('2024-01-05')", "Str(\"05-Jan-2024\")"},
        {"ctod(60310.5)", "Str(\"2024/01/01/12:00:00.000\")"},
        {"cdatetime(D + 4.02083333333333333)", "Str(\"2024/01/05/12:30:00.000\")"},
        {"ctime(60310.5208333333333)", "Str(\"12:30:00.000\")"},
        {"time(40587.25)", "Float(1.5707963267948966)"},
        {"time(-0.25)", "Float(4.71238898038469)"},
        {"date(D)", "Float(60310.0)"},
        {"datetime(5)", "Float(5.0)"},
        {"mjdtodate('2024-01-01')", "Float(60310.0)"},
        {"year(D) * 10000 + month(D) * 100 + day(D)", "Int(20240101)"},
        {"year(-100841)", "Int(1582)"},
        {"year('0001-01-01')", "Int(1)"},
        {"week(60310)", "Int(1)"},
        {"cmonth(60340)", "Str(\"Jan\")"},
        {"cmonth('2024-12-31')", "Str(\"Dec\")"},
    });
}

// Dates near the ends of the range the calendar gives exactly: months stay
// 1 to 12 and the texts are well formed.
TEST(TaqlFunctions, DatesAtTheRangeEnds) {
    // These MJDs, up to the largest one the calendar accepts, must give a month from 1 to 12 and a
    // CDATE text.
    for (double m : {-1e15, -123456789012.5, -1.0, 1e12, 1e15, 1125899906842623.0}) {
        const TqValue v(m);
        // scalar_func is called directly with a one-element span, bypassing parsing and the table.
        auto month = scalar_func("MONTH", std::span<const TqValue>(&v, 1));
        ASSERT_TRUE(month) << m;
        EXPECT_GE(*month->get<int64_t>(), 1);
        EXPECT_LE(*month->get<int64_t>(), 12);
        ASSERT_TRUE(scalar_func("CDATE", std::span<const TqValue>(&v, 1))) << m;
    }
    // One past the largest accepted value; CTOD rejects it as a non-date.
    const TqValue past(1125899906842624.0);
    auto e = scalar_func("CTOD", std::span<const TqValue>(&past, 1));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "TaQL error: date/time on non-date Float(1125899906842624.0)");
}

TEST(TaqlFunctions, Helpers) {
    // A tiny negative angle rounds to zero seconds but keeps its minus sign.
    EXPECT_EQ(dms_str(-1e-12), "-000d00m00.000");
    // A full turn wraps to 00h rather than showing 24h.
    EXPECT_EQ(hms_str(2 * 3.141592653589793), "00h00m00.000");
    // An empty trim set means whitespace; the mode picks the side.
    EXPECT_EQ(str_trim("  a  ", TrimMode::Left, ""), "a  ");
    EXPECT_EQ(str_trim("  a  ", TrimMode::Right, ""), "  a");
    // A null end takes the substring to the end of the string; start -1 is the last character.
    auto s = substr_of("SUBSTR", "abc", TqValue(int64_t{-1}), nullptr);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, "c");
    // 30 seconds after midnight adds 30/86400 of a day to MJD 51544.
    auto d = date_arg(TqValue("2000-01-01T00:00:30"));
    ASSERT_TRUE(d);
    EXPECT_DOUBLE_EQ(*d, 51544.0 + 30.0 / 86400);
}

}  // namespace
}  // namespace orvala::taql
