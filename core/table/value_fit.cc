/*
 * Checks whether a number fits a column's data type and converts scalars to that type. int_range
 * and number_form describe each numeric type by its bounds or by the bits that carry its values.
 * The check_fit overloads, one per input type, test a value against those bounds, against float
 * overflow, or against its kind, and return a FitError or nothing. coerce_scalar picks the
 * overload for the value's kind and then casts the value to the column's type; holds_exactly
 * compares two types' forms. FitError::message turns a failure into text naming the column and its
 * type.
 */
#include "table/value_fit.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "meta/tabledesc_dict.h"

namespace orvala {

namespace {

// The integer types by their range; Bool counts as the range 0..1.
struct IntRange {
    int64_t lo = 0;
    int64_t hi = 0;
};

std::optional<IntRange> int_range(DataType type) {
    switch (type) {
        case DataType::Bool: return IntRange{0, 1};
        case DataType::Char:
        case DataType::UChar: return IntRange{0, UINT8_MAX};
        case DataType::Short: return IntRange{INT16_MIN, INT16_MAX};
        case DataType::UShort: return IntRange{0, UINT16_MAX};
        case DataType::Int: return IntRange{INT32_MIN, INT32_MAX};
        case DataType::UInt: return IntRange{0, UINT32_MAX};
        case DataType::Int64: return IntRange{INT64_MIN, INT64_MAX};
        // Types other than these have no range, so the integer check_fit overloads accept any
        // value for them.
        default: return std::nullopt;
    }
}

bool is_real(DataType type) { return type == DataType::Float || type == DataType::Double; }
bool is_complex(DataType type) { return type == DataType::Complex || type == DataType::DComplex; }

template <class Real>
std::string real_text(Real v) {
    // nan and the infinities get fixed spellings; other values use to_chars' shortest form that
    // reads back to the same value.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Extended precision beyond what any column (at most a double) holds.
bool beyond_double(long double v) { return std::isfinite(v) && std::fabs(v) > std::numeric_limits<double>::max(); }

FitError out_of_range(std::string value) { return FitError{FitError::Kind::OutOfRange, std::move(value)}; }

// A finite double that float rounds to an infinity: at or beyond the
// midpoint between FLT_MAX and 2^128 (FLT_MAX's last bit is odd, so the
// tie goes up).
bool overflows_float(double v) { return std::isfinite(v) && std::fabs(v) >= 0x1.ffffffp127; }

// A numeric type as its family and the bits that carry its values: the
// integer's magnitude bits, the real's or complex part's mantissa bits.
struct NumberForm {
    enum class Family { Bool, Signed, Unsigned, Real, Complex } family;
    int bits = 0;
};

// Signed types count their magnitude bits (Short 15), unsigned types all their bits, and reals and
// complex parts their significand bits including the implicit one (Float 24).
std::optional<NumberForm> number_form(DataType type) {
    using F = NumberForm::Family;
    switch (type) {
        case DataType::Bool: return NumberForm{F::Bool, 1};
        case DataType::Char:
        case DataType::UChar: return NumberForm{F::Unsigned, 8};
        case DataType::Short: return NumberForm{F::Signed, 15};
        case DataType::UShort: return NumberForm{F::Unsigned, 16};
        case DataType::Int: return NumberForm{F::Signed, 31};
        case DataType::UInt: return NumberForm{F::Unsigned, 32};
        case DataType::Int64: return NumberForm{F::Signed, 63};
        case DataType::Float: return NumberForm{F::Real, 24};
        case DataType::Double: return NumberForm{F::Real, 53};
        case DataType::Complex: return NumberForm{F::Complex, 24};
        case DataType::DComplex: return NumberForm{F::Complex, 53};
        default: return std::nullopt;
    }
}

}  // namespace

// Whether every value of the column's type converts exactly into the buffer's type, judged by
// family and bits: Short (15) into Int (31) holds, UInt (32) into Int (31) does not, and Int into
// Float (24) does not while Short into Float does. A Bool column fits any numeric buffer, and a
// type outside number_form fits none.
bool holds_exactly(DataType buffer, DataType column) {
    using F = NumberForm::Family;
    auto from = number_form(column);
    auto to = number_form(buffer);
    if (!from || !to) return false;
    if (from->family == F::Bool) return true;
    switch (to->family) {
        case F::Bool: return false;
        case F::Signed: return (from->family == F::Signed || from->family == F::Unsigned) && to->bits >= from->bits;
        // An unsigned buffer takes only unsigned columns, because it cannot hold negative values.
        case F::Unsigned: return from->family == F::Unsigned && to->bits >= from->bits;
        case F::Real: return from->family != F::Complex && to->bits >= from->bits;
        // A complex buffer takes any family and compares only significand bits: Float into
        // DComplex holds, Double into Complex does not.
        case F::Complex: return to->bits >= from->bits;
    }
    return false;
}

std::string FitError::message(std::string_view column, DataType type) const {
    std::string where = "column " + std::string(column) + " (valueType " + desc_type_name(type) + ")";
    switch (kind) {
        case Kind::NotReal: return value + " values cannot be stored in " + where;
        case Kind::NotFinite: return "value " + value + " cannot be stored in " + where;
        case Kind::OutOfRange: return "value " + value + " is out of range for " + where;
    }
    return value;
}

std::optional<FitError> check_fit(int64_t value, DataType type) {
    auto range = int_range(type);
    // Only integer and Bool types are checked; for Short, 40000 is out of range.
    if (range && (value < range->lo || value > range->hi)) return out_of_range(std::to_string(value));
    return std::nullopt;
}

std::optional<FitError> check_fit(uint64_t value, DataType type) {
    auto range = int_range(type);
    // A value can only exceed hi. For Int64, hi is 2^63 - 1, so 2^63 is rejected.
    if (range && value > static_cast<uint64_t>(range->hi)) return out_of_range(std::to_string(value));
    return std::nullopt;
}

std::optional<FitError> check_fit(double value, DataType type) {
    // A real value never fits a Bool column.
    if (type == DataType::Bool) return FitError{FitError::Kind::NotReal, "float"};
    if (auto range = int_range(type)) {
        if (!std::isfinite(value)) return FitError{FitError::Kind::NotFinite, real_text(value)};
        // Stored with the fraction dropped; Int64's bounds as exact doubles.
        double t = std::trunc(value);
        // Example: 70000.9 truncates to 70000, above UShort's 65535, so it is out of range, while
        // -0.5 truncates to -0 and fits UInt. INT64_MAX has no exact double and converts to 2^63,
        // so Int64 uses the half-open bound [-2^63, 2^63) to reject 2^63.
        bool fits = type == DataType::Int64 ? t >= -0x1p63 && t < 0x1p63
                                            : t >= static_cast<double>(range->lo) && t <= static_cast<double>(range->hi);
        if (!fits) return out_of_range(real_text(value));
        return std::nullopt;
    }
    if ((type == DataType::Float || type == DataType::Complex) && overflows_float(value)) {
        return out_of_range(real_text(value));
    }
    // Double and DComplex accept every double, including nan and the infinities, and types outside
    // these cases are not checked here.
    return std::nullopt;
}

std::optional<FitError> check_fit(std::complex<double> value, DataType type) {
    // int_range covers Bool as well, so a complex value is NotReal for a Bool column too.
    if (int_range(type) || is_real(type)) return FitError{FitError::Kind::NotReal, "complex"};
    if (type == DataType::Complex && (overflows_float(value.real()) || overflows_float(value.imag()))) {
        std::string text = "(";
        text += real_text(value.real());
        text += ", ";
        text += real_text(value.imag());
        text += ")";
        return out_of_range(std::move(text));
    }
    return std::nullopt;
}

std::optional<FitError> check_fit(long double value, DataType type) {
    // A long double beyond double's range is rejected before narrowing; otherwise it is checked
    // after conversion to double.
    if (beyond_double(value)) return out_of_range(real_text(value));
    return check_fit(static_cast<double>(value), type);
}

std::optional<FitError> check_fit(std::complex<long double> value, DataType type) {
    if (int_range(type) || is_real(type)) return FitError{FitError::Kind::NotReal, "complex"};
    for (long double part : {value.real(), value.imag()}) {
        if (beyond_double(part)) return out_of_range(real_text(part));
    }
    return check_fit(std::complex<double>(static_cast<double>(value.real()), static_cast<double>(value.imag())), type);
}

std::expected<RecordValue, FitError> coerce_scalar(DataType type, RecordValue value) {
    using K = RecordValue::Kind;
    K k = value.kind();
    // Only these kinds take the integer path, and a kind not matched by any branch below comes
    // back unchanged.
    bool integer = k == K::UChar || k == K::Short || k == K::UShort || k == K::Int || k == K::UInt || k == K::Int64;
    if (integer) {
        int64_t v = std::visit(
            [](const auto& x) -> int64_t {
                if constexpr (std::is_integral_v<std::decay_t<decltype(x)>>) return static_cast<int64_t>(x);
                return 0;
            },
            static_cast<const RecordValueVariant&>(value));
        // A Bool column skips the range check and, through the default case, keeps the value as
        // given. Types outside the switch, such as String, pass the check and also come back
        // unchanged.
        if (type != DataType::Bool) {
            if (auto e = check_fit(v, type)) return std::unexpected(std::move(*e));
        }
        switch (type) {
            case DataType::UChar: case DataType::Char: return RecordValue(static_cast<uint8_t>(v));
            case DataType::Short: return RecordValue(static_cast<int16_t>(v));
            case DataType::UShort: return RecordValue(static_cast<uint16_t>(v));
            case DataType::Int: return RecordValue(static_cast<int32_t>(v));
            case DataType::UInt: return RecordValue(static_cast<uint32_t>(v));
            case DataType::Int64: return RecordValue(v);
            case DataType::Float: return RecordValue(static_cast<float>(v));
            case DataType::Double: return RecordValue(static_cast<double>(v));
            // An integer stored into a complex column becomes (v, 0), so 5 gives (5, 0).
            case DataType::Complex: return RecordValue(std::complex<float>(static_cast<float>(v), 0.0f));
            case DataType::DComplex: return RecordValue(std::complex<double>(static_cast<double>(v), 0.0));
            default: return value;
        }
    }
    if (k == K::Float || k == K::Double) {
        double v = k == K::Float ? std::get<float>(value) : std::get<double>(value);
        // A real value for a column that is neither real nor complex comes back unchanged, without
        // a range check here.
        if (!is_real(type) && !is_complex(type)) return value;
        if (auto e = check_fit(v, type)) return std::unexpected(std::move(*e));
        switch (type) {
            case DataType::Float: return RecordValue(static_cast<float>(v));
            case DataType::Double: return RecordValue(v);
            case DataType::Complex: return RecordValue(std::complex<float>(static_cast<float>(v), 0.0f));
            // The default case is DComplex, the only type left after the checks above.
            default: return RecordValue(std::complex<double>(v, 0.0));
        }
    }
    if (k == K::Complex || k == K::DComplex) {
        std::complex<double> c = k == K::Complex ? std::complex<double>(std::get<std::complex<float>>(value))
                                                 : std::get<std::complex<double>>(value);
        // A complex value for a column that is not complex comes back unchanged.
        if (!is_complex(type)) return value;
        if (auto e = check_fit(c, type)) return std::unexpected(std::move(*e));
        if (type == DataType::Complex) return RecordValue(std::complex<float>(c));
        return RecordValue(c);
    }
    return value;
}

}  // namespace orvala
