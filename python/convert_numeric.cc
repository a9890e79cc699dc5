// NumPy arrays of numbers into a column's element type. NumPy's own casts
// wrap integers, turn NaN into INT_MIN and drop imaginary parts; here the
// values are checked first (value_fit.h) and the cast runs only on values
// it keeps.
#include <complex>

#include "convert.h"
#include "errors.h"
#include "meta/tabledesc.h"
#include "table/value_fit.h"

namespace orvala::py {
namespace {

template <class T>
std::optional<FitError> misfit_of(PyArrayObject* array, DataType type) {
    const auto* data = static_cast<const T*>(PyArray_DATA(array));
    return first_misfit(std::span<const T>(data, static_cast<size_t>(PyArray_SIZE(array))), type);
}

// The first element of a native, C-contiguous array that `type` cannot
// hold; none for element types that are not checked here.
std::optional<FitError> first_misfit_of(PyArrayObject* array, DataType type) {
    switch (PyArray_TYPE(array)) {
        case NPY_BOOL: return misfit_of<npy_bool>(array, type);
        case NPY_BYTE: return misfit_of<npy_byte>(array, type);
        case NPY_UBYTE: return misfit_of<npy_ubyte>(array, type);
        case NPY_SHORT: return misfit_of<npy_short>(array, type);
        case NPY_USHORT: return misfit_of<npy_ushort>(array, type);
        case NPY_INT: return misfit_of<npy_int>(array, type);
        case NPY_UINT: return misfit_of<npy_uint>(array, type);
        case NPY_LONG: return misfit_of<npy_long>(array, type);
        case NPY_ULONG: return misfit_of<npy_ulong>(array, type);
        case NPY_LONGLONG: return misfit_of<npy_longlong>(array, type);
        case NPY_ULONGLONG: return misfit_of<npy_ulonglong>(array, type);
        case NPY_FLOAT: return misfit_of<float>(array, type);
        case NPY_DOUBLE: return misfit_of<double>(array, type);
        // NumPy's complex elements are pairs (real, imaginary), the layout
        // of std::complex.
        case NPY_CFLOAT: return misfit_of<std::complex<float>>(array, type);
        case NPY_CDOUBLE: return misfit_of<std::complex<double>>(array, type);
        case NPY_LONGDOUBLE: return misfit_of<long double>(array, type);
        case NPY_CLONGDOUBLE: return misfit_of<std::complex<long double>>(array, type);
        default: return std::nullopt;
    }
}

// The element type the values are checked in: itself, or for half
// precision the float32 that holds them exactly.
int checked_type(int npy_type) { return npy_type == NPY_HALF ? NPY_FLOAT : npy_type; }

PyRef cast_to(PyArrayObject* array, int npy_type) {
    PyArray_Descr* descr = PyArray_DescrFromType(npy_type);
    if (descr == nullptr) return PyRef();
    return PyRef::steal(PyArray_FromArray(array, descr, NPY_ARRAY_CARRAY_RO | NPY_ARRAY_FORCECAST));
}

}  // namespace

bool is_numeric_array(PyArrayObject* array) {
    char kind = PyArray_DESCR(array)->kind;
    return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f' || kind == 'c';
}

PyRef numeric_array_for_column(PyArrayObject* array, const ColumnDesc& column) {
    const DataType type = column.data_type;
    const int target = npy_type_of(type);
    if (target < 0) {
        PyErr_Format(PyExc_TypeError, "putcol: column %s holds no numbers", column.name.c_str());
        return PyRef();
    }
    // By kind first: no complex number goes into a real column, whatever
    // its imaginary part.
    char kind = PyArray_DESCR(array)->kind;
    if (kind == 'c' && target != NPY_COMPLEX64 && target != NPY_COMPLEX128) {
        raise_fit_error(FitError{FitError::Kind::NotReal, "complex"}, column.name, type);
        return PyRef();
    }
    if (kind == 'f' && target == NPY_BOOL) {
        raise_fit_error(FitError{FitError::Kind::NotReal, "float"}, column.name, type);
        return PyRef();
    }
    PyRef checked = cast_to(array, checked_type(PyArray_TYPE(array)));
    if (!checked) return PyRef();
    auto* c = reinterpret_cast<PyArrayObject*>(checked.get());
    if (PyArray_TYPE(c) == target) return checked;
    if (auto misfit = first_misfit_of(c, type)) {
        raise_fit_error(*misfit, column.name, type);
        return PyRef();
    }
    return cast_to(c, target);
}

PyRef array_for_column(PyObject* value, const ColumnDesc& column) {
    if (!ensure_numpy()) return PyRef();
    PyRef np = PyRef::steal(PyImport_ImportModule("numpy"));
    if (!np) return PyRef();
    std::optional<std::string_view> np_name = data_type_to_np(column.data_type);
    // Columns without numbers take object arrays.
    if (!np_name) return PyRef::steal(PyObject_CallMethod(np.get(), "asarray", "Os", value, "object"));
    PyRef array = PyRef::steal(PyArray_FromAny(value, nullptr, 0, 0, 0, nullptr));
    if (!array) return PyRef();
    auto* a = reinterpret_cast<PyArrayObject*>(array.get());
    if (is_numeric_array(a)) return numeric_array_for_column(a, column);
    // Python objects, strings, dates: NumPy converts them one by one into
    // the widest type of the column's kind (refusing what does not
    // convert), and those numbers are checked like any others. Never
    // straight to bool, which would take any object as its truth value.
    const char* wide = "int64";
    if (column.data_type == DataType::Float || column.data_type == DataType::Double) wide = "float64";
    if (column.data_type == DataType::Complex || column.data_type == DataType::DComplex) wide = "complex128";
    PyRef converted = PyRef::steal(PyObject_CallMethod(np.get(), "asarray", "Os", value, wide));
    if (!converted) return PyRef();
    return numeric_array_for_column(reinterpret_cast<PyArrayObject*>(converted.get()), column);
}

}  // namespace orvala::py
