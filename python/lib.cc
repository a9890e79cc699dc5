// Module-level functions of `orvala`: the type-name translations.
#include "args.h"
#include "bindings.h"
#include "errors.h"
#include "format/types.h"

namespace orvala::py {
namespace {

constexpr Signature kNumpyDtype{
    "numpy_dtype", Kind::Function, {{"casa_type"}},
    "The NumPy dtype name of a column value type given by its type name\n"
    "(any letter case; aliases such as 'Integer' or 'fcomplex' accepted)."};

// Parses one str argument and looks up the value type by its type name. Returns that type's NumPy
// name. An unknown name raises ValueError with the core message.
PyObject* numpy_dtype(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kNumpyDtype);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto name = a.str(0);
        if (!name) return nullptr;
        auto type = value_type_from_casa_name(*name);
        if (!type) return raise_value_error(type.error().message());
        return PyUnicode_FromString(numpy_name(*type));
    });
}

constexpr Signature kCasaType{
    "casa_type", Kind::Function, {{"numpy_dtype"}},
    "The canonical column value type name ('DOUBLE', 'STRING', ...) of a NumPy\n"
    "dtype name ('float64', 'object', ...), matched exactly."};

// The reverse lookup: from a NumPy dtype name to the canonical type name. A failed lookup raises
// ValueError with the core message.
PyObject* casa_type(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(kCasaType);
        if (!a.parse(args, nargs, kwnames)) return nullptr;
        auto name = a.str(0);
        if (!name) return nullptr;
        auto type = value_type_from_numpy_name(*name);
        if (!type) return raise_value_error(type.error().message());
        return PyUnicode_FromString(casa_name(*type));
    });
}

}  // namespace

// method_def builds each PyMethodDef from its signature and function.
PyMethodDef numpy_dtype_def = method_def<kNumpyDtype>(numpy_dtype);
PyMethodDef casa_type_def = method_def<kCasaType>(casa_type);

}  // namespace orvala::py
