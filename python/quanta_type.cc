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

namespace orvala::py {

using quanta::QuantaError;
using quanta::Quantity;

namespace {

PyTypeObject* g_quantity_type = nullptr;

PyQuantity* as_quantity(PyObject* self) { return reinterpret_cast<PyQuantity*>(self); }

void quantity_dealloc(PyObject* self) {
    as_quantity(self)->q.~Quantity();
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* text(const std::string& s) {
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
    static std::optional<Exclusive> take(PyObject* self) {
        PyQuantity* p = as_quantity(self);
        if (p->busy) {
            PyErr_SetString(PyExc_RuntimeError, "Quantity is in use by another call");
            return std::nullopt;
        }
        p->busy = true;
        return Exclusive(p);
    }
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

PyObject* m_get_value(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a("get_value", {"target"}, 0);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        const Quantity* q = held_quantity(self);
        if (q == nullptr) return nullptr;
        PyObject* target = a[0];
        if (target == nullptr || target == Py_None) return PyFloat_FromDouble(q->value);
        if (PyUnicode_Check(target)) {
            auto unit = utf8_of(target);
            if (!unit) return nullptr;
            return float_result(q->value_in(*unit));
        }
        if (is_quantity_object(target)) {
            const Quantity* t = held_quantity(target);
            if (t == nullptr) return nullptr;
            return float_result(q->value_in(t->unit));
        }
        a.wrong_type(0, "None, str or Quantity");
        return nullptr;
    });
}

PyObject* m_get_unit(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        const Quantity* q = held_quantity(self);
        return q == nullptr ? nullptr : text(q->unit.name);
    });
}

// set_value and convert: change self from another quantity.
template <class Change>
PyObject* change_from(PyObject* self, const char* name, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, Change change) {
    return guarded([&]() -> PyObject* {
        Args a(name, {"other"}, 1);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto mine = Exclusive::take(self);
        if (!mine) return nullptr;
        const Quantity* other = quantity_arg(a, 0);
        if (other == nullptr) return nullptr;
        auto r = change(mine->q(), *other);
        if (!r) return raise_quanta(r.error());
        Py_RETURN_NONE;
    });
}

PyObject* m_set_value(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return change_from(self, "set_value", args, nargs, kwnames, quanta::set_value);
}

PyObject* m_convert(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return change_from(self, "convert", args, nargs, kwnames, quanta::convert);
}

template <std::string (*Form)(const Quantity&)>
PyObject* text_method(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        const Quantity* q = held_quantity(self);
        return q == nullptr ? nullptr : text(Form(*q));
    });
}

// Pure times and angles sexagesimal; anything else in the display form.
std::string formatted_text(const Quantity& q) {
    if (q.unit.is_exactly(quanta::kSecondIndex) || q.unit.is_exactly(quanta::kRadianIndex)) {
        return quanta::formatted_form(q);
    }
    return quanta::display_form(q);
}

PyObject* m_conforms(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a("conforms", {"other"}, 1);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        const Quantity* q = held_quantity(self);
        if (q == nullptr) return nullptr;
        const Quantity* other = quantity_arg(a, 0);
        if (other == nullptr) return nullptr;
        return PyBool_FromLong(q->unit.conforms(other->unit));
    });
}

PyObject* m_to_dict(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        const Quantity* q = held_quantity(self);
        if (q == nullptr) return nullptr;
        PyRef dict = PyRef::steal(PyDict_New());
        PyRef value = PyRef::steal(PyFloat_FromDouble(q->value));
        PyRef unit = PyRef::steal(text(q->unit.name));
        if (!dict || !value || !unit) return nullptr;
        if (PyDict_SetItemString(dict.get(), "value", value.get()) < 0 ||
            PyDict_SetItemString(dict.get(), "unit", unit.get()) < 0) {
            return nullptr;
        }
        return dict.release();
    });
}

template <class R, std::expected<R, QuantaError> (*Fn)(const Quantity&)>
PyObject* expected_method(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        const Quantity* q = held_quantity(self);
        if (q == nullptr) return nullptr;
        if constexpr (std::is_same_v<R, double>) {
            return float_result(Fn(*q));
        } else {
            return text_result(Fn(*q));
        }
    });
}

PyObject* m_norm(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        const Quantity* q = held_quantity(self);
        return q == nullptr ? nullptr : PyFloat_FromDouble(std::fabs(q->value));
    });
}

#define KW_METHOD(name, fn, doc) {name, ORVALA_FASTCALL(fn), METH_FASTCALL | METH_KEYWORDS, doc}
#define NO_ARGS(name, fn, doc) {name, reinterpret_cast<PyCFunction>(fn), METH_NOARGS, doc}

PyMethodDef kMethods[] = {
    KW_METHOD("get_value", m_get_value,
              "get_value($self, target=None)\n--\n\n"
              "The value in the quantity's own unit, or converted into `target`:\n"
              "a unit string or another Quantity's unit."),
    NO_ARGS("get_unit", m_get_unit, "get_unit($self)\n--\n\nThe unit name ('' when dimensionless)."),
    KW_METHOD("set_value", m_set_value,
              "set_value($self, other)\n--\n\n"
              "Takes `other`'s value, converted into this quantity's unit."),
    NO_ARGS("to_string", text_method<quanta::plain_form>,
            "to_string($self)\n--\n\nThe value with six significant digits, a blank and the unit."),
    NO_ARGS("formatted", text_method<formatted_text>,
            "formatted($self)\n--\n\n"
            "Times as HH:MM:SS, angles as +DDD.MM.SS, anything else as str()."),
    NO_ARGS("canonical", text_method<quanta::canonical_form>,
            "canonical($self)\n--\n\nThe value and unit in SI base units, e.g. '1000 m' for 1 km."),
    NO_ARGS("get", text_method<quanta::canonical_form>,
            "get($self)\n--\n\nThe same as canonical()."),
    KW_METHOD("conforms", m_conforms,
              "conforms($self, other)\n--\n\nWhether `other` has the same dimensions."),
    KW_METHOD("convert", m_convert,
              "convert($self, other)\n--\n\n"
              "Converts this quantity in place into `other`'s unit."),
    NO_ARGS("to_dict", m_to_dict,
            "to_dict($self)\n--\n\nThe dict form {'value': float, 'unit': str}."),
    NO_ARGS("to_unix_time", (expected_method<double, quanta::to_unix_time>),
            "to_unix_time($self)\n--\n\n"
            "The quantity taken as a Modified Julian Date, in seconds since 1970-01-01."),
    NO_ARGS("to_angle", (expected_method<std::string, quanta::to_angle>),
            "to_angle($self)\n--\n\nAn angle as sign and DDD.MM.SS."),
    NO_ARGS("to_time", (expected_method<std::string, quanta::to_time>),
            "to_time($self)\n--\n\nA time as the time of day HH:MM:SS."),
    NO_ARGS("norm", m_norm, "norm($self)\n--\n\nThe absolute value in the quantity's own unit."),
    {nullptr, nullptr, 0, nullptr},
};

// ---- Operators ----

PyObject* q_repr(PyObject* self) { return text_method<quanta::formatted_form>(self, nullptr); }
PyObject* q_str(PyObject* self) { return text_method<quanta::display_form>(self, nullptr); }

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
    return guarded([&]() -> PyObject* {
        if (!is_quantity_object(a)) Py_RETURN_NOTIMPLEMENTED;
        if (!is_quantity_object(b)) {
            PyErr_Format(PyExc_TypeError, "unsupported operand type(s) for %s: 'Quantity' and '%.200s'",
                         symbol, Py_TYPE(b)->tp_name);
            return nullptr;
        }
        const Quantity* x = held_quantity(a);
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

const Quantity* held_quantity(PyObject* obj) {
    PyQuantity* p = as_quantity(obj);
    if (p->busy) {
        PyErr_SetString(PyExc_RuntimeError, "Quantity is in use by another call");
        return nullptr;
    }
    return &p->q;
}

const Quantity* quantity_arg(const Args& a, size_t i) {
    if (!is_quantity_object(a[i])) {
        a.wrong_type(i, "Quantity");
        return nullptr;
    }
    return held_quantity(a[i]);
}

PyObject* raise_quanta(const QuantaError& error) { return raise_core_error(error); }

PyObject* quantity_result(std::expected<Quantity, QuantaError> r) {
    if (!r) return raise_quanta(r.error());
    return new_quantity_object(std::move(*r));
}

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
            {Py_tp_methods, kMethods},
            {Py_tp_doc, const_cast<char*>(
                            "A value with a unit; made by quantity(), from_dict() and arithmetic.")},
            {0, nullptr},
        };
        static PyType_Spec spec = {"orvala.quanta.Quantity", sizeof(PyQuantity), 0,
                                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
        g_quantity_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
        if (g_quantity_type == nullptr) return nullptr;
    }
    return Py_NewRef(reinterpret_cast<PyObject*>(g_quantity_type));
}

bool is_quantity_object(PyObject* obj) {
    return g_quantity_type != nullptr && PyObject_TypeCheck(obj, g_quantity_type);
}

PyObject* new_quantity_object(Quantity q) {
    if (g_quantity_type == nullptr) {
        PyRef t = PyRef::steal(make_quantity_type());
        if (!t) return nullptr;
    }
    PyObject* obj = PyType_GenericAlloc(g_quantity_type, 0);
    if (obj == nullptr) return nullptr;
    PyQuantity* p = as_quantity(obj);
    new (&p->q) Quantity(std::move(q));
    p->busy = false;
    return obj;
}

}  // namespace orvala::py
