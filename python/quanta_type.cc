// The class `Quantity` of `orvala.quanta`: its type object, its methods and
// its operators. Instances are made only by the module functions and the
// operators; the class has no constructor and, having equality, no hash.
#include <cmath>
#include <new>
#include <string>

#include "errors.h"
#include "quanta/format.h"
#include "quanta_bindings.h"
#include "quanta_object.h"
#include "signature.h"
#include "type_builder.h"

namespace orvala::py {

using quanta::QuantaError;
using quanta::Quantity;

namespace {

// Set once by make_quantity_type and never cleared; while it is null, is_quantity_object answers
// false and new_quantity_object builds the type first.
PyTypeObject* g_quantity_type = nullptr;

PyQuantity* as_quantity(PyObject* self) { return reinterpret_cast<PyQuantity*>(self); }

// `q` was built by placement new, so its destructor must run explicitly before tp_free releases
// the memory.
void quantity_dealloc(PyObject* self) {
    as_quantity(self)->q.~Quantity();
    // The type is read before freeing because `self` is invalid afterwards; instances of a heap
    // type hold a reference to it, which is dropped last.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* text(const std::string& s) {
    // Bytes that are not valid UTF-8 in a unit name or formatted text become U+FFFD rather than
    // raising.
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

template <class T>
PyObject* text_result(const std::expected<T, QuantaError>& r) {
    if (!r) return raise_quanta(r.error());
    return text(*r);
}

PyObject* float_result(const std::expected<double, QuantaError>& r) {
    if (!r) return raise_quanta(r.error());
    return PyFloat_FromDouble(*r);
}

// Exclusive use of one object by a mutating method; refused (RuntimeError)
// while another call holds it, so `q.convert(q)` fails and leaves q alone.
class Exclusive {
public:
    // The busy flag is checked and set in one step with the GIL held, and the returned guard
    // clears it when destroyed, including on every error path of the caller.
    static std::optional<Exclusive> take(PyObject* self) {
        PyQuantity* p = as_quantity(self);
        if (p->busy) {
            PyErr_SetString(PyExc_RuntimeError, "Quantity is in use by another call");
            return std::nullopt;
        }
        p->busy = true;
        return Exclusive(p);
    }
    // The source is nulled so that only one guard clears the flag; the move happens when take
    // wraps the guard in an optional.
    Exclusive(Exclusive&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Exclusive(const Exclusive&) = delete;
    ~Exclusive() {
        if (p_ != nullptr) p_->busy = false;
    }
    Quantity& q() { return p_->q; }

private:
    explicit Exclusive(PyQuantity* p) : p_(p) {}
    PyQuantity* p_;
};

// ---- Methods ----

constexpr Signature kGetValue{
    "get_value", Kind::Method, {{"target", "None"}},
    "The value in the quantity's own unit, or converted into `target`:\n"
    "a unit string or another Quantity's unit."};
constexpr Signature kGetUnit{"get_unit", Kind::Method, {}, "The unit name ('' when dimensionless)."};
constexpr Signature kSetValue{"set_value", Kind::Method, {{"other"}},
                              "Takes `other`'s value, converted into this quantity's unit."};
constexpr Signature kToString{"to_string", Kind::Method, {},
                              "The value with six significant digits, a blank and the unit."};
constexpr Signature kFormatted{"formatted", Kind::Method, {},
                               "Times as HH:MM:SS, angles as +DDD.MM.SS, anything else as str()."};
constexpr Signature kCanonical{"canonical", Kind::Method, {},
                               "The value and unit in SI base units, e.g. '1000 m' for 1 km."};
constexpr Signature kGet{"get", Kind::Method, {}, "The same as canonical()."};
constexpr Signature kConforms{"conforms", Kind::Method, {{"other"}},
                              "Whether `other` has the same dimensions."};
constexpr Signature kConvert{"convert", Kind::Method, {{"other"}},
                             "Converts this quantity in place into `other`'s unit."};
constexpr Signature kToDict{"to_dict", Kind::Method, {},
                            "The dict form {'value': float, 'unit': str}."};
constexpr Signature kToUnixTime{
    "to_unix_time", Kind::Method, {},
    "The quantity taken as a Modified Julian Date, in seconds since 1970-01-01."};
constexpr Signature kToAngle{"to_angle", Kind::Method, {}, "An angle as sign and DDD.MM.SS."};
constexpr Signature kToTime{"to_time", Kind::Method, {}, "A time as the time of day HH:MM:SS."};
constexpr Signature kNorm{"norm", Kind::Method, {}, "The absolute value in the quantity's own unit."};

// A method without parameters: the call is checked against its signature.
template <const Signature& S, class Body>
PyObject* no_args(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Body body) {
    // An empty parameter list makes parse reject any positional or keyword argument before `body`
    // runs.
    return guarded([&]() -> PyObject* {
        Args a(S);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        return body();
    });
}

// Three target forms: None or omitted returns the stored value as is, a str is parsed by value_in,
// and a Quantity lends its unit.
PyObject* m_get_value(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kGetValue);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        // Self is read before the target is inspected, so a busy self raises RuntimeError
        // regardless of the argument.
        const Quantity* q = held_quantity(self);
        if (q == nullptr) return nullptr;
        PyObject* target = a[0];
        if (target == nullptr || target == Py_None) return PyFloat_FromDouble(q->value);
        if (PyUnicode_Check(target)) {
            auto unit = utf8_of(target);
            if (!unit) return nullptr;
            // An unknown or nonconforming unit comes back as a QuantaError and is raised through
            // raise_quanta.
            return float_result(q->value_in(*unit));
        }
        if (is_quantity_object(target)) {
            const Quantity* t = held_quantity(target);
            if (t == nullptr) return nullptr;
            return float_result(q->value_in(t->unit));
        }
        // Any other type, an int for example, is a TypeError listing the three accepted forms.
        a.wrong_type(0, "None, str or Quantity");
        return nullptr;
    });
}

PyObject* m_get_unit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return no_args<kGetUnit>(args, nargs, kwnames, [&]() -> PyObject* {
        const Quantity* q = held_quantity(self);
        return q == nullptr ? nullptr : text(q->unit.name);
    });
}

// set_value and convert: change self from another quantity.
template <const Signature& S, class Change>
PyObject* change_from(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      Change change) {
    // Self is taken exclusively before `other` is read, so when `other` is self, held_quantity
    // sees the busy flag and the call fails without touching q.
    return guarded([&]() -> PyObject* {
        Args a(S);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto mine = Exclusive::take(self);
        if (!mine) return nullptr;
        const Quantity* other = quantity_arg(a, 0);
        if (other == nullptr) return nullptr;
        // `change` edits the held quantity in place; the guard `mine` is released when the lambda
        // returns, after the result or error is produced.
        auto r = change(mine->q(), *other);
        if (!r) return raise_quanta(r.error());
        Py_RETURN_NONE;
    });
}

PyObject* m_set_value(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return change_from<kSetValue>(self, args, nargs, kwnames, quanta::set_value);
}

PyObject* m_convert(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return change_from<kConvert>(self, args, nargs, kwnames, quanta::convert);
}

// No Args here: repr and str take no call arguments, so this serves both them and, through
// text_method, the parameterless text methods.
template <std::string (*Form)(const Quantity&)>
PyObject* text_of(PyObject* self) {
    return guarded([&]() -> PyObject* {
        const Quantity* q = held_quantity(self);
        return q == nullptr ? nullptr : text(Form(*q));
    });
}

template <const Signature& S, std::string (*Form)(const Quantity&)>
PyObject* text_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return no_args<S>(args, nargs, kwnames, [&] { return text_of<Form>(self); });
}

// Pure times and angles sexagesimal; anything else in the display form.
std::string formatted_text(const Quantity& q) {
    // Only units exactly equal to a pure second or radian get the sexagesimal form; anything else,
    // such as km/s, falls back to display_form.
    if (q.unit.is_exactly(quanta::kSecondIndex) || q.unit.is_exactly(quanta::kRadianIndex)) {
        return quanta::formatted_form(q);
    }
    return quanta::display_form(q);
}

PyObject* m_conforms(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kConforms);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        const Quantity* q = held_quantity(self);
        if (q == nullptr) return nullptr;
        const Quantity* other = quantity_arg(a, 0);
        if (other == nullptr) return nullptr;
        // Only dimensions are compared, not scale: km and m conform; values are ignored.
        return PyBool_FromLong(q->unit.conforms(other->unit));
    });
}

PyObject* m_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return no_args<kToDict>(args, nargs, kwnames, [&]() -> PyObject* {
        const Quantity* q = held_quantity(self);
        if (q == nullptr) return nullptr;
        // All three objects are made before one combined check, and the PyRefs free whichever
        // succeeded if any failed.
        PyRef dict = PyRef::steal(PyDict_New());
        PyRef value = PyRef::steal(PyFloat_FromDouble(q->value));
        PyRef unit = PyRef::steal(text(q->unit.name));
        if (!dict || !value || !unit) return nullptr;
        // PyDict_SetItemString does not steal, so the PyRefs still drop their own references; the
        // keys and types match what from_dict reads.
        if (PyDict_SetItemString(dict.get(), "value", value.get()) < 0 ||
            PyDict_SetItemString(dict.get(), "unit", unit.get()) < 0) {
            return nullptr;
        }
        return dict.release();
    });
}

// R picks the converter at compile time: a double result becomes a float, anything else is decoded
// as text.
template <const Signature& S, class R, std::expected<R, QuantaError> (*Fn)(const Quantity&)>
PyObject* expected_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return no_args<S>(args, nargs, kwnames, [&]() -> PyObject* {
        const Quantity* q = held_quantity(self);
        if (q == nullptr) return nullptr;
        if constexpr (std::is_same_v<R, double>) {
            return float_result(Fn(*q));
        } else {
            return text_result(Fn(*q));
        }
    });
}

PyObject* m_norm(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return no_args<kNorm>(args, nargs, kwnames, [&]() -> PyObject* {
        const Quantity* q = held_quantity(self);
        // Returns a plain float in the quantity's own unit, unlike the module function abs, which
        // returns a Quantity.
        return q == nullptr ? nullptr : PyFloat_FromDouble(std::fabs(q->value));
    });
}

// The zero entry ends the table, as the C API requires of a method list.
const PyMethodDef kMethods[] = {
    method_def<kGetValue>(m_get_value),
    method_def<kGetUnit>(m_get_unit),
    method_def<kSetValue>(m_set_value),
    method_def<kToString>(text_method<kToString, quanta::plain_form>),
    method_def<kFormatted>(text_method<kFormatted, formatted_text>),
    method_def<kCanonical>(text_method<kCanonical, quanta::canonical_form>),
    method_def<kGet>(text_method<kGet, quanta::canonical_form>),
    method_def<kConforms>(m_conforms),
    method_def<kConvert>(m_convert),
    method_def<kToDict>(m_to_dict),
    method_def<kToUnixTime>(expected_method<kToUnixTime, double, quanta::to_unix_time>),
    method_def<kToAngle>(expected_method<kToAngle, std::string, quanta::to_angle>),
    method_def<kToTime>(expected_method<kToTime, std::string, quanta::to_time>),
    method_def<kNorm>(m_norm),
    {nullptr, nullptr, 0, nullptr},
};

// ---- Operators ----

PyObject* q_repr(PyObject* self) { return text_of<quanta::formatted_form>(self); }
// str uses display_form while repr uses formatted_form, so the two can differ for the same
// quantity.
PyObject* q_str(PyObject* self) { return text_of<quanta::display_form>(self); }

PyObject* q_negative(PyObject* self) {
    return guarded([&]() -> PyObject* {
        const Quantity* q = held_quantity(self);
        return q == nullptr ? nullptr : new_quantity_object(quanta::negate(*q));
    });
}

// A binary operator: declined when the left operand is not a Quantity,
// TypeError when the right one is not.
template <std::expected<Quantity, QuantaError> (*Op)(const Quantity&, const Quantity&)>
PyObject* binary(PyObject* a, PyObject* b, const char* symbol) {
    // The same slot serves both operand orders: `2 * q` arrives with `a` = 2 and returns
    // NotImplemented, so the interpreter raises its own TypeError; `q * 2` is refused here with
    // the operator's symbol.
    return guarded([&]() -> PyObject* {
        if (!is_quantity_object(a)) Py_RETURN_NOTIMPLEMENTED;
        if (!is_quantity_object(b)) {
            PyErr_Format(PyExc_TypeError, "unsupported operand type(s) for %s: 'Quantity' and '%.200s'",
                         symbol, Py_TYPE(b)->tp_name);
            return nullptr;
        }
        const Quantity* x = held_quantity(a);
        // `b` is read only after `a` succeeded, leaving at most one pending error for the single
        // check.
        const Quantity* y = x == nullptr ? nullptr : held_quantity(b);
        if (y == nullptr) return nullptr;
        return quantity_result(Op(*x, *y));
    });
}

PyObject* q_add(PyObject* a, PyObject* b) { return binary<quanta::add>(a, b, "+"); }
PyObject* q_subtract(PyObject* a, PyObject* b) { return binary<quanta::subtract>(a, b, "-"); }
PyObject* q_multiply(PyObject* a, PyObject* b) { return binary<quanta::multiply>(a, b, "*"); }
PyObject* q_divide(PyObject* a, PyObject* b) { return binary<quanta::divide>(a, b, "/"); }

PyObject* q_richcompare(PyObject* a, PyObject* b, int op) {
    return guarded([&]() -> PyObject* {
        if (op == Py_NE) {
            // Through the interpreter's own equality, then negated.
            PyRef eq = PyRef::steal(PyObject_RichCompare(a, b, Py_EQ));
            if (!eq) return nullptr;
            int truth = PyObject_IsTrue(eq.get());
            if (truth < 0) return nullptr;
            return PyBool_FromLong(!truth);
        }
        // Orderings such as < return NotImplemented, so the interpreter raises TypeError for `q <
        // r`.
        if (op != Py_EQ || !is_quantity_object(a)) Py_RETURN_NOTIMPLEMENTED;
        if (!is_quantity_object(b)) {
            PyErr_Format(PyExc_TypeError, "a Quantity can only be compared with a Quantity, not '%.200s'",
                         Py_TYPE(b)->tp_name);
            return nullptr;
        }
        const Quantity* x = held_quantity(a);
        const Quantity* y = x == nullptr ? nullptr : held_quantity(b);
        if (y == nullptr) return nullptr;
        return PyBool_FromLong(quanta::equal(*x, *y));
    });
}

}  // namespace

// The cast does no type check: callers such as quantity_arg and binary test is_quantity_object
// first, and methods receive their own instance as `self`.
const Quantity* held_quantity(PyObject* obj) {
    PyQuantity* p = as_quantity(obj);
    if (p->busy) {
        PyErr_SetString(PyExc_RuntimeError, "Quantity is in use by another call");
        return nullptr;
    }
    return &p->q;
}

// The type is checked before the busy flag, so a wrong type is a TypeError and a busy Quantity a
// RuntimeError.
const Quantity* quantity_arg(const Args& a, size_t i) {
    if (!is_quantity_object(a[i])) {
        a.wrong_type(i, "Quantity");
        return nullptr;
    }
    return held_quantity(a[i]);
}

PyObject* raise_quanta(const QuantaError& error) { return raise_core_error(error); }

// The value is moved into the new object; an error becomes the raised exception and nullptr.
PyObject* quantity_result(std::expected<Quantity, QuantaError> r) {
    if (!r) return raise_quanta(r.error());
    return new_quantity_object(std::move(*r));
}

// The type is built once; each later call returns a new reference to the same type while the
// global keeps its own.
PyObject* make_quantity_type() {
    if (g_quantity_type == nullptr) {
        static PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(quantity_dealloc)},
            {Py_tp_repr, reinterpret_cast<void*>(q_repr)},
            {Py_tp_str, reinterpret_cast<void*>(q_str)},
            {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
            {Py_tp_richcompare, reinterpret_cast<void*>(q_richcompare)},
            {Py_nb_negative, reinterpret_cast<void*>(q_negative)},
            {Py_nb_add, reinterpret_cast<void*>(q_add)},
            {Py_nb_subtract, reinterpret_cast<void*>(q_subtract)},
            {Py_nb_multiply, reinterpret_cast<void*>(q_multiply)},
            {Py_nb_true_divide, reinterpret_cast<void*>(q_divide)},
            {Py_tp_doc, const_cast<char*>(
                            "A value with a unit; made by quantity(), from_dict() and arithmetic.")},
            {0, nullptr},
        };
        // DISALLOW_INSTANTIATION makes calling Quantity() from Python a TypeError, and without
        // BASETYPE it cannot be subclassed; sizeof(PyQuantity) reserves room for `q` and `busy`.
        static PyType_Spec spec = {"orvala.quanta.Quantity", sizeof(PyQuantity), 0,
                                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
        g_quantity_type = build_type(spec, {kMethods});
        // A failed build leaves the global null, so a later call tries again.
        if (g_quantity_type == nullptr) return nullptr;
    }
    return Py_NewRef(reinterpret_cast<PyObject*>(g_quantity_type));
}

bool is_quantity_object(PyObject* obj) {
    return g_quantity_type != nullptr && PyObject_TypeCheck(obj, g_quantity_type);
}

PyObject* new_quantity_object(Quantity q) {
    if (g_quantity_type == nullptr) {
        // The temporary reference is dropped at once; the global keeps the type alive.
        PyRef t = PyRef::steal(make_quantity_type());
        if (!t) return nullptr;
    }
    // The allocation runs no C++ constructor, so `q` holds no valid Quantity until the placement
    // new below.
    PyObject* obj = PyType_GenericAlloc(g_quantity_type, 0);
    if (obj == nullptr) return nullptr;
    PyQuantity* p = as_quantity(obj);
    // Matched by the explicit destructor call in quantity_dealloc; `busy` is set explicitly so
    // every new object starts usable.
    new (&p->q) Quantity(std::move(q));
    p->busy = false;
    return obj;
}

}  // namespace orvala::py
