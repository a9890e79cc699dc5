// Python values to cells: the general conversion used for keywords and
// single cells, and the column conversion with its coercions and checks.
#include <algorithm>
#include <complex>
#include <cstring>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "format/record_append.h"
#include "meta/tabledesc.h"
#include "table/value_fit.h"

namespace orvala::py {
namespace {

// False when NumPy is unavailable, so callers treat the object as something other than an array.
bool is_numpy_array(PyObject* obj) { return ensure_numpy() && PyArray_Check(obj); }

// How many dicts, lists and tuples a value may nest. Readers accept records
// nested kMaxRecordDepth deep, and the JSON text of a record cell spends two
// more levels on an array inside the innermost record; staying below that
// keeps everything written readable. It also stops a value that contains
// itself.
constexpr int kMaxValueNesting = kMaxRecordDepth - 2;

// `depth` counts the containers around `obj`; false with ValueError set
// when one more does not fit.
bool may_nest(int depth) {
    // list_value and dict_record call this on entry, with depth 0 for the outermost container.
    if (depth < kMaxValueNesting) return true;
    PyErr_SetString(PyExc_ValueError, "value nested too deeply");
    return false;
}

// Declared ahead because to_record, list_value and dict_record call each other for nested values.
std::optional<RecordValue> to_record(PyObject* obj, int depth);
std::optional<RecordValue> list_value(PyObject* list, int depth);
std::optional<TableRecord> dict_record(PyObject* dict, int depth);

// A NumPy scalar converts by its own element type, so values read from a
// column go back into it unchanged (numpy.float32 stays Float,
// numpy.complex64 keeps its imaginary part).
std::optional<RecordValue> numpy_scalar(PyObject* obj) {
    // A failure to load NumPy is cleared here, so to_record goes on to its other checks without an
    // error pending.
    if (!ensure_numpy()) {
        PyErr_Clear();
        return std::nullopt;
    }
    // Not a NumPy scalar: nullopt with no error set, which to_record reads as "try the next kind".
    if (!PyArray_IsScalar(obj, Generic)) return std::nullopt;
    PyRef descr = PyRef::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromScalar(obj)));
    if (!descr) {
        PyErr_Clear();
        return std::nullopt;
    }
    auto* d = reinterpret_cast<PyArray_Descr*>(descr.get());
    // The buffer is aligned for every listed type. Descriptors larger than it are refused before
    // PyArray_ScalarAsCtype could write past the end.
    alignas(16) unsigned char buf[32] = {};
    int type = d->type_num;
    if (PyDataType_ELSIZE(d) > static_cast<npy_intp>(sizeof buf)) return std::nullopt;
    switch (type) {
        case NPY_BOOL: case NPY_UINT8: case NPY_INT16: case NPY_UINT16: case NPY_INT32:
        case NPY_UINT32: case NPY_INT64: case NPY_FLOAT32: case NPY_FLOAT64: case NPY_COMPLEX64:
        case NPY_COMPLEX128: break;
        // NumPy gives long long its own type number even on platforms where int64 is long; both
        // are read as int64_t.
        case NPY_LONGLONG: type = NPY_INT64; break;
        // Unsigned 64-bit scalars fall through to to_record's later checks. numpy.uint64(2**63) is
        // accepted by PyIndex_Check there, and python_int then raises OverflowError.
        case NPY_ULONGLONG: case NPY_UINT64: return std::nullopt;
        default: return std::nullopt;
    }
    // Copies the scalar's value into buf in its native C layout.
    PyArray_ScalarAsCtype(obj, buf);
    switch (type) {
        case NPY_BOOL: return RecordValue(buf[0] != 0);
        case NPY_UINT8: return RecordValue(static_cast<uint8_t>(buf[0]));
        // memcpy reads the leading bytes as the target type without depending on how buf is typed.
        case NPY_INT16: { int16_t v; std::memcpy(&v, buf, 2); return RecordValue(v); }
        case NPY_UINT16: { uint16_t v; std::memcpy(&v, buf, 2); return RecordValue(v); }
        case NPY_INT32: { int32_t v; std::memcpy(&v, buf, 4); return RecordValue(v); }
        case NPY_UINT32: { uint32_t v; std::memcpy(&v, buf, 4); return RecordValue(v); }
        case NPY_INT64: { int64_t v; std::memcpy(&v, buf, 8); return RecordValue(v); }
        case NPY_FLOAT32: { float v; std::memcpy(&v, buf, 4); return RecordValue(v); }
        case NPY_FLOAT64: { double v; std::memcpy(&v, buf, 8); return RecordValue(v); }
        case NPY_COMPLEX64: { std::complex<float> v; std::memcpy(&v, buf, 8); return RecordValue(v); }
        case NPY_COMPLEX128: { std::complex<double> v; std::memcpy(&v, buf, 16); return RecordValue(v); }
        default: return std::nullopt;
    }
}

// Copies the whole buffer byte for byte. It assumes a C-contiguous, native-order array of exactly
// T, which is what native_contiguous supplies.
template <class T>
ArrayData typed_copy(PyArrayObject* arr) {
    std::vector<T> out(static_cast<size_t>(PyArray_SIZE(arr)));
    if (!out.empty()) std::memcpy(out.data(), PyArray_DATA(arr), out.size() * sizeof(T));
    return ArrayData(std::move(out));
}

// The elements of a C-contiguous array of one of the eleven element types.
ArrayData array_data_of(PyArrayObject* arr) {
    switch (PyArray_TYPE(arr)) {
        case NPY_BOOL: {
            const auto* p = static_cast<const npy_bool*>(PyArray_DATA(arr));
            // npy_bool bytes are copied one by one because std::vector<bool> is bit-packed and
            // cannot take a memcpy.
            std::vector<bool> out(static_cast<size_t>(PyArray_SIZE(arr)));
            for (size_t i = 0; i < out.size(); ++i) out[i] = p[i] != 0;
            return ArrayData(std::move(out));
        }
        case NPY_UINT8: return typed_copy<uint8_t>(arr);
        case NPY_INT16: return typed_copy<int16_t>(arr);
        case NPY_UINT16: return typed_copy<uint16_t>(arr);
        case NPY_INT32: return typed_copy<int32_t>(arr);
        case NPY_UINT32: return typed_copy<uint32_t>(arr);
        // long long is read as int64, matching numpy_scalar.
        case NPY_INT64: case NPY_LONGLONG: return typed_copy<int64_t>(arr);
        case NPY_FLOAT32: return typed_copy<float>(arr);
        case NPY_FLOAT64: return typed_copy<double>(arr);
        case NPY_COMPLEX64: return typed_copy<std::complex<float>>(arr);
        case NPY_COMPLEX128: return typed_copy<std::complex<double>>(arr);
        // Type numbers outside these cases give a default ArrayData; callers check
        // is_cell_npy_type first.
        default: return ArrayData();
    }
}

// Exactly the type numbers that array_data_of copies.
bool is_cell_npy_type(int type) {
    switch (type) {
        case NPY_BOOL: case NPY_UINT8: case NPY_INT16: case NPY_UINT16: case NPY_INT32:
        case NPY_UINT32: case NPY_INT64: case NPY_LONGLONG: case NPY_FLOAT32: case NPY_FLOAT64:
        case NPY_COMPLEX64: case NPY_COMPLEX128:
            return true;
        default:
            return false;
    }
}

// from_axis 1 drops the row axis: an array of shape (5, 2, 3) gives {2, 3}, and from_axis 0 gives
// the full shape.
std::vector<uint32_t> shape_of(PyArrayObject* arr, int from_axis) {
    std::vector<uint32_t> shape;
    for (int i = from_axis; i < PyArray_NDIM(arr); ++i) {
        shape.push_back(static_cast<uint32_t>(PyArray_DIM(arr, i)));
    }
    return shape;
}

// An array of strings (object, "U" or "S" dtype) as a String array value.
std::optional<ArrayValue> string_array_of(PyArrayObject* arr) {
    // ravel followed by tolist lists the elements in C order, whatever the array's layout.
    PyRef list = PyRef::steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(arr), "ravel", nullptr));
    if (!list) return std::nullopt;
    PyRef items = PyRef::steal(PyObject_CallMethod(list.get(), "tolist", nullptr));
    if (!items) return std::nullopt;
    std::vector<std::string> strings;
    Py_ssize_t n = PyList_GET_SIZE(items.get());
    strings.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        // Bytes elements are kept as their raw bytes with no decoding; str elements are stored as
        // UTF-8.
        if (PyBytes_Check(item)) {
            strings.emplace_back(PyBytes_AS_STRING(item), static_cast<size_t>(PyBytes_GET_SIZE(item)));
            continue;
        }
        if (!PyUnicode_Check(item)) {
            PyErr_SetString(PyExc_TypeError, "expected string array data");
            return std::nullopt;
        }
        auto s = utf8_of(item);
        if (!s) return std::nullopt;
        strings.push_back(std::move(*s));
    }
    // The value keeps the array's full shape, with the strings flat.
    return ArrayValue{shape_of(arr, 0), ArrayData(std::move(strings))};
}

// String-like dtypes become a String array value. The eleven numeric types are copied in native C
// order. Anything else raises TypeError naming the dtype.
std::optional<RecordValue> numpy_array_value(PyArrayObject* arr) {
    int type = PyArray_TYPE(arr);
    if (type == NPY_OBJECT || type == NPY_UNICODE || type == NPY_STRING) {
        auto strings = string_array_of(arr);
        if (!strings) return std::nullopt;
        return RecordValue(std::move(*strings));
    }
    if (!is_cell_npy_type(type)) {
        PyRef text = PyRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(arr))));
        PyErr_Format(PyExc_TypeError, "unsupported array data %S", text.get());
        return std::nullopt;
    }
    // array_data_of copies raw bytes, so the array is first brought to C order and native byte
    // order.
    PyRef contiguous = native_contiguous(arr);
    if (!contiguous) return std::nullopt;
    auto* c = reinterpret_cast<PyArrayObject*>(contiguous.get());
    return RecordValue(ArrayValue{shape_of(c, 0), array_data_of(c)});
}

// 2**63 sets the overflow flag and raises OverflowError. A failed conversion returns -1 with an
// error set, which the second check tells apart from a genuine -1.
std::optional<int64_t> python_int(PyObject* obj) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow != 0) {
        PyErr_SetString(PyExc_OverflowError, "integer does not fit in 64 bits");
        return std::nullopt;
    }
    if (v == -1 && PyErr_Occurred()) return std::nullopt;
    return static_cast<int64_t>(v);
}

// The narrowest fitting kind is used: 5 becomes Int and 2**40 becomes Int64.
RecordValue int_value(int64_t v) {
    if (v >= INT32_MIN && v <= INT32_MAX) return RecordValue(static_cast<int32_t>(v));
    return RecordValue(v);
}

// A dict holding both "shape" and "array" becomes an array reshaped with NumPy: {"shape": [2, 3],
// "array": [six values]} gives a 2×3 array. A dict missing either key is converted as a record.
std::optional<RecordValue> dict_value(PyObject* dict, int depth) {
    PyObject* shape = PyDict_GetItemString(dict, "shape");  // borrowed
    PyObject* array = PyDict_GetItemString(dict, "array");
    if (shape != nullptr && array != nullptr) {
        PyRef np = PyRef::steal(PyImport_ImportModule("numpy"));
        if (!np) return std::nullopt;
        PyRef arr = PyRef::steal(PyObject_CallMethod(np.get(), "asarray", "O", array));
        if (!arr) return std::nullopt;
        PyRef shaped = PyRef::steal(PyObject_CallMethod(arr.get(), "reshape", "O", shape));
        if (!shaped) return std::nullopt;
        return numpy_array_value(reinterpret_cast<PyArrayObject*>(shaped.get()));
    }
    auto record = dict_record(dict, depth);
    if (!record) return std::nullopt;
    return RecordValue(std::move(*record));
}

// The order of the checks matters. bool comes before int because Python's bool is an int subclass.
// NumPy scalars come before int and float so numpy.float64, a float subclass, and the other NumPy
// scalar types keep their own element types.
std::optional<RecordValue> to_record(PyObject* obj, int depth) {
    // None is stored as an empty string.
    if (obj == Py_None) return RecordValue(std::string());
    if (PyBool_Check(obj)) return RecordValue(obj == Py_True);
    if (PyUnicode_Check(obj)) {
        auto s = utf8_of(obj);
        if (!s) return std::nullopt;
        return RecordValue(std::move(*s));
    }
    if (auto scalar = numpy_scalar(obj)) return scalar;
    // An error left by numpy_scalar stops the conversion instead of being masked by the later
    // checks.
    if (PyErr_Occurred()) return std::nullopt;
    if (PyLong_Check(obj)) {
        auto v = python_int(obj);
        if (!v) return std::nullopt;
        return int_value(*v);
    }
    if (PyFloat_Check(obj)) return RecordValue(PyFloat_AS_DOUBLE(obj));
    if (PyComplex_Check(obj)) {
        Py_complex c = PyComplex_AsCComplex(obj);
        return RecordValue(std::complex<double>(c.real, c.imag));
    }
    if (PyList_Check(obj)) return list_value(obj, depth);
    // A tuple is copied to a list and then converted like one.
    if (PyTuple_Check(obj)) {
        PyRef list = PyRef::steal(PySequence_List(obj));
        if (!list) return std::nullopt;
        return list_value(list.get(), depth);
    }
    if (is_numpy_array(obj)) return numpy_array_value(reinterpret_cast<PyArrayObject*>(obj));
    if (PyDict_Check(obj)) return dict_value(obj, depth);
    // Objects with __index__ are taken as integers, with the same 64-bit limit.
    if (PyIndex_Check(obj)) {
        PyRef index = PyRef::steal(PyNumber_Index(obj));
        if (!index) return std::nullopt;
        auto v = python_int(index.get());
        if (!v) return std::nullopt;
        return int_value(*v);
    }
    // Last resort: anything PyFloat_AsDouble accepts, such as decimal.Decimal("1.5"), becomes a
    // Double. Otherwise a TypeError names the type.
    double d = PyFloat_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "cannot convert %.200s to a table value", Py_TYPE(obj)->tp_name);
        return std::nullopt;
    }
    return RecordValue(d);
}

// Converts each item at depth + 1, then picks one element type for the whole list. [1, 2] gives
// Int, [1, 2**40] gives Int64, [1, 2.5] gives Double [1.0, 2.5], [None, "a"] gives String ["",
// "a"], and [] gives an empty Int array of shape {0}. Nested lists, complex items, or bools mixed
// with ints raise TypeError.
std::optional<RecordValue> list_value(PyObject* list, int depth) {
    if (!may_nest(depth)) return std::nullopt;
    Py_ssize_t n = PyList_GET_SIZE(list);
    std::vector<RecordValue> items;
    items.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        auto v = to_record(PyList_GET_ITEM(list, i), depth + 1);
        if (!v) return std::nullopt;
        items.push_back(std::move(*v));
    }
    using K = RecordValue::Kind;
    auto all = [&](auto pred) { return std::all_of(items.begin(), items.end(), pred); };
    auto is_int = [](const RecordValue& v) { return v.kind() == K::Int || v.kind() == K::Int64; };
    auto is_real = [&](const RecordValue& v) {
        return is_int(v) || v.kind() == K::Double || v.kind() == K::Float;
    };
    // Lists always give one axis, with n as the extent.
    std::vector<uint32_t> shape{static_cast<uint32_t>(n)};
    if (items.empty()) return RecordValue(ArrayValue{shape, ArrayData(std::vector<int32_t>{})});
    if (all(is_int)) {
        // Items beyond 32 bits make the whole array Int64; nothing is truncated.
        bool wide = std::any_of(items.begin(), items.end(), [](const RecordValue& v) { return v.kind() == K::Int64; });
        if (wide) {
            std::vector<int64_t> out;
            // Int items are widened to int64 so that every item in the array has one type.
            for (auto& v : items) out.push_back(v.kind() == K::Int ? std::get<int32_t>(v) : std::get<int64_t>(v));
            return RecordValue(ArrayValue{shape, ArrayData(std::move(out))});
        }
        std::vector<int32_t> out;
        for (auto& v : items) out.push_back(std::get<int32_t>(v));
        return RecordValue(ArrayValue{shape, ArrayData(std::move(out))});
    }
    if (all(is_real)) {
        std::vector<double> out;
        for (auto& v : items) {
            switch (v.kind()) {
                case K::Int: out.push_back(std::get<int32_t>(v)); break;
                // Int64 items beyond 2^53 are rounded when stored as double.
                case K::Int64: out.push_back(static_cast<double>(std::get<int64_t>(v))); break;
                case K::Float: out.push_back(std::get<float>(v)); break;
                default: out.push_back(std::get<double>(v)); break;
            }
        }
        return RecordValue(ArrayValue{shape, ArrayData(std::move(out))});
    }
    if (all([](const RecordValue& v) { return v.kind() == K::String; })) {
        std::vector<std::string> out;
        // Strings are moved out of the items, which are not used again.
        for (auto& v : items) out.push_back(std::move(std::get<std::string>(v)));
        return RecordValue(ArrayValue{shape, ArrayData(std::move(out))});
    }
    if (all([](const RecordValue& v) { return v.kind() == K::Bool; })) {
        std::vector<bool> out;
        for (auto& v : items) out.push_back(std::get<bool>(v));
        return RecordValue(ArrayValue{shape, ArrayData(std::move(out))});
    }
    PyErr_SetString(PyExc_TypeError, "cannot convert mixed list to a keyword array");
    return std::nullopt;
}

// Keys must be str and are stored as UTF-8. Values are converted at depth + 1, and fields are
// appended in the dict's iteration order, which is insertion order.
std::optional<TableRecord> dict_record(PyObject* dict, int depth) {
    if (!may_nest(depth)) return std::nullopt;
    TableRecord record;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, "keyword names must be strings");
            return std::nullopt;
        }
        auto name = utf8_of(key);
        if (!name) return std::nullopt;
        auto v = to_record(value, depth + 1);
        if (!v) return std::nullopt;
        append_new_field(record, *name, std::move(*v));  // dict keys are distinct
    }
    return record;
}

}  // namespace

PyRef native_contiguous(PyArrayObject* array) {
    // A descriptor of the same type number is in native byte order; the
    // array is copied only when its layout or byte order differ.
    PyArray_Descr* native = PyArray_DescrFromType(PyArray_TYPE(array));
    if (native == nullptr) return PyRef();
    // PyArray_FromArray steals the descriptor reference, so `native` needs no release on either
    // path.
    return PyRef::steal(PyArray_FromArray(array, native, NPY_ARRAY_CARRAY_RO));
}

// The public entry points start the nesting count at 0.
std::optional<RecordValue> pyobject_to_record(PyObject* obj) { return to_record(obj, 0); }
std::optional<RecordValue> list_to_array(PyObject* list) { return list_value(list, 0); }
std::optional<TableRecord> dict_to_table_record(PyObject* dict) { return dict_record(dict, 0); }

// Accepts a {"shape", "array"} dict, a NumPy array, or a sequence of str. Any other input raises
// TypeError or ValueError and returns nullopt.
std::optional<ArrayValue> py_to_string_array(PyObject* obj) {
    if (PyDict_Check(obj)) {
        PyObject* shape = PyDict_GetItemString(obj, "shape");
        PyObject* array = PyDict_GetItemString(obj, "array");
        // Each missing key gets its own message; a dict with neither key is reported as not being
        // this form at all.
        if (shape == nullptr && array == nullptr) {
            PyErr_SetString(PyExc_ValueError, "expected a string {shape,array} dict");
            return std::nullopt;
        }
        if (shape == nullptr) {
            PyErr_SetString(PyExc_ValueError, "missing 'shape'");
            return std::nullopt;
        }
        if (array == nullptr) {
            PyErr_SetString(PyExc_ValueError, "missing 'array'");
            return std::nullopt;
        }
        // The strings themselves: a sequence, never another dict (which
        // could be this one).
        if (PyDict_Check(array)) {
            PyErr_SetString(PyExc_TypeError, "expected string array data");
            return std::nullopt;
        }
        // The strings are converted first, through this function; the shape is read afterwards.
        auto flat = py_to_string_array(array);
        if (!flat) return std::nullopt;
        PyRef seq = PyRef::steal(PySequence_Fast(shape, "shape must be a sequence of integers"));
        if (!seq) return std::nullopt;
        std::vector<uint32_t> extents;
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
            long long e = PyLong_AsLongLong(PySequence_Fast_GET_ITEM(seq.get(), i));
            if (e == -1 && PyErr_Occurred()) return std::nullopt;
            // Extents must fit uint32: -1 and 2**32 are both refused.
            if (e < 0 || e > UINT32_MAX) {
                PyErr_SetString(PyExc_ValueError, "bad extent in string array shape");
                return std::nullopt;
            }
            extents.push_back(static_cast<uint32_t>(e));
        }
        // The given shape replaces the flat {n} that the conversion produced.
        flat->shape = std::move(extents);
        return flat;
    }
    // A single str is rejected up front, because as a sequence it would otherwise be split into
    // one string per character.
    if (PyUnicode_Check(obj)) {
        PyErr_SetString(PyExc_TypeError, "expected a sequence of str, got a single str");
        return std::nullopt;
    }
    // A NumPy array goes through string_array_of, which keeps bytes elements; a plain sequence
    // accepts only str items.
    if (is_numpy_array(obj)) return string_array_of(reinterpret_cast<PyArrayObject*>(obj));
    PyRef seq = PyRef::steal(PySequence_Fast(obj, "expected string array data"));
    if (!seq) return std::nullopt;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    std::vector<std::string> strings;
    strings.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
        if (!PyUnicode_Check(item)) {
            PyErr_SetString(PyExc_TypeError, "expected string array data");
            return std::nullopt;
        }
        auto s = utf8_of(item);
        if (!s) return std::nullopt;
        strings.push_back(std::move(*s));
    }
    return ArrayValue{{static_cast<uint32_t>(n)}, ArrayData(std::move(strings))};
}

// Splits an array into cells along its first axis, or returns the whole array as one cell when
// `single` is set or the array is 0-d. At most `count` cells are produced.
std::optional<std::vector<RecordValue>> numpy_cells_typed(PyArrayObject* array, size_t count,
                                                          bool single) {
    PyRef contiguous = native_contiguous(array);
    if (!contiguous) return std::nullopt;
    auto* arr = reinterpret_cast<PyArrayObject*>(contiguous.get());
    // The cell shape is the array shape minus the row axis, or the full shape for single and 0-d
    // arrays.
    std::vector<uint32_t> cell_shape = shape_of(arr, single || PyArray_NDIM(arr) == 0 ? 0 : 1);
    size_t per_cell = 1;
    for (uint32_t e : cell_shape) per_cell *= e;
    // step stays at least 1 so the ceiling division below never divides by zero when a cell has no
    // elements.
    size_t step = std::max<size_t>(per_cell, 1);
    auto total = static_cast<size_t>(PyArray_SIZE(arr));
    ArrayData all = array_data_of(arr);
    std::vector<RecordValue> cells;
    // For an array of shape (5, 3) with count 4: per_cell is 3, total is 15 and ceil(15 / 3) is 5,
    // so 4 cells. With shape (5, 0), per_cell is 0 and count empty cells are produced.
    size_t ncells = single ? 1 : std::min(count, per_cell == 0 ? count : (total + step - 1) / step);
    if (single) ncells = 1;
    cells.reserve(ncells);
    for (size_t c = 0; c < ncells; ++c) {
        // Begin and end are clamped to the total, so cells past the data come out empty instead of
        // reading past it.
        size_t begin = std::min(total, c * per_cell);
        size_t end = std::min(total, begin + per_cell);
        ArrayData part = std::visit(
            [&](const auto& vec) -> ArrayData {
                using Vec = std::decay_t<decltype(vec)>;
                // Each cell copies its slice into a new vector of the same element type.
                return ArrayData(Vec(vec.begin() + static_cast<ptrdiff_t>(begin),
                                     vec.begin() + static_cast<ptrdiff_t>(end)));
            },
            static_cast<const ArrayDataVariant&>(all));
        cells.emplace_back(ArrayValue{cell_shape, std::move(part)});
    }
    return cells;
}

// Consumes `value`. A value coerce_scalar cannot fit to the column's type raises through
// raise_fit_error, which names the column.
std::optional<RecordValue> cast_scalar_to(const ColumnDesc& column, RecordValue value) {
    auto cast = coerce_scalar(column.data_type, std::move(value));
    if (!cast) {
        raise_fit_error(cast.error(), column.name, column.data_type);
        return std::nullopt;
    }
    return std::move(*cast);
}

// Returns a new reference, or an empty PyRef with an error set. NumPy arrays, str, bytes and
// objects without a dtype attribute pass through unchanged. An error from reading dtype other than
// AttributeError is propagated.
PyRef through_dtype(PyObject* value, const ColumnDesc& column) {
    if (!ensure_numpy() || PyArray_Check(value) || PyUnicode_Check(value) || PyBytes_Check(value)) {
        return PyRef::borrow(value);
    }
    PyRef dtype = PyRef::steal(PyObject_GetAttrString(value, "dtype"));
    if (!dtype) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return PyRef();
        PyErr_Clear();
        return PyRef::borrow(value);
    }
    PyRef kind_obj = PyRef::steal(PyObject_GetAttrString(dtype.get(), "kind"));
    PyRef size_obj = kind_obj ? PyRef::steal(PyObject_GetAttrString(dtype.get(), "itemsize")) : PyRef();
    // A missing kind skips the itemsize lookup; either failure returns with the error set.
    if (!size_obj) return PyRef();
    auto kind = utf8_of(kind_obj.get());
    if (!kind) return PyRef();
    long long itemsize = PyLong_AsLongLong(size_obj.get());
    if (itemsize == -1 && PyErr_Occurred()) return PyRef();

    PyRef v;
    std::optional<std::string_view> np_name = data_type_to_np(column.data_type);
    // String dtypes become Python lists. A numeric column whose NumPy name differs from the one
    // np_kind_itemsize gives for the value's dtype gets astype to that name. Everything else is
    // kept as is.
    if (*kind == "U" || *kind == "S") {
        v = PyRef::steal(PyObject_CallMethod(value, "tolist", nullptr));
    } else if (np_name && np_kind_itemsize(*kind, itemsize) != np_name) {
        std::string name(*np_name);
        v = PyRef::steal(PyObject_CallMethod(value, "astype", "s", name.c_str()));
    } else {
        v = PyRef::borrow(value);
    }
    if (!v) return v;
    // What the conversion gave that is neither a NumPy array nor a NumPy
    // scalar (a series or array type of another library) goes on as the
    // array NumPy makes of it.
    if (!PyArray_Check(v.get()) && !PyArray_IsAnyScalar(v.get()) && !PyList_Check(v.get()) &&
        !PyTuple_Check(v.get()) && PyObject_HasAttrString(v.get(), "dtype")) {
        v = PyRef::steal(PyArray_FromAny(v.get(), nullptr, 0, 0, 0, nullptr));
    }
    return v;
}

// Converts a Python value into cells for one column. is_array picks array cells over scalar ones,
// `single` makes the whole value one cell, and `count` caps the number of rows taken from an
// array. Every failure returns nullopt with a Python error set.
std::optional<std::vector<RecordValue>> value_to_cells(const ColumnDesc& column, PyObject* value_in,
                                                       size_t count, bool is_array, bool single) {
    if (!ensure_numpy()) return std::nullopt;
    DataType type = column.data_type;
    std::optional<std::string_view> np_name = data_type_to_np(type);
    PyRef v = through_dtype(value_in, column);
    if (!v) return std::nullopt;
    PyObject* value = v.get();

    // Arrays are brought to the column's element type first, their values
    // checked (array_for_column); strings become lists.
    if (is_numpy_array(value)) {
        auto* arr = reinterpret_cast<PyArrayObject*>(value);
        PyArray_Descr* d = PyArray_DESCR(arr);
        char kind = d->kind;
        // String arrays become lists here and are split below like any other list.
        if (kind == 'U' || kind == 'S') {
            v = PyRef::steal(PyObject_CallMethod(value, "tolist", nullptr));
            if (!v) return std::nullopt;
        } else if (np_name) {
            // Numeric columns get their array checked and cast to the column's element type now.
            // Arrays for non-numeric columns are left as they are.
            v = array_for_column(value, column);
            if (!v) return std::nullopt;
        }
    }

    std::vector<RecordValue> cells;
    if (is_array) {
        // A dict is one cell: a string {shape, array} dict for String columns, otherwise the
        // general conversion, which gives either an array or a record.
        if (PyDict_Check(v.get())) {
            if (type == DataType::String) {
                auto a = py_to_string_array(v.get());
                if (!a) return std::nullopt;
                cells.emplace_back(std::move(*a));
            } else {
                auto r = pyobject_to_record(v.get());
                if (!r) return std::nullopt;
                cells.push_back(std::move(*r));
            }
            return cells;
        }
        // For columns without a NumPy element type, array_for_column gives an object array,
        // handled below.
        PyRef arr = array_for_column(v.get(), column);
        if (!arr) return std::nullopt;
        auto* a = reinterpret_cast<PyArrayObject*>(arr.get());
        // Numeric data is split into one cell per row by numpy_cells_typed.
        if (is_cell_npy_type(PyArray_TYPE(a))) return numpy_cells_typed(a, count, single);
        if (PyArray_TYPE(a) != NPY_OBJECT) {
            PyRef text = PyRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(a))));
            PyErr_Format(PyExc_TypeError, "putcol: unsupported array data %S", text.get());
            return std::nullopt;
        }
        // Object arrays: strings split into String cells like typed data;
        // anything else element by element.
        bool all_str = true;
        // Every element is inspected to choose between string cells and per-element conversion.
        PyRef flat = PyRef::steal(PyObject_CallMethod(arr.get(), "ravel", nullptr));
        if (!flat) return std::nullopt;
        PyRef items = PyRef::steal(PyObject_CallMethod(flat.get(), "tolist", nullptr));
        if (!items) return std::nullopt;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            if (!PyUnicode_Check(PyList_GET_ITEM(items.get(), i))) all_str = false;
        }
        // All-str object arrays with at least one axis are split like typed data. An object array
        // of shape (3, 2) with count 5 gives 3 cells of 2 strings each.
        if (all_str && PyArray_NDIM(a) > 0) {
            auto strings = string_array_of(a);
            if (!strings) return std::nullopt;
            std::vector<uint32_t> cell_shape(strings->shape.begin() + (single ? 0 : 1), strings->shape.end());
            size_t per_cell = 1;
            for (uint32_t e : cell_shape) per_cell *= e;
            auto& all = std::get<std::vector<std::string>>(strings->data);
            // A shapeless result yields no cells unless `single` is set.
            size_t ncells = single ? 1 : std::min(count, strings->shape.empty() ? 0 : static_cast<size_t>(strings->shape[0]));
            for (size_t c = 0; c < ncells; ++c) {
                size_t begin = std::min(all.size(), c * per_cell), end = std::min(all.size(), begin + per_cell);
                cells.emplace_back(ArrayValue{cell_shape, ArrayData(std::vector<std::string>(all.begin() + begin, all.begin() + end))});
            }
            return cells;
        }
        // Mixed object arrays give one scalar cell per element, each fitted to the column through
        // cast_scalar_to.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            auto r = pyobject_to_record(PyList_GET_ITEM(items.get(), i));
            auto cast = r ? cast_scalar_to(column, std::move(*r)) : std::nullopt;
            if (!cast) return std::nullopt;
            cells.push_back(std::move(*cast));
        }
        return cells;
    }

    // Scalar columns: one cell per element of a sequence, or one cell.
    PyObject* obj = v.get();
    // Scalar columns: lists, tuples and NumPy arrays give one cell per element; any other value
    // gives a single cell.
    if (PyList_Check(obj) || PyTuple_Check(obj) || is_numpy_array(obj)) {
        // A 0-d array is unwrapped with item() and gives one cell.
        if (is_numpy_array(obj) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(obj)) == 0) {
            PyRef item = PyRef::steal(PyObject_CallMethod(obj, "item", nullptr));
            if (!item) return std::nullopt;
            auto r = pyobject_to_record(item.get());
            auto cast = r ? cast_scalar_to(column, std::move(*r)) : std::nullopt;
            if (!cast) return std::nullopt;
            cells.push_back(std::move(*cast));
            return cells;
        }
        if (is_numpy_array(obj)) {
            // A typed array of the column's own element type: read its buffer directly.
            auto* a = reinterpret_cast<PyArrayObject*>(obj);
            // A one-dimensional numeric array for a numeric column has already been brought to the
            // column's element type by array_for_column above. Its buffer is read directly, and
            // the first value that does not fit stops the whole conversion.
            if (is_cell_npy_type(PyArray_TYPE(a)) && np_name && PyArray_NDIM(a) == 1) {
                PyRef contiguous = native_contiguous(a);
                if (!contiguous) return std::nullopt;
                ArrayData data = array_data_of(reinterpret_cast<PyArrayObject*>(contiguous.get()));
                bool ok = std::visit(
                    [&](const auto& vec) {
                        cells.reserve(vec.size());
                        for (size_t i = 0; i < vec.size(); ++i) {
                            using E = typename std::decay_t<decltype(vec)>::value_type;
                            if constexpr (std::is_same_v<E, std::string>) {
                                cells.emplace_back(vec[i]);
                            } else {
                                auto cast = cast_scalar_to(column, RecordValue(E(vec[i])));
                                if (!cast) return false;
                                cells.push_back(std::move(*cast));
                            }
                        }
                        return true;
                    },
                    static_cast<const ArrayDataVariant&>(data));
                if (!ok) return std::nullopt;
                return cells;
            }
        }
        // Other sequences, multi-axis arrays and arrays for non-numeric columns are converted item
        // by item, each fitted to the column.
        PyRef seq = PyRef::steal(PySequence_Fast(obj, "expected a sequence"));
        if (!seq) return std::nullopt;
        Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
        cells.reserve(static_cast<size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            auto r = pyobject_to_record(PySequence_Fast_GET_ITEM(seq.get(), i));
            auto cast = r ? cast_scalar_to(column, std::move(*r)) : std::nullopt;
            if (!cast) return std::nullopt;
            cells.push_back(std::move(*cast));
        }
        return cells;
    }
    auto r = pyobject_to_record(obj);
    if (!r) return std::nullopt;
    // A value converting to an array, such as a {"shape", "array"} dict, cannot fill a scalar
    // column and raises TypeError.
    if (r->kind() == RecordValue::Kind::Array) {
        PyErr_SetString(PyExc_TypeError, "putcol: unexpected array for a scalar column");
        return std::nullopt;
    }
    auto cast = cast_scalar_to(column, std::move(*r));
    if (!cast) return std::nullopt;
    cells.push_back(std::move(*cast));
    return cells;
}

}  // namespace orvala::py
