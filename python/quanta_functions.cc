// The module functions of `orvala.quanta` and its three unit dictionaries.
#include <cmath>
#include <limits>
#include <string>

#include "errors.h"
#include "format/quoted.h"
#include "quanta/tables.h"
#include "quanta_bindings.h"
#include "quanta_object.h"

namespace orvala::py {

using quanta::QuantaError;
using quanta::Quantity;

namespace {

using Result = std::expected<Quantity, QuantaError>;

// A Python number as a float (anything with __float__ or __index__);
// nullopt with TypeError `message` otherwise, also for an integer too large
// for a float.
std::optional<double> number_of(PyObject* obj, const char* message) {
    if (!PyUnicode_Check(obj)) {
        double v = PyFloat_AsDouble(obj);
        if (!(v == -1.0 && PyErr_Occurred())) return v;
        PyErr_Clear();
    }
    PyErr_SetString(PyExc_TypeError, message);
    return std::nullopt;
}

PyObject* f_quantity(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a("quantity", {"value", "unit"}, 1);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        PyObject* value = a[0];
        PyObject* unit = a[1];
        if (unit == nullptr || unit == Py_None) {
            if (PyUnicode_Check(value)) {
                auto s = utf8_of(value);
                if (!s) return nullptr;
                auto split = quanta::split_quantity_text(*s);
                if (!split) return raise_value_error("invalid quantity string " + quoted_form(*s));
                return quantity_result(Quantity::make(split->unit, split->number));
            }
            if (!number_of(value, "quantity: value must be a number or string")) return nullptr;
            return raise_type_error("quantity: a unit is required");
        }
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
    PyRef k = PyRef::steal(PyUnicode_FromString(key));
    if (!k) return nullptr;
    PyObject* item = PyDict_GetItemWithError(d, k.get());
    if (item == nullptr && !PyErr_Occurred()) raise_value_error(missing);
    return item;
}

PyObject* f_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a("from_dict", {"d"}, 1);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        PyObject* d = a[0];
        if (!PyDict_Check(d)) {
            a.wrong_type(0, "dict");
            return nullptr;
        }
        PyObject* value = dict_item(d, "value", "from_dict: missing 'value'");
        if (value == nullptr) return nullptr;
        auto v = number_of(value, "from_dict: 'value' must be a number");
        if (!v) return nullptr;
        PyObject* unit = dict_item(d, "unit", "from_dict: missing 'unit'");
        if (unit == nullptr) return nullptr;
        if (!PyUnicode_Check(unit)) return raise_type_error("from_dict: 'unit' must be a string");
        auto u = utf8_of(unit);
        if (!u) return nullptr;
        return quantity_result(Quantity::make(*u, *v));
    });
}

PyObject* f_is_quantity(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a("is_quantity", {"obj"}, 1);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        return PyBool_FromLong(is_quantity_object(a[0]));
    });
}

PyObject* f_near(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a("near", {"a", "b", "prec"}, 2);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        const Quantity* x = quantity_arg(a, 0);
        const Quantity* y = x == nullptr ? nullptr : quantity_arg(a, 1);
        if (y == nullptr) return nullptr;
        double prec = 1e-13;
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
        Args a("nearabs", {"a", "b", "prec"}, 3);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        const Quantity* x = quantity_arg(a, 0);
        const Quantity* y = x == nullptr ? nullptr : quantity_arg(a, 1);
        if (y == nullptr) return nullptr;
        auto p = a.real(2);
        if (!p) return nullptr;
        return PyBool_FromLong(quanta::near_abs(*x, *y, *p));
    });
}

// The integer argument n of pow and root: a Python int, used as a 32-bit
// exponent. One outside that range cannot be an exponent of a unit.
std::optional<int64_t> exponent_arg(const Args& a, size_t i) {
    if (!PyLong_Check(a[i])) return a.wrong_type(i, "int");
    return a.int64(i);
}

bool fits_exponent(int64_t n) {
    return n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max();
}

PyObject* exponent_out_of_range() {
    return raise_quanta(QuantaError{QuantaError::Kind::ExponentOutOfRange, {}, {}});
}

PyObject* f_pow(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a("pow", {"q", "n"}, 2);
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
        Args a("root", {"q", "n"}, 2);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        const Quantity* q = quantity_arg(a, 0);
        if (q == nullptr) return nullptr;
        auto n = exponent_arg(a, 1);
        if (!n) return nullptr;
        if (*n == 0) return raise_value_error("root: zero index");
        if (!fits_exponent(*n)) return exponent_out_of_range();
        return quantity_result(q->root(static_cast<int32_t>(*n)));
    });
}

// A function of one quantity `q`.
template <class Fn>
PyObject* unary(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Fn fn) {
    return guarded([&]() -> PyObject* {
        Args a(name, {"q"}, 1);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        const Quantity* q = quantity_arg(a, 0);
        if (q == nullptr) return nullptr;
        return quantity_result(fn(*q));
    });
}

#define UNARY(fname, expr)                                                                         \
    PyObject* f_##fname(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {   \
        return unary(#fname, args, nargs, kwnames, [](const Quantity& q) -> Result { return expr; }); \
    }

UNARY(sqrt, q.root(2))
UNARY(abs, (Quantity{q.unit, std::fabs(q.value)}))
UNARY(ceil, quanta::ceil(q))
UNARY(floor, quanta::floor(q))
UNARY(sin, quanta::apply(quanta::Function::Sin, q))
UNARY(cos, quanta::apply(quanta::Function::Cos, q))
UNARY(tan, quanta::apply(quanta::Function::Tan, q))
UNARY(asin, quanta::apply(quanta::Function::Asin, q))
UNARY(acos, quanta::apply(quanta::Function::Acos, q))
UNARY(atan, quanta::apply(quanta::Function::Atan, q))
UNARY(exp, quanta::apply(quanta::Function::Exp, q))
UNARY(log, quanta::apply(quanta::Function::Log, q))
UNARY(log10, quanta::apply(quanta::Function::Log10, q))

PyObject* f_atan2(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a("atan2", {"a", "b"}, 2);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        const Quantity* x = quantity_arg(a, 0);
        const Quantity* y = x == nullptr ? nullptr : quantity_arg(a, 1);
        if (y == nullptr) return nullptr;
        return quantity_result(quanta::atan2(*x, *y));
    });
}

// ---- The dictionaries ----

PyObject* text(std::string_view s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict");
}

// [text, quantity] as a new list.
PyObject* pair(std::string_view first, Result q) {
    PyRef a = PyRef::steal(text(first));
    if (!a) return nullptr;
    PyRef b = PyRef::steal(quantity_result(std::move(q)));
    if (!b) return nullptr;
    PyObject* list = PyList_New(2);
    if (list == nullptr) return nullptr;
    PyList_SET_ITEM(list, 0, a.release());
    PyList_SET_ITEM(list, 1, b.release());
    return list;
}

bool set_item(PyObject* dict, std::string_view key, PyObject* value) {
    PyRef v = PyRef::steal(value);
    PyRef k = PyRef::steal(text(key));
    return v && k && PyDict_SetItem(dict, k.get(), v.get()) == 0;
}

// One of the 38 described units: its factor in its canonical unit.
Result unit_in_base_units(std::string_view name) {
    auto unit = quanta::parse_unit(name);
    if (!unit) return std::unexpected(std::move(unit.error()));
    auto base = quanta::parse_unit(unit->canonical_string());
    if (!base) return std::unexpected(std::move(base.error()));
    return Quantity{std::move(*base), unit->factor};
}

}  // namespace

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

#define QUANTA_FN(var, name, fn, doc) \
    PyMethodDef var = {name, ORVALA_FASTCALL(fn), METH_FASTCALL | METH_KEYWORDS, doc}

QUANTA_FN(quanta_quantity_def, "quantity", f_quantity,
          "quantity(value, unit=None)\n--\n\n"
          "A Quantity: quantity(1.5, 'Jy'), or one string with the number first:\n"
          "quantity('1.5Jy'), quantity('+2 km/s'); a string without a unit is\n"
          "dimensionless.");
QUANTA_FN(quanta_is_quantity_def, "is_quantity", f_is_quantity,
          "is_quantity(obj)\n--\n\nWhether `obj` is a Quantity.");
QUANTA_FN(quanta_near_def, "near", f_near,
          "near(a, b, prec=None)\n--\n\n"
          "Whether two quantities have the same dimensions and values equal to\n"
          "within the relative tolerance `prec` (default 1e-13).");
QUANTA_FN(quanta_nearabs_def, "nearabs", f_nearabs,
          "nearabs(a, b, prec)\n--\n\n"
          "Whether two quantities have the same dimensions and values (in SI base\n"
          "units) that differ by at most `prec`.");
QUANTA_FN(quanta_from_dict_def, "from_dict", f_from_dict,
          "from_dict(d)\n--\n\nThe Quantity of a dict {'value': number, 'unit': str}.");
QUANTA_FN(quanta_pow_def, "pow", f_pow,
          "pow(q, n)\n--\n\nq to the integer power n; the unit is named '(unit)n'.");
QUANTA_FN(quanta_root_def, "root", f_root,
          "root(q, n)\n--\n\n"
          "The n-th root of q in SI base units; odd exponents are divided away.");
QUANTA_FN(quanta_sqrt_def, "sqrt", f_sqrt, "sqrt(q)\n--\n\nThe square root: root(q, 2).");
QUANTA_FN(quanta_abs_def, "abs", f_abs, "abs(q)\n--\n\nThe absolute value, in q's unit.");
QUANTA_FN(quanta_sin_def, "sin", f_sin,
          "sin(q)\n--\n\nThe sine of an angle or a dimensionless number.");
QUANTA_FN(quanta_cos_def, "cos", f_cos,
          "cos(q)\n--\n\nThe cosine of an angle or a dimensionless number.");
QUANTA_FN(quanta_tan_def, "tan", f_tan,
          "tan(q)\n--\n\nThe tangent of an angle or a dimensionless number.");
QUANTA_FN(quanta_asin_def, "asin", f_asin,
          "asin(q)\n--\n\nThe arcsine, in radians as a dimensionless number.");
QUANTA_FN(quanta_acos_def, "acos", f_acos,
          "acos(q)\n--\n\nThe arccosine, in radians as a dimensionless number.");
QUANTA_FN(quanta_atan_def, "atan", f_atan,
          "atan(q)\n--\n\nThe arctangent, in radians as a dimensionless number.");
QUANTA_FN(quanta_atan2_def, "atan2", f_atan2,
          "atan2(a, b)\n--\n\n"
          "The angle of the point (b, a), in radians as a dimensionless number;\n"
          "a and b are angles or dimensionless numbers of the same dimensions.");
QUANTA_FN(quanta_exp_def, "exp", f_exp, "exp(q)\n--\n\nThe exponential of a dimensionless number.");
QUANTA_FN(quanta_log_def, "log", f_log,
          "log(q)\n--\n\nThe natural logarithm of a dimensionless number.");
QUANTA_FN(quanta_log10_def, "log10", f_log10,
          "log10(q)\n--\n\nThe decimal logarithm of a dimensionless number.");
QUANTA_FN(quanta_ceil_def, "ceil", f_ceil,
          "ceil(q)\n--\n\nThe value rounded up to an integral value, in q's unit.");
QUANTA_FN(quanta_floor_def, "floor", f_floor,
          "floor(q)\n--\n\nThe value rounded down to an integral value, in q's unit.");

}  // namespace orvala::py
