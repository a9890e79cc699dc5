/*
 * Tests the unit table and the parser. Each row and each prefixed row name must parse to the row's
 * exponents and factor, and derived units must match their base-unit definitions. The grammar must
 * accept the spellings users write as well as the names that Quantity arithmetic makes, and errors
 * must carry exact messages. Nesting and exponents are bounded, and canonical strings must parse
 * back. The helpers turn table rows into Dims and parse results into values, throwing on failure,
 * or into error messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "quanta/quantity.h"
#include "quanta/unit.h"

namespace orvala::quanta {
namespace {

// Copies the first kBaseCount exponents of a table row into a Dims, so rows compare directly with
// parsed units.
Dims dims_of(const UnitRow& row) {
    Dims d;
    for (size_t i = 0; i < kBaseCount; ++i) d[i] = row.dims[i];
    return d;
}

// Returns the first row with the name and throws if there is none, so EXPECT_NO_THROW below serves
// as an existence check.
const UnitRow& row_named(std::string_view name) {
    for (const UnitRow& row : kUnits) {
        if (row.name == name) return row;
    }
    throw std::runtime_error("no unit row " + std::string(name));
}

Unit parsed(std::string_view text) {
    auto u = parse_unit(text);
    if (!u) throw std::runtime_error(u.error().message());
    return *u;
}

// Returns "parsed" on success, so a text that should fail but parses shows up as a mismatched
// message.
std::string error_of(std::string_view text) {
    auto u = parse_unit(text);
    return u ? "parsed" : u.error().message();
}

// Every table name parses to its own row, except where an earlier row of
// the same name wins; every prefix joined to a table name that is not
// itself a table name parses to the prefix times the row, the first
// matching prefix winning.
TEST(UnitTable, EveryNameAndPrefixedNameParsesToItsRow) {
    for (const UnitRow& row : kUnits) {
        Unit u = parsed(row.name);
        EXPECT_EQ(u.name, row.name);
        EXPECT_EQ(u.dims, dims_of(row)) << row.name;
        EXPECT_EQ(u.factor, row.factor) << row.name;
    }
    size_t prefixed = 0;
    for (const PrefixRow& p : kPrefixes) {
        for (const UnitRow& row : kUnits) {
            std::string name = std::string(p.symbol) + std::string(row.name);
            bool exact = false;
            // A name that is itself a table entry is read as that entry, not as a prefix plus a
            // unit, so it is skipped.
            for (const UnitRow& r : kUnits) exact = exact || r.name == name;
            if (exact) continue;
            // Mirrors the parser's choice among prefixes: the first one in kPrefixes order whose
            // remainder is a table name wins. The pair is checked only when that winner is p.
            const PrefixRow* first = nullptr;
            for (const PrefixRow& q : kPrefixes) {
                if (first == nullptr && name.starts_with(q.symbol)) {
                    std::string_view rest = std::string_view(name).substr(q.symbol.size());
                    for (const UnitRow& r : kUnits) {
                        if (r.name == rest) first = &q;
                    }
                }
            }
            if (first != &p) continue;
            Unit u = parsed(name);
            EXPECT_EQ(u.dims, dims_of(row)) << name;
            EXPECT_EQ(u.factor, p.factor * row.factor) << name;
            ++prefixed;
        }
    }
    // Requiring over 1000 checked names guards against the filters above skipping nearly
    // everything.
    EXPECT_GT(prefixed, 1000u);
}

TEST(UnitTable, ConstantsAndDescriptionsNameKnownUnits) {
    // Every constant's unit text parses, and every description names an existing row.
    for (const ConstantRow& c : kConstants) {
        EXPECT_TRUE(parse_unit(c.unit).has_value()) << c.name;
    }
    for (const UnitDescription& d : kUnitDescriptions) {
        EXPECT_NO_THROW(row_named(d.name)) << d.name;
    }
    // Derived units agree with their definitions in base units.
    struct Case {
        const char* name;
        const char* definition;
    } cases[] = {{"N", "kg.m/s2"}, {"J", "N.m"}, {"W", "J/s"}, {"Pa", "N/m2"}, {"C", "A.s"},
                 {"V", "W/A"}, {"F", "C/V"}, {"Wb", "V.s"}, {"T", "Wb/m2"}, {"Hz", "s-1"},
                 {"Jy", "W/(m2.Hz)"}, {"kpc", "kpc"}};
    for (auto [name, definition] : cases) {
        Unit a = parsed(name), b = parsed(definition);
        EXPECT_EQ(a.dims, b.dims) << name;
        // Jy is 1e-26 of W/(m2.Hz), so its ratio is checked against 1e-26 and every other ratio
        // against 1. kpc is compared with itself.
        EXPECT_NEAR(a.factor / b.factor, name == std::string("Jy") ? 1e-26 : 1.0, 1e-40) << name;
    }
    // The angle factors are pi over their divisions of the circle.
    EXPECT_EQ(row_named("deg").factor, M_PI / 180);
    EXPECT_EQ(row_named("arcmin").factor, M_PI / 10800);
    EXPECT_EQ(row_named("arcsec").factor, M_PI / 648000);
    EXPECT_EQ(row_named("mas").factor, M_PI / 648000000);
}

// Dims are indexed by base unit. From the cases below, index 0 is metres, 1 kilograms, 2 seconds
// and 6 candela.
struct GrammarCase {
    const char* text;
    Dims dims;
    double factor;
};

TEST(ParseUnit, Grammar) {
    const Dims velocity{1, 0, -1, 0, 0, 0, 0, 0};
    // A few rules these cases pin down. '/' applies only to the next factor, so "m/s.kg" keeps kg
    // in the numerator. A bare "-" or "^" leaves exponent 1, and "m0" is dimensionless. Prefixes
    // scale the factor, for example 1e-3 for mJy gives 1e-29 in base units.
    const GrammarCase cases[] = {
        {"m/s", velocity, 1},
        {"  m/s \t", velocity, 1},
        {"m.s-1", velocity, 1},
        {"m*s-1", velocity, 1},
        {"m.s^-1", velocity, 1},
        {"(s/m)-1", velocity, 1},
        {"km/s", velocity, 1000},
        {"m/s/s", {1, 0, -2, 0, 0, 0, 0, 0}, 1},
        {"m/s.kg", {1, 1, -1, 0, 0, 0, 0, 0}, 1},
        {"(m/s)2", {2, 0, -2, 0, 0, 0, 0, 0}, 1},
        {"m^2", {2, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"m-", {1, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"m^", {1, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"m0", {}, 1},
        {"mJy", {0, 1, -2, 0, 0, 0, 0, 0}, 1e-29},
        {"GHz", {0, 0, -1, 0, 0, 0, 0, 0}, 1e9},
        {"dam", {1, 0, 0, 0, 0, 0, 0, 0}, 10},
        {"hm", {1, 0, 0, 0, 0, 0, 0, 0}, 100},
        {"kkm", {1, 0, 0, 0, 0, 0, 0, 0}, 1e6},
        {"kmg", {0, 1, 0, 0, 0, 0, 0, 0}, 1e-3},
        {"ppm", {}, 1e-6},
        {"Pa", {-1, 1, -2, 0, 0, 0, 0, 0}, 1},
        {"cd", {0, 0, 0, 0, 0, 0, 1, 0}, 1},
        {"min", {0, 0, 1, 0, 0, 0, 0, 0}, 60},
        {"\u00b5m", {1, 0, 0, 0, 0, 0, 0, 0}, 1e-6},
        {"\u00b5Jy", {0, 1, -2, 0, 0, 0, 0, 0}, 1e-32},
        {"km-3", {-3, 0, 0, 0, 0, 0, 0, 0}, 1e-9},
        {"m3/(kg.s2)", {3, -1, -2, 0, 0, 0, 0, 0}, 1},
        {"%", {}, 0.01},
        {"\u3000m\u2003", {1, 0, 0, 0, 0, 0, 0, 0}, 1},
        // Names the system writes for results parse too.
        {"/(s)", {0, 0, -1, 0, 0, 0, 0, 0}, 1},
        {"m./(s)", velocity, 1},
        {"()2", {}, 1},
        {"(())-3", {}, 1},
        {"/(()2)", {}, 1},
        {"(/(s))2", {0, 0, -2, 0, 0, 0, 0, 0}, 1},
        {"m-2147483648", {INT32_MIN, 0, 0, 0, 0, 0, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        auto u = parse_unit(c.text);
        // The error message is only formatted when the parse fails, so u.error() is never read on
        // success.
        ASSERT_TRUE(u.has_value()) << c.text << ": " << u.error().message();
        EXPECT_EQ(u->dims, c.dims) << c.text;
        EXPECT_DOUBLE_EQ(u->factor, c.factor) << c.text;
    }
    // The parsed name is the trimmed text.
    EXPECT_EQ(parsed("  m/s ").name, "m/s");
    EXPECT_EQ(parsed("m^2").canonical_string(), "m2");
    // Text made only of whitespace is the dimensionless empty unit with factor 1, whose canonical
    // string is empty.
    Unit none = parsed(" \t\n");
    EXPECT_EQ(none.name, "");
    EXPECT_EQ(none.dims, Dims{});
    EXPECT_EQ(none.factor, 1.0);
    EXPECT_EQ(none.canonical_string(), "");
}

TEST(ParseUnit, Errors) {
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"m s", "invalid unit string \"m s\""},
        {"1/s", "expected a unit name, found \"1\""},
        {"m/", "expected a unit name, found \"\""},
        {"m/1", "expected a unit name, found \"1\""},
        {")", "expected a unit name, found \")\""},
        {"(m", "unbalanced parentheses in unit"},
        {"(m]", "unbalanced parentheses in unit"},
        {"m)", "invalid unit string \"m)\""},
        {"m//s", "expected a unit name, found \"/\""},
        {"m.//s", "expected a unit name, found \"/\""},
        {"\u00b5as", "unknown unit \"\u00b5as\""},
        {"uas", "unknown unit \"uas\""},
        {"\u03bcm", "unknown unit \"\u03bcm\""},
        {"kkkm", "unknown unit \"kkkm\""},
        {"m\"x", "invalid unit string \"m\\\"x\""},
        {"m\x01", "invalid unit string \"m\\u{1}\""},
        {std::string("m\0", 2), "invalid unit string \"m\\0\""},
        {"m\xff", "invalid unit string \"m\\u{ff}\""},
        {"\xc3(", "expected a unit name, found \"\\u{c3}\""},
        {"m2147483648", "unit exponent out of range"},
        {"m-2147483649", "unit exponent out of range"},
        {"m99999999999999999999999999", "unit exponent out of range"},
        {"(m-2147483648)-1", "unit exponent out of range"},
        {"m2147483647.m", "unit exponent out of range"},
        {"(m65536)65536", "unit exponent out of range"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(ParseUnit, NestingIsBounded) {
    auto nested = [](int n) { return std::string(n, '(') + "m" + std::string(n, ')'); };
    EXPECT_EQ(parsed(nested(kMaxUnitNesting)).dims[0], 1);
    // One pair beyond kMaxUnitNesting is rejected. A million unclosed '(' fail with the same
    // message, so the depth limit is hit before the parentheses are checked for balance.
    EXPECT_EQ(error_of(nested(kMaxUnitNesting + 1)), "unit nested too deeply");
    EXPECT_EQ(error_of(std::string(1'000'000, '(')), "unit nested too deeply");
}

// Names made by products, quotients and powers of valid units parse back
// to the same unit (factors to within the rounding of the products).
TEST(ParseUnit, MadeNamesParseBack) {
    const char* atoms[] = {"", "m", "km/s", "mJy", "%", "/(s)", "()2", "(m/s)-2", "deg.arcsec", "s-1"};
    // A fixed seed makes the 2000 random chains repeatable. Each chain applies 1 to 5 steps: a
    // product, a quotient either way round, or a power from -3 to 3.
    std::mt19937 rng(17);
    for (int trial = 0; trial < 2000; ++trial) {
        std::uniform_int_distribution<size_t> pick(0, std::size(atoms) - 1);
        Quantity q = *Quantity::make(atoms[pick(rng)], 1.0);
        int steps = std::uniform_int_distribution<int>(1, 5)(rng);
        for (int s = 0; s < steps; ++s) {
            Quantity other = *Quantity::make(atoms[pick(rng)], 2.0);
            switch (rng() % 5) {
                case 0: q = *multiply(q, other); break;
                case 1: q = *divide(q, other); break;
                case 2: q = *divide(other, q); break;
                case 3: q = *multiply(other, q); break;
                case 4: q = *q.pow(static_cast<int32_t>(rng() % 7) - 3); break;
            }
        }
        auto again = parse_unit(q.unit.name);
        ASSERT_TRUE(again.has_value()) << q.unit.name << ": " << again.error().message();
        EXPECT_EQ(again->dims, q.unit.dims) << q.unit.name;
        // Factors agree to rounding, unless the powers left the range of doubles.
        double f = q.unit.factor;
        // Factors that overflowed, underflowed to zero or became subnormal have lost their
        // precision, so only their exponents are compared.
        if (std::isfinite(f) && f != 0 && std::fpclassify(f) != FP_SUBNORMAL) {
            EXPECT_NEAR(again->factor / f, 1.0, 1e-13) << q.unit.name;
        }
    }
}

TEST(Unit, CanonicalString) {
    struct Case {
        const char* unit;
        const char* canonical;
    } cases[] = {{"N", "m.kg.s-2"}, {"F", "m-2.kg-1.s4.A2"}, {"Hz", "s-1"}, {"deg", "rad"},
                 {"kg", "kg"},     {"%", ""},          {"m.s-1", "m.s-1"},
                 {"mol.cd.K2", "K2.mol.cd"}};
    // The base units appear in a fixed order, m, kg, s and A, then K, mol and cd, and factors are
    // dropped, so deg gives "rad" and % gives "".
    for (auto [unit, canonical] : cases) EXPECT_EQ(parsed(unit).canonical_string(), canonical) << unit;
    // The canonical string parses to the same exponents with factor 1.
    for (const UnitRow& row : kUnits) {
        Unit canon = parsed(parsed(row.name).canonical_string());
        EXPECT_EQ(canon.dims, dims_of(row));
        EXPECT_EQ(canon.factor, 1.0);
    }
}

}  // namespace
}  // namespace orvala::quanta
