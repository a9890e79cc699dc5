// The module functions of `orvala.quanta` and its three unit dictionaries.
#include <cmath>
#include <limits>
#include <string>

#include "errors.h"
#include "format/quoted.h"
#include "quanta/tables.h"
#include "quanta_bindings.h"
#include "quanta_object.h"
#include "signature.h"

namespace orvala::py {

using quanta::QuantaError;
using quanta::Quantity;

namespace {

using Result = std::expected<Quantity, QuantaError>;

// The second entry of a parameter is its default as text; f_quantity treats an omitted unit and an
// explicit None alike and then reads the one-string form.
constexpr Signature kQuantity{
    "quantity", Kind::Function, {{"value"}, {"unit", "None"}},
    "A Quantity: quantity(1.5, 'Jy'), or one string with the number first:\n"
    "quantity('1.5Jy'), quantity('+2 km/s'); a string without a unit is\n"
    "dimensionless."};
constexpr Signature kIsQuantity{"is_quantity", Kind::Function, {{"obj"}}, "Whether `obj` is a Quantity."};
constexpr Signature kNear{
    "near", Kind::Function, {{"a"}, {"b"}, {"prec", "None"}},
    "Whether two quantities have the same dimensions and values equal to\n"
    "within the relative tolerance `prec` (default 1e-13)."};
constexpr Signature kNearabs{
    "nearabs", Kind::Function, {{"a"}, {"b"}, {"prec"}},
    "Whether two quantities have the same dimensions and values (in SI base\n"
    "units) that differ by at most `prec`."};
constexpr Signature kFromDict{"from_dict", Kind::Function, {{"d"}},
                              "The Quantity of a dict {'value': number, 'unit': str}."};
constexpr Signature kPow{"pow", Kind::Function, {{"q"}, {"n"}},
                         "q to the integer power n; the unit is named '(unit)n'."};
constexpr Signature kRoot{"root", Kind::Function, {{"q"}, {"n"}},
                          "The n-th root of q in SI base units; odd exponents are divided away."};
constexpr Signature kSqrt{"sqrt", Kind::Function, {{"q"}}, "The square root: root(q, 2)."};
constexpr Signature kAbs{"abs", Kind::Function, {{"q"}}, "The absolute value, in q's unit."};
constexpr Signature kSin{"sin", Kind::Function, {{"q"}}, "The sine of an angle or a dimensionless number."};
constexpr Signature kCos{"cos", Kind::Function, {{"q"}}, "The cosine of an angle or a dimensionless number."};
constexpr Signature kTan{"tan", Kind::Function, {{"q"}}, "The tangent of an angle or a dimensionless number."};
constexpr Signature kAsin{"asin", Kind::Function, {{"q"}}, "The arcsine, in radians as a dimensionless number."};
constexpr Signature kAcos{"acos", Kind::Function, {{"q"}}, "The arccosine, in radians as a dimensionless number."};
constexpr Signature kAtan{"atan", Kind::Function, {{"q"}}, "The arctangent, in radians as a dimensionless number."};
constexpr Signature kAtan2{
    "atan2", Kind::Function, {{"a"}, {"b"}},
    "The angle of the point (b, a), in radians as a dimensionless number;\n"
    "a and b are angles or dimensionless numbers of the same dimensions."};
constexpr Signature kExp{"exp", Kind::Function, {{"q"}}, "The exponential of a dimensionless number."};
constexpr Signature kLog{"log", Kind::Function, {{"q"}}, "The natural logarithm of a dimensionless number."};
constexpr Signature kLog10{"log10", Kind::Function, {{"q"}}, "The decimal logarithm of a dimensionless number."};
constexpr Signature kCeil{"ceil", Kind::Function, {{"q"}},
                          "The value rounded up to an integral value, in q's unit."};
constexpr Signature kFloor{"floor", Kind::Function, {{"q"}},
                           "The value rounded down to an integral value, in q's unit."};

// A Python number as a float (anything with __float__ or __index__);
// nullopt with TypeError `message` otherwise, also for an integer too large
// for a float.
std::optional<double> number_of(PyObject* obj, const char* message) {
    // Strings are refused before conversion, so a str value gets the caller's `message` and not
    // the interpreter's own TypeError.
    if (!PyUnicode_Check(obj)) {
        double v = PyFloat_AsDouble(obj);
        // A result of -1.0 is an error only when an exception is pending; a genuine -1 or -1.0
        // argument returns here as -1.0.
        if (!(v == -1.0 && PyErr_Occurred())) return v;
        // Drops the interpreter's error (TypeError for a non-number, OverflowError for an int such
        // as 10**400) so that `message` replaces it.
        PyErr_Clear();
    }
    PyErr_SetString(PyExc_TypeError, message);
    return std::nullopt;
}

// Two call forms: a number plus a unit string, or a single string split into number and unit.
// Every failure returns nullptr with an exception set.
PyObject* f_quantity(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kQuantity);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        PyObject* value = a[0];
        PyObject* unit = a[1];
        // With no unit, only a string value can make a quantity; `quantity(1.5)` reaches the
        // TypeError below.
        if (unit == nullptr || unit == Py_None) {
            if (PyUnicode_Check(value)) {
                auto s = utf8_of(value);
                if (!s) return nullptr;
                // A string that cannot be split, such as 'Jy' with no number, becomes a ValueError
                // quoting the text; a unit name that does not parse fails later in Quantity::make.
                auto split = quanta::split_quantity_text(*s);
                if (!split) return raise_value_error("invalid quantity string " + quoted_form(*s));
                return quantity_result(Quantity::make(split->unit, split->number));
            }
            // The number check comes first so that `quantity([1])` reports a bad value, while
            // `quantity(1.5)` passes it and reports the missing unit.
            if (!number_of(value, "quantity: value must be a number or string")) return nullptr;
            return raise_type_error("quantity: a unit is required");
        }
        // The unit's type is checked before the value, so `quantity([1], 5)` reports the unit.
        if (!PyUnicode_Check(unit)) return raise_type_error("quantity: unit must be a string");
        auto v = number_of(value, "quantity: value must be a number or string");
        if (!v) return nullptr;
        auto u = utf8_of(unit);
        if (!u) return nullptr;
        return quantity_result(Quantity::make(*u, *v));
    });
}

// d[key] (borrowed), or nullptr with `missing` raised as ValueError.
PyObject* dict_item(PyObject* d, const char* key, const char* missing) {
    // The key is built as a str, so lookup uses string hashing and equality; `k` is released on
    // return.
    PyRef k = PyRef::steal(PyUnicode_FromString(key));
    if (!k) return nullptr;
    // The returned item is borrowed from `d` and stays valid only while the dict holds it.
    PyObject* item = PyDict_GetItemWithError(d, k.get());
    // A missing key and an error raised during lookup both give nullptr; only the missing key,
    // with no error pending, gets the ValueError.
    if (item == nullptr && !PyErr_Occurred()) raise_value_error(missing);
    return item;
}

PyObject* f_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kFromDict);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        PyObject* d = a[0];
        // Dict subclasses pass this check; anything else is reported through Args naming parameter
        // `d`.
        if (!PyDict_Check(d)) {
            a.wrong_type(0, "dict");
            return nullptr;
        }
        // 'value' is read and checked before 'unit', so a dict lacking both reports 'value'.
        PyObject* value = dict_item(d, "value", "from_dict: missing 'value'");
        if (value == nullptr) return nullptr;
        auto v = number_of(value, "from_dict: 'value' must be a number");
        if (!v) return nullptr;
        PyObject* unit = dict_item(d, "unit", "from_dict: missing 'unit'");
        if (unit == nullptr) return nullptr;
        if (!PyUnicode_Check(unit)) return raise_type_error("from_dict: 'unit' must be a string");
        auto u = utf8_of(unit);
        if (!u) return nullptr;
        // Unit parsing and validation happen in Quantity::make, whose error quantity_result
        // raises.
        return quantity_result(Quantity::make(*u, *v));
    });
}

PyObject* f_is_quantity(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kIsQuantity);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        // Any object that is not a Quantity, including every object before the type exists, gives
        // False, not an error.
        return PyBool_FromLong(is_quantity_object(a[0]));
    });
}

PyObject* f_near(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kNear);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        const Quantity* x = quantity_arg(a, 0);
        // The second argument is read only if the first succeeded, so at most one exception is
        // pending and the single null check below covers both.
        const Quantity* y = x == nullptr ? nullptr : quantity_arg(a, 1);
        if (y == nullptr) return nullptr;
        double prec = 1e-13;
        // An omitted prec and an explicit None both keep the 1e-13 default.
        if (a.given(2) && a[2] != Py_None) {
            auto p = a.real(2);
            if (!p) return nullptr;
            prec = *p;
        }
        return PyBool_FromLong(quanta::near(*x, *y, prec));
    });
}

PyObject* f_nearabs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kNearabs);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        const Quantity* x = quantity_arg(a, 0);
        const Quantity* y = x == nullptr ? nullptr : quantity_arg(a, 1);
        if (y == nullptr) return nullptr;
        // Unlike near, prec has no default, so parse has already rejected a call without it.
        auto p = a.real(2);
        if (!p) return nullptr;
        return PyBool_FromLong(quanta::near_abs(*x, *y, *p));
    });
}

// The integer argument n of pow and root: a Python int, used as a 32-bit
// exponent. One outside that range cannot be an exponent of a unit.
std::optional<int64_t> exponent_arg(const Args& a, size_t i) {
    // Only ints are accepted as exponents; a float such as 2.0 is a TypeError even when it is
    // integral.
    if (!PyLong_Check(a[i])) return a.wrong_type(i, "int");
    return a.int64(i);
}

// The range is checked before the int32 cast, so 2**31 (one above the maximum) raises
// ExponentOutOfRange rather than wrapping to a negative exponent.
bool fits_exponent(int64_t n) {
    return n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max();
}

PyObject* exponent_out_of_range() {
    // Only the kind is set; the error's other fields are left empty.
    return raise_quanta(QuantaError{QuantaError::Kind::ExponentOutOfRange, {}, {}});
}

PyObject* f_pow(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kPow);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        const Quantity* q = quantity_arg(a, 0);
        if (q == nullptr) return nullptr;
        auto n = exponent_arg(a, 1);
        if (!n) return nullptr;
        if (!fits_exponent(*n)) return exponent_out_of_range();
        return quantity_result(q->pow(static_cast<int32_t>(*n)));
    });
}

PyObject* f_root(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kRoot);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        const Quantity* q = quantity_arg(a, 0);
        if (q == nullptr) return nullptr;
        auto n = exponent_arg(a, 1);
        if (!n) return nullptr;
        // Zero is rejected before the range check, so `root(q, 0)` is a ValueError; negative
        // indices pass on to Quantity::root.
        if (*n == 0) return raise_value_error("root: zero index");
        if (!fits_exponent(*n)) return exponent_out_of_range();
        return quantity_result(q->root(static_cast<int32_t>(*n)));
    });
}

// A function of one quantity `q`.
template <const Signature& S, class Fn>
PyObject* unary(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Fn fn) {
    // The signature is a template argument, so each wrapped function parses and reports errors
    // under its own name.
    return guarded([&]() -> PyObject* {
        Args a(S);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        const Quantity* q = quantity_arg(a, 0);
        if (q == nullptr) return nullptr;
        return quantity_result(fn(*q));
    });
}

// Each use defines `f_<fname>` around a capture-less lambda returning Result; an expression that
// yields a plain Quantity, as abs does, converts into a successful Result.
#define UNARY(fname, sig, expr)                                                                  \
    PyObject* f_##fname(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
        return unary<sig>(args, nargs, kwnames, [](const Quantity& q) -> Result { return expr; }); \
    }

// The index is fixed at 2, so sqrt skips the zero and range checks that f_root applies.
UNARY(sqrt, kSqrt, q.root(2))
UNARY(abs, kAbs, (Quantity{q.unit, std::fabs(q.value)}))
UNARY(ceil, kCeil, quanta::ceil(q))
UNARY(floor, kFloor, quanta::floor(q))
UNARY(sin, kSin, quanta::apply(quanta::Function::Sin, q))
UNARY(cos, kCos, quanta::apply(quanta::Function::Cos, q))
UNARY(tan, kTan, quanta::apply(quanta::Function::Tan, q))
UNARY(asin, kAsin, quanta::apply(quanta::Function::Asin, q))
UNARY(acos, kAcos, quanta::apply(quanta::Function::Acos, q))
UNARY(atan, kAtan, quanta::apply(quanta::Function::Atan, q))
UNARY(exp, kExp, quanta::apply(quanta::Function::Exp, q))
UNARY(log, kLog, quanta::apply(quanta::Function::Log, q))
UNARY(log10, kLog10, quanta::apply(quanta::Function::Log10, q))

PyObject* f_atan2(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Argument `a` goes first and `b` second to quanta::atan2, matching the docstring's point (b,
    // a).
    return guarded([&]() -> PyObject* {
        Args a(kAtan2);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        const Quantity* x = quantity_arg(a, 0);
        const Quantity* y = x == nullptr ? nullptr : quantity_arg(a, 1);
        if (y == nullptr) return nullptr;
        return quantity_result(quanta::atan2(*x, *y));
    });
}

// ---- The dictionaries ----

PyObject* text(std::string_view s) {
    // Decoding is strict: table text that is not valid UTF-8 raises UnicodeDecodeError, unlike the
    // "replace" decoding in the Quantity type.
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict");
}

// [text, quantity] as a new list.
PyObject* pair(std::string_view first, Result q) {
    // Both parts are owned by PyRef until the list exists, so a failure at any step releases what
    // was already made; a failed Result raises in quantity_result.
    PyRef a = PyRef::steal(text(first));
    if (!a) return nullptr;
    PyRef b = PyRef::steal(quantity_result(std::move(q)));
    if (!b) return nullptr;
    PyObject* list = PyList_New(2);
    if (list == nullptr) return nullptr;
    // PyList_SET_ITEM steals the references, hence release() rather than get().
    PyList_SET_ITEM(list, 0, a.release());
    PyList_SET_ITEM(list, 1, b.release());
    return list;
}

// Takes ownership of `value`, which may be nullptr from a failed build; stealing it first frees it
// on every path, and a null value makes this return false with its error already set.
bool set_item(PyObject* dict, std::string_view key, PyObject* value) {
    PyRef v = PyRef::steal(value);
    PyRef k = PyRef::steal(text(key));
    // PyDict_SetItem adds its own references, so `k` and `v` drop theirs on return; a repeated key
    // replaces the earlier value.
    return v && k && PyDict_SetItem(dict, k.get(), v.get()) == 0;
}

// One of the 38 described units: its factor in its canonical unit.
Result unit_in_base_units(std::string_view name) {
    // The name is parsed, then its canonical string is parsed again to get the base unit; the
    // result pairs that unit with the factor. A unit parsed with factor 1000 and canonical string
    // 'm' gives 1000 m.
    auto unit = quanta::parse_unit(name);
    if (!unit) return std::unexpected(std::move(unit.error()));
    auto base = quanta::parse_unit(unit->canonical_string());
    if (!base) return std::unexpected(std::move(base.error()));
    return Quantity{std::move(*base), unit->factor};
}

}  // namespace

// Maps each constant's name to its Quantity; any failing row returns nullptr, and the PyRef frees
// the partly filled dict.
PyObject* make_constants_dict() {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const quanta::ConstantRow& row : quanta::kConstants) {
        if (!set_item(dict.get(), row.name, quantity_result(Quantity::make(row.unit, row.value)))) {
            return nullptr;
        }
    }
    return dict.release();
}

// Maps each prefix symbol to [name, dimensionless factor].
PyObject* make_prefixes_dict() {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const quanta::PrefixRow& row : quanta::kPrefixes) {
        if (!set_item(dict.get(), row.symbol, pair(row.name, Quantity::dimensionless(row.factor)))) {
            return nullptr;
        }
    }
    return dict.release();
}

// Maps each unit name to [description, its factor in its canonical unit].
PyObject* make_units_dict() {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const quanta::UnitDescription& row : quanta::kUnitDescriptions) {
        if (!set_item(dict.get(), row.name, pair(row.description, unit_in_base_units(row.name)))) {
            return nullptr;
        }
    }
    return dict.release();
}

// Each def pairs a function with the same Signature its body parses with, so the registered name
// and the parsed name come from one place.
PyMethodDef quanta_quantity_def = method_def<kQuantity>(f_quantity);
PyMethodDef quanta_is_quantity_def = method_def<kIsQuantity>(f_is_quantity);
PyMethodDef quanta_near_def = method_def<kNear>(f_near);
PyMethodDef quanta_nearabs_def = method_def<kNearabs>(f_nearabs);
PyMethodDef quanta_from_dict_def = method_def<kFromDict>(f_from_dict);
PyMethodDef quanta_pow_def = method_def<kPow>(f_pow);
PyMethodDef quanta_root_def = method_def<kRoot>(f_root);
PyMethodDef quanta_sqrt_def = method_def<kSqrt>(f_sqrt);
PyMethodDef quanta_abs_def = method_def<kAbs>(f_abs);
PyMethodDef quanta_sin_def = method_def<kSin>(f_sin);
PyMethodDef quanta_cos_def = method_def<kCos>(f_cos);
PyMethodDef quanta_tan_def = method_def<kTan>(f_tan);
PyMethodDef quanta_asin_def = method_def<kAsin>(f_asin);
PyMethodDef quanta_acos_def = method_def<kAcos>(f_acos);
PyMethodDef quanta_atan_def = method_def<kAtan>(f_atan);
PyMethodDef quanta_atan2_def = method_def<kAtan2>(f_atan2);
PyMethodDef quanta_exp_def = method_def<kExp>(f_exp);
PyMethodDef quanta_log_def = method_def<kLog>(f_log);
PyMethodDef quanta_log10_def = method_def<kLog10>(f_log10);
PyMethodDef quanta_ceil_def = method_def<kCeil>(f_ceil);
PyMethodDef quanta_floor_def = method_def<kFloor>(f_floor);

}  // namespace orvala::py
