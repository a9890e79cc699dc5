// Quantities: a value with a unit, their arithmetic, conversions and texts.
//
// A quantity keeps the unit it was given (name, exponents and factor);
// arithmetic results carry names made from their operands' names ("km.s",
// "km/(s)", "(km)2"), and every such name parses back to the same unit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quanta/quanta_error.h"
#include "quanta/unit.h"

namespace orvala::quanta {

struct Quantity {
    Unit unit;
    double value = 0;

    // The quantity `value` in the unit string `unit_text`.
    static std::expected<Quantity, QuantaError> make(std::string_view unit_text, double value);
    // A dimensionless quantity (empty unit).
    static Quantity dimensionless(double value) { return Quantity{Unit{}, value}; }

    // The value in SI base units.
    double value_si() const { return value * unit.factor; }

    // The value in another unit string; "unit T is not conforming to U"
    // when the exponents differ.
    std::expected<double, QuantaError> value_in(std::string_view unit_text) const;
    // The value in another quantity's unit; "non-conforming unit type".
    std::expected<double, QuantaError> value_in(const Unit& target) const;

    // The n-th root (n != 0) in canonical units: every exponent divided by n
    // with Euclidean division (remainders dropped), value (value x factor)^(1/n).
    std::expected<Quantity, QuantaError> root(int32_t n) const;
    // Value and factor to the n-th power, exponents times n; the name "(name)n".
    std::expected<Quantity, QuantaError> pow(int32_t n) const;
};

// ---- Arithmetic ----

Quantity negate(const Quantity& q);
// The result has a's unit; b's value is converted into it.
std::expected<Quantity, QuantaError> add(const Quantity& a, const Quantity& b);
std::expected<Quantity, QuantaError> subtract(const Quantity& a, const Quantity& b);
std::expected<Quantity, QuantaError> multiply(const Quantity& a, const Quantity& b);
std::expected<Quantity, QuantaError> divide(const Quantity& a, const Quantity& b);
// Same exponents and |va - vb| <= max(|va|, 1) x 1e-12 in SI values.
bool equal(const Quantity& a, const Quantity& b);
// Same exponents and |va - vb| <= prec x max(|va|, |vb|, 1e-300).
bool near(const Quantity& a, const Quantity& b, double prec = 1e-13);
// Same exponents and |va - vb| <= prec.
bool near_abs(const Quantity& a, const Quantity& b, double prec);

// The value rounded up or down, in the unit that q's name parses to.
std::expected<Quantity, QuantaError> ceil(const Quantity& q);
std::expected<Quantity, QuantaError> floor(const Quantity& q);

// ---- Functions of angles and dimensionless numbers ----

enum class Function { Sin, Cos, Tan, Asin, Acos, Atan, Exp, Log, Log10 };
const char* function_name(Function f);

// sin ... atan take an angle (converted into radians) or a dimensionless
// number; exp, log and log10 a dimensionless number. A dimensionless
// argument is taken in SI (50 % is 0.5). The result is dimensionless.
std::expected<Quantity, QuantaError> apply(Function f, const Quantity& q);
// atan2 of two quantities with the same exponents: angles or numbers.
std::expected<Quantity, QuantaError> atan2(const Quantity& a, const Quantity& b);

// ---- In-place changes ----

// The value becomes other's, converted into q's unit (exponents must match).
std::expected<void, QuantaError> set_value(Quantity& q, const Quantity& other);
// q takes other's unit (parsed again from its name), its value converted.
std::expected<void, QuantaError> convert(Quantity& q, const Quantity& other);

// ---- Texts ----

// format_g(value, 5), a blank, the unit name.
std::string display_form(const Quantity& q);
// format_g(value, 6), a blank, the unit name.
std::string plain_form(const Quantity& q);
// Pure times as "HH:MM:SS" (time of day), pure angles as "+DDD.MM.SS",
// anything else (and non-finite values) as plain_form.
std::string formatted_form(const Quantity& q);
// format_g(value x factor, 5), a blank, the canonical unit string.
std::string canonical_form(const Quantity& q);

// The value as a Modified Julian Date (any time unit), in Unix seconds.
std::expected<double, QuantaError> to_unix_time(const Quantity& q);
// The angle text of any angle unit; the time-of-day text of any time unit.
std::expected<std::string, QuantaError> to_angle(const Quantity& q);
std::expected<std::string, QuantaError> to_time(const Quantity& q);

// ---- Quantity strings ----

// A quantity string: an optional sign and a number made of 0-9 . e E x,
// then a unit string ("1.5Jy", "+2 km/s", "10"). Gives the number and the
// rest of the trimmed text (the unit string, untrimmed at its start), or
// nothing when the number is missing or malformed ("1e", "3x"). A sign
// cannot follow the first character, so "1e-3m" is malformed.
struct QuantityText {
    double number;
    std::string_view unit;
};
std::optional<QuantityText> split_quantity_text(std::string_view text);

}  // namespace orvala::quanta
