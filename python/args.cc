/*
 * Binds the arguments of a vectorcall to the parameter slots of a Signature, then converts single
 * slots to C++ values. parse must run first: it stores borrowed pointers into values_, positional
 * ones first and then keywords. The typed accessors read a slot as it stands, so optional
 * parameters are checked with given() before they are read. Every failure sets a Python exception
 * and returns false or nullopt. The path helpers share path_text_unchecked and then apply the
 * table_path refusals.
 */
#include "args.h"

#include <cstring>

#include "errors.h"
#include "table/table_path.h"

namespace orvala::py {

bool Args::parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const char* callable = sig_->name;
    const size_t count = sig_->count;
    const bool lenient = sig_->extra == Extra::Ignored;
    auto npos = static_cast<size_t>(nargs);
    // Under Extra::Ignored the surplus is dropped: with 3 parameters and 5 positional arguments,
    // only the first 3 are used.
    if (npos > count && lenient) npos = count;
    if (npos > count) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu argument%s (%zu given)", callable,
                     count, count == 1 ? "" : "s", npos);
        return false;
    }
    for (size_t i = 0; i < npos; ++i) values_[i] = args[i];

    // In vectorcall, keyword values follow the nargs positional values in args, in kwnames order.
    // Hence args[nargs + k] uses the unclamped nargs.
    Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        const char* key_text = PyUnicode_AsUTF8(key);
        if (key_text == nullptr) return false;
        // count stands for "no such parameter"; the search is a linear strcmp over the declared
        // names.
        size_t slot = count;
        for (size_t i = 0; i < count; ++i) {
            if (std::strcmp(sig_->params[i].name, key_text) == 0) {
                slot = i;
                break;
            }
        }
        if (slot == count && lenient) continue;
        if (slot == count) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'",
                         callable, key_text);
            return false;
        }
        // Fails for a keyword whose slot is already filled, whether by a positional argument or by
        // an earlier keyword.
        if (values_[slot] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", callable,
                         key_text);
            return false;
        }
        values_[slot] = args[nargs + k];
    }

    // The required parameters are the first `required` slots, checked after both passes so they
    // may also come as keywords; the reported position counts from 1.
    for (size_t i = 0; i < sig_->required; ++i) {
        if (values_[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)",
                         callable, name(i), i + 1);
            return false;
        }
    }
    return true;
}

std::nullopt_t Args::wrong_type(size_t i, const char* what) const {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s", function(),
                 name(i), what, Py_TYPE(values_[i])->tp_name);
    return std::nullopt;
}

std::optional<std::string> utf8_of(PyObject* obj) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) return std::nullopt;
    return std::string(data, static_cast<size_t>(size));
}

// Encoding with backslashreplace turns lone surrogates into escapes. A failing str, repr or encode
// is cleared and gives "?".
std::string message_text(PyObject* obj, bool repr) {
    PyRef text = PyRef::steal(repr ? PyObject_Repr(obj) : PyObject_Str(obj));
    PyRef bytes = text ? PyRef::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "backslashreplace")) : PyRef();
    if (!bytes) {
        PyErr_Clear();
        return "?";
    }
    return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
}

std::optional<std::string> Args::str(size_t i) const {
    if (!PyUnicode_Check(values_[i])) return wrong_type(i, "str");
    return utf8_of(values_[i]);
}

std::optional<std::string> Args::path(size_t i) const { return path_text(values_[i]); }

// A str is used directly; anything else goes through os.fspath, and a bytes result is refused with
// the same TypeError, which replaces any error that call set.
std::optional<std::string> path_text_unchecked(PyObject* obj) {
    if (PyUnicode_Check(obj)) return utf8_of(obj);
    PyRef fs = PyRef::steal(PyOS_FSPath(obj));
    if (!fs || !PyUnicode_Check(fs.get())) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected a str or os.PathLike");
        return std::nullopt;
    }
    return utf8_of(fs.get());
}

std::optional<std::string> path_text(PyObject* obj) {
    auto text = path_text_unchecked(obj);
    if (!text) return std::nullopt;
    if (auto why = path_refusal(*text)) return raise_value_error(*why), std::nullopt;
    return text;
}

std::optional<std::string> target_path_text(PyObject* obj) {
    auto text = path_text_unchecked(obj);
    if (!text) return std::nullopt;
    if (auto why = target_refusal(*text)) return raise_value_error(*why), std::nullopt;
    return text;
}

// int and objects with __index__ are accepted. A value outside the long long range, such as 2**63,
// sets the overflow flag and raises OverflowError. A -1 with an error pending means the conversion
// itself raised.
std::optional<int64_t> Args::int64(size_t i) const {
    PyObject* obj = values_[i];
    if (!PyLong_Check(obj) && !PyIndex_Check(obj)) return wrong_type(i, "int");
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow != 0) {
        PyErr_Format(PyExc_OverflowError, "%s() argument '%s' does not fit in a 64-bit integer",
                     function(), name(i));
        return std::nullopt;
    }
    if (value == -1 && PyErr_Occurred()) return std::nullopt;
    return static_cast<int64_t>(value);
}

// bool, int and __index__ objects are accepted, but float and str are not. Truth comes from
// PyObject_IsTrue, so 2 gives true, and a negative result means it raised.
std::optional<bool> Args::boolean(size_t i) const {
    PyObject* obj = values_[i];
    if (!PyBool_Check(obj) && !PyLong_Check(obj) && !PyIndex_Check(obj)) {
        return wrong_type(i, "bool");
    }
    int truth = PyObject_IsTrue(obj);
    if (truth < 0) return std::nullopt;
    return truth != 0;
}

// Any type with number methods passes the check. If PyFloat_AsDouble then raises TypeError, the
// usual wrong-type message replaces it; other errors, such as OverflowError for a huge int, pass
// through.
std::optional<double> Args::real(size_t i) const {
    PyObject* obj = values_[i];
    if (!PyFloat_Check(obj) && !PyLong_Check(obj) && !PyIndex_Check(obj) &&
        Py_TYPE(obj)->tp_as_number == nullptr) {
        return wrong_type(i, "float");
    }
    double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            return wrong_type(i, "float");
        }
        return std::nullopt;
    }
    return value;
}

}  // namespace orvala::py
