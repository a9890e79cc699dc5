// Whether numbers can be stored in a column of a given type as the values
// they are.
//
// A write converts numbers to the column's type. Integers keep their value
// or are refused; reals lose at most precision (a double put into a Float
// column rounds, a real put into an integer column drops its fraction);
// nothing turns a complex number into a real one, a NaN or an infinity into
// an integer, or a finite number into an infinity. Bool columns take the
// integers 0 and 1, never reals.
#pragma once

#include <complex>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "format/record.h"

namespace orvala {

struct FitError {
    enum class Kind {
        NotReal,     // complex numbers for a real column, reals for a Bool column
        NotFinite,   // NaN or an infinity for an integer column
        OutOfRange,  // a number outside the range of the column's type
    };
    Kind kind = Kind::OutOfRange;
    // NotReal: what was given ("complex", "float"); otherwise the value.
    std::string value;

    // "complex values cannot be stored in column C (valueType double)";
    // "value nan cannot be stored in column C (valueType int)";
    // "value 1099511627776 is out of range for column C (valueType int)".
    std::string message(std::string_view column, DataType type) const;
};

// One number against a column type (the element type for array columns).
// Types without numbers (String, Record, ...) accept everything here: the
// type check of the put decides about them.
std::optional<FitError> check_fit(int64_t value, DataType type);
std::optional<FitError> check_fit(uint64_t value, DataType type);
std::optional<FitError> check_fit(double value, DataType type);
std::optional<FitError> check_fit(std::complex<double> value, DataType type);
// Extended precision: a finite value beyond the range of double fits no
// column; anything else is checked as the double it rounds to.
std::optional<FitError> check_fit(long double value, DataType type);
std::optional<FitError> check_fit(std::complex<long double> value, DataType type);

// The first of `values` that does not fit, for elements of any integer,
// real or complex type.
template <class T>
std::optional<FitError> first_misfit(std::span<const T> values, DataType type) {
    for (const T& v : values) {
        std::optional<FitError> e;
        if constexpr (std::same_as<T, bool> || std::signed_integral<T>) {
            e = check_fit(static_cast<int64_t>(v), type);
        } else if constexpr (std::unsigned_integral<T>) {
            e = check_fit(static_cast<uint64_t>(v), type);
        } else if constexpr (std::same_as<T, long double> || std::same_as<T, std::complex<long double>>) {
            e = check_fit(v, type);
        } else if constexpr (std::floating_point<T>) {
            e = check_fit(static_cast<double>(v), type);
        } else {
            e = check_fit(std::complex<double>(v.real(), v.imag()), type);
        }
        if (e) return e;
    }
    return std::nullopt;
}

// A single value brought to a column's type where the conversion keeps it:
// integers to any integer type whose range holds them and to every real and
// complex type, reals to Float, Double, Complex and DComplex, complex
// numbers to Complex and DComplex. Other values (a real for an integer
// column, a complex number for a real one, anything for a Bool or String
// column) come back unchanged, for the put's type check to refuse.
std::expected<RecordValue, FitError> coerce_scalar(DataType type, RecordValue value);

// Whether elements of type `buffer` hold every value of a column of type
// `column` exactly: the same type, or a wider one of the same family
// (Short into Int or Int64, UInt into Int64, Float into Double, Complex
// into DComplex), integers into reals and complex numbers whose mantissa
// holds them (Int into Double, never Int64 into Double), reals into complex
// numbers, and Bool into every numeric type. Never for types without
// numbers (String, Record).
bool holds_exactly(DataType buffer, DataType column);

}  // namespace orvala
