/*
 * Checks Quantity's conversions, arithmetic, comparisons, powers and roots, functions, in-place
 * changes, text forms and number-then-unit splitting. Two helpers adapt the expected-returning
 * API: q throws on a bad unit so a test stops with the parser's message, and error_of turns any
 * result into "ok" or its error text so messages compare as strings. Several tests also parse a
 * result's unit name back, checking that the names arithmetic writes stay readable by the parser.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quanta/quantity.h"

namespace orvala::quanta {
namespace {

// The value comes first here, while Quantity::make takes the unit text first and the value second.
Quantity q(double value, std::string_view unit) {
    auto r = Quantity::make(unit, value);
    if (!r) throw std::runtime_error(r.error().message());
    return *r;
}

template <class T>
std::string error_of(const std::expected<T, QuantaError>& r) {
    return r ? "ok" : r.error().message();
}

TEST(Quantity, Conversion) {
    EXPECT_EQ(*q(1, "km").value_in("m"), 1000);
    EXPECT_EQ(*q(90, "deg").value_in("rad"), M_PI / 2);
    EXPECT_EQ(*q(1.5, "Jy").value_in("mJy"), 1500);
    EXPECT_EQ(*q(2, "km").value_in(q(1, "m").unit), 2000);
    // The conformance message names the target unit first and the quantity's own unit second.
    EXPECT_EQ(error_of(q(1, "s").value_in("m")), "unit m is not conforming to s");
    // The target text is trimmed before it appears in the message. "m s" fails in the parser
    // instead, so its message is the parser's and no conformance check is reached.
    EXPECT_EQ(error_of(q(1, "km").value_in(" m/s ")), "unit m/s is not conforming to km");
    EXPECT_EQ(error_of(q(1, "km").value_in("m s")), "invalid unit string \"m s\"");
    // Passing a Unit rather than text gives a different, nameless conformance message.
    EXPECT_EQ(error_of(q(1, "km").value_in(q(1, "s").unit)), "non-conforming unit type");
}

TEST(Quantity, SumsAndProductsNameTheirUnits) {
    // Sums and differences keep the left operand's unit. 1 km + 1 m gives 1.001 km, while 1 m + 1
    // km gives 1001 m, and 1 m - 1 km gives -999 m.
    Quantity sum = *add(q(1, "km"), q(1, "m"));
    EXPECT_EQ(sum.unit.name, "km");
    EXPECT_DOUBLE_EQ(sum.value, 1.001);
    EXPECT_DOUBLE_EQ(add(q(1, "m"), q(1, "km"))->value, 1001);
    EXPECT_DOUBLE_EQ(subtract(q(1, "m"), q(1, "km"))->value, -999);
    EXPECT_EQ(error_of(add(q(1, "m"), q(1, "s"))), "cannot add quantities of different dimensions");
    EXPECT_EQ(error_of(subtract(q(1, "m"), q(1, "s"))), "cannot subtract quantities of different dimensions");

    // Products join the two names with '.', dropping an empty one. Quotients append "/(" plus the
    // right name plus ")" and drop only an empty right name, so "" over "s" gives "/(s)". The
    // values are always 6 × 3 = 18 and 6 / 3 = 2.
    struct Case {
        const char *a, *b, *product, *quotient;
    } cases[] = {{"km", "s", "km.s", "km/(s)"},
                 {"", "s", "s", "/(s)"},
                 {"km", "", "km", "km"},
                 {"", "", "", ""},
                 {"m/s", "/(s)", "m/s./(s)", "m/s/(/(s))"}};
    for (auto [a, b, product, quotient] : cases) {
        Quantity p = *multiply(q(6, a), q(3, b)), d = *divide(q(6, a), q(3, b));
        EXPECT_EQ(p.unit.name, product);
        EXPECT_EQ(d.unit.name, quotient);
        EXPECT_EQ(p.value, 18);
        EXPECT_EQ(d.value, 2);
        // Every name the arithmetic makes must parse back to the same exponents.
        EXPECT_EQ(parse_unit(product)->dims, p.unit.dims) << product;
        EXPECT_EQ(parse_unit(quotient)->dims, d.unit.dims) << quotient;
    }
    // km/s keeps the factor 1000, and its canonical string lists only the base exponents.
    Quantity kms = *divide(q(1, "km"), q(1, "s"));
    EXPECT_EQ(kms.unit.factor, 1000);
    EXPECT_EQ(kms.unit.canonical_string(), "m.s-1");
    // Negation flips the value and keeps the unit name unchanged.
    EXPECT_EQ(negate(kms).value, -1);
    EXPECT_EQ(negate(kms).unit.name, "km/(s)");
    // Exponents that leave the 32-bit range, and names nested too deeply.
    Quantity big = q(1, "m2147483647");
    EXPECT_EQ(error_of(multiply(big, q(1, "m"))), "unit exponent out of range");
    EXPECT_EQ(error_of(divide(q(1, "m-2147483648"), q(1, "m"))), "unit exponent out of range");
    // kMaxUnitNesting pairs of parentheses is just within the limit. divide and pow wrap the name
    // in one more pair and so exceed it, while multiply adds none and succeeds.
    Quantity deep = q(1, std::string(kMaxUnitNesting, '(') + "m" + std::string(kMaxUnitNesting, ')'));
    EXPECT_EQ(error_of(divide(q(1, "s"), deep)), "unit nested too deeply");
    EXPECT_EQ(error_of(deep.pow(2)), "unit nested too deeply");
    EXPECT_EQ(error_of(multiply(deep, deep)), "ok");
}

TEST(Quantity, Comparisons) {
    EXPECT_TRUE(equal(q(1, "km"), q(1000, "m")));
    EXPECT_FALSE(equal(q(1, "m"), q(1, "s")));
    // Near zero the comparison is absolute, so 0 and 1e-13 m are equal. At 1e6 m a difference of
    // 1e-5 is already too much.
    EXPECT_TRUE(equal(q(0, "m"), q(1e-13, "m")));  // absolute below 1
    EXPECT_FALSE(equal(q(1e6, "m"), q(1e6 + 1e-5, "m")));
    EXPECT_TRUE(near(q(1, "m"), q(1.0000000000001, "m")));
    EXPECT_FALSE(near(q(1, "m"), q(1.000001, "m")));
    EXPECT_TRUE(near(q(1, "m"), q(1.000001, "m"), 1e-5));
    EXPECT_FALSE(near(q(1, "m"), q(1, "s"), 1));
    // near_abs compares the difference, here 0.5 m, with the given tolerance: 0.5 passes and 0.4
    // fails.
    EXPECT_TRUE(near_abs(q(1, "km"), q(1000.5, "m"), 0.5));
    EXPECT_FALSE(near_abs(q(1, "km"), q(1000.5, "m"), 0.4));
}

TEST(Quantity, PowersAndRoots) {
    // pow wraps the name in parentheses followed by the exponent, so an empty name gives "()-2".
    // The factor is raised too, so km to the power -2 has factor 1e-6.
    Quantity sq = *q(3, "m").pow(2);
    EXPECT_EQ(sq.unit.name, "(m)2");
    EXPECT_EQ(sq.value, 9);
    EXPECT_EQ(sq.unit.canonical_string(), "m2");
    EXPECT_EQ(q(2, "").pow(-2)->unit.name, "()-2");
    EXPECT_EQ(q(2, "km").pow(-2)->unit.factor, 1e-6);

    // root scales the value by the unit factor, takes the root, and names the result by its
    // canonical string with factor 1. For example, 4 km2 is 4e6 m2, whose square root is 2000 m;
    // 27 Hz gives 3 s-1.
    struct Case {
        double value;
        const char* unit;
        int32_t n;
        double root;
        const char* name;
    } cases[] = {
        {4, "m2", 2, 2, "m"},          {4, "m", 2, 2, ""},          {4, "km2", 2, 2000, "m"},
        {8, "m3.s-3", 3, 2, "m.s-1"},  {4, "s-3", 2, 2, "s-2"},     {4, "s3", -2, 0.5, "s-1"},
        {4, "m.s-1", -1, 0.25, "m-1.s"}, {27, "Hz", 3, 3, "s-1"},
    };
    for (auto [value, unit, n, root, name] : cases) {
        Quantity r = *q(value, unit).root(n);
        EXPECT_DOUBLE_EQ(r.value, root) << unit << " " << n;
        EXPECT_EQ(r.unit.name, name) << unit << " " << n;
        EXPECT_EQ(r.unit.factor, 1.0);
    }
    // The one division of 32-bit exponents that overflows.
    EXPECT_EQ(error_of(q(1, "m-2147483648").root(-1)), "unit exponent out of range");
    EXPECT_EQ(q(1, "m-2147483648").root(2)->unit.dims[0], -1073741824);
    EXPECT_EQ(error_of(q(1, "m65536").pow(65536)), "unit exponent out of range");
}

TEST(Quantity, FunctionsApplyTheUnitFactor) {
    // Arguments are first converted by their unit factor: 90 deg becomes pi/2 rad, whose sine is
    // 1, and 50% becomes 0.5.
    EXPECT_DOUBLE_EQ(apply(Function::Sin, q(90, "deg"))->value, 1.0);
    EXPECT_DOUBLE_EQ(apply(Function::Sin, q(50, "%"))->value, std::sin(0.5));
    EXPECT_DOUBLE_EQ(apply(Function::Cos, q(0.5, ""))->value, std::cos(0.5));
    EXPECT_DOUBLE_EQ(apply(Function::Asin, q(100, "%"))->value, M_PI / 2);
    EXPECT_DOUBLE_EQ(apply(Function::Exp, q(200, "%"))->value, std::exp(2.0));
    EXPECT_DOUBLE_EQ(apply(Function::Log10, q(1000, "ppm"))->value, -3);
    EXPECT_EQ(apply(Function::Log, q(0, ""))->value, -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(apply(Function::Log, q(-1, ""))->value));
    EXPECT_EQ(apply(Function::Tan, q(1, "rad"))->unit.name, "");
    // Trigonometric functions reject lengths. exp also rejects rad, and rad.m fails the
    // conformance check first.
    EXPECT_EQ(error_of(apply(Function::Sin, q(1, "m"))), "Quantum::sin illegal unit type 'm'");
    EXPECT_EQ(error_of(apply(Function::Exp, q(1, "rad"))), "Quantum::exp illegal unit type 'rad'");
    EXPECT_EQ(error_of(apply(Function::Cos, q(1, "rad.m"))), "unit rad is not conforming to rad.m");
    // atan2 brings both angles to one unit before dividing, so 1 deg against 1 arcmin is atan2(60,
    // 1). Two lengths conform with each other but are still an illegal unit type.
    EXPECT_DOUBLE_EQ(atan2(q(1, "deg"), q(1, "arcmin"))->value, std::atan2(60.0, 1.0));
    EXPECT_DOUBLE_EQ(atan2(q(1, "%"), q(2, "%"))->value, std::atan2(1.0, 2.0));
    EXPECT_EQ(error_of(atan2(q(1, "m"), q(1, "s"))), "atan2: quantities must conform");
    EXPECT_EQ(error_of(atan2(q(1, "m"), q(1, "km"))), "Quantum::atan2 illegal unit type 'm'");
}

TEST(Quantity, InPlaceChanges) {
    // set_value keeps a's unit and converts the other quantity's value into it, so 500 m becomes
    // 0.5 km.
    Quantity a = q(1, "km");
    ASSERT_TRUE(set_value(a, q(500, "m")));
    EXPECT_EQ(a.value, 0.5);
    EXPECT_EQ(a.unit.name, "km");
    EXPECT_EQ(error_of(set_value(a, q(1, "s"))), "Quantum::assure non-conforming unit type");
    // convert adopts the other quantity's unit and ignores its value (7), so 0.5 km becomes 50000
    // cm.
    ASSERT_TRUE(convert(a, q(7, "cm")));
    EXPECT_EQ(a.unit.name, "cm");
    EXPECT_DOUBLE_EQ(a.value, 50000);
    EXPECT_EQ(error_of(convert(a, q(1, "s"))), "Quantum::assure non-conforming unit type");
    // Names made by arithmetic convert too: every name parses back.
    Quantity per_second = *divide(q(1, ""), q(1, "ms"));
    Quantity hz = q(5, "Hz");
    ASSERT_TRUE(convert(hz, per_second)) << error_of(convert(hz, per_second));
    EXPECT_EQ(hz.unit.name, "/(ms)");
    EXPECT_DOUBLE_EQ(hz.value, 0.005);
    // 1.2 squared is 1.44, and its ceiling is 2; the unit name "()2" is kept.
    Quantity c = *ceil(*q(1.2, "").pow(2));
    EXPECT_EQ(c.unit.name, "()2");
    EXPECT_EQ(c.value, 2);
    EXPECT_EQ(floor(q(-1.5, "km/s"))->value, -2);
}

TEST(Quantity, Texts) {
    // display_form always writes a space after the number, even when the unit name is empty.
    EXPECT_EQ(display_form(q(1.5, "Jy")), "1.5 Jy");
    EXPECT_EQ(display_form(q(1.5, "")), "1.5 ");
    EXPECT_EQ(plain_form(q(1234567, "m")), "1.23457e+06 m");
    // Time units print as a time of day, with -1 h wrapping to 23:00:00, and angles print in
    // sexagesimal. Other units, and values that are not finite, fall back to the display form; s2
    // is not treated as a time.
    EXPECT_EQ(formatted_form(q(1.5, "h")), "01:30:00");
    EXPECT_EQ(formatted_form(q(-1, "h")), "23:00:00");
    EXPECT_EQ(formatted_form(q(45.5, "deg")), "+045.30.00");
    EXPECT_EQ(formatted_form(q(1, "Jy")), "1 Jy");
    EXPECT_EQ(formatted_form(q(1, "s2")), "1 s2");
    EXPECT_EQ(formatted_form(q(std::numeric_limits<double>::infinity(), "deg")), "inf deg");
    EXPECT_EQ(formatted_form(q(std::nan(""), "s")), "nan s");
    // canonical_form converts to base units and prints 6 significant digits, so 90 deg prints as
    // 1.5708 rad and 0.5% as 0.005 with an empty unit.
    EXPECT_EQ(canonical_form(q(1, "km")), "1000 m");
    EXPECT_EQ(canonical_form(q(0.5, "%")), "0.005 ");
    EXPECT_EQ(canonical_form(q(90, "deg")), "1.5708 rad");
    // The value is taken as a modified Julian day: (51544.5 - 40587) × 86400 = 946728000 seconds.
    EXPECT_EQ(*to_unix_time(q(51544.5, "d")), 946728000.0);
    EXPECT_EQ(*to_time(q(51544.5, "d")), "12:00:00");
    EXPECT_EQ(*to_angle(q(90, "deg")), "+090.00.00");
    EXPECT_EQ(*to_angle(q(5400, "arcmin")), "+090.00.00");
    EXPECT_EQ(error_of(to_unix_time(q(1, "m"))), "unit d is not conforming to m");
    EXPECT_EQ(error_of(to_time(q(1, "rad"))), "unit d is not conforming to rad");
    EXPECT_EQ(error_of(to_angle(q(1, "s"))), "unit rad is not conforming to s");
}

TEST(QuantityText, NumberThenUnit) {
    // The unit part is the rest of the text after the number, unchanged, including any space
    // before it. Numbers too large for a double become infinity, and a zero mantissa stays 0
    // whatever its exponent.
    struct Case {
        const char* text;
        double number;
        const char* unit;
    } cases[] = {
        {"1.5Jy", 1.5, "Jy"},   {" 1.5 Jy ", 1.5, " Jy"}, {"+2 km/s", 2, " km/s"},
        {"10", 10, ""},         {"-.5", -0.5, ""},        {"1e3m", 1000, "m"},
        {"5.", 5, ""},          {"1E2", 100, ""},         {"1e400", INFINITY, ""},
        {"-1e400", -INFINITY, ""}, {"0.000e999999999999", 0, ""},
        {"0.0001e400", INFINITY, ""}, {"1e0400", INFINITY, ""},
    };
    for (auto [text, number, unit] : cases) {
        auto r = split_quantity_text(text);
        ASSERT_TRUE(r.has_value()) << text;
        EXPECT_EQ(r->number, number) << text;
        EXPECT_EQ(r->unit, unit) << text;
    }
    // Below the range of doubles: a long run of zeros after the point.
    std::string tiny = "0." + std::string(400, '0') + "1Jy";
    EXPECT_EQ(split_quantity_text(tiny)->number, 0.0);
    EXPECT_EQ(split_quantity_text(tiny)->unit, "Jy");
    // Every text here must fail to split; none may yield a number.
    for (const char* bad : {"", "  ", "1e", "3x", "1e-3m", "1e-400", "Jy", ".", "e5", "+-1", "1.2.3", "x1", "1ex"}) {
        EXPECT_FALSE(split_quantity_text(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace orvala::quanta
