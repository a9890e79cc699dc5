/*
 * Turns C++ failures into Python exceptions. Each raise_ helper goes through raise_with, which
 * decodes the message as UTF-8 and sets it on the chosen class, then returns nullptr.
 * internal_error_class creates the BaseException subclass on first use. Both raise_internal and
 * translate_current_exception raise it. translate_current_exception maps the exception being
 * handled to the matching Python error.
 */
#include "errors.h"

#include <new>
#include <stdexcept>

#include "base/internal_error.h"

namespace orvala::py {
namespace {

PyObject* raise_with(PyObject* type, const std::string& message) {
    PyRef text = PyRef::steal(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    // If decoding fails, the decode error stays set instead of the requested class. nullptr is
    // returned either way.
    if (text) PyErr_SetObject(type, text.get());
    return nullptr;
}

}  // namespace

PyObject* raise_runtime(const std::string& message) { return raise_with(PyExc_RuntimeError, message); }
PyObject* raise_value_error(const std::string& message) { return raise_with(PyExc_ValueError, message); }
PyObject* raise_type_error(const std::string& message) { return raise_with(PyExc_TypeError, message); }
PyObject* raise_overflow(const std::string& message) { return raise_with(PyExc_OverflowError, message); }

PyObject* raise_key_error(const std::string& message) {
    // KeyError shows repr() of its argument; the text is still exactly the message.
    return raise_with(PyExc_KeyError, message);
}

PyObject* raise_fit_error(const FitError& error, std::string_view column, DataType type) {
    // OverflowError is the default. NotReal selects TypeError and NotFinite selects ValueError.
    PyObject* cls = PyExc_OverflowError;
    if (error.kind == FitError::Kind::NotReal) cls = PyExc_TypeError;
    if (error.kind == FitError::Kind::NotFinite) cls = PyExc_ValueError;
    return raise_with(cls, error.message(column, type));
}

PyObject* internal_error_class() {
    // Created once under the interpreter lock and kept for the process's life.
    static PyObject* cls = nullptr;
    // If creation fails, cls stays null and the next call tries again. raise_internal then returns
    // nullptr with the creation error set.
    if (cls == nullptr) {
        cls = PyErr_NewExceptionWithDoc(
            "orvala.InternalError",
            "A broken internal invariant of orvala: a bug, never a property of the input.",
            PyExc_BaseException, nullptr);
    }
    return cls;
}

PyObject* raise_internal(const std::string& message) {
    PyObject* cls = internal_error_class();
    if (cls == nullptr) return nullptr;
    return raise_with(cls, message);
}

PyObject* translate_current_exception() noexcept {
    try {
        // Rethrows the exception being handled, so this must be called only inside a catch
        // handler, as guarded does. Clauses are tried in order, so the narrower types must stay
        // above std::exception and the catch-all.
        throw;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const InternalError& e) {
        return raise_internal(e.what());
    } catch (const std::exception& e) {
        return raise_internal(std::string("unexpected C++ exception: ") + e.what());
    } catch (...) {
        return raise_internal("unexpected C++ exception");
    }
}

}  // namespace orvala::py
