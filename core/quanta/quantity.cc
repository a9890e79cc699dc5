/*
 * Implements quantity arithmetic, conversions and texts over Unit values. A unit string is parsed
 * with parse_unit, two units are compared with conforms, and a value moves between units as value
 * times own factor divided by target factor. Results carry names built from their operands' names,
 * and made_unit refuses those nested past the parser's limit. Every failure is returned as a
 * QuantaError inside std::expected. The texts come from format_g, angle_text and time_text.
 */
#include "quanta/quantity.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "quanta/format.h"
#include "quanta/text.h"

namespace orvala::quanta {
namespace {

constexpr size_t kSecond = kSecondIndex;
constexpr size_t kRadian = kRadianIndex;
constexpr double kSecondsPerDay = 86400;

QuantaError error(QuantaError::Kind kind, std::string text = {}, std::string other = {}) {
    return QuantaError{kind, std::move(text), std::move(other)};
}

// The target goes into text and the own unit name into other, which is the order the NotConforming
// message reads them in.
QuantaError not_conforming(std::string_view target, const Unit& own) {
    return error(QuantaError::Kind::NotConforming, std::string(target), own.name);
}

// The unit whose name the system writes for a result; a name nested deeper
// than the parser accepts is refused here, so that every name parses back.
std::expected<Unit, QuantaError> made_unit(std::string name, Dims dims, double factor) {
    if (nesting_depth(name) > kMaxUnitNesting) {
        return std::unexpected(error(QuantaError::Kind::NestedTooDeeply));
    }
    return Unit{std::move(name), dims, factor};
}

// Seconds per unit of a pure time, radians per unit of a pure angle: the
// conversions into "d" and "rad" without parsing the target each time.
std::expected<double, QuantaError> in_days(const Quantity& q) {
    // Example: 2 h is 2 x 3600 = 7200 s, and 7200 / 86400 = 0.08333 days.
    if (!q.unit.is_exactly(kSecond)) return std::unexpected(not_conforming("d", q.unit));
    return q.value_si() / kSecondsPerDay;
}

std::expected<double, QuantaError> in_radians(const Quantity& q) {
    if (!q.unit.is_exactly(kRadian)) return std::unexpected(not_conforming("rad", q.unit));
    return q.value_si();
}

std::expected<Quantity, QuantaError> rounded(const Quantity& q, double (*round)(double)) {
    // The value is rounded in q's own unit, not in SI, so ceil of 1.5 km is 2 km. The unit comes
    // from parsing q's name again, so a name that fails to parse gives its parse error.
    auto unit = parse_unit(q.unit.name);
    if (!unit) return std::unexpected(std::move(unit.error()));
    return Quantity{std::move(*unit), round(q.value)};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: digits with an optional point (at least one digit),
// and an optional exponent of digits after e or E.
bool is_decimal(std::string_view s) {
    // digits counts both sides of the point, so ".5" and "5." pass and "." fails. The exponent
    // takes no sign, so "1e-3" is refused, and any trailing character such as the x of "3x" fails
    // the run.
    size_t i = 0, digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t start = ++i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == start) return false;
    }
    return i == s.size();
}

// The value of a decimal number (is_decimal holds), correctly rounded;
// beyond the range of a double, an infinity or zero.
double decimal_value(std::string_view s) {
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // In range, v already holds the correctly rounded value; only result_out_of_range needs the
    // estimate below.
    if (ec != std::errc::result_out_of_range) return v;
    // Out of range: the magnitude is 10^(exponent + digits before the point,
    // less the zeros that lead the fraction). Overflow when that is positive.
    size_t i = 0;
    while (i < s.size() && s[i] == '0') ++i;
    int64_t magnitude = 0;
    size_t int_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    if (int_digits > 0) {
        magnitude = static_cast<int64_t>(int_digits);
    } else if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] == '0') ++i, --magnitude;
    }
    size_t e = s.find_first_of("eE");
    int64_t exponent = 0;
    if (e != std::string_view::npos) {
        // is_decimal allows only digits after e, so the exponent is never negative. Stopping at
        // 100000 keeps a long digit string from overflowing int64.
        for (size_t k = e + 1; k < s.size() && exponent < 100000; ++k) {
            exponent = exponent * 10 + (s[k] - '0');
        }
    }
    // Example: "1e400" has one integer digit, and 1 + 400 > 0 gives infinity. A fraction with 400
    // zeros after the point and no exponent gives -400, and so 0.
    return magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

std::expected<Quantity, QuantaError> Quantity::make(std::string_view unit_text, double value) {
    auto unit = parse_unit(unit_text);
    if (!unit) return std::unexpected(std::move(unit.error()));
    return Quantity{std::move(*unit), value};
}

std::expected<double, QuantaError> Quantity::value_in(std::string_view unit_text) const {
    auto target = parse_unit(unit_text);
    if (!target) return std::unexpected(std::move(target.error()));
    if (!target->conforms(unit)) return std::unexpected(not_conforming(target->name, unit));
    // Example: 3 km in m is 3 x 1000 / 1 = 3000.
    return value * unit.factor / target->factor;
}

std::expected<double, QuantaError> Quantity::value_in(const Unit& target) const {
    if (!target.conforms(unit)) return std::unexpected(error(QuantaError::Kind::NonConforming));
    return value * unit.factor / target.factor;
}

std::expected<Quantity, QuantaError> Quantity::root(int32_t n) const {
    auto dims = dims_root(unit.dims, n);
    if (!dims) return std::unexpected(dims.error());
    Unit u;
    u.dims = *dims;
    u.name = u.canonical_string();
    // The value is taken in SI because the result's name is the canonical string. For example, 4
    // km2 with n=2 gives (4e6)^(1/2) = 2000.
    return Quantity{std::move(u), std::pow(value_si(), 1.0 / n)};
}

std::expected<Quantity, QuantaError> Quantity::pow(int32_t n) const {
    auto dims = dims_times(unit.dims, n);
    if (!dims) return std::unexpected(dims.error());
    // Example: 3 km to the power 2 gives the value 9, the factor 1e6 and the name "(km)2". The
    // parentheses keep a compound name such as "km/(s)" whole, and made_unit refuses the result
    // past the nesting limit.
    auto u = made_unit("(" + unit.name + ")" + std::to_string(n), *dims, power_int(unit.factor, n));
    if (!u) return std::unexpected(std::move(u.error()));
    return Quantity{std::move(*u), power_int(value, n)};
}

Quantity negate(const Quantity& q) { return Quantity{q.unit, -q.value}; }

std::expected<Quantity, QuantaError> add(const Quantity& a, const Quantity& b) {
    if (!a.unit.conforms(b.unit)) return std::unexpected(error(QuantaError::Kind::AddDimensions));
    // Example: 1 km + 500 m is 1 + 500 x 1 / 1000 = 1.5 km.
    return Quantity{a.unit, a.value + b.value * b.unit.factor / a.unit.factor};
}

std::expected<Quantity, QuantaError> subtract(const Quantity& a, const Quantity& b) {
    if (!a.unit.conforms(b.unit)) return std::unexpected(error(QuantaError::Kind::SubtractDimensions));
    return Quantity{a.unit, a.value - b.value * b.unit.factor / a.unit.factor};
}

std::expected<Quantity, QuantaError> multiply(const Quantity& a, const Quantity& b) {
    auto dims = dims_sum(a.unit.dims, b.unit.dims, 1);
    if (!dims) return std::unexpected(dims.error());
    std::string name;
    // An empty operand name is left out, so 2 times 3 km is named "km", not ".km".
    if (a.unit.name.empty()) {
        name = b.unit.name;
    } else if (b.unit.name.empty()) {
        name = a.unit.name;
    } else {
        name.reserve(a.unit.name.size() + 1 + b.unit.name.size());
        name += a.unit.name;
        name += '.';
        name += b.unit.name;
    }
    return Quantity{Unit{std::move(name), *dims, a.unit.factor * b.unit.factor}, a.value * b.value};
}

std::expected<Quantity, QuantaError> divide(const Quantity& a, const Quantity& b) {
    auto dims = dims_sum(a.unit.dims, b.unit.dims, -1);
    if (!dims) return std::unexpected(dims.error());
    std::string name = a.unit.name;
    // An empty divisor name adds nothing. Otherwise it is wrapped in parentheses, as in "km/(s)",
    // and the name goes through made_unit's nesting check.
    if (!b.unit.name.empty()) {
        name.reserve(a.unit.name.size() + 3 + b.unit.name.size());
        name += "/(";
        name += b.unit.name;
        name += ')';
    }
    auto u = made_unit(std::move(name), *dims, a.unit.factor / b.unit.factor);
    if (!u) return std::unexpected(std::move(u.error()));
    return Quantity{std::move(*u), a.value / b.value};
}

bool equal(const Quantity& a, const Quantity& b) {
    if (!a.unit.conforms(b.unit)) return false;
    double va = a.value_si(), vb = b.value_si();
    // The bound scales with |va| alone and has a floor of 1, so below magnitude 1 it is 1e-12
    // absolute: 1e-15 equals 0.
    return std::fabs(va - vb) <= std::fmax(std::fabs(va), 1.0) * 1e-12;
}

bool near(const Quantity& a, const Quantity& b, double prec) {
    if (!a.unit.conforms(b.unit)) return false;
    double va = a.value_si(), vb = b.value_si();
    // The 1e-300 floor lets two zeros be near each other. Against a nonzero value, zero is near
    // only when prec is at least 1.
    return std::fabs(va - vb) <= prec * std::fmax(std::fmax(std::fabs(va), std::fabs(vb)), 1e-300);
}

bool near_abs(const Quantity& a, const Quantity& b, double prec) {
    if (!a.unit.conforms(b.unit)) return false;
    return std::fabs(a.value_si() - b.value_si()) <= prec;
}

std::expected<Quantity, QuantaError> ceil(const Quantity& q) { return rounded(q, std::ceil); }
std::expected<Quantity, QuantaError> floor(const Quantity& q) { return rounded(q, std::floor); }

const char* function_name(Function f) {
    switch (f) {
        case Function::Sin: return "sin";
        case Function::Cos: return "cos";
        case Function::Tan: return "tan";
        case Function::Asin: return "asin";
        case Function::Acos: return "acos";
        case Function::Atan: return "atan";
        case Function::Exp: return "exp";
        case Function::Log: return "log";
        case Function::Log10: return "log10";
    }
    return "?";
}

std::expected<Quantity, QuantaError> apply(Function f, const Quantity& q) {
    bool trig = f != Function::Exp && f != Function::Log && f != Function::Log10;
    double x;
    // Any radian exponent sends the value through in_radians, which accepts only a pure angle. A
    // rad2 argument therefore fails as not conforming to "rad" rather than as an illegal unit
    // type.
    if (trig && q.unit.dims[kRadian] != 0) {
        auto rad = in_radians(q);
        if (!rad) return std::unexpected(std::move(rad.error()));
        x = *rad;
    } else if (q.unit.is_dimensionless()) {
        x = q.value_si();
    } else {
        // Any other unit, including an argument of exp, log or log10 that is not dimensionless,
        // gives IllegalUnitType with the function name and the unit name.
        return std::unexpected(error(QuantaError::Kind::IllegalUnitType, function_name(f), q.unit.name));
    }
    double r = 0;
    switch (f) {
        case Function::Sin: r = std::sin(x); break;
        case Function::Cos: r = std::cos(x); break;
        case Function::Tan: r = std::tan(x); break;
        case Function::Asin: r = std::asin(x); break;
        case Function::Acos: r = std::acos(x); break;
        case Function::Atan: r = std::atan(x); break;
        case Function::Exp: r = std::exp(x); break;
        case Function::Log: r = std::log(x); break;
        case Function::Log10: r = std::log10(x); break;
    }
    return Quantity::dimensionless(r);
}

std::expected<Quantity, QuantaError> atan2(const Quantity& a, const Quantity& b) {
    // Conformity is checked first, so an angle paired with a number fails with Atan2Conform before
    // either one is converted.
    if (!a.unit.conforms(b.unit)) return std::unexpected(error(QuantaError::Kind::Atan2Conform));
    double y, x;
    if (a.unit.dims[kRadian] != 0) {
        auto ya = in_radians(a);
        if (!ya) return std::unexpected(std::move(ya.error()));
        auto xb = in_radians(b);
        if (!xb) return std::unexpected(std::move(xb.error()));
        y = *ya;
        x = *xb;
    } else if (a.unit.is_dimensionless()) {
        // Dimensionless values are taken in SI, so atan2 of 1 % and 2 % uses 0.01 and 0.02.
        y = a.value_si();
        x = b.value_si();
    } else {
        return std::unexpected(error(QuantaError::Kind::IllegalUnitType, "atan2", a.unit.name));
    }
    return Quantity::dimensionless(std::atan2(y, x));
}

std::expected<void, QuantaError> set_value(Quantity& q, const Quantity& other) {
    if (!q.unit.conforms(other.unit)) {
        return std::unexpected(error(QuantaError::Kind::AssureNonConforming));
    }
    // q keeps its unit. Example: q = 1 km and other = 500 m give q.value = 500 x 1 / 1000 = 0.5.
    q.value = other.value * other.unit.factor / q.unit.factor;
    return {};
}

std::expected<void, QuantaError> convert(Quantity& q, const Quantity& other) {
    if (!q.unit.conforms(other.unit)) {
        return std::unexpected(error(QuantaError::Kind::AssureNonConforming));
    }
    // The conformity check and the parse both happen before q is changed, so on any error q keeps
    // its value and unit.
    auto unit = parse_unit(other.unit.name);
    if (!unit) return std::unexpected(std::move(unit.error()));
    // The value is converted with the newly parsed factor, so 1.5 km converted to a quantity in m
    // becomes 1500 m.
    q.value = q.value * q.unit.factor / unit->factor;
    q.unit = std::move(*unit);
    return {};
}

std::string display_form(const Quantity& q) { return format_g(q.value, 5) + " " + q.unit.name; }

std::string plain_form(const Quantity& q) { return format_g(q.value, 6) + " " + q.unit.name; }

std::string formatted_form(const Quantity& q) {
    if (std::isfinite(q.value)) {
        // Only finite values reach the sexagesimal texts. An infinite time prints as plain_form
        // with its unit, while to_time gives the bare "inf".
        if (q.unit.is_exactly(kSecond)) return time_text(q.value_si() / kSecondsPerDay);
        if (q.unit.is_exactly(kRadian)) return angle_text(q.value_si());
    }
    return plain_form(q);
}

std::string canonical_form(const Quantity& q) {
    return format_g(q.value_si(), 5) + " " + q.unit.canonical_string();
}

std::expected<double, QuantaError> to_unix_time(const Quantity& q) {
    auto days = in_days(q);
    if (!days) return std::unexpected(std::move(days.error()));
    // MJD 40587 is 1970-01-01, the Unix epoch, so 40588 d gives 86400 s.
    return (*days - 40587) * kSecondsPerDay;
}

std::expected<std::string, QuantaError> to_angle(const Quantity& q) {
    auto rad = in_radians(q);
    if (!rad) return std::unexpected(std::move(rad.error()));
    return angle_text(*rad);
}

std::expected<std::string, QuantaError> to_time(const Quantity& q) {
    auto days = in_days(q);
    if (!days) return std::unexpected(std::move(days.error()));
    return time_text(*days);
}

std::optional<QuantityText> split_quantity_text(std::string_view text) {
    std::string_view t = trim_white_space(text);
    size_t i = 0;
    // Only one leading sign is taken. The run that follows stops at the first character outside
    // 0-9 . e E x.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t start = i;
    while (i < t.size() && (is_digit(t[i]) || t[i] == '.' || t[i] == 'e' || t[i] == 'E' || t[i] == 'x')) ++i;
    std::string_view run = t.substr(start, i - start);
    // An empty text or a bare sign leaves the run empty, so the function returns here before t[0]
    // is read below.
    if (!is_decimal(run)) return std::nullopt;
    double v = decimal_value(run);
    if (t[0] == '-') v = -v;
    // The unit view starts right after the run and may be empty ("10") or begin with blanks ("+2
    // km/s").
    return QuantityText{v, t.substr(i)};
}

}  // namespace orvala::quanta
