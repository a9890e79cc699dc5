// What every function of the library shares: the answer of a family for a
// name it may not have, the argument-count messages, and the integer
// arithmetic that saturates instead of wrapping.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "taql/eval/value.h"

namespace orvala::taql {

// A family's answer: none when the name is not one of its functions.
// (It keeps the value and the error apart rather than holding a result:
// the error type converts from anything, and some compilers cannot then
// decide whether a result is copyable.)
class FuncAnswer {
public:
    FuncAnswer(std::nullopt_t) {}
    FuncAnswer(TqValue v) : has_(true), value_(std::move(v)) {}
    FuncAnswer(TaqlExpected<TqValue> v) : has_(true) {
        if (v) value_ = std::move(*v);
        else error_.emplace(std::move(v.error()));
    }
    FuncAnswer(std::unexpected<TaqlError> e) : has_(true) { error_.emplace(std::move(e.error())); }
    explicit operator bool() const { return has_; }
    TaqlExpected<TqValue> take() {
        if (error_) return std::unexpected(std::move(*error_));
        return std::move(value_);
    }

private:
    bool has_ = false;
    TqValue value_;
    std::optional<TaqlError> error_;
};
using Args = std::span<const TqValue>;

// "NAME expects N argument(s), got K", when the count is not n.
inline std::optional<TaqlError> arity(std::string_view name, Args args, size_t n) {
    if (args.size() == n) return std::nullopt;
    return TaqlError::eval(std::string(name) + " expects " + std::to_string(n) + " argument(s), got " +
                           std::to_string(args.size()));
}

// "NAME expects LO or HI arguments, got K", when the count is neither.
inline std::optional<TaqlError> arity_range(std::string_view name, Args args, size_t lo, size_t hi) {
    if (args.size() == lo || args.size() == hi) return std::nullopt;
    return TaqlError::eval(std::string(name) + " expects " + std::to_string(lo) + " or " + std::to_string(hi) +
                           " arguments, got " + std::to_string(args.size()));
}

inline TaqlExpected<TqValue> fail(TaqlError e) { return std::unexpected(std::move(e)); }
inline TaqlExpected<TqValue> fail(std::string text) { return std::unexpected(TaqlError::eval(std::move(text))); }
inline TaqlExpected<TqValue> fail(const char* text) { return fail(std::string(text)); }

// "NAME on non-number V".
inline TaqlError non_number(std::string_view name, const TqValue& v) {
    return TaqlError::eval(std::string(name) + " on non-number " + value_debug(v));
}

inline constexpr int64_t kIntMax = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();

// A float truncated toward zero, saturating at the 64-bit limits; NaN is 0.
inline int64_t trunc_saturating(double f) {
    if (std::isnan(f)) return 0;
    if (f >= 9223372036854775808.0) return kIntMax;
    if (f < -9223372036854775808.0) return kIntMin;
    return static_cast<int64_t>(f);
}

// a * b, saturating at the limits.
inline int64_t mul_saturating(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_mul_overflow(a, b, &r)) return r;
    return (a < 0) != (b < 0) ? kIntMin : kIntMax;
}

// |x| with the minimum integer staying itself.
inline int64_t abs_wrapping(int64_t x) { return x < 0 ? static_cast<int64_t>(0ULL - static_cast<uint64_t>(x)) : x; }

// Bool and Int as an integer.
inline std::optional<int64_t> as_int(const TqValue& v) {
    if (const auto* i = v.get<int64_t>()) return *i;
    if (const auto* b = v.get<bool>()) return *b ? 1 : 0;
    return std::nullopt;
}

}  // namespace orvala::taql
