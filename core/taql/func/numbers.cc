/*
 * Elementary math and complex numbers for the function library. number_func checks names in a
 * fixed order: the constants first, then the unary table reached through unary_math, the binary
 * functions through binary_math, and last the functions that keep Ints as Ints where they can
 * (ABS, the rounding functions, SQR/CUBE, INT). unary_math and binary_math return a function
 * pointer, or nullptr for an unknown name. complex_func represents a complex number as a
 * two-element [re, im] list of Floats.
 */
#include "taql/func/numbers.h"

#include <numbers>

#include "taql/func/library.h"

namespace orvala::taql {

namespace {

double ln(double x) { return std::log(x); }

struct Named1 {
    std::string_view name;
    MathFn fn;
};

// LOG and LN both map to the natural logarithm.
const Named1 kUnary[] = {
    {"SQRT", [](double x) { return std::sqrt(x); }},   {"CBRT", [](double x) { return std::cbrt(x); }},
    {"EXP", [](double x) { return std::exp(x); }},     {"LOG", ln},
    {"LN", ln},                                        {"LOG10", [](double x) { return std::log10(x); }},
    {"SIN", [](double x) { return std::sin(x); }},     {"COS", [](double x) { return std::cos(x); }},
    {"TAN", [](double x) { return std::tan(x); }},     {"ASIN", [](double x) { return std::asin(x); }},
    {"ACOS", [](double x) { return std::acos(x); }},   {"ATAN", [](double x) { return std::atan(x); }},
    {"SINH", [](double x) { return std::sinh(x); }},   {"COSH", [](double x) { return std::cosh(x); }},
    {"TANH", [](double x) { return std::tanh(x); }},
};

// Ceiling, floor and rounding with halves away from zero, on Floats; Ints
// stay as they are.
TaqlExpected<TqValue> rounding(std::string_view name, const char* text, double (*fn)(double), Args args) {
    // An Int comes back unchanged. Any value that is neither Int nor Float fails with a message
    // such as "ceil(V)".
    if (auto e = arity(name, args, 1)) return fail(*e);
    if (const auto* i = args[0].get<int64_t>()) return TqValue(*i);
    if (const auto* f = args[0].get<double>()) return TqValue(fn(*f));
    return fail(std::string(text) + "(" + value_debug(args[0]) + ")");
}

}  // namespace

MathFn unary_math(std::string_view name) {
    for (const auto& u : kUnary)
        if (u.name == name) return u.fn;
    return nullptr;
}

MathFn2 binary_math(std::string_view name) {
    if (name == "ATAN2") return [](double a, double b) { return std::atan2(a, b); };
    if (name == "POW") return [](double a, double b) { return std::pow(a, b); };
    if (name == "FMOD") return [](double a, double b) { return std::fmod(a, b); };
    return nullptr;
}

FuncAnswer number_func(std::string_view name, Args args) {
    // The constants ignore any arguments. Every other branch runs arity before dereferencing x, so
    // x is only read when one is present.
    const TqValue* x = args.empty() ? nullptr : &args[0];
    if (name == "C") return TqValue(299792458.0);
    if (name == "E") return TqValue(std::numbers::e);
    if (name == "PI") return TqValue(std::numbers::pi);
    if (MathFn fn = unary_math(name)) {
        if (auto e = arity(name, args, 1)) return fail(*e);
        const auto v = as_f(*x);
        if (!v) return fail(non_number(name, *x));
        return TqValue(fn(*v));
    }
    if (MathFn2 fn = binary_math(name)) {
        if (auto e = arity(name, args, 2)) return fail(*e);
        const auto a = as_f(args[0]), b = as_f(args[1]);
        if (!a || !b) return fail(name == "ATAN2" ? "atan2(a,b)" : name == "POW" ? "pow(a,b)" : "fmod(a,b)");
        return TqValue(fn(*a, *b));
    }
    if (name == "ABS") {
        if (auto e = arity(name, args, 1)) return fail(*e);
        // abs_wrapping leaves the minimum Int as itself rather than overflowing.
        if (const auto* i = x->get<int64_t>()) return TqValue(abs_wrapping(*i));
        if (const auto* f = x->get<double>()) return TqValue(std::fabs(*f));
        return fail("abs(" + value_debug(*x) + ")");
    }
    if (name == "CEIL") return rounding(name, "ceil", [](double f) { return std::ceil(f); }, args);
    if (name == "FLOOR") return rounding(name, "floor", [](double f) { return std::floor(f); }, args);
    if (name == "ROUND") return rounding(name, "round", [](double f) { return std::round(f); }, args);
    if (name == "SQR" || name == "SQUARE" || name == "CUBE") {
        if (auto e = arity(name, args, 1)) return fail(*e);
        const bool cube = name == "CUBE";
        // Ints go through int_square or int_cube. Other numbers are squared or cubed as doubles,
        // the cube as v*(v*v).
        if (const auto* i = x->get<int64_t>()) return TqValue(cube ? int_cube(*i) : int_square(*i));
        const auto v = as_f(*x);
        if (!v) return fail(std::string(cube ? "cube(" : "square(") + value_debug(*x) + ")");
        return TqValue(cube ? *v * (*v * *v) : *v * *v);
    }
    if (name == "SIGN") {
        if (auto e = arity(name, args, 1)) return fail(*e);
        if (const auto* i = x->get<int64_t>()) return TqValue(int64_t{*i > 0 ? 1 : *i < 0 ? -1 : 0});
        // Any value that as_f cannot read counts as 0.0.
        return TqValue(sign_of(as_f(*x).value_or(0.0)));
    }
    if (name == "INT" || name == "INTEGER") {
        if (auto e = arity(name, args, 1)) return fail(*e);
        if (const auto* i = x->get<int64_t>()) return TqValue(*i);
        const auto v = as_f(*x);
        if (!v) return fail(non_number(name, *x));
        // Truncates toward zero and saturates: 3.9 gives 3, -3.9 gives -3, NaN gives 0 and 1e300
        // gives kIntMax.
        return TqValue(trunc_saturating(*v));
    }
    // Only a Float can be NaN or infinite. So ISFINITE is true when there is no argument or it is
    // not a Float. ISNULL is always false and ISDEFINED always true.
    if (name == "ISNAN") return TqValue(x && x->get<double>() && std::isnan(*x->get<double>()));
    if (name == "ISINF") return TqValue(x && x->get<double>() && std::isinf(*x->get<double>()));
    if (name == "ISFINITE") return TqValue(!x || !x->get<double>() || std::isfinite(*x->get<double>()));
    if (name == "ISNULL") return TqValue(false);
    if (name == "ISDEFINED") return TqValue(true);
    return std::nullopt;
}

// COMPLEX requires two numbers and stores both as Floats. NORM of an Int returns |i| as an Int.
// Every other case reads complex_parts, and the names not handled earlier (AMPL, AMPLITUDE, NORM)
// fall to hypot at the end. For example, [3,4] gives 5, and ARG gives atan2(4,3).
FuncAnswer complex_func(std::string_view name, Args args) {
    if (name == "COMPLEX" || name == "FORMCOMPLEX") {
        if (auto e = arity(name, args, 2)) return fail(*e);
        for (const auto& a : args)
            if (!a.is_number()) return fail(std::string(name) + "(a,b): non-number " + value_debug(a));
        return TqValue(std::vector<TqValue>{TqValue(*as_f(args[0])), TqValue(*as_f(args[1]))});
    }
    const bool known = name == "REAL" || name == "IMAG" || name == "AMPL" || name == "AMPLITUDE" || name == "NORM" ||
                       name == "ARG" || name == "PHASE" || name == "CONJ";
    if (!known) return std::nullopt;
    if (auto e = arity(name, args, 1)) return fail(*e);
    if (name == "NORM")
        if (const auto* i = args[0].get<int64_t>()) return TqValue(abs_wrapping(*i));
    const auto [re, im] = complex_parts(args[0]);
    if (name == "REAL") return TqValue(re);
    if (name == "IMAG") return TqValue(im);
    if (name == "ARG" || name == "PHASE") return TqValue(std::atan2(im, re));
    if (name == "CONJ") return TqValue(std::vector<TqValue>{TqValue(re), TqValue(-im)});
    return TqValue(std::hypot(re, im));
}

}  // namespace orvala::taql
