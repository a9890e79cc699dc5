/*
 * Chooses a kernel for a function call over typed lanes. vector_kernel refuses any call with an
 * untyped Val argument. For the elementary numeric functions on Bool, Int and Float lanes it
 * builds direct loops. For any other call, result_type decides from the name and the argument
 * types whether the result kind is fixed; if it is, through_library runs scalar_func row by row
 * and stores each value into a lane of that kind. Every kernel reads rows through Vec::at and
 * records per-row failures with vec_fail.
 */
#include "taql/func/vector_func.h"

#include <algorithm>
#include <initializer_list>

#include "taql/agg/stats.h"
#include "taql/eval/functions.h"
#include "taql/func/numbers.h"

namespace orvala::taql {

namespace {

using T = Vec::Type;

// Bool counts as numeric because num reads it as 0 or 1.
bool numeric(T t) { return t == T::Bool || t == T::Int || t == T::Float; }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Element r of a numeric lane as a double / as it is.
double num(const Vec& a, size_t r) {
    // at(r) gives the slot of row r in the lane's storage, so the b, i or f vector is indexed by
    // k, not by r.
    const size_t k = a.at(r);
    switch (a.type) {
        case T::Bool: return a.b[k];
        case T::Int: return static_cast<double>(a.i[k]);
        // Any other type is read as Float. Callers use num only on lanes that numeric() accepted.
        default: return a.f[k];
    }
}

// A loop over rows writing one typed result per row.
template <class F>
VecKernel loop(T type, F f) {
    // The kernel holds a copy of f and calls it for every row, including rows where an argument
    // failed. The caller overwrites those rows afterwards.
    return {type, [f](std::span<const Vec* const> args, size_t n, Vec& out) {
                for (size_t r = 0; r < n; ++r) f(args, r, out);
            }};
}

// The result type of a library call on arguments of these types, when it
// does not depend on the values; none otherwise.
std::optional<T> result_type(std::string_view name, std::span<const T> types) {
    // An empty type list counts as all numeric, so SUM, SUMSQR, PRODUCT, MIN and MAX with no
    // arguments are typed Int.
    const bool all_numeric = std::all_of(types.begin(), types.end(), numeric);
    if (one_of(name, {"UPPER", "UPCASE", "TOUPPER", "TO_UPPER", "LOWER", "DOWNCASE", "TOLOWER", "TO_LOWER",
                      "CAPITALIZE", "SREVERSE", "REVERSESTRING", "SUBSTR", "SUBSTRING", "TRIM", "LTRIM", "RTRIM",
                      "REPLACE", "STRING", "STR", "HMS", "DMS", "CDOW", "CWEEKDAY", "CMONTH", "CDATE", "CTIME",
                      "CTOD", "CDATETIME"}))
        return T::Str;
    if (one_of(name, {"STRLENGTH", "LEN", "YEAR", "MONTH", "DAY", "DOW", "WEEKDAY", "WEEK", "NDIM", "NTRUE",
                      "NFALSE", "SIGN"}))
        return T::Int;
    // Without arguments, NELEMENTS and COUNT get no fixed type here.
    if (one_of(name, {"NELEMENTS", "COUNT"}) && !types.empty()) return T::Int;
    if (one_of(name, {"MJD", "DATETIME", "MJDTODATE", "DATE", "TIME", "MEAN", "AVG", "RMS", "VARIANCE", "STDDEV",
                      "SAMPLEVARIANCE", "SAMPLESTDDEV", "AVDEV", "MEDIAN", "FRACTILE", "REAL", "IMAG", "AMPL",
                      "AMPLITUDE", "ARG", "PHASE", "C", "E", "PI"}))
        return T::Float;
    if (one_of(name, {"ANY", "ALL", "ISNULL", "ISDEFINED", "ISNAN", "ISINF", "ISFINITE"})) return T::Bool;
    // The result is Int unless some argument is Float, so SUM over Int and Bool lanes stays Int.
    if (one_of(name, {"SUM", "SUMSQR", "PRODUCT", "MIN", "MAX"}) && all_numeric) {
        const bool any_float = std::find(types.begin(), types.end(), T::Float) != types.end();
        return any_float ? T::Float : T::Int;
    }
    // IIF has a fixed type only when both branches share a lane type. The type of the condition is
    // not looked at.
    if (name == "IIF" && types.size() == 3 && types[1] == types[2]) return types[1];
    return std::nullopt;
}

// Value by value through scalar_func, into a typed lane.
VecKernel through_library(std::string name, T type) {
    return {type, [name = std::move(name), type](std::span<const Vec* const> args, size_t n, Vec& out) {
                // vals is allocated once and reused for every row.
                std::vector<TqValue> vals(args.size());
                for (size_t r = 0; r < n; ++r) {
                    bool failed = false;
                    // A row where any argument failed is skipped and left untouched; the caller
                    // gives it that argument's failure.
                    for (const Vec* a : args) failed |= a->failed(r);
                    if (failed) continue;
                    for (size_t j = 0; j < args.size(); ++j) vals[j] = args[j]->value(r);
                    auto v = scalar_func(name, vals);
                    if (!v) {
                        // A library error fails only this row, and the loop goes on with the next
                        // one.
                        vec_fail(out, r, n, std::move(v.error()));
                        continue;
                    }
                    // result_type() names the one kind each call gives; a
                    // value of another kind would be a fault of that table.
                    bool fits = true;
                    switch (type) {
                        // The comma expression stores the value only when get<> found one of that
                        // kind, then yields true. Otherwise fits is false and the row is failed
                        // below.
                        case T::Bool: fits = v->get<bool>() && (out.b[r] = *v->get<bool>(), true); break;
                        case T::Int: fits = v->get<int64_t>() && (out.i[r] = *v->get<int64_t>(), true); break;
                        case T::Float: fits = v->get<double>() && (out.f[r] = *v->get<double>(), true); break;
                        case T::Str:
                            if (auto* s = std::get_if<std::string>(&v->v)) out.s[r] = std::move(*s);
                            else fits = false;
                            break;
                        case T::Val: out.v[r] = std::move(*v); break;
                    }
                    if (!fits) vec_fail(out, r, n, TaqlError::eval("internal: " + name + " gave " + value_debug(*v)));
                }
            }};
}

}  // namespace

std::optional<VecKernel> vector_kernel(std::string_view name, std::span<const T> types) {
    // When any argument is untyped there is no kernel, and the call is evaluated on TqValues.
    if (std::find(types.begin(), types.end(), T::Val) != types.end()) return std::nullopt;
    const size_t n_args = types.size();
    // A call with no arguments gets Val here, which numeric() rejects, so such a call goes
    // straight to result_type.
    const T a0 = n_args ? types[0] : T::Val;
    // The elementary functions of numbers, as loops.
    if (n_args == 1 && numeric(a0)) {
        // The result is Float whether the input is Bool, Int or Float.
        if (MathFn fn = unary_math(name))
            return loop(T::Float, [fn](auto args, size_t r, Vec& o) { o.f[r] = fn(num(*args[0], r)); });
        if (a0 == T::Int) {
            const Vec::Type same = T::Int;
            if (name == "ABS") return loop(same, [](auto a, size_t r, Vec& o) { o.i[r] = abs_wrapping(a[0]->i[a[0]->at(r)]); });
            // Rounding an integer changes nothing, so these kernels copy the value.
            if (one_of(name, {"CEIL", "FLOOR", "ROUND", "INT", "INTEGER"}))
                return loop(same, [](auto a, size_t r, Vec& o) { o.i[r] = a[0]->i[a[0]->at(r)]; });
            // int_square and int_cube saturate rather than overflow. For example, squaring 2^32
            // gives the Int maximum.
            if (one_of(name, {"SQR", "SQUARE"})) return loop(same, [](auto a, size_t r, Vec& o) { o.i[r] = int_square(a[0]->i[a[0]->at(r)]); });
            if (name == "CUBE") return loop(same, [](auto a, size_t r, Vec& o) { o.i[r] = int_cube(a[0]->i[a[0]->at(r)]); });
        }
        if (a0 == T::Float) {
            if (name == "ABS") return loop(T::Float, [](auto a, size_t r, Vec& o) { o.f[r] = std::fabs(a[0]->f[a[0]->at(r)]); });
            if (name == "CEIL") return loop(T::Float, [](auto a, size_t r, Vec& o) { o.f[r] = std::ceil(a[0]->f[a[0]->at(r)]); });
            if (name == "FLOOR") return loop(T::Float, [](auto a, size_t r, Vec& o) { o.f[r] = std::floor(a[0]->f[a[0]->at(r)]); });
            if (name == "ROUND") return loop(T::Float, [](auto a, size_t r, Vec& o) { o.f[r] = std::round(a[0]->f[a[0]->at(r)]); });
        }
        // This branch serves Bool and Float lanes. Bool is read as 0 or 1, the results are Float,
        // and INT truncates into an Int lane.
        if (a0 != T::Int) {
            if (one_of(name, {"SQR", "SQUARE"})) return loop(T::Float, [](auto a, size_t r, Vec& o) { const double x = num(*a[0], r); o.f[r] = x * x; });
            if (name == "CUBE") return loop(T::Float, [](auto a, size_t r, Vec& o) { const double x = num(*a[0], r); o.f[r] = x * (x * x); });
            if (one_of(name, {"INT", "INTEGER"})) return loop(T::Int, [](auto a, size_t r, Vec& o) { o.i[r] = trunc_saturating(num(*a[0], r)); });
        }
    }
    // Both lanes are read as doubles, so mixed argument types such as Int and Bool are accepted.
    if (n_args == 2 && numeric(a0) && numeric(types[1]))
        if (MathFn2 fn = binary_math(name))
            return loop(T::Float, [fn](auto a, size_t r, Vec& o) { o.f[r] = fn(num(*a[0], r), num(*a[1], r)); });
    // Any other call goes through the library only when result_type can fix its kind in advance.
    if (auto t = result_type(name, types)) return through_library(std::string(name), *t);
    return std::nullopt;
}

}  // namespace orvala::taql
