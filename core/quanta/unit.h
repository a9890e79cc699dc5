// Units: parsing unit strings into exponents of the eight base units and a
// factor to SI, and the exponent arithmetic that quantities share.
//
// Grammar, over the Unicode characters of the trimmed text:
//   expression = factor { ("." | "*" | "/") factor }   applied left to right
//   factor     = ( "(" expression ")" | name ) exponent
//   name       = a maximal run of alphabetic characters and "%"
//   exponent   = [ "^" ] [ "-" ] [ digits ]             no digits: 1
// A name is a unit of the table, or one prefix followed by a unit of the
// table. Two forms that the system writes itself also parse: an empty
// dividend ("/(s)", "m./(s)": a "/" where a factor or the factor after "."
// or "*" would start) and an empty group ("()2").
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quanta/quanta_error.h"
#include "quanta/tables.h"

namespace orvala::quanta {

// Exponents of m, kg, s, A, K, mol, cd, rad.
using Dims = std::array<int32_t, kBaseCount>;

// Groups nest at most this deep in a unit string.
inline constexpr int kMaxUnitNesting = 1000;

struct Unit {
    std::string name;  // as given to the parser, trimmed
    Dims dims{};
    double factor = 1.0;  // one of this unit in SI base units

    // The exponents in base units ("m.kg.s-2"); empty when dimensionless.
    std::string canonical_string() const;
    bool conforms(const Unit& other) const { return dims == other.dims; }
    bool is_dimensionless() const { return dims == Dims{}; }
    // Exactly one base unit to the first power (e.g. a pure time or angle).
    bool is_exactly(size_t base) const;
};

// Parses a unit string; blank text is the dimensionless unit.
std::expected<Unit, QuantaError> parse_unit(std::string_view text);

// Exponent arithmetic is checked: a result outside the 32-bit range is the
// error "unit exponent out of range".
std::expected<Dims, QuantaError> dims_sum(const Dims& a, const Dims& b, int sign);
std::expected<Dims, QuantaError> dims_times(const Dims& a, int32_t n);
// Euclidean division of every exponent (remainders dropped); n != 0.
std::expected<Dims, QuantaError> dims_root(const Dims& a, int32_t n);

// x to the integer power n by repeated squaring; a negative n gives the
// reciprocal of the positive power.
double power_int(double x, int64_t n);

// The deepest nesting of parentheses in a unit name that the system made.
int nesting_depth(std::string_view name);

}  // namespace orvala::quanta
